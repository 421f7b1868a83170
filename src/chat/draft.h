#pragma once

#include <QString>

#include <state/state.h>

/// What is typed in the composer and not sent yet, kept outside the widget so
/// that locking, hiding the window or building the chat page again keeps it.
/// It belongs to the user who typed it.
struct MiDraft {
    QString userId;
    QString text;
    bool operator==(const MiDraft&) const = default;
};

class MiDraftNotifier : public state::Notifier<MiDraft> {
  public:
    MiDraft build(state::Ref ref) override;
    void set(const QString& userId, const QString& text);
    /// The text typed by `userId`; empty for anyone else.
    [[nodiscard]] QString textFor(const QString& userId) const;
};

extern const state::NotifierProvider<MiDraftNotifier> miDraftProvider;
