#pragma once

#include <memory>

#include <QCoroTask>
#include <QPointer>

#include <state/state.h>

namespace supabase {
class Client;
}
class MiUnsentStore;

/// Signing this computer out; the phone and other devices stay signed in.
class MiAuthRepository {
  public:
    /// `unsent` (may be null) holds what the user had not sent; it goes too.
    explicit MiAuthRepository(supabase::Client* client, std::shared_ptr<MiUnsentStore> unsent = {});
    /// The session leaves this computer at once; the backend is told after.
    QCoro::Task<> signOut();

  private:
    QPointer<supabase::Client> client_;
    std::shared_ptr<MiUnsentStore> unsent_;
};

extern const state::Provider<std::shared_ptr<MiAuthRepository>> authRepositoryProvider;
