#pragma once

#include <vector>

#include <QAccessible>
#include <QStringList>

#include <ui/accessible_events.h>

namespace mitest {

/// What a screen reader was told: the event and the name of its object then.
struct Told {
    QAccessible::Event type;
    QString name;
};

inline std::vector<Told>& toldLog() {
    static std::vector<Told> log;
    return log;
}

/// Starts a fresh log and routes the app's accessible events into it (Qt
/// itself drops them on the offscreen platform).
inline void listenAsScreenReader() {
    toldLog().clear();
    ui::installAccessibleEventSink([](QAccessibleEvent* event) {
        QAccessibleInterface* iface = event->accessibleInterface();
        toldLog().push_back({event->type(), iface ? iface->text(QAccessible::Name) : QString()});
    });
}

/// The names told with events of `type`, in order.
inline QStringList toldNames(QAccessible::Event type) {
    QStringList out;
    for (const auto& t : toldLog())
        if (t.type == type)
            out << t.name;
    return out;
}

} // namespace mitest
