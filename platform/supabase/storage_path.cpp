#include "storage_path.h"

#include <algorithm>

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace supabase {

namespace {
bool isControl(QChar c) {
    return c.category() == QChar::Other_Control;
}

// A URI scheme before the first slash: "http:", "file:", "javascript:".
bool hasScheme(const QString& path) {
    const auto colon = path.indexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    const auto slash = path.indexOf(QLatin1Char('/'));
    return slash < 0 || colon < slash;
}
} // namespace

bool isObjectPath(const QString& path) {
    if (path.isEmpty() || hasScheme(path) || path.contains(QLatin1Char('\\')))
        return false;
    if (std::any_of(path.cbegin(), path.cend(), isControl))
        return false;
    for (const auto& segment : path.split(QLatin1Char('/'))) {
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
            return false;
    }
    return true;
}

QString encodeObjectPath(const QString& path) {
    QStringList segments;
    for (const auto& segment : path.split(QLatin1Char('/')))
        segments.append(QString::fromLatin1(QUrl::toPercentEncoding(segment)));
    return segments.join(QLatin1Char('/'));
}

std::optional<QUrl> signedUrlFromReply(const QUrl& storageBase, const QString& bucket, const QByteArray& body) {
    const auto signedUrl = QJsonDocument::fromJson(body).object().value(QLatin1String("signedURL"));
    if (!signedUrl.isString())
        return std::nullopt;
    const auto relative = signedUrl.toString();
    const auto question = relative.indexOf(QLatin1Char('?'));
    const auto pathPart = question < 0 ? relative : relative.left(question);
    const auto queryPart = question < 0 ? QString() : relative.mid(question);
    const QString prefix = QStringLiteral("/object/sign/") + bucket + QLatin1Char('/');
    if (!pathPart.startsWith(prefix) || !isObjectPath(pathPart.mid(prefix.size())))
        return std::nullopt;
    if (std::any_of(queryPart.cbegin(), queryPart.cend(), isControl))
        return std::nullopt;
    // The server's path is decoded; encode it as encodeURI would, keeping the query.
    auto url =
        QUrl::fromEncoded(storageBase.toEncoded(QUrl::RemoveQuery | QUrl::RemoveFragment) +
                              encodeObjectPath(pathPart).toLatin1() + QUrl::toPercentEncoding(queryPart, "?&=+/%"),
                          QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

} // namespace supabase
