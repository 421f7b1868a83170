#pragma once

#include <QList>
#include <QString>

#include <state/state.h>
#include <supabase/client.h>

#include "chat/chat_providers.h"

namespace mitest {

/// What the fake conversation starts with; a test sets it before building.
inline MiChatState& fakeChatState() {
    static MiChatState state;
    return state;
}

/// What the fake search finds, whatever is asked.
inline QList<MiMessagePtr>& fakeSearchHits() {
    static QList<MiMessagePtr> hits;
    return hits;
}

/// The conversation without a backend: it is what `fakeChatState()` holds.
class FakeChat : public ChatNotifier {
  public:
    QCoro::Task<MiChatState> build(state::Ref) override {
        MiChatState s = fakeChatState();
        co_return s;
    }
};

/// The search without a backend: it finds `fakeSearchHits()`.
class FakeSearch : public ChatSearchNotifier {
  public:
    QCoro::Task<QList<MiMessagePtr>> build(state::Ref) override {
        QList<MiMessagePtr> hits = fakeSearchHits();
        co_return hits;
    }
};

/// A signed-in user with only an id.
inline supabase::User userWithId(const QString& id) {
    supabase::User u;
    u.id = id;
    return u;
}

} // namespace mitest
