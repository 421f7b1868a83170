// The server's reading of incoming Phoenix frames, and the round trip of what
// it reads through both serializers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "phoenix_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray raw(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto frame = miParsePhoenixFrame(raw);
    if (!frame)
        return 0;
    for (const bool arrays : {false, true}) {
        const auto again = miParsePhoenixFrame(miEncodePhoenixFrame(*frame, arrays));
        if (!again || again->topic != frame->topic || again->event != frame->event ||
            again->payload != frame->payload || again->ref != frame->ref ||
            (arrays && again->joinRef != frame->joinRef)) // vsn 1.0.0 replies carry no join_ref
            std::abort();                                 // what the server writes it must read back
    }
    return 0;
}
