#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// HS256 JSON Web Tokens, as GoTrue and Storage issue them.
class MiJwt {
  public:
    explicit MiJwt(QByteArray secret) : secret_(std::move(secret)) {}

    [[nodiscard]] QString sign(const QJsonObject& claims) const;

    enum class Status { Valid, Malformed, BadSignature, Expired };
    struct Result {
        Status status = Status::Malformed;
        QJsonObject claims;
        qint64 expiredFor = 0; // seconds past exp when Expired
    };
    // Checks the signature, the algorithm and a numeric "exp" in the future.
    [[nodiscard]] Result verify(const QString& token) const;

    static bool looksLikeJwt(const QString& token);

  private:
    QByteArray secret_;
};
