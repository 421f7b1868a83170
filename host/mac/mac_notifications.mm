#include "mac_notifications.h"

#include <memory>

#include <QCoroFuture>
#include <QFuture>
#include <QMetaObject>
#include <QPointer>
#include <QPromise>

#import <Foundation/Foundation.h>
#import <UserNotifications/UserNotifications.h>

#include <services/service_error.h>

// Answers the notification centre on whatever queue it calls from; what
// reaches the app is queued to its thread.
@interface MiNotificationDelegate : NSObject <UNUserNotificationCenterDelegate>
- (instancetype)initWithOwner:(MacNotifications*)owner;
@end

@implementation MiNotificationDelegate {
    QPointer<MacNotifications> _owner;
}

- (instancetype)initWithOwner:(MacNotifications*)owner {
    if ((self = [super init]))
        _owner = owner;
    return self;
}

- (void)userNotificationCenter:(UNUserNotificationCenter*)center
       willPresentNotification:(UNNotification*)notification
         withCompletionHandler:(void (^)(UNNotificationPresentationOptions))completionHandler {
    (void)center;
    (void)notification;
    completionHandler(UNNotificationPresentationOptionBanner | UNNotificationPresentationOptionList |
                      UNNotificationPresentationOptionSound | UNNotificationPresentationOptionBadge);
}

- (void)userNotificationCenter:(UNUserNotificationCenter*)center
    didReceiveNotificationResponse:(UNNotificationResponse*)response
             withCompletionHandler:(void (^)(void))completionHandler {
    (void)center;
    if ([response.actionIdentifier isEqualToString:UNNotificationDefaultActionIdentifier]) {
        const int id = QString::fromNSString(response.notification.request.identifier).toInt();
        QPointer<MacNotifications> owner = _owner;
        if (owner && id > 0)
            QMetaObject::invokeMethod(
                owner.data(),
                [owner, id] {
                    if (owner)
                        emit owner->activated(id);
                },
                Qt::QueuedConnection);
    }
    completionHandler();
}
@end

namespace {
// The centre answers on a queue of its own; a promise carries the answer
// (empty when all went well) back to the coroutine waiting on the app's
// thread.
QFuture<QString> askPermission() {
    auto promise = std::make_shared<QPromise<QString>>();
    promise->start();
    const UNAuthorizationOptions options =
        UNAuthorizationOptionAlert | UNAuthorizationOptionSound | UNAuthorizationOptionBadge;
    [UNUserNotificationCenter.currentNotificationCenter
        requestAuthorizationWithOptions:options
                      completionHandler:^(BOOL granted, NSError* error) {
                        QString refusal;
                        if (error)
                            refusal = QString::fromNSString(error.localizedDescription);
                        else if (!granted)
                            refusal = QStringLiteral("notifications are not allowed");
                        promise->addResult(refusal);
                        promise->finish();
                      }];
    return promise->future();
}

QFuture<QString> post(int id, const QString& title, const QString& body) {
    auto promise = std::make_shared<QPromise<QString>>();
    promise->start();
    UNMutableNotificationContent* content = [[UNMutableNotificationContent alloc] init];
    content.title = title.toNSString();
    content.body = body.toNSString();
    content.sound = UNNotificationSound.defaultSound;
    // Each its own identifier: none replaces another.
    UNNotificationRequest* request = [UNNotificationRequest requestWithIdentifier:QString::number(id).toNSString()
                                                                          content:content
                                                                          trigger:nil];
    [UNUserNotificationCenter.currentNotificationCenter
        addNotificationRequest:request
         withCompletionHandler:^(NSError* error) {
           promise->addResult(error ? QString::fromNSString(error.localizedDescription) : QString());
           promise->finish();
         }];
    return promise->future();
}
} // namespace

struct MacNotifications::Native {
    MiNotificationDelegate* delegate = nil; // the centre holds its delegate weakly
};

MacNotifications::MacNotifications(QObject* parent) : Notifications(parent), native_(std::make_unique<Native>()) {
    // Set at once, before the application has finished launching: a click
    // on a notification that launched the app is delivered then.
    if (available()) {
        native_->delegate = [[MiNotificationDelegate alloc] initWithOwner:this];
        UNUserNotificationCenter.currentNotificationCenter.delegate = native_->delegate;
    }
}

MacNotifications::~MacNotifications() {
    if (native_->delegate && UNUserNotificationCenter.currentNotificationCenter.delegate == native_->delegate)
        UNUserNotificationCenter.currentNotificationCenter.delegate = nil;
}

bool MacNotifications::available() {
    NSBundle* bundle = NSBundle.mainBundle;
    return bundle.bundleIdentifier.length > 0 && [bundle.bundlePath.pathExtension isEqualToString:@"app"];
}

QCoro::Task<> MacNotifications::initialize() {
    if (!native_->delegate)
        throw services::ServiceError("the notification centre serves only an application bundle");
    const QString refusal = co_await askPermission();
    if (!refusal.isEmpty())
        throw services::ServiceError(refusal.toStdString());
}

QCoro::Task<> MacNotifications::show(int id, QString title, QString body) {
    if (!native_->delegate)
        throw services::ServiceError("the notification centre serves only an application bundle");
    const QString failure = co_await post(id, title, body);
    if (!failure.isEmpty())
        throw services::ServiceError(failure.toStdString());
}
