#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <state/state.h>

namespace services {
class Tray;
class WindowManager;
} // namespace services

/// The menu-bar icon with its small menu. While it runs, the close button
/// locks and hides the window instead of ending the app.
class MiTray : public QObject {
    Q_OBJECT
  public:
    static constexpr int kExitDelayMs = 800;
    /// How long quitting waits for writes in flight.
    static constexpr std::chrono::milliseconds kQuitWait{3000};
    static inline const QString kIconPath = QStringLiteral(":/tray/tray.png");
    /// The macOS menu bar tints its icons for light and dark bars alike only
    /// when they are templates, so there the badge is one too; elsewhere it
    /// keeps its colours.
#if defined(Q_OS_MACOS)
    static constexpr bool kBadgeIsTemplate = true;
#else
    static constexpr bool kBadgeIsTemplate = false;
#endif

    /// `exitProcess` ends the process if destroying the window did not.
    MiTray(services::Tray& tray, services::WindowManager& windowManager, state::Container& container,
           std::function<void(int)> exitProcess);
    ~MiTray() override;

    void start();
    void dispose();
    /// Hides everything at once; ends the app once the writes in flight
    /// have landed (at most kQuitWait later).
    QCoro::Task<> _quitNow();

  private:
    void _menu();
    void _onMenuItem(const QString& key);
    void _onWindowClose();
    void _bringForward();
    void _showCount(int count);

    services::Tray& tray_;
    services::WindowManager& windowManager_;
    QPointer<state::Container> container_;
    std::function<void(int)> exitProcess_;
    QStringList menuKeys_;
    bool started_ = false;
};

/// Created by the gate's first signed-in build; lives for the process.
extern const state::Provider<std::shared_ptr<MiTray>> trayProvider;
