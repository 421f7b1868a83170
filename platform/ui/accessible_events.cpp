#include "accessible_events.h"

#include <QAccessible>

namespace ui {

namespace {
AccessibleEventSink& sink() {
    static AccessibleEventSink installed = nullptr;
    return installed;
}
} // namespace

void sendAccessibleEvent(QAccessibleEvent* event) {
    if (AccessibleEventSink s = sink())
        s(event);
    QAccessible::updateAccessibility(event);
}

AccessibleEventSink installAccessibleEventSink(AccessibleEventSink next) {
    const AccessibleEventSink previous = sink();
    sink() = next;
    return previous;
}

} // namespace ui
