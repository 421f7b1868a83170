#pragma once

#include <memory>

#include <QWidget>

#include "../window_manager.h"
#include "call_log.h"

namespace services::fakes {

/// Records every call; `failQueries` / `failCommands` make them throw.
class FakeWindowManager : public WindowManager {
    Q_OBJECT
  public:
    explicit FakeWindowManager(CallLog* log = nullptr, QObject* parent = nullptr);
    ~FakeWindowManager() override;

    QCoro::Task<> ensureInitialized() override;
    QCoro::Task<> waitUntilReadyToShow(WindowOptions options, std::function<void()> onReady) override;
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

    /// Simulates the user pressing the close button.
    void pressClose();

    CallLog ownLog;
    CallLog* log;
    std::optional<WindowOptions> appliedOptions;
    QRectF currentBounds{0, 0, 420, 760};
    QString title;
    int badgeCount = 0;
    bool visible = false;
    bool minimized = false;
    bool focused = false;
    bool preventClose = false;
    bool destroyed = false;
    bool failQueries = false;
    bool failCommands = false;
    std::unique_ptr<QWidget> content;

  private:
    void _command(const QString& name) const;
    void _query(const QString& name) const;
};

} // namespace services::fakes
