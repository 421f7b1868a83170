#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <ui/cursor_blink_rest.h>

class CursorBlinkRestTest : public QObject {
    Q_OBJECT
  private slots:
    // Left alone, the cursor stops blinking; a key, a click or a change of
    // focus brings the platform's blinking back, and so does the end.
    void restsWhenLeftAloneAndWakesOnInput() {
        const int platform = QApplication::cursorFlashTime();
        QVERIFY(platform > 0);
        QWidget window;
        auto* composer = new QPlainTextEdit(&window);
        auto* search = new QLineEdit(&window);
        search->move(0, 120);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        composer->setFocus();
        {
            ui::CursorBlinkRest rest(nullptr, 30);
            QTRY_VERIFY(rest.resting());
            QCOMPARE(QApplication::cursorFlashTime(), 0);

            QTest::keyClick(composer, Qt::Key_A);
            QVERIFY(!rest.resting());
            QCOMPARE(QApplication::cursorFlashTime(), platform);
            QCOMPARE(composer->toPlainText(), QStringLiteral("a"));

            QTRY_VERIFY(rest.resting());
            QTest::mouseClick(search, Qt::LeftButton);
            QVERIFY(!rest.resting());
            QCOMPARE(QApplication::cursorFlashTime(), platform);

            QTRY_VERIFY(rest.resting());
        }
        QCOMPARE(QApplication::cursorFlashTime(), platform);
    }
};

QTEST_MAIN(CursorBlinkRestTest)
#include "tst_cursor_blink_rest.moc"
