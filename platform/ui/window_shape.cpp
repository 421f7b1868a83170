#include "window_shape.h"

#include <optional>

#include <QEvent>
#include <QGuiApplication>
#include <QPainterPath>
#include <QRegion>
#include <QWidget>

#if defined(MIREO_HAVE_XCB) && QT_CONFIG(xcb)
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#endif

namespace ui {

namespace {

std::function<bool()>& checkOverride() {
    static std::function<bool()> check;
    return check;
}

#if defined(MIREO_HAVE_XCB) && QT_CONFIG(xcb)
// The screen number of the display the application talks to (":0.1" → 1).
int x11ScreenNumber() {
    const QByteArray display = qgetenv("DISPLAY");
    const qsizetype dot = display.lastIndexOf('.');
    const qsizetype colon = display.lastIndexOf(':');
    if (dot < 0 || dot < colon)
        return 0;
    bool ok = false;
    const int screen = display.mid(dot + 1).toInt(&ok);
    return ok ? screen : 0;
}

// A compositing manager owns the _NET_WM_CM_S<screen> selection.
bool x11Composited() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c)
        return false;
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(x11ScreenNumber());
    auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, quint16(name.size()), name.constData()), nullptr);
    const xcb_atom_t selection = atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(atom); // NOLINT(cppcoreguidelines-no-malloc): xcb replies come from malloc
    if (selection == XCB_ATOM_NONE)
        return false; // nobody ever claimed it
    auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    const bool owned = owner && owner->owner != XCB_NONE;
    free(owner); // NOLINT(cppcoreguidelines-no-malloc)
    return owned;
}
#endif

bool systemCheck() {
#if defined(MIREO_HAVE_XCB) && QT_CONFIG(xcb)
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        return x11Composited();
#endif
    return true; // macOS, Windows and Wayland always composite
}

void applyMask(QWidget* window, qreal radius) {
    QPainterPath path;
    path.addRoundedRect(QRectF(window->rect()), radius, radius);
    window->setMask(QRegion(path.toFillPolygon().toPolygon()));
}

// Keeps the mask on the window's current size.
class MaskKeeper : public QObject {
  public:
    MaskKeeper(QWidget* window, qreal radius) : QObject(window), window_(window), radius_(radius) {
        window->installEventFilter(this);
        applyMask(window_, radius_);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::Resize)
            applyMask(window_, radius_);
        return QObject::eventFilter(watched, event);
    }

  private:
    QWidget* window_;
    qreal radius_;
};

} // namespace

bool windowsCanBeTranslucent() {
    if (checkOverride())
        return checkOverride()();
    static const bool translucent = systemCheck();
    return translucent;
}

void setTranslucencyCheck(std::function<bool()> check) {
    checkOverride() = std::move(check);
}

void roundWindow(QWidget* window, qreal radius) {
    if (windowsCanBeTranslucent())
        window->setAttribute(Qt::WA_TranslucentBackground);
    else
        new MaskKeeper(window, radius);
}

} // namespace ui
