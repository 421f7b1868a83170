#pragma once

#include <functional>
#include <optional>

#include <QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <state/state.h>

#include "mi_look.h"

/// Reads the stored `appearance` object of a user: none when there is no
/// row or no object. May throw; the look provider turns that into the default.
using MiAppearanceSource = std::function<QCoro::Task<std::optional<QJsonObject>>(QString userId)>;

/// Where the look comes from. Until it is bound to the backend it answers
/// none for everyone, so the look is the default look.
extern const state::Provider<MiAppearanceSource> appearanceSourceProvider;

/// The current user's look; never an error: every failure gives the default
/// look. Recomputed only when the current user changes.
extern const state::FutureProvider<MiLook> lookProvider;
