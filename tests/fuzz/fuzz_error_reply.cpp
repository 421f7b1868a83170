// Error replies of any of the backend's services (or of whatever answers in
// their place): the first two bytes are the status, the rest the body.
// Error::fromReply must read every body without failing.
#include <cstddef>
#include <cstdint>

#include "error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const int status = 400 + (data[0] << 8 | data[1]) % 200;
    const auto body =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data + 2), static_cast<qsizetype>(size - 2));
    const auto error = supabase::Error::fromReply(status, body);
    (void)error.isRetryable();
    (void)error.what();
    (void)error.code().size();
    (void)error.details().size();
    (void)error.hint().size();
    return 0;
}
