#include "session_providers.h"

#include <QJsonArray>

#include <supabase/client.h>

#include "auth/auth_providers.h"
#include "core/supabase.h"
#include "session/lookup_retry.h"

namespace {
constexpr qint64 kDayMicros = 24LL * 60 * 60 * 1000 * 1000;

QString trimmedText(const QJsonValue& value) {
    return value.isString() ? value.toString().trimmed() : QString();
}
} // namespace

MiProfile MiProfile::fromRow(const QJsonObject& row) {
    QString name = trimmedText(row.value(QStringLiteral("nickname")));
    if (name.isEmpty())
        name = QStringLiteral("이름 없음");
    return {row.value(QStringLiteral("id")).toString(), name};
}

MiCouple MiCouple::fromRow(const QJsonObject& row) {
    MiCouple couple;
    const auto enabled = row.value(QStringLiteral("ai_enabled"));
    couple.aiEnabled = enabled.isBool() && enabled.toBool();
    couple.aiName = trimmedText(row.value(QStringLiteral("ai_persona")).toObject().value(QStringLiteral("name")));
    if (couple.aiName.isEmpty())
        couple.aiName = QStringLiteral("비서");
    const auto started = row.value(QStringLiteral("started_at"));
    if (started.isString())
        couple.startedAt = MiInstant::parse(started.toString());
    return couple;
}

std::optional<qint64> MiCouple::daysTogether(MiInstant now) const {
    if (!startedAt)
        return std::nullopt;
    return (now.micros() - startedAt->micros()) / kDayMicros + 1;
}

namespace {
std::shared_ptr<MiLookupRetry> newRetry(const state::Ref& ref) {
    return std::make_shared<MiLookupRetry>(ref.read(supabaseProvider));
}
} // namespace

const state::Provider<std::shared_ptr<MiLookupRetry>> coupleIdRetryProvider{"coupleIdRetryProvider", newRetry};
const state::Provider<std::shared_ptr<MiLookupRetry>> myCoupleRetryProvider{"myCoupleRetryProvider", newRetry};
const state::Provider<std::shared_ptr<MiLookupRetry>> profilesRetryProvider{"profilesRetryProvider", newRetry};

// A failed lookup is an error, never "no couple": the conversation would
// otherwise settle on an empty screen for good.
const state::FutureProvider<std::optional<QString>> coupleIdProvider{
    "coupleIdProvider", [](state::Ref ref) -> QCoro::Task<std::optional<QString>> {
        const auto userId = ref.watch(currentUserIdProvider);
        if (!userId)
            co_return std::nullopt;
        const auto retry = ref.read(coupleIdRetryProvider);
        QJsonValue row;
        try {
            auto query = ref.read(supabaseProvider)->from(QStringLiteral("couple_members"));
            query.select(QStringLiteral("couple_id")).eq(QStringLiteral("user_id"), *userId).limit(1).maybeSingle();
            row = co_await query.execute();
        } catch (...) {
            retry->failed(ref);
            throw;
        }
        retry->succeeded();
        const auto id = row.toObject().value(QStringLiteral("couple_id"));
        co_return id.isString() ? std::optional<QString>(id.toString()) : std::nullopt;
    }};

// A failure of the couple id itself passes through: its own retry recomputes this.
const state::FutureProvider<std::optional<MiCouple>> myCoupleProvider{
    "myCoupleProvider", [](state::Ref ref) -> QCoro::Task<std::optional<MiCouple>> {
        const auto coupleId = co_await state::watchFuture(ref, &coupleIdProvider);
        if (!coupleId)
            co_return std::nullopt;
        const auto retry = ref.read(myCoupleRetryProvider);
        QJsonValue row;
        try {
            auto query = ref.read(supabaseProvider)->from(QStringLiteral("couples"));
            query.select().eq(QStringLiteral("id"), *coupleId).maybeSingle();
            row = co_await query.execute();
        } catch (...) {
            retry->failed(ref);
            throw;
        }
        retry->succeeded();
        if (!row.isObject())
            co_return std::nullopt;
        co_return MiCouple::fromRow(row.toObject());
    }};

const state::FutureProvider<MiProfiles> profilesProvider{
    "profilesProvider", [](state::Ref ref) -> QCoro::Task<MiProfiles> {
        const auto coupleId = co_await state::watchFuture(ref, &coupleIdProvider);
        if (!coupleId)
            co_return MiProfiles{};
        const auto retry = ref.read(profilesRetryProvider);
        MiProfiles out;
        try {
            auto* client = ref.read(supabaseProvider);
            auto members = client->from(QStringLiteral("couple_members"));
            members.select(QStringLiteral("user_id")).eq(QStringLiteral("couple_id"), *coupleId);
            const auto memberRows = co_await members.execute();
            QStringList ids;
            for (const auto& row : memberRows.toArray())
                ids << row.toObject().value(QStringLiteral("user_id")).toString();
            if (!ids.isEmpty()) {
                auto profiles = client->from(QStringLiteral("profiles"));
                profiles.select().in(QStringLiteral("id"), ids);
                const auto profileRows = co_await profiles.execute();
                for (const auto& row : profileRows.toArray())
                    out.append(MiProfile::fromRow(row.toObject()));
            }
        } catch (...) {
            retry->failed(ref);
            throw;
        }
        retry->succeeded();
        co_return out;
    }};

const state::Provider<std::optional<MiProfile>> partnerProvider{
    "partnerProvider", [](const state::Ref& ref) -> std::optional<MiProfile> {
        const auto userId = ref.watch(currentUserIdProvider);
        const auto profiles = ref.watch(profilesProvider);
        if (!profiles.isData())
            return std::nullopt;
        for (const auto& profile : profiles.value())
            if (!userId || profile.id != *userId)
                return profile;
        return std::nullopt;
    }};
