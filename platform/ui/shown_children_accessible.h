#pragma once

#include <QAccessibleWidget>
#include <QWidget>

namespace ui {

/// What assistive tools see of a widget that hides a child to keep it from
/// them (a page under a lock screen): only its shown children. Qt's own
/// interface lists hidden children too, with every text they hold, so a
/// tool walking the tree would read them.
class ShownChildrenAccessible : public QAccessibleWidget {
  public:
    explicit ShownChildrenAccessible(QWidget* widget);

    [[nodiscard]] int childCount() const override;
    [[nodiscard]] QAccessibleInterface* child(int index) const override;
    [[nodiscard]] int indexOfChild(const QAccessibleInterface* child) const override;
    [[nodiscard]] QAccessibleInterface* childAt(int x, int y) const override;
    [[nodiscard]] QAccessibleInterface* focusChild() const override;

  private:
    [[nodiscard]] QWidgetList _shownChildren() const;
};

} // namespace ui
