#include "updater.h"

#include <chrono>

#include <QCoroTimer>

const state::FutureProvider<std::optional<MiUpdate>> updateProvider{
    "updateProvider", [](state::Ref /*ref*/) -> QCoro::Task<std::optional<MiUpdate>> {
        std::optional<MiUpdate> none;
        co_return none;
    }};

QCoro::Task<std::optional<QString>> miRunUpdate(MiUpdate update, MiUpdateProgress onProgress) {
    Q_UNUSED(update);
    Q_UNUSED(onProgress);
    // Like a real download, the answer comes asynchronously.
    auto turn = QCoro::sleepFor(std::chrono::milliseconds(0));
    co_await std::move(turn);
    std::optional<QString> failed = kMiUpdateFailed;
    co_return failed;
}
