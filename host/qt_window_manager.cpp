#include "qt_window_manager.h"

#include <algorithm>

#include <QApplication>
#include <QScreen>

#include "host_window.h"

QtWindowManager::QtWindowManager(HostWindow& window, QObject* parent) : WindowManager(parent), window_(window) {
    connect(&window_, &HostWindow::moved, this, &WindowManager::moved);
    connect(&window_, &HostWindow::resized, this, &WindowManager::resized);
    connect(&window_, &HostWindow::closeRequested, this, &WindowManager::closeRequested);
    connect(&window_, &HostWindow::focusChanged, this, &WindowManager::focusChanged);
}

QCoro::Task<> QtWindowManager::ensureInitialized() {
    co_return;
}

QCoro::Task<> QtWindowManager::waitUntilReadyToShow(services::WindowOptions options, std::function<void()> onReady) {
    window_.setWindowTitle(options.title);
    if (options.minimumSize)
        window_.setMinimumSize(options.minimumSize->toSize());
    if (options.size)
        window_.resize(options.size->toSize());
    if (options.center) {
        if (const auto* screen = window_.screen() ? window_.screen() : QGuiApplication::primaryScreen()) {
            QRect frame(QPoint(), window_.size());
            frame.moveCenter(screen->availableGeometry().center());
            window_.move(frame.topLeft());
        }
    }
    if (onReady)
        onReady();
    co_return;
}

// Position of the frame, size of the content: what setBounds takes back.
QRectF QtWindowManager::bounds() const {
    return {QPointF(window_.frameGeometry().topLeft()), QSizeF(window_.size())};
}

void QtWindowManager::setBounds(const QRectF& bounds) {
    window_.move(bounds.topLeft().toPoint());
    window_.resize(bounds.size().toSize());
}

void QtWindowManager::show() {
    if (window_.isMinimized())
        window_.showNormal();
    else
        window_.show();
}

void QtWindowManager::hide() {
    window_.hide();
}

void QtWindowManager::focus() {
    window_.raise();
    window_.activateWindow();
}

bool QtWindowManager::isVisible() const {
    return window_.isVisible();
}
bool QtWindowManager::isMinimized() const {
    return window_.isMinimized();
}
bool QtWindowManager::isFocused() const {
    return window_.isActiveWindow();
}
void QtWindowManager::setTitle(const QString& title) {
    window_.setWindowTitle(title);
}

// Qt 6.4 has no badge to set: the title and the tray icon carry the count.
void QtWindowManager::setBadgeCount(int count) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    qGuiApp->setBadgeNumber(std::max(count, 0));
#else
    Q_UNUSED(count);
#endif
}

void QtWindowManager::setPreventClose(bool prevent) {
    window_.setPreventClose(prevent);
}
bool QtWindowManager::isPreventClose() const {
    return window_.preventClose();
}

void QtWindowManager::destroy() {
    window_.setPreventClose(false);
    window_.close();
    // A hidden window's close does not end the application by itself. The
    // loop ends directly: QCoreApplication::quit() would come back as a quit
    // request, which the host takes for the user's and answers by quitting
    // through the app.
    QCoreApplication::exit(0);
}

void QtWindowManager::setContent(QWidget* root) {
    window_.setContent(root);
}
