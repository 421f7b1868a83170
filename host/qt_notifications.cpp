#include "qt_notifications.h"

#include <QCoroDBusPendingReply>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QVariantMap>

#include <services/service_error.h>

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kDefaultAction = QStringLiteral("default");
} // namespace

QtNotifications::QtNotifications(QObject* parent) : Notifications(parent) {}

bool QtNotifications::serviceAnswers() {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    return bus.interface()->isServiceRegistered(kService).value();
}

QCoro::Task<> QtNotifications::initialize() {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        throw services::ServiceError("no session bus for notifications");
    if (!started_) {
        bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                    SLOT(onActionInvoked(uint, QString)));
        started_ = true;
    }
    co_return;
}

QCoro::Task<> QtNotifications::show(int id, QString title, QString body) {
    auto message = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    message << QStringLiteral("미레온") << uint(0) << QString() << title << body
            << QStringList{kDefaultAction, QStringLiteral("열기")} << QVariantMap() << int(-1);
    QDBusPendingReply<uint> reply = QDBusConnection::sessionBus().asyncCall(message);
    co_await reply;
    if (reply.isError())
        throw services::ServiceError(reply.error().message().toStdString());
    ids_.insert(reply.value(), id);
}

void QtNotifications::onActionInvoked(uint serverId, const QString& actionKey) {
    auto it = ids_.find(serverId);
    if (it == ids_.end() || actionKey != kDefaultAction)
        return;
    emit activated(*it);
}
