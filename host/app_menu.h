#pragma once

#include <memory>

#include <QObject>

class QAction;
class QMenuBar;
class QWidget;

namespace services {
class WindowManager;
}

/// The macOS application menu's own items: "미레온 정보" and "설정…", which
/// Qt moves there by their roles (About, Preferences) from a menu bar that
/// belongs to no window. Settings open as the gear of the chat opens them,
/// and only where the gear could be pressed: never over the unlock screen
/// or before sign-in, where the window just comes forward.
class HostAppMenu : public QObject {
    Q_OBJECT
  public:
    HostAppMenu(QWidget& window, services::WindowManager& windows, QObject* parent = nullptr);
    ~HostAppMenu() override;

    [[nodiscard]] QAction* about() const { return about_; }
    [[nodiscard]] QAction* preferences() const { return preferences_; }

  private:
    void _bringForward();
    void _showAbout();
    void _openSettings();

    QWidget& window_;
    services::WindowManager& windows_;
    std::unique_ptr<QMenuBar> bar_;
    QAction* about_ = nullptr;
    QAction* preferences_ = nullptr;
};
