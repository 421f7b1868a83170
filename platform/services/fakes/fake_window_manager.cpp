#include "fake_window_manager.h"

#include "../service_error.h"

namespace services::fakes {

FakeWindowManager::FakeWindowManager(CallLog* log_, QObject* parent)
    : WindowManager(parent), log(log_ ? log_ : &ownLog) {}

FakeWindowManager::~FakeWindowManager() = default;

void FakeWindowManager::_command(const QString& name) const {
    log->add(QStringLiteral("window.") + name);
    if (failCommands)
        throw ServiceError("window command refused");
}

void FakeWindowManager::_query(const QString& name) const {
    log->add(QStringLiteral("window.") + name);
    if (failQueries)
        throw ServiceError("window query refused");
}

QCoro::Task<> FakeWindowManager::ensureInitialized() {
    _command(QStringLiteral("ensureInitialized"));
    co_return;
}

QCoro::Task<> FakeWindowManager::waitUntilReadyToShow(WindowOptions options, std::function<void()> onReady) {
    _command(QStringLiteral("waitUntilReadyToShow"));
    if (options.size)
        currentBounds.setSize(*options.size);
    appliedOptions = std::move(options);
    if (onReady)
        onReady();
    co_return;
}

QRectF FakeWindowManager::bounds() const {
    _query(QStringLiteral("bounds"));
    return currentBounds;
}

void FakeWindowManager::setBounds(const QRectF& bounds) {
    _command(QStringLiteral("setBounds"));
    currentBounds = bounds;
}

void FakeWindowManager::show() {
    _command(QStringLiteral("show"));
    visible = true;
    minimized = false;
}

void FakeWindowManager::hide() {
    _command(QStringLiteral("hide"));
    visible = false;
    focused = false;
}

void FakeWindowManager::focus() {
    _command(QStringLiteral("focus"));
    focused = true;
}

void FakeWindowManager::setTitle(const QString& text) {
    _command(QStringLiteral("setTitle"));
    title = text;
}

void FakeWindowManager::setBadgeCount(int count) {
    _command(QStringLiteral("setBadgeCount"));
    badgeCount = count;
}

bool FakeWindowManager::isVisible() const {
    _query(QStringLiteral("isVisible"));
    return visible;
}

bool FakeWindowManager::isMinimized() const {
    _query(QStringLiteral("isMinimized"));
    return minimized;
}

bool FakeWindowManager::isFocused() const {
    _query(QStringLiteral("isFocused"));
    return focused;
}

void FakeWindowManager::setPreventClose(bool prevent) {
    _command(QStringLiteral("setPreventClose"));
    preventClose = prevent;
}

bool FakeWindowManager::isPreventClose() const {
    return preventClose;
}

void FakeWindowManager::destroy() {
    log->add(QStringLiteral("window.destroy"));
    destroyed = true;
    visible = false;
}

void FakeWindowManager::setContent(QWidget* root) {
    log->add(QStringLiteral("window.setContent"));
    content.reset(root);
}

void FakeWindowManager::pressClose() {
    if (preventClose)
        emit closeRequested();
    else
        destroy();
}

} // namespace services::fakes
