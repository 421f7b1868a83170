#include "error.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace supabase {

namespace {
QString kindName(Error::Kind kind) {
    switch (kind) {
    case Error::Kind::Network:
        return QStringLiteral("network");
    case Error::Kind::Http:
        return QStringLiteral("http");
    case Error::Kind::Timeout:
        return QStringLiteral("timeout");
    case Error::Kind::Decode:
        return QStringLiteral("decode");
    case Error::Kind::SessionMissing:
        return QStringLiteral("session missing");
    case Error::Kind::Refused:
        return QStringLiteral("refused");
    }
    return {};
}

QString text(const QJsonValue& value) {
    if (value.isString())
        return value.toString();
    if (value.isDouble())
        return QString::number(value.toInteger());
    return {};
}
} // namespace

Error::Error(Kind kind, QString message, int status)
    : std::runtime_error(
          (kindName(kind) + QStringLiteral(": ") + message + (status ? QStringLiteral(" (%1)").arg(status) : QString()))
              .toStdString()),
      kind_(kind), status_(status), message_(std::move(message)), body_(QJsonValue::Undefined) {}

Error Error::fromReply(int status, const QByteArray& body) {
    QJsonParseError parseError{};
    const auto doc = QJsonDocument::fromJson(body, &parseError);
    const auto json = doc.object();
    QString message;
    for (const auto* key : {"msg", "message", "error_description", "error"}) {
        if (json.value(QLatin1String(key)).isString()) {
            message = json.value(QLatin1String(key)).toString();
            break;
        }
    }
    if (message.isEmpty())
        message = doc.isObject() ? QStringLiteral("HTTP error") : QString::fromUtf8(body.left(200));
    Error error(Kind::Http, message, status);
    if (parseError.error == QJsonParseError::NoError)
        error.body_ = doc.isObject() ? QJsonValue(json) : QJsonValue(doc.array());
    // The 2024-01-01 auth format and PostgREST put the code in "code"; the
    // legacy auth format has a numeric "code" and the text in "error_code".
    error.code_ = json.value(QLatin1String("error_code")).isString()
                      ? json.value(QLatin1String("error_code")).toString()
                      : text(json.value(QLatin1String("code")));
    error.details_ = text(json.value(QLatin1String("details")));
    error.hint_ = text(json.value(QLatin1String("hint")));
    return error;
}

bool Error::isRetryable() const {
    switch (kind_) {
    case Kind::Network:
    case Kind::Timeout:
        return true;
    case Kind::Http:
        return body_.isUndefined() || (status_ >= 500 && status_ <= 504) || (status_ >= 520 && status_ <= 530);
    case Kind::Decode:
    case Kind::SessionMissing:
    case Kind::Refused:
        return false;
    }
    return false;
}

} // namespace supabase
