#pragma once

#include "notifications.h"

namespace services {

class Tray;

/// Notifications as the tray icon's message, for desktops where no
/// notification service answers. The icon keeps one message at a time, so a
/// click stands for the last one shown.
class TrayNotifications : public Notifications {
    Q_OBJECT
  public:
    explicit TrayNotifications(Tray& tray, QObject* parent = nullptr);

    QCoro::Task<> initialize() override;
    QCoro::Task<> show(int id, QString title, QString body) override;

  private:
    Tray& tray_;
    int lastId_ = 0;
};

/// The way notifications go on this desktop, chosen once at start: the
/// notification service when one answers on the bus, else the tray's message.
/// The choice is logged.
Notifications& chooseNotifications(bool busAnswers, Notifications& bus, Notifications& tray);

} // namespace services
