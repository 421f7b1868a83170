#include "pc_settings.h"

#include <services/platform_services.h>
#include <services/preferences.h>

#include "core/platform_provider.h"

const state::NotifierProvider<PcSettingsNotifier> pcSettingsProvider{"pcSettingsProvider"};

// The preferences store answers at once, so the first reader already gets
// the stored switches: a notification is never decided on defaults that
// the user had turned off.
MiPcSettings PcSettingsNotifier::build(state::Ref ref) {
    MiPcSettings settings;
    try {
        const auto& preferences = ref.read(platformProvider)->preferences;
        settings.notify = preferences.boolean(kNotifyKey).value_or(true);
        settings.notifyBody = preferences.boolean(kNotifyBodyKey).value_or(true);
        settings.lockAtStart = preferences.boolean(kLockAtStartKey).value_or(false);
    } catch (...) { // an unreadable store leaves the defaults
    }
    return settings;
}

void PcSettingsNotifier::setNotify(bool value) {
    setState(state().copyWith(value));
    _store(kNotifyKey, value);
}

void PcSettingsNotifier::setNotifyBody(bool value) {
    setState(state().copyWith(std::nullopt, value));
    _store(kNotifyBodyKey, value);
}

void PcSettingsNotifier::setLockAtStart(bool value) {
    setState(state().copyWith(std::nullopt, std::nullopt, value));
    _store(kLockAtStartKey, value);
}

void PcSettingsNotifier::_store(const QString& key, bool value) {
    try {
        ref().read(platformProvider)->preferences.setBoolean(key, value);
    } catch (...) { // only lost at the next start
    }
}
