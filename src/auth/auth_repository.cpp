#include "auth_repository.h"

#include <supabase/client.h>

#include "core/supabase.h"

const state::Provider<std::shared_ptr<MiAuthRepository>> authRepositoryProvider{
    "authRepositoryProvider",
    [](const state::Ref& ref) { return std::make_shared<MiAuthRepository>(ref.read(supabaseProvider)); }};

MiAuthRepository::MiAuthRepository(supabase::Client* client) : client_(client) {}

QCoro::Task<> MiAuthRepository::signOut() {
    if (!client_)
        co_return;
    co_await client_->auth().signOut();
}
