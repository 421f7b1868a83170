#include "lock_providers.h"

#include <services/platform_services.h>

#include "core/platform_provider.h"
#include "lock/lock_store.h"

bool LockNotifier::build(state::Ref /*ref*/) { return false; }
void LockNotifier::lock() { setState(true); }
void LockNotifier::unlock() { setState(false); }

const state::NotifierProvider<LockNotifier> lockedProvider{"lockedProvider"};

const state::Provider<std::shared_ptr<MiLockStore>> lockStoreProvider{
    "lockStoreProvider", [](const state::Ref& ref) {
        auto* platform = ref.read(platformProvider);
        return std::make_shared<MiLockStore>(platform->secureStore, platform->preferences);
    }};

const state::FutureProvider<bool> pinSetProvider{"pinSetProvider", [](state::Ref ref) -> QCoro::Task<bool> {
                                                     const auto store = ref.read(lockStoreProvider);
                                                     const bool set = co_await store->isSet();
                                                     co_return set;
                                                 }};
