#include "lock_providers.h"

bool LockNotifier::build(state::Ref /*ref*/) { return false; }
void LockNotifier::lock() { setState(true); }
void LockNotifier::unlock() { setState(false); }

const state::NotifierProvider<LockNotifier> lockedProvider{"lockedProvider"};

// Temporary until the PIN store lands: no PIN is ever stored, so a signed-in
// user is sent to the PIN setup.
const state::FutureProvider<bool> pinSetProvider{"pinSetProvider",
                                                 [](state::Ref /*ref*/) -> QCoro::Task<bool> { co_return false; }};
