/*
 * Implements WidgetWatcher's rebuild cycle: rebuild reruns the build against fresh subscriptions,
 * and change notifications queue at most one rebuild.
 */
#include "widget_watcher.h"

#include <QMetaObject>

namespace state {

WidgetWatcher::WidgetWatcher(Container& container, QObject* owner, Build build)
    : QObject(owner), container_(container), build_(std::move(build)) {}

void WidgetWatcher::rebuild() {
    pending_ = false;
    auto previous = std::move(subscriptions_);
    subscriptions_.clear();
    build_(*this);
    // `previous` ends here: providers no longer watched stop notifying us.
}

void WidgetWatcher::_scheduleRebuild() {
    if (pending_)
        return;
    pending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // A direct rebuild() meanwhile clears pending_, so this queued call then does nothing.
            if (pending_)
                rebuild();
        },
        Qt::QueuedConnection);
}

} // namespace state
