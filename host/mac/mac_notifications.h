#pragma once

#include <memory>

#include <services/notifications.h>

/// Notifications through macOS's notification centre (UserNotifications).
/// `initialize` asks once for alerts, sounds and badges; banners show also
/// while the app is in front; a click is reported as `activated`. The centre
/// serves only an application bundle: elsewhere (a test, a bare build)
/// `available` is false and the tray's message stands in.
class MacNotifications : public services::Notifications {
    Q_OBJECT
  public:
    explicit MacNotifications(QObject* parent = nullptr);
    ~MacNotifications() override;

    /// Whether the process runs as an .app bundle with an identifier.
    [[nodiscard]] static bool available();

    QCoro::Task<> initialize() override;
    QCoro::Task<> show(int id, QString title, QString body) override;

  private:
    struct Native;
    std::unique_ptr<Native> native_;
};
