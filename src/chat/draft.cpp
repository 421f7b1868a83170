#include "draft.h"

const state::NotifierProvider<MiDraftNotifier> miDraftProvider{"miDraftProvider"};

MiDraft MiDraftNotifier::build(state::Ref /*ref*/) {
    return {};
}

void MiDraftNotifier::set(const QString& userId, const QString& text) {
    setState({userId, text});
}

QString MiDraftNotifier::textFor(const QString& userId) const {
    const MiDraft& draft = state();
    return draft.userId == userId ? draft.text : QString();
}
