/*
 * Fetches images for the chat thread and hands each one back through setPicture or
 * setStickerImage. loadPicture tries, in order, a path check, a locally held picture, then the
 * repository's media URL loaded through the shared image cache; loadSticker goes straight to the
 * cache. Each step that resumes later checks that the loader still exists before using it.
 */
#include "thread_image_loader.h"

#include <QPointer>

#include <state/state.h>
#include <supabase/storage_path.h>
#include <ui/image_cache.h>

#include "chat/chat_repository.h"
#include "chat/widgets/chat_thread.h"
#include "chat/widgets/photo_sending.h"
#include "core/image_cache_provider.h"

MiThreadImageLoader::MiThreadImageLoader(state::Container& container, MiChatThread* thread, QObject* parent)
    : QObject(parent), container_(container), thread_(thread) {}

// path is taken by value, so it stays valid across the co_await below.
QCoro::Task<> MiThreadImageLoader::loadPicture(QString path) {
    if (!supabase::isObjectPath(path)) {
        thread_->setPicture(path, QImage());
        co_return;
    }
    // A picture still on its way is shown from here.
    if (const QImage local = miLocalPicture(container_, path); !local.isNull()) {
        thread_->setPicture(path, local);
        co_return;
    }
    // self becomes null if the loader is deleted while mediaUrl is awaited.
    QPointer<MiThreadImageLoader> self(this);
    std::shared_ptr<MiChatRepository> repo;
    try {
        repo = container_.read(chatRepositoryProvider);
    } catch (...) {
        co_return; // no backend: the placeholder stays
    }
    const std::optional<QString> url = co_await repo->mediaUrl(path);
    if (!self || !url)
        co_return;
    const auto images = self->container_.read(imageCacheProvider);
    images->load(QUrl(*url), self, [self, path](const QImage& image) {
        if (self)
            self->thread_->setPicture(path, image);
    });
}

void MiThreadImageLoader::loadSticker(const QString& url) {
    const auto images = container_.read(imageCacheProvider);
    images->load(QUrl(url), this, [this, url](const QImage& image) { thread_->setStickerImage(url, image); });
}
