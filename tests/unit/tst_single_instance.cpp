#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace {
quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Runs the probe app and collects its output lines.
struct Copy {
    QProcess process;
    QStringList lines;

    void start(quint16 port) {
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [this] {
            while (process.canReadLine())
                lines << QString::fromUtf8(process.readLine()).trimmed();
        });
        process.start(QStringLiteral(MIREO_PROBE), {QString::number(port)});
    }
    ~Copy() {
        process.kill();
        process.waitForFinished();
    }
};
} // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT
  private slots:
    void aSecondCopyHandsOverAndTheFirstComesForward() {
        const auto port = freePort();
        Copy first;
        first.start(port);
        QTRY_VERIFY(first.lines.contains(QStringLiteral("running")));

        Copy second;
        second.start(port);
        QVERIFY(second.process.waitForFinished(5000));
        QCOMPARE(second.process.exitCode(), 0);
        QCOMPARE(second.lines, QStringList{QStringLiteral("handed-over")});
        QTRY_COMPARE(first.lines,
                     (QStringList{QStringLiteral("running"), QStringLiteral("shown"), QStringLiteral("focused")}));
        QCOMPARE(first.process.state(), QProcess::Running);
    }

    void onlyTheTrimmedMessageCounts_data() {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<bool>("shows");
        QTest::newRow("with line break") << QByteArray("mi-show\n") << true;
        QTest::newRow("padded") << QByteArray("  mi-show \r\n") << true;
        QTest::newRow("other text") << QByteArray("mi-shows") << false;
        QTest::newRow("malformed utf-8") << QByteArray("mi-show\xff") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }

    void onlyTheTrimmedMessageCounts() {
        QFETCH(QByteArray, message);
        QFETCH(bool, shows);
        const auto port = freePort();
        Copy first;
        first.start(port);
        QTRY_VERIFY(first.lines.contains(QStringLiteral("running")));

        QTcpSocket peer;
        peer.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(peer.waitForConnected(3000));
        peer.write(message);
        peer.flush();
        peer.disconnectFromHost();
        if (shows) {
            QTRY_VERIFY(first.lines.contains(QStringLiteral("focused")));
        } else {
            QTest::qWait(300);
            QCOMPARE(first.lines, QStringList{QStringLiteral("running")});
        }
    }

    void aSilentPeerIsDroppedAfterTwoSeconds() {
        const auto port = freePort();
        Copy first;
        first.start(port);
        QTRY_VERIFY(first.lines.contains(QStringLiteral("running")));

        QTcpSocket silent;
        silent.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(silent.waitForConnected(3000));
        QTest::qWait(1500);
        QCOMPARE(silent.state(), QAbstractSocket::ConnectedState);
        QTRY_COMPARE_WITH_TIMEOUT(silent.state(), QAbstractSocket::UnconnectedState, 3000);
        QCOMPARE(first.lines, QStringList{QStringLiteral("running")});
    }

    void aPortHeldByAStrangerLetsTheCopyRun() {
        // Bound but not accepting, as a program that owns the port without
        // speaking the handshake: the handover cannot connect.
        QTcpSocket stranger;
        QVERIFY(stranger.bind(QHostAddress::LocalHost, 0, QAbstractSocket::DontShareAddress));
        Copy copy;
        copy.start(stranger.localPort());
        QTRY_VERIFY_WITH_TIMEOUT(copy.lines.contains(QStringLiteral("running")), 5000);
    }
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "tst_single_instance.moc"
