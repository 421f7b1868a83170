// The host's preferences file holds the session and the PIN's digest when
// the keychain fails, so no other user of the computer may read it.
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "qt_preferences.h"

class QtPreferencesTest : public QObject {
    Q_OBJECT
    QTemporaryDir home;

  private slots:
    void initTestCase() {
        QVERIFY(home.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path()));
#if defined(Q_OS_MACOS)
        // The store ignores XDG_CONFIG_HOME there: a name of the test's own
        // keeps the user's preferences out of it.
        QCoreApplication::setOrganizationName(QStringLiteral("MireonTest"));
#else
        QCoreApplication::setOrganizationName(QStringLiteral("Mireon"));
#endif
        QCoreApplication::setApplicationName(QStringLiteral("Mireon"));
    }

    void cleanupTestCase() {
#if defined(Q_OS_MACOS)
        QSettings().clear();
#endif
    }

    void theFileIsTheUsersAlone() {
        QtPreferences preferences;
        preferences.setString(QStringLiteral("sb-127-auth-token"), QStringLiteral("{\"refresh_token\":\"r\"}"));
#if defined(Q_OS_MACOS)
        // A property list in ~/Library/Preferences, written by the system's
        // preferences daemon, which may take a moment.
        const QString file = QDir::homePath() + QStringLiteral("/Library/Preferences/com.mireontest.Mireon.plist");
        QTRY_VERIFY(QFile::exists(file));
#else
        const QString file = home.path() + QStringLiteral("/Mireon/Mireon.conf");
        QVERIFY(QFile::exists(file));
#endif
        const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        const auto others =
            QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
        QCOMPARE(QFile::permissions(file) & (owner | others), owner);

        // Rewritten through a new file, it keeps them.
        preferences.setBoolean(QStringLiteral("pc_notify"), false);
        QCOMPARE(QFile::permissions(file) & (owner | others), owner);
        QCOMPARE(preferences.string(QStringLiteral("sb-127-auth-token")),
                 std::optional<QString>(QStringLiteral("{\"refresh_token\":\"r\"}")));
    }
};

QTEST_GUILESS_MAIN(QtPreferencesTest)
#include "tst_qt_preferences.moc"
