#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

namespace services {

/// Desktop notifications. `initialize` starts the service (asking for
/// permission where the platform does); failures throw ServiceError.
class Notifications : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;

    virtual QCoro::Task<> initialize() = 0;
    virtual QCoro::Task<> show(int id, QString title, QString body) = 0;

  signals:
    /// The user clicked the notification with this id.
    void activated(int id);
};

} // namespace services
