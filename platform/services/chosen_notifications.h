#pragma once

#include <functional>

#include "notifications.h"

namespace services {

/// Notifications that go the way `chooseNotifications` picks, asked for only
/// when they are first needed: finding out whether a notification service
/// answers means connecting to the session bus, which took milliseconds of
/// every start before the first frame (more where no bus runs).
class ChosenNotifications : public Notifications {
    Q_OBJECT
  public:
    ChosenNotifications(std::function<bool()> busAnswers, Notifications& bus, Notifications& tray,
                        QObject* parent = nullptr);

    QCoro::Task<> initialize() override;
    QCoro::Task<> show(int id, QString title, QString body) override;

  private:
    Notifications& _chosen();

    std::function<bool()> busAnswers_;
    Notifications& bus_;
    Notifications& tray_;
    Notifications* chosen_ = nullptr;
};

} // namespace services
