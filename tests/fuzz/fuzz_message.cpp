// Message rows as the backend (or anyone in the middle) might send them:
// MiMessage::fromMap must either decode or throw MiDecodeError, and every
// number it keeps lies within its bounds (UBSan sees the conversions).
#include <QJsonArray>
#include <QJsonDocument>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "chat/models.h"

namespace {
void requireWithin(const std::optional<qint64>& value, qint64 max) {
    if (value && (*value < 0 || *value > max))
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto doc = QJsonDocument::fromJson(
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    QJsonArray rows = doc.isArray() ? doc.array() : QJsonArray{doc.object()};
    MiMessagePtr previous;
    for (const auto& value : rows) {
        try {
            auto message = MiMessage::fromMap(value.toObject());
            for (const auto& media : message->media) {
                requireWithin(media.width, MiMedia::kMaxPixels);
                requireWithin(media.height, MiMedia::kMaxPixels);
                requireWithin(media.durationMs, MiMedia::kMaxDurationMs);
            }
            // The grouping helpers read every decoded time.
            if (previous) {
                (void)miNewDay(*previous, *message);
                (void)miSameGroup(*previous, *message);
            }
            (void)message->isAssistant();
            (void)message->withAssistant();
            previous = std::move(message);
        } catch (const MiDecodeError&) {
        }
    }
    return 0;
}
