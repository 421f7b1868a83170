#pragma once

namespace services {

class WindowManager;
class Preferences;
class SecureStore;
class Tray;
class Notifications;

/// The plug-ins the host hands to the app; the host owns them.
struct PlatformServices {
    WindowManager& windowManager;
    Preferences& preferences;
    SecureStore& secureStore;
    Tray& tray;
    Notifications& notifications;
};

} // namespace services
