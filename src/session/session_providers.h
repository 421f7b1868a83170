#pragma once

#include <memory>
#include <optional>

#include <QJsonObject>
#include <QList>
#include <QString>

#include <state/state.h>

#include "core/instant.h"

/// One member's public profile.
struct MiProfile {
    QString id;
    QString name;

    static MiProfile fromRow(const QJsonObject& row);
    bool operator==(const MiProfile&) const = default;
};

/// The couple's settings.
struct MiCouple {
    bool aiEnabled = false;
    QString aiName;
    std::optional<MiInstant> startedAt;

    static MiCouple fromRow(const QJsonObject& row);
    /// Day 1 is the day of `startedAt`; none without it.
    [[nodiscard]] std::optional<qint64> daysTogether(MiInstant now = MiInstant::now()) const;
    bool operator==(const MiCouple&) const = default;
};

/// The couple's members in the order the backend listed them.
using MiProfiles = QList<MiProfile>;

class MiLookupRetry;

/// Recomputed only when the signed-in user's id changes. A failed lookup is
/// the provider's error and is retried (see MiLookupRetry); none and empty
/// mean that the backend answered so.
extern const state::FutureProvider<std::optional<QString>> coupleIdProvider;
extern const state::FutureProvider<std::optional<MiCouple>> myCoupleProvider;
extern const state::FutureProvider<MiProfiles> profilesProvider;
extern const state::Provider<std::optional<MiProfile>> partnerProvider;

/// The retry of each lookup; tests hand in ones with short pauses.
extern const state::Provider<std::shared_ptr<MiLookupRetry>> coupleIdRetryProvider;
extern const state::Provider<std::shared_ptr<MiLookupRetry>> myCoupleRetryProvider;
extern const state::Provider<std::shared_ptr<MiLookupRetry>> profilesRetryProvider;
