#pragma once

#include <functional>

#include <ui/indexed_list_view.h>

/// The thread's list: it follows theme changes (new fonts and colours mean
/// a new layout) and lets the rows answer the copy key first.
class MiThreadView : public ui::IndexedListView {
    Q_OBJECT
  public:
    using ui::IndexedListView::IndexedListView;

    /// Called after a palette or font change.
    std::function<void()> onThemeChange;
    /// Called on the copy key; true when it copied something.
    std::function<bool()> onCopy;
    /// Called on Enter or Return; true when the current row took it.
    std::function<bool()> onActivate;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
};
