// Sticker catalog rows as the backend (or anyone in the middle) might send
// them: the catalog either decodes or throws MiDecodeError, and every sticker
// it yields keeps the id and URL rules.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "chat/models.h"
#include "chat/stickers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto doc = QJsonDocument::fromJson(
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    const QJsonValue rows = doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
    try {
        const MiStickerPacks packs = miStickerPacksFromRows(rows);
        for (const auto& pack : packs) {
            if (pack.id.isEmpty() || pack.stickers.isEmpty())
                std::abort();
            for (const auto& sticker : pack.stickers) {
                if (!sticker.id.startsWith(pack.id + QLatin1Char('/')))
                    std::abort();
                (void)sticker.imageUrl();
                if (miStickerById(sticker.id, packs)->id != sticker.id)
                    std::abort();
            }
        }
    } catch (const MiDecodeError&) {
    }
    return 0;
}
