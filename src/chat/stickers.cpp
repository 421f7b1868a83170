/*
 * Turns the sticker catalog reply into packs and finds stickers by id. miStickerPacksFromRows
 * checks that the reply is a list of objects and hands each row to MiStickerPack::fromRow. fromRow
 * quietly drops a row that lacks an id, a base URL or a usable sticker, but throws MiDecodeError
 * through fail when a present value has the wrong kind. Each sticker's id and URL are built from
 * the pack id and the trimmed base URL, and imageUrl filters that URL by scheme when it is shown.
 */
#include "stickers.h"

#include <QJsonArray>

#include "chat/models.h" // MiDecodeError

namespace {
const QString kPng = QStringLiteral(".png");

// Null counts as absent, as it does for the phone's reader.
bool present(const QJsonValue& value) {
    return !value.isUndefined() && !value.isNull();
}

[[noreturn]] void fail(const char* key) {
    throw MiDecodeError(std::string("sticker pack: bad value for ") + key);
}

QString optionalText(const QJsonObject& object, const QString& key, const char* name) {
    const QJsonValue value = object.value(key);
    if (!present(value))
        return {};
    if (!value.isString())
        fail(name);
    return value.toString();
}
} // namespace

QUrl MiSticker::imageUrl() const {
    QUrl parsed(url);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || (scheme != QStringLiteral("http") && scheme != QStringLiteral("https")))
        return {};
    return parsed;
}

std::optional<MiStickerPack> MiStickerPack::fromRow(const QJsonObject& row) {
    const QJsonValue id = row.value(QStringLiteral("id"));
    if (!id.isString() || id.toString().isEmpty())
        return std::nullopt;
    MiStickerPack pack;
    pack.id = id.toString();

    QString base = optionalText(row, QStringLiteral("base_url"), "base_url");
    if (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    if (base.isEmpty())
        return std::nullopt;

    const QJsonValue stickers = row.value(QStringLiteral("stickers"));
    if (present(stickers) && !stickers.isArray())
        fail("stickers");
    for (const auto& element : stickers.toArray()) {
        // A non-object element gives an empty object here, so its file is undefined and the check
        // below skips it.
        const QJsonValue file = element.toObject().value(QStringLiteral("file"));
        if (!element.isObject() || !file.isString())
            continue;
        (void)optionalText(element.toObject(), QStringLiteral("label"), "label");
        const QString name = file.toString();
        // endsWith is case-sensitive and chops once: pack "cats" with "hi.png" gives id "cats/hi",
        // "hi.PNG" stays "cats/hi.PNG", and "a.png.png" gives "cats/a.png".
        const QString stem = name.endsWith(kPng) ? name.chopped(kPng.size()) : name;
        pack.stickers.append({pack.id + QLatin1Char('/') + stem, base + QLatin1Char('/') + name});
    }
    if (pack.stickers.isEmpty())
        return std::nullopt;

    const QJsonValue name = row.value(QStringLiteral("name"));
    // A present name must be text or the row throws. An absent or null name falls back to the id.
    pack.name = present(name) ? optionalText(row, QStringLiteral("name"), "name") : pack.id;
    return pack;
}

MiStickerPacks miStickerPacksFromRows(const QJsonValue& rows) {
    if (!rows.isArray())
        throw MiDecodeError("sticker packs: the reply is not a list");
    MiStickerPacks packs;
    for (const auto& row : rows.toArray()) {
        if (!row.isObject())
            throw MiDecodeError("sticker packs: a row is not an object");
        if (auto pack = MiStickerPack::fromRow(row.toObject()))
            packs.append(std::move(*pack));
    }
    return packs;
}

std::optional<MiSticker> miStickerById(const std::optional<QString>& id, const MiStickerPacks& packs) {
    if (!id)
        return std::nullopt;
    for (const auto& pack : packs)
        for (const auto& sticker : pack.stickers)
            if (sticker.id == *id)
                return sticker;
    return std::nullopt;
}
