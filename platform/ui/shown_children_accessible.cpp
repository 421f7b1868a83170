/*
 * Makes assistive tools see a widget's children only while they are shown: the list of direct
 * child widgets that are neither windows nor hidden is rebuilt on every call, so counts and
 * indices follow the children's current visibility. Child lookup by point tries the topmost child
 * first, and the focus is reported for the widget itself or for a focused widget inside one of the
 * shown children.
 */
#include "shown_children_accessible.h"

#include <QApplication>

namespace ui {

ShownChildrenAccessible::ShownChildrenAccessible(QWidget* widget) : QAccessibleWidget(widget) {}

QWidgetList ShownChildrenAccessible::_shownChildren() const {
    QWidgetList out;
    for (QObject* o : widget()->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (w && !w->isWindow() && !w->isHidden())
            out.append(w);
    }
    return out;
}

int ShownChildrenAccessible::childCount() const {
    return static_cast<int>(_shownChildren().size());
}

QAccessibleInterface* ShownChildrenAccessible::child(int index) const {
    const QWidgetList shown = _shownChildren();
    // An index outside the shown children gives null.
    return index >= 0 && index < shown.size() ? QAccessible::queryAccessibleInterface(shown[index]) : nullptr;
}

int ShownChildrenAccessible::indexOfChild(const QAccessibleInterface* child) const {
    auto* w = child ? qobject_cast<QWidget*>(child->object()) : nullptr;
    // A hidden child, a child of another widget or an interface without a widget gives -1.
    return w ? static_cast<int>(_shownChildren().indexOf(w)) : -1;
}

QAccessibleInterface* ShownChildrenAccessible::childAt(int x, int y) const {
    const QWidgetList shown = _shownChildren();
    // The last child is drawn on top.
    for (auto it = shown.crbegin(); it != shown.crend(); ++it) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(*it);
        // Both the point and the child's rect() are in screen coordinates.
        if (iface && iface->rect().contains(x, y))
            return iface;
    }
    return nullptr;
}

QAccessibleInterface* ShownChildrenAccessible::focusChild() const {
    if (widget()->hasFocus())
        return QAccessible::queryAccessibleInterface(widget());
    // Only a focus inside a shown child: a hidden one's is not told.
    QWidget* focused = QApplication::focusWidget();
    for (QWidget* w : _shownChildren())
        if (focused && (w == focused || w->isAncestorOf(focused)))
            return QAccessible::queryAccessibleInterface(focused);
    return nullptr;
}

} // namespace ui
