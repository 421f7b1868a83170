#pragma once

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

/// Every reader here turns any failure into "unknown": none or empty.
extern const state::FutureProvider<std::optional<QString>> coupleIdProvider;
extern const state::FutureProvider<std::optional<MiCouple>> myCoupleProvider;
extern const state::FutureProvider<MiProfiles> profilesProvider;
extern const state::Provider<std::optional<MiProfile>> partnerProvider;
