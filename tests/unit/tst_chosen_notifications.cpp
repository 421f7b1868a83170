/*
 * Checks that ChosenNotifications puts off choosing between two notification backends until first
 * use, calls its probe only once, then sends shows through the chosen backend and forwards clicks
 * from it alone. Two FakeNotifications stand in for the bus and the tray, and a counting lambda
 * stands in for the probe.
 */
#include <QSignalSpy>
#include <QTest>

#include <services/chosen_notifications.h>
#include <services/fakes/fake_notifications.h>

#include "await.h"

using services::fakes::FakeNotifications;

class ChosenNotificationsTest : public QObject {
    Q_OBJECT
  private slots:
    // The bus is asked once, when notifications are first needed, not at
    // start; what is shown and clicked goes through the way it chose.
    void choosesOnFirstUseAndOnce_data() {
        QTest::addColumn<bool>("busAnswers");
        QTest::newRow("a service answers") << true;
        QTest::newRow("no service") << false;
    }

    void choosesOnFirstUseAndOnce() {
        QFETCH(bool, busAnswers);
        FakeNotifications bus;
        FakeNotifications tray;
        // Counts probe calls; the row's value decides which backend wins.
        int asked = 0;
        services::ChosenNotifications chosen(
            [&] {
                ++asked;
                return busAnswers;
            },
            bus, tray);
        // Construction alone must not call the probe.
        QCOMPARE(asked, 0);

        // The pattern "." matches any non-empty info message, so one logged line is consumed
        // instead of printed.
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral(".")));
        mitest::await(chosen.initialize());
        mitest::await(chosen.show(7, QStringLiteral("미레온"), QStringLiteral("안녕")));
        QCOMPARE(asked, 1);
        FakeNotifications& way = busAnswers ? bus : tray;
        FakeNotifications& other = busAnswers ? tray : bus;
        QCOMPARE(way.initializations, 1);
        QCOMPARE(way.shown.size(), 1);
        QCOMPARE(way.shown[0].body, QStringLiteral("안녕"));
        QCOMPARE(other.shown.size(), 0);

        QSignalSpy clicked(&chosen, &services::Notifications::activated);
        // A click from the unused backend is dropped; only id 7 from the chosen one comes through.
        emit other.activated(3);
        emit way.activated(7);
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(clicked[0][0].toInt(), 7);
    }
};

QTEST_GUILESS_MAIN(ChosenNotificationsTest)
#include "tst_chosen_notifications.moc"
