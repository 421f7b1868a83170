#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

namespace supabase {
class Channel;
class Client;
} // namespace supabase

/// Keeps the conversation's realtime channel joined, joining again a while
/// after it fails, and runs the catch-up timer that covers what a channel
/// can miss. It only reports; the conversation fetches and merges.
class MiChatLiveSync : public QObject {
    Q_OBJECT
  public:
    static constexpr int kCatchUpIntervalMs = 6000;
    static constexpr int kRejoinDelayMs = 3000;

    struct Handlers {
        /// A message, or the reactions of one, changed (its id when the row has one).
        std::function<void(std::optional<QString>)> touched;
        /// A message row is gone.
        std::function<void(std::optional<QString>)> dropped;
        /// A read marker changed.
        std::function<void()> readChanged;
        /// The catch-up timer fired.
        std::function<void()> catchUp;
    };

    explicit MiChatLiveSync(Handlers handlers, QObject* parent = nullptr);

    /// Joins the couple's channel on `client` and starts the catch-up timer.
    void start(supabase::Client* client, const QString& coupleId);
    /// Leaves the channel and stops both timers; nothing is reported after it.
    void stop();
    /// Joins again after the pause, unless a join is already due.
    void scheduleRejoin();

    [[nodiscard]] bool hasChannel() const { return !channel_.isNull(); }
    [[nodiscard]] bool isPolling() const { return pollTimer_ && pollTimer_->isActive(); }
    [[nodiscard]] bool rejoinPending() const { return rejoinTimer_ && rejoinTimer_->isActive(); }

  private:
    void _subscribe(const QString& coupleId);
    void _removeChannel();

    QPointer<supabase::Client> client_;
    Handlers handlers_;
    QPointer<supabase::Channel> channel_;
    std::unique_ptr<QTimer> pollTimer_;
    std::unique_ptr<QTimer> rejoinTimer_;
    std::optional<QString> coupleId_;
    bool stopped_ = true;
};
