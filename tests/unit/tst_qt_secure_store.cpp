// The keychain round trip through QtKeychain, against the default keychain
// (the macOS workflow makes a temporary one and unlocks it first).
#include <QCoreApplication>
#include <QTest>

#include <services/service_error.h>

#include "await.h"
#include "qt_secure_store.h"

class QtSecureStoreTest : public QObject {
    Q_OBJECT
  private slots:
    void aWriteReadsBackAndARemoveForgetsIt() {
        QtSecureStore store(QStringLiteral("MireonTest-%1").arg(QCoreApplication::applicationPid()));
        const QString key = QStringLiteral("sb-127-auth-token");
        const QString value = QStringLiteral("{\"refresh_token\":\"r\",\"이름\":\"나\"}");
        mitest::await(store.write(key, value));
        QCOMPARE(mitest::await(store.read(key)), std::optional<QString>(value));
        mitest::await(store.remove(key));
        QCOMPARE(mitest::await(store.read(key)), std::optional<QString>());
    }
};

QTEST_GUILESS_MAIN(QtSecureStoreTest)
#include "tst_qt_secure_store.moc"
