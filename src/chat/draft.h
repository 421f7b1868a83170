#pragma once

#include <memory>
#include <optional>

#include <QString>
#include <QTimer>

#include <state/state.h>

#include "core/pending_writes.h"

/// What is typed in the composer and not sent yet, kept outside the widget so
/// that locking, hiding the window or building the chat page again keeps it.
/// It belongs to the user who typed it.
struct MiDraft {
    QString userId;
    QString text;
    bool operator==(const MiDraft&) const = default;
};

/// The draft of the signed-in user, read back from this computer when the
/// user is known and written there a moment after each change (quitting
/// waits for that write), so a restart keeps what was typed.
class MiDraftNotifier : public state::Notifier<MiDraft> {
  public:
    static constexpr int kSaveDelayMs = 400;

    MiDraft build(state::Ref ref) override;
    void set(const QString& userId, const QString& text);
    /// The text typed by `userId`; empty for anyone else.
    [[nodiscard]] QString textFor(const QString& userId) const;
    /// Writes a change still waiting for its pause now.
    void flush();

  private:
    std::unique_ptr<QTimer> saveTimer_;
    std::optional<MiPendingWrites::Hold> unsaved_;
};

extern const state::NotifierProvider<MiDraftNotifier> miDraftProvider;
