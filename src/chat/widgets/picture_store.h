#pragma once

#include <QHash>
#include <QImage>
#include <QSet>
#include <QString>
#include <QStringList>

/// Decoded pictures of the rows near the viewport, by key (a storage path or
/// a sticker URL): which were asked for, which arrived and which failed. A
/// picture only lands while it is still wanted, so one that arrives after its
/// row went far away is not kept.
class MiPictureStore {
  public:
    /// The keys of `keys` not asked for yet; they count as asked for from now on.
    QStringList takeWanted(const QStringList& keys);
    [[nodiscard]] bool wanted(const QString& key) const { return requested_.contains(key); }

    /// Keeps `image` for a wanted key; false when the key is no longer wanted.
    bool put(const QString& key, const QImage& image);
    /// Notes that a wanted key's picture could not be loaded.
    bool fail(const QString& key);

    [[nodiscard]] QImage image(const QString& key) const { return images_.value(key); }
    [[nodiscard]] bool failed(const QString& key) const { return failed_.contains(key); }

    /// Forgets everything outside `keep`: pictures, failures (tried again when
    /// their row comes back) and requests.
    void keepOnly(const QSet<QString>& keep);

  private:
    QHash<QString, QImage> images_;
    QSet<QString> failed_;
    QSet<QString> requested_;
};
