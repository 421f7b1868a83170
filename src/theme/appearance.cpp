#include "appearance.h"

#include <QPointer>

#include <supabase/client.h>

#include "auth/auth_providers.h"
#include "core/supabase.h"

namespace {
// The user's profile row, `appearance` only; none when there is no row or
// the column is not an object.
QCoro::Task<std::optional<QJsonObject>> readAppearance(QPointer<supabase::Client> client, QString userId) {
    if (!client)
        co_return std::nullopt;
    auto query = client->from(QStringLiteral("profiles"));
    query.select(QStringLiteral("appearance")).eq(QStringLiteral("id"), userId).maybeSingle();
    const QJsonValue row = co_await query.execute();
    const QJsonValue appearance = row.toObject().value(QStringLiteral("appearance"));
    if (!appearance.isObject())
        co_return std::nullopt;
    const QJsonObject stored = appearance.toObject();
    co_return stored;
}
} // namespace

const state::Provider<MiAppearanceSource> appearanceSourceProvider{
    "appearanceSourceProvider", [](const state::Ref& ref) -> MiAppearanceSource {
        QPointer<supabase::Client> client;
        try {
            client = ref.read(supabaseProvider);
        } catch (...) { // no backend: everyone has the default look
        }
        return [client](QString userId) { return readAppearance(client, std::move(userId)); };
    }};

namespace {
QCoro::Task<MiLook> fetchLook(state::Ref ref) {
    const auto user = ref.watch(currentUserIdProvider);
    if (!user)
        co_return MiLook{};
    const MiAppearanceSource source = ref.read(appearanceSourceProvider);
    const QString& userId = *user;
    // Failures are silent and give the default look as a whole.
    try {
        // The call stays out of the co_await expression: GCC 12 may destroy
        // temporaries of that expression twice.
        QCoro::Task<std::optional<QJsonObject>> pending = source(userId);
        std::optional<QJsonObject> stored = co_await std::move(pending);
        if (!stored)
            co_return MiLook{};
        co_return MiLook::fromStored(QJsonValue(*stored));
    } catch (...) {
        co_return MiLook{};
    }
}
} // namespace

const state::FutureProvider<MiLook> lookProvider{"lookProvider", fetchLook};
