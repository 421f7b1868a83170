#include <QAbstractButton>
#include <QInputMethodEvent>
#include <QPlainTextEdit>
#include <QTest>

#include <state/state.h>

#include "chat/widgets/composer.h"
#include "session/session_providers.h"
#include "widgets/bottom_sheet.h"
#include "widgets/mi_text.h"

namespace {
std::optional<MiCouple> gCouple;

MiCouple assistantOn() {
    MiCouple c;
    c.aiEnabled = true;
    c.aiName = QStringLiteral("모모");
    return c;
}

struct Sent {
    QString text;
    bool withAssistant = false;
};

/// A composer in a container whose couple is whatever gCouple holds.
struct Fixture {
    state::Container container{{myCoupleProvider.overrideWith([](state::Ref) -> QCoro::Task<std::optional<MiCouple>> {
        auto couple = gCouple;
        co_return couple;
    })}};
    QList<Sent> sent;
    MiComposer composer{container, [this](const QString& t, bool a) { sent.append({t, a}); }, {}};

    Fixture() {
        composer.resize(500, 120);
        composer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&composer));
        QTest::qWait(0);
    }
    QPlainTextEdit* field() const { return composer.field(); }
    void press(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) { QTest::keyClick(field(), key, mods); }
};
} // namespace

class ComposerTest : public QObject {
    Q_OBJECT
  private slots:
    void init() { gCouple.reset(); }

    void focusesTheFieldAfterTheFirstFrame() {
        Fixture f;
        f.composer.activateWindow();
        QTRY_VERIFY(f.field()->hasFocus());
    }

    // The lock screen laid over the chat must keep the keyboard.
    void leavesTheFocusToAScreenLaidOverIt() {
        state::Container container;
        QWidget host;
        host.resize(500, 200);
        auto* composer = new MiComposer(container, {}, {}, &host);
        composer->setGeometry(host.rect());
        auto* cover = new QWidget(&host);
        cover->setFocusPolicy(Qt::StrongFocus);
        cover->setGeometry(host.rect());
        cover->raise();
        host.show();
        cover->setFocus();
        QTest::qWait(20);
        QCOMPARE(host.focusWidget(), cover);
    }

