// The multipart form parser of storage uploads: the first line is the
// Content-Type header, the rest the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "multipart.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray raw(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const qsizetype nl = raw.indexOf('\n');
    const QByteArray contentType = nl < 0 ? raw : raw.left(nl);
    const QByteArray body = nl < 0 ? QByteArray() : raw.mid(nl + 1);
    const auto part = miFileFromMultipart(contentType, body);
    // The file is a slice of the body, never bytes from anywhere else.
    if (part && !body.contains(part->second))
        std::abort();
    return 0;
}
