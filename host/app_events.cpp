#include "app_events.h"

#include <QApplicationStateChangeEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>

#include <services/window_manager.h>

#include "term_signal.h"

HostAppEvents::HostAppEvents(services::WindowManager& windows, std::function<void()> quit, bool reopenOnActivate,
                             QObject* parent)
    : QObject(parent), windows_(windows), quit_(std::move(quit)), reopenOnActivate_(reopenOnActivate) {
    QCoreApplication::instance()->installEventFilter(this);
    if (HostTermSignal::kAvailable) {
        term_ = new HostTermSignal(this);
        connect(term_, &HostTermSignal::received, this, [this] { quit_(); });
    }
}

HostAppEvents::~HostAppEvents() {
    if (auto* app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

bool HostAppEvents::eventFilter(QObject* watched, QEvent* event) {
    if (watched != QCoreApplication::instance())
        return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::Quit) {
        // Answered after the event: on macOS it comes from inside AppKit's
        // question whether the application may terminate.
        event->accept();
        QMetaObject::invokeMethod(
            this, [this] { quit_(); }, Qt::QueuedConnection);
        return true;
    }
    if (event->type() == QEvent::ApplicationStateChange && reopenOnActivate_ &&
        static_cast<QApplicationStateChangeEvent*>(event)->applicationState() == Qt::ApplicationActive)
        _reopen();
    return QObject::eventFilter(watched, event);
}

// Only a window hidden to the menu bar comes back: before sign-in closing
// ends the app, and at start the window shows once it is placed.
void HostAppEvents::_reopen() {
    try {
        if (!windows_.isPreventClose() || windows_.isVisible())
            return;
        windows_.show();
        windows_.focus();
    } catch (...) {
    }
}
