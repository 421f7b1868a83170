// The development server's token check on arbitrary tokens, and on tokens it
// signed itself over arbitrary claims: nothing but a valid signature passes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QJsonDocument>

#include "jwt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray raw(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const MiJwt jwt(QByteArrayLiteral("fuzz-secret"));
    const MiJwt other(QByteArrayLiteral("another-secret"));

    const auto forged = jwt.verify(QString::fromLatin1(raw));
    (void)MiJwt::looksLikeJwt(QString::fromLatin1(raw));

    // Claims signed with the key must verify to the same claims unless they
    // expired or lack a numeric exp; under another key they never verify.
    const QJsonDocument doc = QJsonDocument::fromJson(raw);
    if (doc.isObject()) {
        const QString token = jwt.sign(doc.object());
        const auto own = jwt.verify(token);
        if (own.status == MiJwt::Status::BadSignature)
            std::abort();
        if (own.status == MiJwt::Status::Valid && own.claims != doc.object())
            std::abort();
        if (other.verify(token).status == MiJwt::Status::Valid)
            std::abort();
        // One byte changed in the signed part breaks the signature.
        QString tampered = token;
        const qsizetype at = tampered.indexOf(u'.') + 1 + (size % 7);
        if (at < tampered.lastIndexOf(u'.')) {
            tampered[at] = tampered[at] == u'A' ? u'B' : u'A';
            if (jwt.verify(tampered).status == MiJwt::Status::Valid)
                std::abort();
        }
    }
    (void)forged;
    return 0;
}
