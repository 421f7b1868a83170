// The stored session as the preferences file or the keychain hands it back
// (anyone with the user's files may have written it): Session::fromStored
// either gives a usable session or none, and what it gives survives a round
// trip through its stored form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QJsonDocument>

#include "auth_types.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto text = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    constexpr qint64 now = 1'750'000'000;
    const auto session = supabase::Session::fromStored(text, now);
    if (!session)
        return 0;
    if (session->accessToken.isEmpty() || session->refreshToken.isEmpty() || session->user.id.isEmpty())
        std::abort();
    if (session->expiresAt < 0 || session->expiresAt > supabase::Session::kMaxSeconds)
        std::abort();
    (void)session->expiresWithin(now, 60);
    const auto again =
        supabase::Session::fromStored(QJsonDocument(session->toJson()).toJson(QJsonDocument::Compact), now);
    if (!again || *again != *session)
        std::abort();
    return 0;
}
