#include "multipart.h"

#include <QList>

std::optional<QPair<QByteArray, QByteArray>> miFileFromMultipart(const QByteArray& contentType,
                                                                 const QByteArray& body) {
    const qsizetype at = contentType.indexOf("boundary=");
    if (at < 0)
        return std::nullopt;
    QByteArray boundary = contentType.mid(at + 9).split(';').first().trimmed();
    if (boundary.startsWith('"') && boundary.endsWith('"') && boundary.size() >= 2)
        boundary = boundary.mid(1, boundary.size() - 2);
    if (boundary.isEmpty())
        return std::nullopt;
    const QByteArray delimiter = "--" + boundary;
    qsizetype pos = body.indexOf(delimiter);
    while (pos >= 0) {
        const qsizetype headStart = body.indexOf("\r\n", pos) + 2;
        const qsizetype next = headStart < 2 ? -1 : body.indexOf("\r\n" + delimiter, headStart);
        // The head ends inside its own part: each search stops at the next
        // delimiter, so a hostile form costs one pass, not one pass per part.
        const qsizetype headEnd = next < 0 ? -1 : body.indexOf("\r\n\r\n", headStart);
        if (next < 0 || headEnd < 0 || headEnd > next)
            return std::nullopt;
        const QByteArray head = body.mid(headStart, headEnd - headStart);
        if (head.toLower().contains("filename=")) {
            QByteArray type = "application/octet-stream";
            for (const QByteArray& line : head.split('\n'))
                if (line.trimmed().toLower().startsWith("content-type:"))
                    type = line.trimmed().mid(13).trimmed();
            return qMakePair(type, body.mid(headEnd + 4, next - headEnd - 4));
        }
        pos = next + 2;
    }
    return std::nullopt;
}
