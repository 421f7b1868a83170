/*
 * Declares the window manager that drives the one HostWindow it is given. Geometry, visibility,
 * title, badge and close prevention go straight to that window, and the window's move, resize,
 * close-request and focus signals are passed on as the manager's own.
 */
#pragma once

#include <services/window_manager.h>

class HostWindow;

/// The window manager over the host's main window.
class QtWindowManager : public services::WindowManager {
    Q_OBJECT
  public:
    explicit QtWindowManager(HostWindow& window, QObject* parent = nullptr);

    QCoro::Task<> ensureInitialized() override;
    QCoro::Task<> waitUntilReadyToShow(services::WindowOptions options, std::function<void()> onReady) override;
    [[nodiscard]] QRectF bounds() const override;
    void setBounds(const QRectF& bounds) override;
    void show() override;
    void hide() override;
    void focus() override;
    void setTitle(const QString& title) override;
    void setBadgeCount(int count) override;
    [[nodiscard]] bool isVisible() const override;
    [[nodiscard]] bool isMinimized() const override;
    [[nodiscard]] bool isFocused() const override;
    void setPreventClose(bool prevent) override;
    [[nodiscard]] bool isPreventClose() const override;
    void destroy() override;
    void setContent(QWidget* root) override;

  private:
    // A reference, so the window must outlive this manager.
    HostWindow& window_;
};
