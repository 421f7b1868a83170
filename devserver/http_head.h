#pragma once

#include "http_types.h"

#include <QByteArrayView>

#include <optional>

// A request's head: the request line and the header fields, up to the blank line.
struct MiHttpHead {
    MiHttpRequest request; // all but the body
    bool http10 = false;

    // Where the head at the start of `data` ends, just past its blank line; -1 while it is incomplete.
    [[nodiscard]] static qsizetype end(QByteArrayView data);
    // nullopt unless the request line is `METHOD target HTTP/1.x`.
    [[nodiscard]] static std::optional<MiHttpHead> parse(QByteArrayView head);

    [[nodiscard]] bool keepAlive() const;
    [[nodiscard]] bool chunked() const;
    // -1 without the field; the largest qint64 when it is not one non-negative number.
    [[nodiscard]] qint64 contentLength() const;
    [[nodiscard]] bool websocketUpgrade() const;
    [[nodiscard]] bool expectsContinue() const;
};
