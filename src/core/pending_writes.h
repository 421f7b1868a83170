#pragma once

#include <chrono>
#include <memory>

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <state/state.h>

/// Counts the writes still in flight (a session or PIN save in the keychain,
/// a message on its way) so that quitting can let them land first.
class MiPendingWrites : public QObject {
    Q_OBJECT
  public:
    /// Keeps one write counted while it lives.
    class Hold {
      public:
        explicit Hold(MiPendingWrites* owner);
        Hold(Hold&& other) noexcept;
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        Hold& operator=(Hold&&) = delete;
        ~Hold();

      private:
        QPointer<MiPendingWrites> owner_;
    };

    [[nodiscard]] Hold hold() { return Hold(this); }
    [[nodiscard]] int count() const { return count_; }
    /// Resolves once nothing is in flight, or after `limit`; true when
    /// everything landed.
    QCoro::Task<bool> settle(std::chrono::milliseconds limit);

  signals:
    /// The count reached zero and stayed there until the next turn of the
    /// event loop (a write that starts the next one right away is not the end).
    void settled();

  private:
    void _release();

    int count_ = 0;
};

/// The process's one tracker; start-up provides it so the backend client's
/// saves are counted too.
extern const state::Provider<std::shared_ptr<MiPendingWrites>> pendingWritesProvider;
