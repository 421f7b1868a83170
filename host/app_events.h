#pragma once

#include <functional>

#include <QObject>

namespace services {
class WindowManager;
}
class HostTermSignal;

/// What the system asks of the application as a whole, answered the app's
/// own way:
/// - a quit request (⌘Q, the app menu's Quit, logging out, the session
///   manager's end of session) reaches Qt as QEvent::Quit, on which Qt would
///   close every window, and the window that hides to the menu bar refuses,
///   so the quit (and a logout with it) would be cancelled. The event is
///   taken from Qt, accepted, and `quit` runs instead: the app ends once its
///   writes have landed. SIGTERM is taken the same way;
/// - with `reopenOnActivate`, an activation of the application brings back
///   the window hidden to the menu bar. On macOS a click on the Dock icon
///   arrives so, even when the application was already active.
class HostAppEvents : public QObject {
    Q_OBJECT
  public:
    /// A Dock click means "show me the app" only on macOS; elsewhere the
    /// application turns active whenever one of its windows gets the focus,
    /// and the tray icon or a second launch brings a hidden window back.
#if defined(Q_OS_MACOS)
    static constexpr bool kReopenOnActivate = true;
#else
    static constexpr bool kReopenOnActivate = false;
#endif

    HostAppEvents(services::WindowManager& windows, std::function<void()> quit, bool reopenOnActivate,
                  QObject* parent = nullptr);
    ~HostAppEvents() override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void _reopen();

    services::WindowManager& windows_;
    std::function<void()> quit_;
    bool reopenOnActivate_;
    HostTermSignal* term_ = nullptr; // a child
};
