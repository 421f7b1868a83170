// Stored looks (`profiles.appearance`) as the phone, an older phone or anyone
// with write access to the row might leave them: MiLook::fromStored must give
// a look built from catalog entries, and a look written back by its names
// must read as itself.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "theme/mi_look.h"

namespace {
void check(bool ok) {
    if (!ok)
        std::abort();
}

QJsonObject stored(const MiLook& look) {
    return QJsonObject{
        {QStringLiteral("theme_pack"), look.themePack ? look.themePack->id : QString()},
        {QStringLiteral("accent"), miName(look.accent)},
        {QStringLiteral("font"), look.font->key},
        {QStringLiteral("mode"), miName(look.mode)},
        {QStringLiteral("light_mood"), miName(look.lightMood)},
        {QStringLiteral("dark_mood"), miName(look.darkMood)},
        {QStringLiteral("text_size"), miName(look.reading.textSize)},
        {QStringLiteral("text_weight"), miName(look.reading.textWeight)},
    };
}

bool inCatalog(const MiLook& look) {
    bool font = false;
    for (const auto& f : MiFont::all())
        font = font || &f == look.font;
    bool pack = !look.themePack;
    for (const auto& p : MiThemePack::all())
        pack = pack || &p == look.themePack;
    return font && pack;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto doc = QJsonDocument::fromJson(
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    const QJsonValue value = doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());

    const MiLook look = MiLook::fromStored(value);
    check(inCatalog(look));
    check(!look.font->weights.isEmpty());
    (void)miLabel(look.mode);
    (void)miLabel(look.accent);
    (void)miLabel(look.reading.textSize);

    check(MiLook::fromMap(stored(look)) == look);
    return 0;
}
