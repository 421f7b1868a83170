#pragma once

#include <QList>

#include <state/state.h>

#include "chat/models.h"

/// The unexpired photos and videos of the conversation, newest first;
/// fetched again only when the number of loaded messages with media changes.
extern const state::FutureProvider<QList<MiMediaItem>> chatMediaProvider;