    void enterSendsTrimmedTextAndBlankTextStays_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("sent"); // empty: nothing sent
        QTest::addColumn<QString>("left");
        QTest::newRow("word with blanks") << QStringLiteral("  안녕  ") << QStringLiteral("안녕") << QString();
        QTest::newRow("blanks and breaks") << QStringLiteral("  \n \n  ") << QString() << QStringLiteral("  \n \n  ");
        QTest::newRow("inner break kept") << QStringLiteral("하나\n둘") << QStringLiteral("하나\n둘") << QString();
    }
    void enterSendsTrimmedTextAndBlankTextStays() {
        QFETCH(QString, typed);
        QFETCH(QString, sent);
        QFETCH(QString, left);
        for (const bool viaButton : {false, true}) {
            Fixture f;
            f.field()->setPlainText(typed);
            if (viaButton)
                f.composer.sendButton()->click();
            else
                f.press(Qt::Key_Return);
            QCOMPARE(f.sent.size(), sent.isEmpty() ? 0 : 1);
            if (!sent.isEmpty()) {
                QCOMPARE(f.sent.first().text, sent);
                QCOMPARE(f.sent.first().withAssistant, false);
            }
            QCOMPARE(f.field()->toPlainText(), left);
        }
    }

    // A send refused before it starts (no couple yet, signed out) keeps the
    // text and says why; the notice goes once the text changes.
    void aRefusedSendKeepsTheTextAndSaysWhy() {
        Fixture f;
        QString refusal = QStringLiteral("아직 연결된 상대가 없어 보낼 수 없어요.");
        f.composer.setSendCheck([&refusal] { return refusal; });
        f.field()->insertPlainText(QStringLiteral("보고 싶어"));
        f.press(Qt::Key_Return);
        QVERIFY(f.sent.isEmpty());
        QCOMPARE(f.field()->toPlainText(), QStringLiteral("보고 싶어"));
        QCOMPARE(f.composer.notice(), refusal);
        QTest::keyClicks(f.field(), QStringLiteral("!"));
        QCOMPARE(f.composer.notice(), QString());
        refusal.clear();
        f.composer.sendButton()->click();
        QCOMPARE(f.sent.size(), 1);
        QCOMPARE(f.sent.first().text, QStringLiteral("보고 싶어!"));
        QCOMPARE(f.field()->toPlainText(), QString());
    }

    // The chat page built again (after a sign-in refresh, say) gets a new
    // composer: what was typed is still there, and a sent text is gone.
    void theDraftOutlivesTheComposer() {
        Fixture f;
        f.field()->insertPlainText(QStringLiteral("쓰다 만 말"));
        {
            MiComposer again(f.container, {}, {});
            QCOMPARE(again.field()->toPlainText(), QStringLiteral("쓰다 만 말"));
        }
        f.press(Qt::Key_Return);
        QCOMPARE(f.sent.size(), 1);
        MiComposer after(f.container, {}, {});
        QCOMPARE(after.field()->toPlainText(), QString());
    }

    void shiftEnterBreaksTheLineAndTheFieldStopsGrowingAtSixLines() {
        Fixture f;
        QTest::keyClicks(f.field(), QStringLiteral("a"));
        QCOMPARE(f.composer.visibleLines(), 1);
        const int oneLine = f.field()->height();
        for (int line = 2; line <= 7; ++line) {
            f.press(Qt::Key_Return, Qt::ShiftModifier);
            QTest::keyClicks(f.field(), QStringLiteral("a"));
            QCOMPARE(f.composer.visibleLines(), std::min(line, MiComposer::kMaxLines));
        }
        QVERIFY(f.sent.isEmpty());
        QCOMPARE(f.field()->toPlainText().count(QLatin1Char('\n')), 6);
        QVERIFY(f.field()->height() > oneLine);
        const int sixLines = f.field()->height();
        f.press(Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(f.field()->height(), sixLines);
    }

    // Enter while a Hangul syllable is still being composed must send the
    // whole text exactly once: the syllable neither dropped nor repeated.
    void enterDuringHangulCompositionSendsTheWholeTextOnce_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("preedit");
        QTest::addColumn<bool>("commitFirst");
        QTest::addColumn<QString>("sent");
        QTest::newRow("composing 안, then Enter") << QString() << QStringLiteral("안") << false << QStringLiteral("안");
        QTest::newRow("안녕 + composing 하")
            << QStringLiteral("안녕") << QStringLiteral("하") << false << QStringLiteral("안녕하");
        QTest::newRow("committed 안, then Enter") << QString() << QStringLiteral("안") << true << QStringLiteral("안");
    }
    void enterDuringHangulCompositionSendsTheWholeTextOnce() {
        QFETCH(QString, typed);
        QFETCH(QString, preedit);
        QFETCH(bool, commitFirst);
        QFETCH(QString, sent);
        Fixture f;
        f.field()->setFocus();
        if (!typed.isEmpty())
            f.field()->insertPlainText(typed);
        QInputMethodEvent composing(preedit, {});
        QCoreApplication::sendEvent(f.field(), &composing);
        QCOMPARE(f.field()->toPlainText(), typed); // still only composing
        if (commitFirst) {
            QInputMethodEvent commit;
            commit.setCommitString(preedit);
            QCoreApplication::sendEvent(f.field(), &commit);
        }
        f.press(Qt::Key_Return);
        QCOMPARE(f.sent.size(), 1);
        QCOMPARE(f.sent.first().text, sent);
        QCOMPARE(f.field()->toPlainText(), QString());
    }

    void threeWayModeCoversOneMessage() {
        gCouple = assistantOn();
        Fixture f;
        QTRY_VERIFY(!f.composer.trioUnavailable());
        QCOMPARE(f.composer.assistantName(), QStringLiteral("모모"));
        QCOMPARE(f.composer.trioButton()->toolTip(), miPlainTip(QStringLiteral("모모랑 셋이 얘기하기")));
        f.composer.trioButton()->click();
        QVERIFY(f.composer.trio());
        QVERIFY(f.composer.trioBar()->isVisible());
        QCOMPARE(f.field()->placeholderText(), MiComposer::kTrioHint);
        f.field()->setPlainText(QStringLiteral("모모야 뭐 먹지?"));
        f.press(Qt::Key_Return);
        QCOMPARE(f.sent.size(), 1);
        QVERIFY(f.sent.first().withAssistant);
        QVERIFY(!f.composer.trio());
        QVERIFY(!f.composer.trioBar()->isVisible());
        QCOMPARE(f.field()->placeholderText(), MiComposer::kHint);
        QVERIFY(f.field()->hasFocus());
    }

    void threeWayModeIsUnavailableWithoutAnAssistant_data() {
        QTest::addColumn<bool>("couple");
        QTest::addColumn<QString>("name");
        QTest::newRow("no couple") << false << QStringLiteral("비서");
        QTest::newRow("assistant off") << true << QStringLiteral("모모");
    }
    void threeWayModeIsUnavailableWithoutAnAssistant() {
        QFETCH(bool, couple);
        QFETCH(QString, name);
        if (couple) {
            gCouple = assistantOn();
            gCouple->aiEnabled = false;
        }
        Fixture f;
        QTRY_COMPARE(f.composer.assistantName(), name);
        QVERIFY(f.composer.trioUnavailable());
        QVERIFY(!f.composer.trioButton()->isEnabled());
        QTest::mouseClick(f.composer.trioButton(), Qt::LeftButton);
        QVERIFY(!f.composer.trio());
    }

    void switchingTheAssistantOffEndsThreeWayMode() {
        gCouple = assistantOn();
        Fixture f;
        QTRY_VERIFY(!f.composer.trioUnavailable());
        f.composer.trioButton()->click();
        QVERIFY(f.composer.trio());
        gCouple->aiEnabled = false;
        f.container.invalidate(myCoupleProvider);
        QTRY_VERIFY(!f.composer.trio());
        QVERIFY(!f.composer.trioButton()->isEnabled());
        QCOMPARE(f.field()->placeholderText(), MiComposer::kHint);
    }

    void stickerButtonGivesTheFocusBack() {
        Fixture f;
        f.composer.activateWindow();
        f.field()->clearFocus();
        f.composer.stickerButton()->click();
        // The drawer lies over the composer; dismissing it hands nothing on.
        auto* sheet = f.composer.findChild<MiBottomSheet*>();
        QVERIFY(sheet);
        QTest::keyClick(sheet, Qt::Key_Escape);
        QTRY_VERIFY(f.field()->hasFocus());
        QVERIFY(f.sent.isEmpty());
    }
};

QTEST_MAIN(ComposerTest)
#include "tst_composer.moc"
