#include "cursor_blink_rest.h"

#include <QApplication>
#include <QEvent>

namespace ui {

CursorBlinkRest::CursorBlinkRest(QObject* parent, int restAfterMs) : QObject(parent) {
    timer_.setSingleShot(true);
    timer_.setInterval(restAfterMs);
    connect(&timer_, &QTimer::timeout, this, [this] { _rest(); });
    QCoreApplication::instance()->installEventFilter(this);
    timer_.start();
}

CursorBlinkRest::~CursorBlinkRest() {
    _wake();
}

bool CursorBlinkRest::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::FocusIn:
    case QEvent::InputMethod:
    case QEvent::WindowActivate:
        _wake();
        timer_.start();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void CursorBlinkRest::_rest() {
    if (resting_)
        return;
    flashTime_ = QApplication::cursorFlashTime();
    if (flashTime_ <= 0)
        return; // the platform does not blink
    resting_ = true;
    // Text fields follow the change at once and keep their cursor shown.
    QApplication::setCursorFlashTime(0);
}

void CursorBlinkRest::_wake() {
    if (!resting_)
        return;
    resting_ = false;
    QApplication::setCursorFlashTime(flashTime_);
}

} // namespace ui
