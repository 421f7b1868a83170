#pragma once

#include <state/state.h>

#include "chat/stickers.h"

/// The active sticker packs in catalog order. Read once, on first use, and
/// kept for the run (a sign-out does not rebuild it). Never fails: any
/// failure gives the empty list.
extern const state::FutureProvider<MiStickerPacks> stickerPacksProvider;
