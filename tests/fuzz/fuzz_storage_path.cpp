// Storage object paths from raw, percent-encoded segments: what passes can
// never leave its bucket.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "storage_path.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray raw(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto path = MiStorageRoutes::safeObjectPath(raw.split('/'));
    if (!path)
        return 0;
    if (path->size() > 1024 || path->contains(u'\\') || path->startsWith(u'/') || path->endsWith(u'/'))
        std::abort();
    for (const QString& seg : path->split(u'/')) {
        if (seg.isEmpty() || seg == QStringLiteral(".") || seg == QStringLiteral(".."))
            std::abort();
        for (const QChar c : seg)
            if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                std::abort();
    }
    return 0;
}
