/*
 * Sends desktop notifications as Notify calls to the freedesktop notification service on the
 * session bus, and maps a click back to the caller's id. initialize() subscribes once to the
 * service's ActionInvoked signal and asks for its capabilities, which decide whether show()
 * escapes bodies. show() records the service's returned id against the caller's id in ids_, and
 * _onActionInvoked looks that id up to emit activated. Call initialize() before show(): otherwise
 * bodies go unescaped and clicks are never heard.
 */
#include "qt_notifications.h"

#include <QCoroDBusPendingReply>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QPointer>
#include <QVariantMap>

#include <services/service_error.h>

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kDefaultAction = QStringLiteral("default");

// What a service that reads markup needs so that the text reads as written.
QString escapeMarkup(const QString& text) {
    QString out;
    out.reserve(text.size());
    // Only &, < and > are replaced, so a body "a<b" goes out as "a&lt;b".
    for (const QChar c : text) {
        if (c == QLatin1Char('&'))
            out += QLatin1String("&amp;");
        else if (c == QLatin1Char('<'))
            out += QLatin1String("&lt;");
        else if (c == QLatin1Char('>'))
            out += QLatin1String("&gt;");
        else
            out += c;
    }
    return out;
}
} // namespace

QtNotifications::QtNotifications(QObject* parent) : Notifications(parent) {}

bool QtNotifications::serviceAnswers(const QDBusConnection& bus) {
    QDBusConnectionInterface* names = bus.isConnected() ? bus.interface() : nullptr;
    if (!names)
        return false;
    // A name that is already owned answers at once. Otherwise the bus may still start the service
    // on demand, so the activatable names are checked too.
    if (names->isServiceRegistered(kService).value())
        return true;
    const QDBusReply<QStringList> activatable = names->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(kService);
}

bool QtNotifications::serviceAnswers() {
    return serviceAnswers(QDBusConnection::sessionBus());
}

QCoro::Task<> QtNotifications::initialize() {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        throw services::ServiceError("no session bus for notifications");
    if (!started_) {
        bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                    SLOT(_onActionInvoked(uint, QString)));
        started_ = true;
    }
    // Bodies are the partner's words; a service that reads markup in them
    // would turn their characters into tags.
    QPointer<QtNotifications> self(this);
    QDBusPendingReply<QStringList> capabilities =
        bus.asyncCall(QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities")));
    co_await capabilities;
    if (self)
        markupBody_ = !capabilities.isError() && capabilities.value().contains(QStringLiteral("body-markup"));
}

QCoro::Task<> QtNotifications::show(int id, QString title, QString body) {
    auto message = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // The arguments follow Notify's order: app name, replaces id 0 (a new notification), icon,
    // summary, body, actions as key/label pairs, hints, and an expire timeout of -1 (the service
    // decides).
    message << QStringLiteral("미레온") << uint(0) << QString() << title << (markupBody_ ? escapeMarkup(body) : body)
            << QStringList{kDefaultAction, QStringLiteral("열기")} << QVariantMap() << int(-1);
    QDBusPendingReply<uint> reply = QDBusConnection::sessionBus().asyncCall(message);
    co_await reply;
    if (reply.isError())
        throw services::ServiceError(reply.error().message().toStdString());
    ids_.insert(reply.value(), id);
}

void QtNotifications::_onActionInvoked(uint serverId, const QString& actionKey) {
    auto it = ids_.find(serverId);
    // Signals for ids this object never showed, or for any action but the default one, are
    // ignored.
    if (it == ids_.end() || actionKey != kDefaultAction)
        return;
    emit activated(*it);
}
