#pragma once

#include <QHash>

class QDBusConnection;

#include <services/notifications.h>

/// Desktop notifications through the freedesktop notification service on
/// D-Bus; a click on one is reported as `activated`.
class QtNotifications : public services::Notifications {
    Q_OBJECT
  public:
    explicit QtNotifications(QObject* parent = nullptr);

    /// Whether a notification service has claimed its name on `bus`, or the
    /// bus would start one on the first call (most desktops start theirs so).
    [[nodiscard]] static bool serviceAnswers(const QDBusConnection& bus);
    [[nodiscard]] static bool serviceAnswers();

    QCoro::Task<> initialize() override;
    QCoro::Task<> show(int id, QString title, QString body) override;

  private slots:
    void _onActionInvoked(uint serverId, const QString& actionKey);

  private:
    bool started_ = false;
    bool markupBody_ = false; // the service reads markup in bodies
    QHash<uint, int> ids_;    // the service's id → ours
};
