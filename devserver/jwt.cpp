/*
 * Signs and checks HS256 JSON Web Tokens with secret_. sign base64url-encodes a fixed header and
 * the claims without padding, then appends their HMAC-SHA256. verify decodes the three parts,
 * checks the algorithm, then the MAC, then exp. At each failure it returns Result as filled so
 * far, keeping the default status when the token does not parse.
 */
#include "jwt.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {
constexpr auto kB64 = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

QByteArray mac(const QByteArray& secret, const QByteArray& data) {
    return QMessageAuthenticationCode::hash(data, secret, QCryptographicHash::Sha256);
}

// Compares without stopping at the first difference, so timing tells nothing.
bool sameBytes(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}
} // namespace

QString MiJwt::sign(const QJsonObject& claims) const {
    const QJsonObject header{{u"alg"_s, u"HS256"_s}, {u"typ"_s, u"JWT"_s}};
    const QByteArray head = QJsonDocument(header).toJson(QJsonDocument::Compact).toBase64(kB64);
    const QByteArray body = QJsonDocument(claims).toJson(QJsonDocument::Compact).toBase64(kB64);
    const QByteArray input = head + '.' + body;
    return QString::fromLatin1(input + '.' + mac(secret_, input).toBase64(kB64));
}

bool MiJwt::looksLikeJwt(const QString& token) {
    // A shape test only; nothing is decoded or verified.
    return token.count(u'.') == 2 && token.startsWith(u"ey"_s);
}

MiJwt::Result MiJwt::verify(const QString& token) const {
    Result r;
    const QByteArray raw = token.toLatin1();
    const QList<QByteArray> parts = raw.split('.');
    if (parts.size() != 3)
        return r;
    // A part that is not valid base64url leaves the default status.
    const auto headerDecoded = QByteArray::fromBase64Encoding(parts[0], QByteArray::Base64UrlEncoding);
    const auto bodyDecoded = QByteArray::fromBase64Encoding(parts[1], QByteArray::Base64UrlEncoding);
    const auto sigDecoded = QByteArray::fromBase64Encoding(parts[2], QByteArray::Base64UrlEncoding);
    if (!headerDecoded || !bodyDecoded || !sigDecoded)
        return r;
    const QJsonDocument header = QJsonDocument::fromJson(*headerDecoded);
    const QJsonDocument body = QJsonDocument::fromJson(*bodyDecoded);
    if (!header.isObject() || !body.isObject())
        return r;
    // Only HS256: a token claiming "none" or another algorithm is refused outright.
    if (header.object().value(u"alg"_s).toString() != u"HS256"_s) {
        r.status = Status::BadSignature;
        return r;
    }
    // The MAC is recomputed over the encoded parts exactly as received, so any change to their
    // bytes fails.
    if (!sameBytes(mac(secret_, parts[0] + '.' + parts[1]), *sigDecoded)) {
        r.status = Status::BadSignature;
        return r;
    }
    r.claims = body.object();
    const QJsonValue exp = r.claims.value(u"exp"_s);
    // A signed token without a numeric exp is Malformed, though its claims are already filled in.
    if (!exp.isDouble()) {
        r.status = Status::Malformed;
        return r;
    }
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Clamped first: converting a double beyond qint64 is undefined.
    const auto expSecs = static_cast<qint64>(std::clamp(exp.toDouble(), -1e15, 1e15));
    if (expSecs <= now) {
        r.status = Status::Expired;
        // A token expiring exactly now counts as expired. For example, exp 1000 at now 1060 gives
        // expiredFor 60.
        r.expiredFor = now - expSecs;
        return r;
    }
    r.status = Status::Valid;
    return r;
}
