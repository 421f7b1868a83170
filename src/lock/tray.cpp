#include "tray.h"

#include <cstdlib>

#include <QCoreApplication>
#include <QImage>
#include <QTimer>

#include <services/platform_services.h>
#include <services/tray.h>
#include <services/window_manager.h>

#include "core/pending_writes.h"
#include "core/platform_provider.h"
#include "lock/lock_providers.h"
#include "lock/tray_badge.h"
#include "notify/unread.h"
#include "theme/mi_theme.h"
#include "widgets/png_asset.h"

namespace {
const QString kOpen = QStringLiteral("open");
const QString kLock = QStringLiteral("lock");
const QString kQuit = QStringLiteral("quit");
} // namespace

const state::Provider<std::shared_ptr<MiTray>> trayProvider{"trayProvider", [](const state::Ref& ref) {
                                                                auto* platform = ref.read(platformProvider);
                                                                auto tray = std::make_shared<MiTray>(
                                                                    platform->tray, platform->windowManager,
                                                                    ref.container(), [](int code) { std::exit(code); });
                                                                tray->start();
                                                                ref.onDispose([tray] { tray->dispose(); });
                                                                return tray;
                                                            }};

MiTray::MiTray(services::Tray& tray, services::WindowManager& windowManager, state::Container& container,
               std::function<void(int)> exitProcess)
    : tray_(tray), windowManager_(windowManager), container_(&container), exitProcess_(std::move(exitProcess)) {}

MiTray::~MiTray() = default;

void MiTray::start() {
    // Without a tray there is no way back to a hidden window: closing then
    // ends the app, as before sign-in.
    if (!tray_.isAvailable())
        return;
    started_ = true;
    connect(&tray_, &services::Tray::leftButtonDown, this, &MiTray::_bringForward);
    connect(&tray_, &services::Tray::rightButtonDown, this, [this] {
        try {
            tray_.popUpMenu();
        } catch (...) {
        }
    });
    connect(&tray_, &services::Tray::menuItemClicked, this, &MiTray::_onMenuItem);
    connect(&windowManager_, &services::WindowManager::closeRequested, this, &MiTray::_onWindowClose);
    try {
        windowManager_.setPreventClose(true);
        tray_.setIcon(kIconPath, true);
        tray_.setToolTip(QStringLiteral("미레온"));
        _menu();
    } catch (...) { // an icon that cannot be shown leaves the window as it is
    }
    try {
        if (container_)
            container_->listen(unreadProvider, this, [this](int count) { _showCount(count); });
    } catch (...) { // no count to follow: the icon stays plain
    }
}

void MiTray::_showCount(int count) {
    if (!started_)
        return;
    try {
        if (count > 0 && kBadgeIsTemplate)
            tray_.setIconImage(miTrayTemplateBadge(miPngAsset(kIconPath), count, miTheme(nullptr)), true);
        else if (count > 0)
            tray_.setIconImage(miTrayBadge(miPngAsset(kIconPath), count, miTheme(nullptr)), false);
        else
            tray_.setIcon(kIconPath, true);
    } catch (...) {
    }
}

void MiTray::_menu() {
    const QList<services::TrayMenuItem> items{
        {kOpen, QStringLiteral("미레온 열기"), false, true},
        {kLock, QStringLiteral("미레온 잠그기"), false, true},
        {QString(), QString(), true, false},
        {kQuit, QStringLiteral("완전히 끝내기"), false, true},
    };
    tray_.setMenu(items);
    menuKeys_.clear();
    for (const auto& item : items)
        if (!item.separator)
            menuKeys_ << item.key;
}

void MiTray::_onMenuItem(const QString& key) {
    if (!menuKeys_.contains(key))
        return;
    if (key == kOpen) {
        _bringForward();
    } else if (key == kLock) {
        if (container_)
            container_->notifier(lockedProvider).lock();
        _bringForward();
    } else if (key == kQuit) {
        _quitNow();
    }
}

void MiTray::_onWindowClose() {
    if (container_)
        container_->notifier(lockedProvider).lock();
    try {
        windowManager_.hide();
    } catch (...) {
    }
}

void MiTray::_bringForward() {
    try {
        windowManager_.show();
        windowManager_.focus();
    } catch (...) {
    }
}

QCoro::Task<> MiTray::_quitNow() {
    try {
        tray_.destroy();
        windowManager_.setPreventClose(false);
    } catch (...) { // quitting goes on whatever fails
    }
    // What the quit needs after the wait; the tray may be gone by then.
    auto& windows = windowManager_;
    const auto exitProcess = exitProcess_;
    const auto pending = container_ ? container_->read(pendingWritesProvider) : nullptr;
    if (pending && pending->count() > 0) {
        try {
            windows.hide();
        } catch (...) {
        }
        co_await pending->settle(kQuitWait);
    }
    // The process ends even if destroying the window does not end it.
    QTimer::singleShot(kExitDelayMs, QCoreApplication::instance(), [exitProcess] { exitProcess(0); });
    windows.destroy();
}

void MiTray::dispose() {
    disconnect(&tray_, nullptr, this, nullptr);
    disconnect(&windowManager_, nullptr, this, nullptr);
    if (!started_)
        return;
    started_ = false; // no badge brings the icon back
    try {
        tray_.destroy();
    } catch (...) {
    }
}
