#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <QCache>
#include <QHash>
#include <QImage>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QUrl>

#include <QCoroTask>

class QNetworkDiskCache;
class QNetworkReply;

namespace ui {

/// Pictures loaded from URLs, one cache per app: decoded images in a memory
/// LRU bounded in bytes, the downloaded files in a QNetworkDiskCache.
/// Concurrent requests for one key share one download and one decode.
/// Decoding runs on a small thread pool (two at a time, each bounded by the
/// size its header gives); everything else on the caller's thread.
class ImageCache : public QObject {
    Q_OBJECT
  public:
    using KeyFunction = std::function<QString(const QUrl&)>;
    struct Options {
        /// Where downloaded files are kept; empty: `<CacheLocation>/images`.
        QString diskDirectory;
        qint64 diskBytes = 256LL * 1024 * 1024;
        qint64 memoryBytes = 96LL * 1024 * 1024;
        /// A picture whose header asks for more than this, at four bytes a
        /// pixel, is refused before it is decoded (a null image), and kept
        /// on disk: it is too large, not damaged.
        qint64 maxDecodeBytes = 256LL * 1024 * 1024;
        /// A download that transfers nothing for this long fails.
        std::chrono::milliseconds timeout{20000};
        /// Maps a URL to its cache key; default: the whole URL. Use
        /// keyWithoutQuery when signed URLs differ only in their token.
        KeyFunction key;
    };
    using Callback = std::function<void(const QImage&)>;

    explicit ImageCache(Options options, QObject* parent = nullptr);
    /// Pending callbacks receive a null image; decodes in flight are waited for.
    ~ImageCache() override;

    /// Delivers the picture (a null image on failure) to `done`, always later
    /// from the event loop, never synchronously. Nothing is delivered once
    /// `context` is destroyed; when no requester is left, the download stops.
    /// Each call adds a requester: ask once per need, not once per paint.
    /// Returns a ticket for cancel().
    quint64 load(const QUrl& url, const QObject* context, Callback done);
    void cancel(quint64 ticket);
    /// Awaitable form of load(); a null image on failure.
    QCoro::Task<QImage> image(QUrl url);

    /// The decoded picture when it is in memory; marks it recently used.
    [[nodiscard]] QImage cached(const QUrl& url);
    /// Drops the decoded picture from memory (the file stays on disk).
    void release(const QUrl& url);
    void clearMemory();

    [[nodiscard]] qint64 memoryBytes() const { return memory_.totalCost(); }
    [[nodiscard]] int pendingCount() const { return static_cast<int>(pending_.size()); }
    [[nodiscard]] QString keyFor(const QUrl& url) const;

    /// The URL without query and fragment: a signed storage URL keeps its key
    /// when only its token changes.
    [[nodiscard]] static QString keyWithoutQuery(const QUrl& url);

  private:
    struct Waiter {
        quint64 ticket = 0;
        QPointer<const QObject> context;
        Callback done;
        QMetaObject::Connection onDestroyed;
    };
    struct Pending {
        QUrl url;
        QPointer<QNetworkReply> reply;
        QList<Waiter> waiters;
        bool decoding = false;
    };

    void _startNetwork(const QString& key, Pending& pending);
    void _onReplyFinished(const QString& key, QNetworkReply* reply);
    void _decode(const QString& key, QByteArray bytes, bool fromDisk);
    void _onDecoded(const QString& key, const QImage& image, const QByteArray& bytes, bool fromDisk, bool refused);
    void _finish(const QString& key, const QImage& image);
    void _dropWaiter(quint64 ticket);
    [[nodiscard]] QUrl _diskUrl(const QString& key) const;
    [[nodiscard]] QByteArray _readDisk(const QString& key) const;
    void _writeDisk(const QString& key, const QByteArray& bytes);

    const Options options_;
    QNetworkAccessManager network_;
    QNetworkDiskCache* disk_ = nullptr; // owned by this object
    QCache<QString, QImage> memory_;
    QHash<QString, Pending> pending_;
    QHash<quint64, QString> ticketKeys_;
    quint64 nextTicket_ = 1;
    QThreadPool decoders_;
};

} // namespace ui
