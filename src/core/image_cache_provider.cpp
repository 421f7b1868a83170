#include "image_cache_provider.h"

#include <ui/image_cache.h>

const state::Provider<std::shared_ptr<ui::ImageCache>> imageCacheProvider{
    "imageCacheProvider", [](const state::Ref&) {
        ui::ImageCache::Options options;
        options.key = &ui::ImageCache::keyWithoutQuery;
        return std::make_shared<ui::ImageCache>(std::move(options));
    }};
