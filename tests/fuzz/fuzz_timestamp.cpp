// Timestamps as clients write them: whatever parses formats back to text that
// parses to the same instant.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "timestamp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto micros = MiTimestamp::parse(text);
    if (!micros)
        return 0;
    const QString formatted = MiTimestamp::format(*micros);
    if (MiTimestamp::parse(formatted) != micros)
        std::abort();
    return 0;
}
