#include "image_cache.h"

#include <QBuffer>
#include <QCoroSignal>
#include <QImageReader>
#include <QNetworkCacheMetaData>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QRunnable>
#include <QStandardPaths>

namespace ui {

namespace {
constexpr int kDecodeThreads = 2;
// The widest pixel the readers allocate for a photo.
constexpr qint64 kBytesPerPixel = 4;

// Carries one result of load() into the awaitable form.
class ImageWaiter : public QObject {
    Q_OBJECT
  signals:
    void done(const QImage& image);
};

struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

QString defaultDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/images");
}
} // namespace

ImageCache::ImageCache(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)), disk_(new QNetworkDiskCache(this)) {
    disk_->setCacheDirectory(options_.diskDirectory.isEmpty() ? defaultDirectory() : options_.diskDirectory);
    disk_->setMaximumCacheSize(options_.diskBytes);
    memory_.setMaxCost(options_.memoryBytes);
    decoders_.setMaxThreadCount(kDecodeThreads);
}

ImageCache::~ImageCache() {
    // Decoders post their results to this object; none may still be running.
    decoders_.waitForDone();
    const QHash<QString, Pending> pending = std::exchange(pending_, {});
    ticketKeys_.clear();
    for (const Pending& p : pending) {
        if (p.reply) {
            p.reply->disconnect(this);
            p.reply->abort();
        }
        for (const Waiter& w : p.waiters) {
            disconnect(w.onDestroyed);
            if (w.context)
                w.done(QImage());
        }
    }
}

QString ImageCache::keyFor(const QUrl& url) const {
    return options_.key ? options_.key(url) : url.toString(QUrl::FullyEncoded);
}

QString ImageCache::keyWithoutQuery(const QUrl& url) {
    return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment).toString(QUrl::FullyEncoded);
}

quint64 ImageCache::load(const QUrl& url, const QObject* context, Callback done) {
    if (!context)
        context = this;
    const QString key = keyFor(url);
    const quint64 ticket = nextTicket_++;

    if (const QImage* hit = memory_.object(key)) {
        // Delivered later all the same, so callers see one order of events.
        ticketKeys_.insert(ticket, QString());
        QPointer<const QObject> guard(context);
        QMetaObject::invokeMethod(
            this,
            [this, ticket, guard, done = std::move(done), image = *hit] {
                if (ticketKeys_.remove(ticket) && guard)
                    done(image);
            },
            Qt::QueuedConnection);
        return ticket;
    }

    Waiter waiter;
    waiter.ticket = ticket;
    waiter.context = context;
    waiter.done = std::move(done);
    waiter.onDestroyed = connect(context, &QObject::destroyed, this, [this, ticket] { _dropWaiter(ticket); });
    ticketKeys_.insert(ticket, key);

    auto it = pending_.find(key);
    if (it != pending_.end()) {
        it->waiters.append(std::move(waiter));
        return ticket;
    }
    Pending pending;
    pending.url = url;
    pending.waiters.append(std::move(waiter));
    it = pending_.insert(key, pending);

    QByteArray bytes = _readDisk(key);
    if (!bytes.isEmpty()) {
        it->decoding = true;
        _decode(key, std::move(bytes), true);
    } else {
        _startNetwork(key, *it);
    }
    return ticket;
}

void ImageCache::cancel(quint64 ticket) {
    _dropWaiter(ticket);
}

QCoro::Task<QImage> ImageCache::image(QUrl url) {
    const std::unique_ptr<ImageWaiter, DeleteLater> waiter(new ImageWaiter);
    ImageWaiter* w = waiter.get();
    load(url, w, [w](const QImage& image) { emit w->done(image); });
    const QImage image = co_await qCoro(w, &ImageWaiter::done);
    // Nothing of this object is touched after the wait: it may be gone.
    co_return image;
}

QImage ImageCache::cached(const QUrl& url) {
    const QImage* hit = memory_.object(keyFor(url));
    return hit ? *hit : QImage();
}

void ImageCache::release(const QUrl& url) {
    memory_.remove(keyFor(url));
}

void ImageCache::clearMemory() {
    memory_.clear();
}

