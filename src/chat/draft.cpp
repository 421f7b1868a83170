#include "draft.h"

#include "auth/auth_providers.h"
#include "chat/unsent_store.h"

const state::NotifierProvider<MiDraftNotifier> miDraftProvider{"miDraftProvider"};

MiDraft MiDraftNotifier::build(state::Ref ref) {
    // Another user, or nobody: a change not written yet was the last one's,
    // whose kept draft is gone if they signed out.
    saveTimer_.reset();
    unsaved_.reset();
    std::optional<QString> userId;
    try {
        userId = ref.watch(currentUserIdProvider);
    } catch (...) { // a container without a backend keeps the draft in memory only
    }
    if (!userId)
        return {};
    try {
        return {*userId, ref.read(unsentStoreProvider)->loadDraft(*userId)};
    } catch (...) {
        return {*userId, {}};
    }
}

void MiDraftNotifier::set(const QString& userId, const QString& text) {
    setState({userId, text});
    if (userId.isEmpty())
        return;
    try {
        if (!unsaved_)
            unsaved_.emplace(ref().read(pendingWritesProvider)->hold());
    } catch (...) {
    }
    if (!saveTimer_) {
        saveTimer_ = std::make_unique<QTimer>();
        saveTimer_->setSingleShot(true);
        saveTimer_->setInterval(kSaveDelayMs);
        QObject::connect(saveTimer_.get(), &QTimer::timeout, [this] { flush(); });
    }
    saveTimer_->start();
}

void MiDraftNotifier::flush() {
    if (saveTimer_)
        saveTimer_->stop();
    if (!unsaved_)
        return;
    const MiDraft draft = state();
    try {
        // Only the signed-in user's: a draft of someone signed out stays gone.
        if (!draft.userId.isEmpty() && ref().read(currentUserIdProvider) == draft.userId)
            ref().read(unsentStoreProvider)->saveDraft(draft.userId, draft.text);
    } catch (...) {
    }
    unsaved_.reset();
}

QString MiDraftNotifier::textFor(const QString& userId) const {
    const MiDraft& draft = state();
    return draft.userId == userId ? draft.text : QString();
}
