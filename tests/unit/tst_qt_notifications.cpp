// Notification bodies carry the partner's words. Against a notification
// service on a private D-Bus: one that reads markup gets &, < and > escaped,
// one that does not gets the text as written. A service the bus would start
// on demand counts as there.
#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "qt_notifications.h"

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
} // namespace

/// The freedesktop notification service, as far as the client uses it.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
  public:
    QStringList capabilities;
    QStringList bodies;

  public slots:
    QStringList GetCapabilities() { return capabilities; }
    uint Notify(const QString&, uint, const QString&, const QString&, const QString& body, const QStringList&,
                const QVariantMap&, int) {
        bodies.append(body);
        return uint(bodies.size());
    }
};

class QtNotificationsTest : public QObject {
    Q_OBJECT
    QProcess bus;
    FakeNotificationServer server;

  private slots:
    void initTestCase() {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            QSKIP("no dbus-daemon");
        bus.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        QVERIFY(bus.waitForStarted());
        QVERIFY(QTest::qWaitFor([this] { return bus.canReadLine(); }, 10000));
        const QByteArray address = bus.readLine().trimmed();
        QVERIFY(!address.isEmpty());
        // Before anything opens the session bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        auto serverBus = QDBusConnection::connectToBus(QString::fromLatin1(address), QStringLiteral("server"));
        QVERIFY(serverBus.isConnected());
        QVERIFY(serverBus.registerObject(kPath, &server, QDBusConnection::ExportAllSlots));
        QVERIFY(serverBus.registerService(kService));
    }
    void cleanupTestCase() {
        QDBusConnection::disconnectFromBus(QStringLiteral("server"));
        bus.kill();
        bus.waitForFinished();
    }

    void aServiceTheBusWouldStartCounts_data() {
        QTest::addColumn<bool>("activatable");
        QTest::newRow("started on demand") << true;
        QTest::newRow("none") << false;
    }
    void aServiceTheBusWouldStartCounts() {
        QFETCH(bool, activatable);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The session bus looks for services it may start under XDG_DATA_DIRS.
        const QString services = dir.filePath(QStringLiteral("share/dbus-1/services"));
        QVERIFY(QDir().mkpath(services));
        if (activatable) {
            QFile file(services + QStringLiteral("/org.freedesktop.Notifications.service"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=/bin/false\n");
        }
        QProcess other;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_DIRS"), dir.filePath(QStringLiteral("share")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("home")));
        other.setProcessEnvironment(env);
        other.start(QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")),
                    {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        QVERIFY(other.waitForStarted());
        QVERIFY(QTest::qWaitFor([&other] { return other.canReadLine(); }, 10000));
        const QString address = QString::fromLatin1(other.readLine().trimmed());
        {
            auto connection = QDBusConnection::connectToBus(address, QStringLiteral("other"));
            QVERIFY(connection.isConnected());
            QVERIFY(!connection.interface()->isServiceRegistered(kService).value());
            QCOMPARE(QtNotifications::serviceAnswers(connection), activatable);
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("other"));
        other.kill();
        other.waitForFinished();
    }

    void theBodyIsEscapedOnlyForServicesThatReadMarkup_data() {
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<QString>("shown");
        const QString body = QStringLiteral("<b>내일</b> 봐 & <a href=\"https://x\">여기</a>");
        QTest::newRow("markup") << QStringList{QStringLiteral("body"), QStringLiteral("body-markup")}
                                << QStringLiteral(
                                       "&lt;b&gt;내일&lt;/b&gt; 봐 &amp; &lt;a href=\"https://x\"&gt;여기&lt;/a&gt;");
        QTest::newRow("plain") << QStringList{QStringLiteral("body"), QStringLiteral("actions")} << body;
    }
    void theBodyIsEscapedOnlyForServicesThatReadMarkup() {
        QFETCH(QStringList, capabilities);
        QFETCH(QString, shown);
        server.capabilities = capabilities;
        server.bodies.clear();
        QtNotifications notifications;
        QCoro::waitFor(notifications.initialize());
        QCoro::waitFor(notifications.show(1, QStringLiteral("미레온"),
                                          QStringLiteral("<b>내일</b> 봐 & <a href=\"https://x\">여기</a>")));
        QCOMPARE(server.bodies, QStringList{shown});
    }
};

QTEST_GUILESS_MAIN(QtNotificationsTest)
#include "tst_qt_notifications.moc"
