#include "pending_writes.h"

#include <utility>

#include <QCoroSignal>
#include <QTimer>

MiPendingWrites::Hold::Hold(MiPendingWrites* owner) : owner_(owner) {
    if (owner_)
        ++owner_->count_;
}

MiPendingWrites::Hold::Hold(Hold&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}

MiPendingWrites::Hold::~Hold() {
    if (owner_)
        owner_->_release();
}

void MiPendingWrites::_release() {
    if (--count_ > 0)
        return;
    QTimer::singleShot(0, this, [this] {
        if (count_ == 0)
            emit settled();
    });
}

QCoro::Task<bool> MiPendingWrites::settle(std::chrono::milliseconds limit) {
    if (count_ == 0)
        co_return true;
    const auto done = co_await qCoro(this, &MiPendingWrites::settled, limit);
    co_return done.has_value();
}

const state::Provider<std::shared_ptr<MiPendingWrites>> pendingWritesProvider{
    "pendingWritesProvider", [](const state::Ref&) { return std::make_shared<MiPendingWrites>(); }};
