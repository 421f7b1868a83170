// The host's tray over QSystemTrayIcon: what a click on the icon turns into.
#include <QApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

#include <services/service_error.h>

#include "qt_tray.h"

class QtTrayTest : public QObject {
    Q_OBJECT
  private slots:
    // Qt pops the installed menu up by itself on a right click; passing the
    // click on as well made the menu open a second time.
    void aRightClickOpensTheMenuOnce() {
        QtTray tray;
        tray.setIcon(QStringLiteral(":/none.png"), true);
        tray.setMenu({{QStringLiteral("open"), QStringLiteral("미레온 열기")},
                      {QString(), QString(), true, false},
                      {QStringLiteral("quit"), QStringLiteral("완전히 끝내기")}});
        auto* icon = tray.findChild<QSystemTrayIcon*>();
        QVERIFY(icon);
        QVERIFY(icon->contextMenu());
        QCOMPARE(icon->contextMenu()->actions().size(), 3);

        QSignalSpy right(&tray, &services::Tray::rightButtonDown);
        QSignalSpy left(&tray, &services::Tray::leftButtonDown);
        emit icon->activated(QSystemTrayIcon::Context);
        QCOMPARE(right.count(), 0);
        QVERIFY(!QApplication::activePopupWidget());
        emit icon->activated(QSystemTrayIcon::Trigger);
        QCOMPARE(left.count(), 1);

        // A click on the icon's message is what stands for a notification's.
        QSignalSpy message(&tray, &services::Tray::messageClicked);
        emit icon->messageClicked();
        QCOMPARE(message.count(), 1);

        tray.destroy();
        QVERIFY_THROWS_EXCEPTION(services::ServiceError,
                                 tray.showMessage(QStringLiteral("미레온"), QStringLiteral("안녕")));
        QVERIFY(!tray.findChild<QSystemTrayIcon*>());
    }
};

QTEST_MAIN(QtTrayTest)
#include "tst_qt_tray.moc"
