#pragma once

#include <QHash>

#include <ui/painted_items_accessible.h>

class MiMediaGrid;

/// What a screen reader sees of the gallery's painted grid: a list whose
/// children are the cells in view, each named by its kind and place
/// ("사진, 24개 중 3번째"); the current cell reports the focus.
class MiMediaGridAccessible : public ui::PaintedListAccessible {
  public:
    explicit MiMediaGridAccessible(MiMediaGrid* grid);
    ~MiMediaGridAccessible() override;
    MiMediaGridAccessible(const MiMediaGridAccessible&) = delete;
    MiMediaGridAccessible& operator=(const MiMediaGridAccessible&) = delete;

    /// Makes every MiMediaGrid answer with this interface; once is enough.
    static void install();

    [[nodiscard]] int childCount() const override;
    [[nodiscard]] QAccessibleInterface* child(int index) const override;
    [[nodiscard]] int indexOfChild(const QAccessibleInterface* child) const override;
    [[nodiscard]] QAccessibleInterface* childAt(int x, int y) const override;

    /// The interface of cell `index`, made on first use.
    [[nodiscard]] QAccessibleInterface* cellInterface(int index) const;

  protected:
    [[nodiscard]] QAccessibleInterface* itemInterface(int index) const override { return cellInterface(index); }
    [[nodiscard]] int currentItem() const override;

  private:
    [[nodiscard]] MiMediaGrid* _grid() const;
    /// The first and last cell that show, or (-1, -2) when none does.
    [[nodiscard]] std::pair<int, int> _cellsInView() const;
    void _dropCellsOutOfView();

    mutable QHash<int, QAccessible::Id> cells_; // by index
};
