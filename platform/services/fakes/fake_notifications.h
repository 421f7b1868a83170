/*
 * Declares a notifications test double that records each show in `shown`. Each call goes to a
 * CallLog: its own, unless one is passed in to share.
 */
#pragma once

#include <QList>

#include "../notifications.h"
#include "call_log.h"

namespace services::fakes {

/// Keeps the notifications shown; `fail` makes the service refuse.
class FakeNotifications : public Notifications {
    Q_OBJECT
  public:
    struct Shown {
        int id;
        QString title;
        QString body;
    };

    explicit FakeNotifications(CallLog* log = nullptr, QObject* parent = nullptr)
        : Notifications(parent), log(log ? log : &ownLog) {}

    QCoro::Task<> initialize() override;
    QCoro::Task<> show(int id, QString title, QString body) override;

    CallLog ownLog;
    // Never null: it points at ownLog when no log is given.
    CallLog* log;
    bool fail = false;
    int initializations = 0;
    QList<Shown> shown;
};

} // namespace services::fakes
