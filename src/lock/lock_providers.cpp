#include "lock_providers.h"

#include <services/platform_services.h>

#include "core/platform_provider.h"
#include "lock/lock_store.h"
#include "settings/pc_settings.h"

bool LockNotifier::build(state::Ref ref) {
    startLock_ = false;
    if (!ref.read(pcSettingsProvider).lockAtStart)
        return false;
    // Only over a stored PIN: without one the gate asks for a new PIN, and
    // asking for it again right after would be a lock nobody chose. Until the
    // check answers, the chat stays covered.
    const auto pinSet = ref.read(pinSetProvider);
    if (pinSet.isData() && !pinSet.value())
        return false;
    ref.listen(pinSetProvider, [this](const state::AsyncValue<bool>& next) {
        if (startLock_ && next.isData() && !next.value()) {
            startLock_ = false;
            setState(false);
        }
    });
    startLock_ = true;
    return true;
}
void LockNotifier::lock() {
    startLock_ = false;
    setState(true);
}
void LockNotifier::unlock() {
    startLock_ = false;
    setState(false);
}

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

std::optional<QString> miLockedRefusal(state::Container& container) {
    bool locked = false;
    try {
        locked = container.read(lockedProvider);
    } catch (...) {
    }
    if (!locked)
        return std::nullopt;
    return QStringLiteral("잠겨 있어 보낼 수 없어요. 잠금을 푼 뒤 보내 주세요.");
}
