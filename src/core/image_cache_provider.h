#pragma once

#include <memory>

#include <state/state.h>

namespace ui {
class ImageCache;
}

/// The app's one picture cache: bubbles, the gallery and its viewer share
/// downloads and decoded pictures. Signed storage addresses differ only in
/// their token, so pictures are kept by the address without its query.
extern const state::Provider<std::shared_ptr<ui::ImageCache>> imageCacheProvider;
