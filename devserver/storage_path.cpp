#include "storage_path.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace {
constexpr qsizetype kMaxPathLength = 1024;
} // namespace

namespace MiStorageRoutes {

std::optional<QString> safeObjectPath(const QList<QByteArray>& rawSegments) {
    if (rawSegments.isEmpty())
        return std::nullopt;
    QStringList out;
    for (const QByteArray& raw : rawSegments) {
        const QString seg = QString::fromUtf8(QByteArray::fromPercentEncoding(raw));
        if (seg.isEmpty() || seg == u"."_s || seg == u".."_s)
            return std::nullopt;
        for (QChar c : seg)
            if (c == u'/' || c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7f)
                return std::nullopt;
        out.append(seg);
    }
    QString path = out.join(u'/');
    if (path.size() > kMaxPathLength)
        return std::nullopt;
    return path;
}

} // namespace MiStorageRoutes
