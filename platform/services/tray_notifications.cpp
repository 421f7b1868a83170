#include "tray_notifications.h"

#include <QLoggingCategory>

#include "service_error.h"
#include "tray.h"

namespace {
Q_LOGGING_CATEGORY(lcNotifications, "mireo.notifications")
} // namespace

namespace services {

TrayNotifications::TrayNotifications(Tray& tray, QObject* parent) : Notifications(parent), tray_(tray) {
    connect(&tray_, &Tray::messageClicked, this, [this] {
        if (lastId_ > 0)
            emit activated(lastId_);
    });
}

QCoro::Task<> TrayNotifications::initialize() {
    if (!tray_.isAvailable())
        throw ServiceError("no tray to show notifications from");
    co_return;
}

QCoro::Task<> TrayNotifications::show(int id, QString title, QString body) {
    tray_.showMessage(title, body);
    lastId_ = id;
    co_return;
}

Notifications& chooseNotifications(bool busAnswers, Notifications& bus, Notifications& tray) {
    if (busAnswers) {
        qCInfo(lcNotifications) << "notifications go through the desktop notification service";
        return bus;
    }
    qCInfo(lcNotifications) << "no notification service on the session bus; notifications go through the tray icon";
    return tray;
}

} // namespace services
