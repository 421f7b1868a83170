#pragma once

#include <memory>
#include <optional>

#include <QString>

#include <state/state.h>

/// The locked flag: true while the chat is covered by the PIN screen.
/// The flag is never stored. A launch starts unlocked unless the PC setting
/// "lock at start" is on and a PIN is stored.
class LockNotifier : public state::Notifier<bool> {
  public:
    bool build(state::Ref ref) override;
    void lock();
    void unlock();

  private:
    bool startLock_ = false; // locked by the setting, nobody locked since
};

class MiLockStore;

extern const state::NotifierProvider<LockNotifier> lockedProvider;
/// The one PIN store over the platform's keychain and preferences.
extern const state::Provider<std::shared_ptr<MiLockStore>> lockStoreProvider;
/// Whether a PIN is stored on this computer; computed once, invalidated
/// after a PIN is saved or cleared.
extern const state::FutureProvider<bool> pinSetProvider;

/// What a send tried while the app is locked is refused with; none while it
/// is open. Nothing is sent under the lock: a text stays in the composer.
/// A container that cannot tell (no platform to read the lock's setting
/// from) has no lock screen either.
[[nodiscard]] std::optional<QString> miLockedRefusal(state::Container& container);
