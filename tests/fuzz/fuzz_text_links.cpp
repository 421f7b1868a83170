// Links in message text, which the partner writes: every link lies inside the
// text, in order and apart, is one of the web or mail schemes, and opens
// exactly the address its stretch of text shows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "chat/text_links.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    int end = 0;
    for (const auto& link : miFindLinks(text)) {
        if (link.start < end || link.length <= 0 || link.start + link.length > text.size())
            std::abort();
        end = link.start + link.length;
        const QString shown = text.mid(link.start, link.length);
        const QString scheme = link.url.scheme();
        if (link.url != QUrl(shown) || !link.url.isValid())
            std::abort();
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https") && scheme != QLatin1String("mailto"))
            std::abort();
        if (miLinkAt(miFindLinks(text), link.start) == nullptr)
            std::abort();
    }
    return 0;
}
