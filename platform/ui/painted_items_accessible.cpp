/*
 * Gives assistive tools a view of widgets that paint their own items. An item interface has no
 * object and no children, takes its window and parent from the widget, and offers only the action
 * interface; helpers turn an item's viewport rectangle into a screen rectangle and a state. The
 * list interface owns a Link object, a child of the widget, that watches the widget's focus-ins
 * and, one event-loop turn later, sends a Focus event for the current item. focusChild() names
 * that same item while the widget is shown and focused.
 */
#include "painted_items_accessible.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include "accessible_events.h"

namespace ui {

QWindow* PaintedItemAccessible::window() const {
    return widget_ ? widget_->window()->windowHandle() : nullptr;
}

QAccessibleInterface* PaintedItemAccessible::parent() const {
    return widget_ ? QAccessible::queryAccessibleInterface(widget_) : nullptr;
}

void* PaintedItemAccessible::interface_cast(QAccessible::InterfaceType type) {
    return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
}

QRect PaintedItemAccessible::screenRect(const QWidget* viewport, const QRect& itemRect) {
    const QRect r = itemRect.intersected(viewport->rect());
    // Example: a 300x400 viewport and an item at y 380, 60 high, give the 300x20 strip at y 380,
    // mapped to the screen.
    return r.isEmpty() ? QRect() : QRect(viewport->mapToGlobal(r.topLeft()), r.size());
}

QAccessible::State PaintedItemAccessible::itemState(const QWidget* widget, const QWidget* viewport,
                                                    const QRect& itemRect, bool current) {
    QAccessible::State s;
    s.focusable = true;
    s.selectable = true;
    s.selected = current;
    s.focused = current && widget->hasFocus();
    // Any overlap with the viewport counts as shown; only an item wholly outside it is marked
    // invisible and off-screen.
    if (!itemRect.intersects(viewport->rect())) {
        s.invisible = true;
        s.offscreen = true;
    }
    return s;
}

/// Carries the widget's focus to its interface.
class PaintedListAccessible::Link : public QObject {
  public:
    explicit Link(QWidget* widget) : QObject(widget), widget_(widget) { widget->installEventFilter(this); }

    // The widget reports its own focus after its focus-in handler; the item's
    // focus follows on the next turn so that it is the one the tool keeps.
    void focusLater() {
        // Nothing is queued when the focus has already left or a report is already waiting.
        if (!widget_->hasFocus() || focusPending_)
            return;
        // A focus-in that also makes an item current asks twice: told once.
        focusPending_ = true;
        // With the Link as context, the call is dropped if the Link is deleted first.
        QTimer::singleShot(0, this, [this] {
            focusPending_ = false;
            withInterface<PaintedListAccessible>(widget_, [](PaintedListAccessible& a) { a._tellFocus(); });
        });
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == widget_ && event->type() == QEvent::FocusIn)
            focusLater();
        return false;
    }

  private:
    QWidget* widget_;
    bool focusPending_ = false;
};

PaintedListAccessible::PaintedListAccessible(QWidget* widget)
    : QAccessibleWidget(widget, QAccessible::List), link_(new Link(widget)) {}

PaintedListAccessible::~PaintedListAccessible() {
    // The Link is a child of the widget; if the widget deleted it already, the pointer is null and
    // this deletes nothing.
    delete link_.data();
}

QObject* PaintedListAccessible::link() const {
    return link_.data();
}

void PaintedListAccessible::focusLater() {
    if (link_)
        link_->focusLater();
}

QAccessibleInterface* PaintedListAccessible::focusChild() const {
    if (shown() && widget()->hasFocus() && currentItem() >= 0)
        return itemInterface(currentItem());
    return QAccessibleWidget::focusChild();
}

void PaintedListAccessible::_tellFocus() {
    if (!shown() || !widget()->hasFocus())
        return;
    // itemInterface() may give null (no current item, -1), and then no event is sent.
    if (QAccessibleInterface* item = itemInterface(currentItem())) {
        QAccessibleEvent event(item, QAccessible::Focus);
        sendAccessibleEvent(&event);
    }
}

} // namespace ui
