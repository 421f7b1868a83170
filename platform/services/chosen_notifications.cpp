/*
 * Forwards initialize() and show() to one of two Notifications objects. chooseNotifications picks
 * it the first time either is called, and the pick is kept after that.
 */
#include "chosen_notifications.h"

#include "tray_notifications.h"

namespace services {

ChosenNotifications::ChosenNotifications(std::function<bool()> busAnswers, Notifications& bus, Notifications& tray,
                                         QObject* parent)
    : Notifications(parent), busAnswers_(std::move(busAnswers)), bus_(bus), tray_(tray) {
    for (Notifications* way : {&bus_, &tray_})
        connect(way, &Notifications::activated, this, [this, way](int id) {
            // Both are connected, but only clicks from the chosen one pass on; before a choice,
            // none do.
            if (way == chosen_)
                emit activated(id);
        });
}

Notifications& ChosenNotifications::_chosen() {
    if (!chosen_)
        chosen_ = &chooseNotifications(busAnswers_(), bus_, tray_);
    return *chosen_;
}

QCoro::Task<> ChosenNotifications::initialize() {
    co_await _chosen().initialize();
}

QCoro::Task<> ChosenNotifications::show(int id, QString title, QString body) {
    co_await _chosen().show(id, std::move(title), std::move(body));
}

} // namespace services
