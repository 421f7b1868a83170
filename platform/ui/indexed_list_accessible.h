#pragma once

#include <QHash>

#include "indexed_list_view.h"
#include "painted_items_accessible.h"

namespace ui {

/// What assistive tools (a screen reader over AT-SPI) see of an
/// IndexedListView: a list whose children are the rows in view, oldest at the
/// top, each named by ListRows::accessibleText(). The current row reports the
/// focus; rows that arrive at the newest end in view are told as created.
///
/// Child interfaces follow their row by key, so an insertion above them does
/// not rename them; those out of view are dropped when the view scrolls.
class IndexedListAccessible : public PaintedListAccessible {
  public:
    explicit IndexedListAccessible(IndexedListView* view);
    ~IndexedListAccessible() override;
    IndexedListAccessible(const IndexedListAccessible&) = delete;
    IndexedListAccessible& operator=(const IndexedListAccessible&) = delete;

    /// Makes every IndexedListView answer with this interface; once is enough.
    static void install();

    [[nodiscard]] int childCount() const override;
    [[nodiscard]] QAccessibleInterface* child(int index) const override;
    [[nodiscard]] int indexOfChild(const QAccessibleInterface* child) const override;
    [[nodiscard]] QAccessibleInterface* childAt(int x, int y) const override;

    /// The interface of row `index`, made on first use.
    [[nodiscard]] QAccessibleInterface* rowInterface(int index) const;
    [[nodiscard]] IndexedListView* view() const;

    /// A stable name for row `index`: its key, else its index.
    [[nodiscard]] QString identity(int index) const;

  protected:
    [[nodiscard]] QAccessibleInterface* itemInterface(int index) const override { return rowInterface(index); }
    [[nodiscard]] int currentItem() const override { return view()->currentIndex(); }

  private:
    void _dropRowsOutOfView();
    void _announceArrived(int count);
    void _tellRowChanged(int index);

    mutable QHash<QString, QAccessible::Id> rows_; // by identity()
};

} // namespace ui
