#pragma once

#include <memory>

#include <QCoroTask>
#include <QPointer>

#include <state/state.h>

namespace supabase {
class Client;
}

/// Signing this computer out; the phone and other devices stay signed in.
class MiAuthRepository {
  public:
    explicit MiAuthRepository(supabase::Client* client);
    /// The session leaves this computer at once; the backend is told after.
    QCoro::Task<> signOut();

  private:
    QPointer<supabase::Client> client_;
};

extern const state::Provider<std::shared_ptr<MiAuthRepository>> authRepositoryProvider;
