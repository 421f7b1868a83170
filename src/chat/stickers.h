#pragma once

#include <optional>

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUrl>

/// One sticker of a published pack.
struct MiSticker {
    /// The pack id, "/", then the file name without one trailing ".png": what
    /// a sticker message carries under "sticker".
    QString id;
    /// The pack's base URL, "/", then the file name as stored.
    QString url;

    /// `url` when it is an http(s) address, else an empty URL: a catalog row
    /// must not make the app open local files or other schemes.
    [[nodiscard]] QUrl imageUrl() const;

    bool operator==(const MiSticker&) const = default;
};

/// One active pack of the catalog; never without stickers.
struct MiStickerPack {
    QString id;
    QString name; ///< the id when the row has none
    QList<MiSticker> stickers;

    /// A pack, or none for a row that lacks something (id, base URL, a usable
    /// sticker). Throws MiDecodeError when a present value has the wrong
    /// kind ("base_url", "name" or a sticker's "label" not text, "stickers"
    /// not a list): such a row spoils the whole catalog.
    [[nodiscard]] static std::optional<MiStickerPack> fromRow(const QJsonObject& row);

    bool operator==(const MiStickerPack&) const = default;
};

using MiStickerPacks = QList<MiStickerPack>;

/// The packs of a catalog reply, in its order, skipping rows that give none.
/// Throws MiDecodeError when the reply is not a list of objects or a row
/// has a value of the wrong kind.
[[nodiscard]] MiStickerPacks miStickerPacksFromRows(const QJsonValue& rows);

/// The first sticker with that id, scanning the packs and their stickers in
/// order; none for a missing id or one no pack holds.
[[nodiscard]] std::optional<MiSticker> miStickerById(const std::optional<QString>& id, const MiStickerPacks& packs);
