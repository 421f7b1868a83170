#pragma once

#include <services/fakes/call_log.h>
#include <services/fakes/fake_notifications.h>
#include <services/fakes/fake_preferences.h>
#include <services/fakes/fake_secure_store.h>
#include <services/fakes/fake_tray.h>
#include <services/fakes/fake_window_manager.h>
#include <services/platform_services.h>

/// Every plug-in the host would hand over, as in-memory fakes that record
/// into one log, so a test can check the order of calls across services.
struct MiFakePlatform {
    services::fakes::CallLog log;
    services::fakes::FakeWindowManager window{&log};
    services::fakes::FakePreferences preferences{&log};
    services::fakes::FakeSecureStore secureStore{&log};
    services::fakes::FakeTray tray{&log};
    services::fakes::FakeNotifications notifications{&log};
    services::PlatformServices services{window, preferences, secureStore, tray, notifications};
};
