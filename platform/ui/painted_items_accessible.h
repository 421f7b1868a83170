#pragma once

#include <QAccessibleWidget>
#include <QPointer>
#include <QWidget>

namespace ui {

/// One item of a widget that paints its items (a list row, a grid cell) as
/// assistive tools see it: a list item without children, whose parent is the
/// widget's interface. Subclasses say which item it stands for, what it reads
/// and which actions it takes.
class PaintedItemAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
  public:
    explicit PaintedItemAccessible(QWidget* widget) : widget_(widget) {}

    [[nodiscard]] QObject* object() const override { return nullptr; }
    [[nodiscard]] QWindow* window() const override;
    [[nodiscard]] QAccessibleInterface* parent() const override;
    [[nodiscard]] QAccessibleInterface* child(int /*index*/) const override { return nullptr; }
    [[nodiscard]] int childCount() const override { return 0; }
    [[nodiscard]] int indexOfChild(const QAccessibleInterface* /*child*/) const override { return -1; }
    [[nodiscard]] QAccessibleInterface* childAt(int /*x*/, int /*y*/) const override { return nullptr; }
    void setText(QAccessible::Text /*t*/, const QString& /*text*/) override {}
    [[nodiscard]] QAccessible::Role role() const override { return QAccessible::ListItem; }

    void* interface_cast(QAccessible::InterfaceType type) override;
    [[nodiscard]] QStringList keyBindingsForAction(const QString& /*name*/) const override { return {}; }

  protected:
    /// Whether the widget is shown. A hidden one (under a lock screen) reads
    /// nothing: a tool may still hold its items from before.
    [[nodiscard]] bool shown() const { return widget_ && widget_->isVisible(); }
    /// `itemRect`, in the coordinates of `viewport`, on the screen and cut to
    /// what shows of it; empty when nothing does.
    [[nodiscard]] static QRect screenRect(const QWidget* viewport, const QRect& itemRect);
    /// The state of a live item at `itemRect` in the viewport of `widget`:
    /// selected when current, focused when its widget also has the focus,
    /// off-screen outside the viewport.
    [[nodiscard]] static QAccessible::State itemState(const QWidget* widget, const QWidget* viewport,
                                                      const QRect& itemRect, bool current);

  private:
    QPointer<QWidget> widget_;
};

/// What assistive tools see of a widget that paints its items: a list whose
/// current item reports the focus, after the widget's own focus report.
/// While the widget is hidden the list has no items and tells nothing.
class PaintedListAccessible : public QAccessibleWidget {
  public:
    explicit PaintedListAccessible(QWidget* widget);
    ~PaintedListAccessible() override;
    PaintedListAccessible(const PaintedListAccessible&) = delete;
    PaintedListAccessible& operator=(const PaintedListAccessible&) = delete;

    [[nodiscard]] QAccessibleInterface* focusChild() const override;

  protected:
    /// Whether the widget is shown; hidden, it has no items and tells nothing.
    [[nodiscard]] bool shown() const { return widget()->isVisible(); }
    /// The interface of item `index`, made on first use; null when there is
    /// no such item.
    [[nodiscard]] virtual QAccessibleInterface* itemInterface(int index) const = 0;
    /// The current item, or -1.
    [[nodiscard]] virtual int currentItem() const = 0;

    /// A child of the widget that ends with this interface: the context of
    /// the connections that tell it of the widget's changes.
    [[nodiscard]] QObject* link() const;
    /// Calls `f` with the widget's interface, found again each time: the
    /// cache hands it out only while the widget lives.
    template <typename A, typename F> static void withInterface(QObject* widget, F&& f) {
        if (auto* a = dynamic_cast<A*>(QAccessible::queryAccessibleInterface(widget)))
            f(*a);
    }
    /// Reports the current item's focus on the next turn of the event loop,
    /// if the widget has the focus; a focus-in asks by itself.
    void focusLater();

  private:
    class Link;

    void _tellFocus();

    QPointer<Link> link_;
};

/// Makes every `Widget` answer with an `Interface` made for it; once is enough.
template <typename Widget, typename Interface> void installAccessibleFactory() {
    static const bool installed = [] {
        QAccessible::installFactory([](const QString& className, QObject* object) -> QAccessibleInterface* {
            if (className == QLatin1String(Widget::staticMetaObject.className()) && object && object->isWidgetType())
                return new Interface(static_cast<Widget*>(object));
            return nullptr;
        });
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace ui
