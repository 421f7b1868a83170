#pragma once

#include <memory>
#include <optional>
#include <variant>

#include <QObject>
#include <QString>

#include <state/state.h>

#include "chat/chat_state.h"

/// The partner's new messages that arrived while the user was not looking:
/// the window hidden, minimised, not active or locked. Back to 0 once the
/// window is active and unlocked with the newest message in view, or when
/// the user sends (which writes the read mark).
class UnreadNotifier : public state::Notifier<int> {
  public:
    int build(state::Ref ref) override;
    /// Told by the conversation view as it scrolls.
    void setNewestInView(bool inView);
    [[nodiscard]] bool newestInView() const { return newestInView_; }
    void clear();

  private:
    void _onChat(const state::AsyncValue<MiChatState>& chat);
    [[nodiscard]] bool _looking() const;
    void _settle();

    std::unique_ptr<QObject> windowWatch_; // ends the window connection with the build
    bool firstList_ = false;
    std::optional<QString> newestId_;
    bool newestInView_ = true;
};

extern const state::NotifierProvider<UnreadNotifier> unreadProvider;
/// Writes the count into the window title ("(3) 미레온") and onto the app's
/// icon (the Dock, a launcher); no value of its own. The gate watches it once
/// signed in.
extern const state::Provider<std::monostate> unreadTitleProvider;

/// The window title for `count` unread messages.
QString miUnreadTitle(int count);
