#pragma once

class QAccessibleEvent;

namespace ui {

/// Sends `event` to assistive tools (QAccessible::updateAccessibility()).
void sendAccessibleEvent(QAccessibleEvent* event);

/// Sees every event sent through sendAccessibleEvent(), also while no tool
/// listens: Qt drops events then (QAccessible::isActive() is false, as it is
/// on the offscreen platform), so tests watch what would be told here.
using AccessibleEventSink = void (*)(QAccessibleEvent* event);
/// Installs `sink` (null: none) and returns the one it replaces.
AccessibleEventSink installAccessibleEventSink(AccessibleEventSink sink);

} // namespace ui