void ImageCache::_dropWaiter(quint64 ticket) {
    const auto keyIt = ticketKeys_.find(ticket);
    if (keyIt == ticketKeys_.end())
        return;
    const QString key = *keyIt;
    ticketKeys_.erase(keyIt);
    auto it = pending_.find(key);
    if (it == pending_.end())
        return;
    for (qsizetype i = 0; i < it->waiters.size(); ++i) {
        if (it->waiters[i].ticket == ticket) {
            disconnect(it->waiters[i].onDestroyed);
            it->waiters.removeAt(i);
            break;
        }
    }
    // Nobody wants it any more: stop the download. A decode already running
    // finishes and fills the memory cache.
    if (it->waiters.isEmpty() && !it->decoding) {
        if (QNetworkReply* reply = it->reply) {
            reply->disconnect(this);
            reply->abort();
            reply->deleteLater();
        }
        pending_.erase(it);
    }
}

void ImageCache::_startNetwork(const QString& key, Pending& pending) {
    QNetworkRequest request(pending.url);
    request.setTransferTimeout(static_cast<int>(options_.timeout.count()));
    QNetworkReply* reply = network_.get(request);
    pending.reply = reply;
    connect(reply, &QNetworkReply::finished, this, [this, key, reply] { _onReplyFinished(key, reply); });
}

void ImageCache::_onReplyFinished(const QString& key, QNetworkReply* reply) {
    reply->deleteLater();
    auto it = pending_.find(key);
    if (it == pending_.end() || it->reply != reply)
        return;
    it->reply = nullptr;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || (status != 0 && (status < 200 || status >= 300))) {
        _finish(key, QImage());
        return;
    }
    it->decoding = true;
    _decode(key, reply->readAll(), false);
}

void ImageCache::_decode(const QString& key, QByteArray bytes, bool fromDisk) {
    decoders_.start(QRunnable::create([this, key, bytes = std::move(bytes), fromDisk]() mutable {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        reader.setAutoTransform(true); // phones record the orientation in EXIF
        // Each decode answers for its own size, from the header; the
        // process-wide allocation limit is nobody's to change per picture.
        const QSize size = reader.size();
        const bool refused =
            size.isValid() && qint64(size.width()) * size.height() * kBytesPerPixel > options_.maxDecodeBytes;
        QImage image;
        try {
            if (!refused)
                image = reader.read();
        } catch (...) { // out of memory: this picture fails, the pool goes on
            image = QImage();
        }
        // The destructor waits for this runnable, so `this` is alive here.
        QMetaObject::invokeMethod(
            this, [this, key, image, bytes, fromDisk, refused] { _onDecoded(key, image, bytes, fromDisk, refused); },
            Qt::QueuedConnection);
    }));
}

void ImageCache::_onDecoded(const QString& key, const QImage& image, const QByteArray& bytes, bool fromDisk,
                            bool refused) {
    if (!image.isNull()) {
        memory_.insert(key, new QImage(image), image.sizeInBytes());
        if (!fromDisk)
            _writeDisk(key, bytes);
    } else if (fromDisk && !refused) {
        // A damaged file on disk: forget it and download again.
        disk_->remove(_diskUrl(key));
        auto it = pending_.find(key);
        if (it != pending_.end()) {
            it->decoding = false;
            if (it->waiters.isEmpty())
                pending_.erase(it);
            else
                _startNetwork(key, *it);
            return;
        }
    }
    _finish(key, image);
}

void ImageCache::_finish(const QString& key, const QImage& image) {
    const Pending pending = pending_.take(key);
    for (const Waiter& w : pending.waiters) {
        ticketKeys_.remove(w.ticket);
        disconnect(w.onDestroyed);
    }
    // Callbacks may call back into the cache; the entry is already gone.
    for (const Waiter& w : pending.waiters)
        if (w.context)
            w.done(image);
}

QUrl ImageCache::_diskUrl(const QString& key) const {
    return QUrl(QStringLiteral("cache:") + QString::fromLatin1(QUrl::toPercentEncoding(key)));
}

QByteArray ImageCache::_readDisk(const QString& key) const {
    const std::unique_ptr<QIODevice> device(disk_->data(_diskUrl(key)));
    return device ? device->readAll() : QByteArray();
}

void ImageCache::_writeDisk(const QString& key, const QByteArray& bytes) {
    QNetworkCacheMetaData meta;
    meta.setUrl(_diskUrl(key));
    meta.setSaveToDisk(true);
    QIODevice* device = disk_->prepare(meta);
    if (!device)
        return;
    device->write(bytes);
    disk_->insert(device);
}

} // namespace ui

#include "image_cache.moc"
