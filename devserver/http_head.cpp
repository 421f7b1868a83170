/*
 * Parses a request head from raw bytes. end finds the blank line that closes the head, and parse
 * splits the request line and header fields into an MiHttpHead. The other methods read framing
 * facts from those fields for the connection. CRLF and bare-LF line endings are both accepted.
 */
#include "http_head.h"

#include <QUrl>

#include <algorithm>
#include <limits>

namespace {

// A method with any byte outside this set fails parse.
bool isTokenChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

// Lines end in CRLF or a bare LF.
QByteArrayView withoutCr(QByteArrayView line) {
    return line.endsWith('\r') ? line.chopped(1) : line;
}

// Whether the comma-separated field `name` lists `token`.
bool listsToken(const MiHttpRequest& request, const QByteArray& name, QByteArrayView token) {
    // Every field with that name is checked, so a second "Connection: close" counts even after
    // "Connection: Upgrade".
    for (const auto& [k, v] : request.headers) {
        if (k.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        for (const QByteArray& item : v.split(','))
            if (item.trimmed().compare(token, Qt::CaseInsensitive) == 0)
                return true;
    }
    return false;
}

} // namespace

qsizetype MiHttpHead::end(QByteArrayView data) {
    qsizetype start = 0;
    while (start < data.size()) {
        const qsizetype newline = data.indexOf('\n', start);
        if (newline < 0)
            return -1;
        // A line empty once its CR is dropped is the blank line, e.g. "GET / HTTP/1.1\r\n\r\n"
        // gives 18.
        if (withoutCr(data.sliced(start, newline - start)).isEmpty())
            return newline + 1;
        start = newline + 1;
    }
    return -1;
}

std::optional<MiHttpHead> MiHttpHead::parse(QByteArrayView head) {
    const qsizetype lineEnd = head.indexOf('\n');
    // Splitting is on single spaces into exactly three parts, so a double space fails.
    const QList<QByteArray> parts = withoutCr(lineEnd < 0 ? head : head.first(lineEnd)).toByteArray().split(' ');
    if (parts.size() != 3 || parts[0].isEmpty() || parts[1].isEmpty() ||
        !std::all_of(parts[0].begin(), parts[0].end(), isTokenChar))
        return std::nullopt;
    MiHttpHead out;
    if (parts[2] == "HTTP/1.0")
        out.http10 = true;
    else if (parts[2] != "HTTP/1.1")
        return std::nullopt;

    MiHttpRequest& req = out.request;
    req.method = parts[0];
    const QUrl url = QUrl::fromEncoded(parts[1]);
    // Path and query are kept encoded; path is also kept decoded for routing.
    req.rawPath = url.path(QUrl::FullyEncoded).toUtf8();
    req.path = url.path(QUrl::FullyDecoded);
    req.rawQuery = url.query(QUrl::FullyEncoded).toUtf8();

    qsizetype start = lineEnd < 0 ? head.size() : lineEnd + 1;
    while (start < head.size()) {
        qsizetype newline = head.indexOf('\n', start);
        if (newline < 0)
            newline = head.size();
        const QByteArrayView line = withoutCr(head.sliced(start, newline - start));
        start = newline + 1;
        const qsizetype colon = line.indexOf(':');
        // Lines with no colon, or with a leading colon, are skipped rather than rejected.
        if (colon <= 0)
            continue;
        req.headers.emplaceBack(line.first(colon).trimmed().toByteArray(),
                                line.sliced(colon + 1).trimmed().toByteArray());
    }
    return out;
}

bool MiHttpHead::keepAlive() const {
    // HTTP/1.0 closes unless keep-alive is listed; HTTP/1.1 stays open unless close is listed.
    return http10 ? listsToken(request, "connection", "keep-alive") : !listsToken(request, "connection", "close");
}

bool MiHttpHead::chunked() const {
    // Only the first transfer-encoding field is read, and any value containing chunked counts.
    return request.header("transfer-encoding").toLower().contains("chunked");
}

qint64 MiHttpHead::contentLength() const {
    constexpr qint64 kInvalid = std::numeric_limits<qint64>::max();
    qint64 length = -1;
    for (const auto& [k, v] : request.headers) {
        if (k.compare("content-length", Qt::CaseInsensitive) != 0)
            continue;
        bool ok = false;
        const qint64 value = v.toLongLong(&ok);
        // Signs, spaces, a negative value or two disagreeing fields all give kInvalid. Repeated
        // equal values are accepted.
        if (!ok || value < 0 || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            (length >= 0 && length != value))
            return kInvalid;
        length = value;
    }
    return length;
}

bool MiHttpHead::websocketUpgrade() const {
    return request.header("upgrade").compare("websocket", Qt::CaseInsensitive) == 0;
}

bool MiHttpHead::expectsContinue() const {
    // HTTP/1.0 clients get no 100 Continue.
    return !http10 && request.header("expect").compare("100-continue", Qt::CaseInsensitive) == 0;
}
