// The development server's PostgREST query grammar on arbitrary query strings.
#include <cstddef>
#include <cstdint>

#include "query_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray raw(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    (void)miParseQuery(raw);

    // The pieces on their own, as a handler calls them with decoded values.
    const QString text = QString::fromUtf8(raw);
    (void)miParseSelect(text);
    (void)miParseOrder(text);
    const auto eq = text.indexOf(u'=');
    if (eq >= 0)
        (void)miParseFilter(text.left(eq), text.mid(eq + 1));

    // like/ilike: the text before the first newline is the pattern.
    const auto nl = text.indexOf(u'\n');
    if (nl >= 0) {
        (void)miLikeMatch(text.mid(nl + 1), text.left(nl), false);
        (void)miLikeMatch(text.mid(nl + 1), text.left(nl), true);
    }
    return 0;
}
