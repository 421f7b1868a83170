#pragma once

#include <QApplication>
#include <QTest>
#include <QWidget>

namespace mitest {

/// Makes `window` the active window, as a click on it would, on every Qt:
/// Qt 6.5 deprecates setting it directly and asks the platform instead.
inline bool activate(QWidget* window) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    window->activateWindow();
    return QTest::qWaitForWindowActive(window);
#else
    QApplication::setActiveWindow(window);
    return QApplication::activeWindow() == window;
#endif
}

} // namespace mitest
