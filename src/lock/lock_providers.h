#pragma once

#include <state/state.h>

/// The locked flag: true while the chat is covered by the PIN screen.
/// Every launch starts unlocked; the flag is never stored.
class LockNotifier : public state::Notifier<bool> {
  public:
    bool build(state::Ref ref) override;
    void lock();
    void unlock();
};

extern const state::NotifierProvider<LockNotifier> lockedProvider;
/// Whether a PIN is stored on this computer.
extern const state::FutureProvider<bool> pinSetProvider;
