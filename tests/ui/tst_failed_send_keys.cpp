// A message the server refused can be sent again from the keyboard: the menu
// key or Shift+F10 on its row opens the choice a click on its failed mark
// opens, and "다시 보내기" picked with the arrows and Enter sends it. The
// refusal is the development server's, injected through its fault API.
#include <QApplication>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStandardPaths>
#include <QTest>

#include <state/state.h>
#include <ui/indexed_list_view.h>

#include "activate.h"
#include "app_fixture.h"
#include "chat/chat_providers.h"
#include "chat/chat_screen.h"
#include "chat/widgets/composer.h"

namespace {
constexpr int kServerWait = 15000;

QMenu* openMenu() {
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}
} // namespace

class FailedSendKeysTest : public QObject, MiAppFixture {
    Q_OBJECT

    MiSendState stateOf(const QString& body) {
        const auto value = container->read(chatProvider);
        if (const auto* s = value.valueOrNull())
            for (const auto& m : s->messages)
                if (m->body == body)
                    return m->sendState;
        return MiSendState::sending;
    }
    bool onServer(const QString& body) {
        const auto reply =
            server.get(QStringLiteral("/rest/v1/messages?select=body&couple_id=eq.") + coupleId(), meToken);
        const auto rows = reply.array();
        return std::any_of(rows.begin(), rows.end(),
                           [&](const QJsonValue& r) { return r.toObject().value(QStringLiteral("body")) == body; });
    }

  private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(start());
    }

    void theMenuKeyOpensTheResendChoiceAndEnterResends() {
        clearMessages();
        QVERIFY(!partner().say(QStringLiteral("뭐 해?")).isEmpty());
        startApp();
        MiChatScreen screen(*container);
        screen.resize(480, 640);
        screen.show();
        QVERIFY(mitest::activate(&screen));
        QVERIFY(QTest::qWaitForWindowActive(&screen));
        QTRY_COMPARE_WITH_TIMEOUT(screen.page(), MiChatScreen::Page::conversation, kServerWait);
        QTRY_VERIFY_WITH_TIMEOUT(screen.listView()->rows()->count() == 1, kServerWait);

        // Typed and sent with Enter; the server refuses the insert.
        const QString text = QStringLiteral("on my way %1").arg(QDateTime::currentMSecsSinceEpoch());
        QPlainTextEdit* field = screen.composer()->field();
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
        fault({{QStringLiteral("fail"), QJsonObject{{QStringLiteral("path"), QStringLiteral("/rest/v1/messages")},
                                                    {QStringLiteral("status"), 500},
                                                    {QStringLiteral("count"), 1}}}});
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(text), MiSendState::failed, kServerWait);
        QVERIFY(!onServer(text));

        // The keyboard goes to the thread; its current row is the newest, the failed one.
        ui::IndexedListView* list = screen.listView();
        list->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(list->hasFocus());
        QCOMPARE(list->currentIndex(), 0);
        QVERIFY(list->rows()->accessibleText(0).contains(QStringLiteral("전송 실패")));

        for (const auto& [key, modifiers] : {std::pair{Qt::Key_Menu, Qt::KeyboardModifiers{}},
                                             std::pair{Qt::Key_F10, Qt::KeyboardModifiers{Qt::ShiftModifier}}}) {
            QTest::keyClick(list, key, modifiers);
            QTRY_VERIFY(openMenu());
            QCOMPARE(openMenu()->objectName(), QStringLiteral("miFailedMenu"));
            QStringList choices;
            for (const QAction* action : openMenu()->actions())
                choices << action->text();
            QCOMPARE(choices, QStringList({QStringLiteral("다시 보내기"), QStringLiteral("삭제")}));
            if (key == Qt::Key_Menu) {
                QPointer<QMenu> menu = openMenu();
                QTest::keyClick(menu, Qt::Key_Escape);
                QTRY_VERIFY(!menu || !menu->isVisible());
                QCOMPARE(stateOf(text), MiSendState::failed);
            }
        }
        // The choice is made with the keys too.
        QMenu* menu = openMenu();
        QTest::keyClick(menu, Qt::Key_Down);
        QCOMPARE(menu->activeAction()->text(), QStringLiteral("다시 보내기"));
        QTest::keyClick(menu, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(text), MiSendState::sent, kServerWait);
        QVERIFY(onServer(text));
    }
};

QTEST_MAIN(FailedSendKeysTest)
#include "tst_failed_send_keys.moc"
