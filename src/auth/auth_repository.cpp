#include "auth_repository.h"

#include <supabase/client.h>

#include "chat/unsent_store.h"
#include "core/supabase.h"

const state::Provider<std::shared_ptr<MiAuthRepository>> authRepositoryProvider{
    "authRepositoryProvider", [](const state::Ref& ref) {
        return std::make_shared<MiAuthRepository>(ref.read(supabaseProvider), ref.read(unsentStoreProvider));
    }};

MiAuthRepository::MiAuthRepository(supabase::Client* client, std::shared_ptr<MiUnsentStore> unsent)
    : client_(client), unsent_(std::move(unsent)) {}

QCoro::Task<> MiAuthRepository::signOut() {
    if (!client_)
        co_return;
    const auto& session = client_->auth().session();
    const QString userId = session ? session->user.id : QString();
    auto unsent = unsent_;
    // Unsent messages, their pictures and the draft leave with the session,
    // once nothing of this user can write them again.
    auto forget = [unsent, userId] {
        if (unsent && !userId.isEmpty())
            unsent->forget(userId);
    };
    try {
        co_await client_->auth().signOut();
    } catch (...) {
        forget();
        throw;
    }
    forget();
}
