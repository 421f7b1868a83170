// The chat screen's search bar: the pause before searching, the results
// states, the emphasised query, clearing, closing and jumping to a hit. The
// search requests go to a local HTTP stand-in that answers every query with no
// rows (or fails), so what reaches the backend can be counted.
#include <QAbstractButton>
#include <QCoroTimer>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include <state/state.h>
#include <supabase/client.h>
#include <ui/busy_indicator.h>
#include <ui/indexed_list_view.h>

#include "auth/auth_providers.h"
#include "chat/chat_providers.h"
#include "chat/chat_screen.h"
#include "chat/widgets/composer.h"
#include "chat/widgets/message_bubble.h"
#include "chat/widgets/search_bar.h"
#include "chat_fakes.h"
#include "core/supabase.h"
#include "http_stub.h"
#include "session/session_providers.h"
#include "theme/mi_theme.h"

namespace {
const QString kMe = QStringLiteral("me");
const QString kPartner = QStringLiteral("partner");

/// What the search notifier starts with instead of an empty list.
QList<MiMessagePtr>& gHits = mitest::fakeSearchHits();
MiChatState& gChat = mitest::fakeChatState();
using mitest::FakeChat;
using mitest::FakeSearch;

MiMessagePtr message(const QString& id, const std::optional<QString>& body, const QDateTime& when) {
    auto m = std::make_shared<MiMessage>();
    m->id = id;
    m->senderId = kPartner;
    m->createdAt = MiInstant::fromDateTime(when);
    m->body = body;
    return m;
}

QList<MiMessagePtr> history(int count) {
    QList<MiMessagePtr> out;
    for (int i = count - 1; i >= 0; --i)
        out.append(message(QStringLiteral("m%1").arg(i), QStringLiteral("말 %1").arg(i),
                           QDateTime(QDate(2024, 3, 5), QTime(8, i))));
    return out;
}

/// Answers every request with `status` and an empty JSON list.
class Backend : public MiHttpStub {
  public:
    Backend()
        : MiHttpStub([this](const Request&) {
              return Reply{status, status == 200 ? "[]" : R"({"message":"down"})", "application/json", true};
          }) {}
    /// The request targets, decoded.
    [[nodiscard]] QStringList targets() const {
        QStringList out;
        for (const auto& request : requests)
            out.append(QUrl::fromPercentEncoding(request.target));
        return out;
    }

    int status = 200;
};

supabase::User me() {
    return mitest::userWithId(kMe);
}

struct Fixture {
    Fixture()
        : client(std::make_unique<supabase::Client>(options())),
          container({chatSearchProvider.overrideWith([] { return std::make_unique<FakeSearch>(); }),
                     supabaseProvider.overrideWithValue(client.get()),
                     chatProvider.overrideWith([] { return std::make_unique<FakeChat>(); }),
                     currentUserProvider.overrideWithValue(me()),
                     partnerProvider.overrideWithValue(MiProfile{kPartner, QStringLiteral("지민")}),
                     myCoupleProvider.overrideWithValue(state::AsyncValue<std::optional<MiCouple>>::data({}))}) {
        // Build the fake hits before the bar watches them.
        container.notifier(chatSearchProvider);
        QCoreApplication::processEvents();
    }
    supabase::ClientOptions options() {
        supabase::ClientOptions o;
        o.url = backend.url();
        o.key = QStringLiteral("key");
        o.autoRefresh = false;
        return o;
    }
    /// A bar alone in a window of `height`, focused.
    MiChatSearchBar* bar(int height = 600) {
        window = std::make_unique<QWidget>();
        window->resize(400, height);
        auto* b = new MiChatSearchBar(
            container, [this](MiMessagePtr m) { jumped.append(m); }, [this] { ++closed; }, window.get());
        auto* column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(b);
        column->addStretch(1);
        window->show();
        return b;
    }
    MiChatScreen* screen() {
        chatScreen = std::make_unique<MiChatScreen>(container);
        chatScreen->resize(700, 480);
        chatScreen->show();
        chatScreen->activateWindow();
        return chatScreen.get();
    }
    state::AsyncValue<QList<MiMessagePtr>> hits() { return container.read(chatSearchProvider); }

    Backend backend;
    std::unique_ptr<supabase::Client> client;
    state::Container container;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<MiChatScreen> chatScreen;
    QList<MiMessagePtr> jumped;
    int closed = 0;
};

/// Types `text` key by key, also letters QTest::keyClicks cannot spell.
void type(QWidget* widget, const QString& text) {
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

QStringList ids(const QList<MiMessagePtr>& messages) {
    QStringList out;
    for (const auto& m : messages)
        out << m->id;
    return out;
}
} // namespace

class SearchBarTest : public QObject {
    Q_OBJECT
  private slots:
    void init() {
        gHits = {};
        gChat = MiChatState{};
    }

    // Five quick keys start one search, for the whole word, after the pause;
    // what comes back decides the results area.
    void aBurstOfTypingSearchesOnceAfterThePause_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("results");
        QTest::addColumn<QString>("message");
        QTest::newRow("nothing found") << 200 << int(MiChatSearchBar::Results::none)
                                       << QStringLiteral("\"hello\" 를 찾지 못했어요");
        QTest::newRow("failed") << 500 << int(MiChatSearchBar::Results::error) << QStringLiteral("검색하지 못했어요");
    }
    void aBurstOfTypingSearchesOnceAfterThePause() {
        QFETCH(int, status);
        QFETCH(int, results);
        QFETCH(QString, message);
        Fixture f;
        f.backend.status = status;
        auto* bar = f.bar();
        QElapsedTimer sinceLastKey;
        qint64 searchedAfter = -1;
        auto watch = f.container.subscribe(chatSearchProvider, [&](const auto& value) {
            if (value.isLoading() && searchedAfter < 0)
                searchedAfter = sinceLastKey.elapsed();
        });
        QTRY_VERIFY(bar->field()->hasFocus());
        QTest::keyClicks(bar->field(), QStringLiteral("hello"));
        sinceLastKey.start();
        // The clear button and the area follow the text at once.
        QVERIFY(bar->clearButton()->isVisible());
        QVERIFY(bar->searchPending());
        QTRY_VERIFY(searchedAfter >= 0);
        QVERIFY2(searchedAfter >= MiChatSearchBar::kDebounceMs, qPrintable(QString::number(searchedAfter)));
        QTRY_COMPARE(int(bar->results()), results);
        QCOMPARE(bar->messageText(), message);
        QCOMPARE(f.backend.targets().size(), 1);
        QVERIFY2(f.backend.targets()[0].contains(QStringLiteral("ilike.%hello%")), qPrintable(f.backend.targets()[0]));
        QVERIFY(!bar->searchPending());
    }

    // A field emptied by typing, or holding only spaces, still searches after
    // the pause: the results become empty without asking the backend.
    void aBlankFieldSearchesForNothing_data() {
        QTest::addColumn<QString>("keys");
        QTest::newRow("emptied") << QStringLiteral("a\b");
        QTest::newRow("spaces") << QStringLiteral("   ");
    }
    void aBlankFieldSearchesForNothing() {
        QFETCH(QString, keys);
        gHits = history(2);
        Fixture f;
        auto* bar = f.bar();
        QTRY_VERIFY(bar->field()->hasFocus());
        for (const QChar key : keys) {
            if (key == QLatin1Char('\b'))
                QTest::keyClick(bar->field(), Qt::Key_Backspace);
            else
                QTest::keyClicks(bar->field(), QString(key));
        }
        QVERIFY(bar->searchPending());
        QVERIFY(!bar->clearButton()->isVisible());
        QCOMPARE(bar->results(), MiChatSearchBar::Results::hidden);
        QTRY_VERIFY(!bar->searchPending());
        QVERIFY(f.hits().hasValue());
        QVERIFY(f.hits().value().isEmpty());
        QVERIFY(f.backend.targets().isEmpty());
    }

    void theQueryIsEmphasisedInTheBodysOwnCase_data() {
        QTest::addColumn<std::optional<QString>>("body");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("emphasised");
        QTest::newRow("capitals match small letters") << std::optional<QString>(QStringLiteral("우리 hello 하자"))
                                                      << QStringLiteral("HELLO") << QStringLiteral("hello");
        QTest::newRow("mixed case, first occurrence") << std::optional<QString>(QStringLiteral("HeLLo 그리고 hello"))
                                                      << QStringLiteral("hElLo") << QStringLiteral("HeLLo");
        QTest::newRow("no occurrence") << std::optional<QString>(QStringLiteral("안녕")) << QStringLiteral("bye")
                                       << QString();
        QTest::newRow("no body") << std::optional<QString>() << QStringLiteral("bye") << QString();
    }
    void theQueryIsEmphasisedInTheBodysOwnCase() {
        QFETCH(std::optional<QString>, body);
        QFETCH(QString, query);
        QFETCH(QString, emphasised);
        MiSearchResultRow row(message(QStringLiteral("x"), body, QDateTime(QDate(2024, 3, 5), QTime(9, 0))), query, {});
        QCOMPARE(row.body(), body.value_or(QString()));
        QCOMPARE(row.emphasised(), emphasised);
        QCOMPARE(row.dateText(), QStringLiteral("3.5"));
        const QTextCharFormat format = row.emphasisFormat();
        QCOMPARE(format.fontWeight(), 700);
        QCOMPARE(format.foreground().color(), miColors(&row).accent.toQColor());
        QVERIFY(row.heightForWidth(300) > 0);
    }

    // The hits are listed newest first, no taller than half the window.
    void theListIsAtMostHalfTheWindow() {
        for (int i = 29; i >= 0; --i)
            gHits.append(message(QStringLiteral("h%1").arg(i), QStringLiteral("Hello %1").arg(i),
                                 QDateTime(QDate(2024, 11, 20), QTime(9, i))));
        Fixture f;
        auto* bar = f.bar(400);
        QTest::keyClicks(bar->field(), QStringLiteral(" hello "));
        bar->cancelPending(); // keep the fixed hits
        QCOMPARE(bar->results(), MiChatSearchBar::Results::list);
        const auto rows = bar->rows();
        QCOMPARE(rows.size(), 30);
        auto* first = qobject_cast<MiSearchResultRow*>(rows[0]);
        QVERIFY(first);
        QCOMPARE(first->message()->id, QStringLiteral("h29"));
        QCOMPARE(first->emphasised(), QStringLiteral("Hello"));
        QCOMPARE(first->dateText(), QStringLiteral("11.20"));
        QTRY_VERIFY2(bar->list()->height() > 0, qPrintable(QString::number(bar->list()->height())));
        QVERIFY(bar->list()->height() <= 200);
    }

    void theSpinnerIsSmallAndThin() {
        Fixture f;
        const auto* spinner = f.bar()->findChild<ui::BusyIndicator*>();
        QVERIFY(spinner);
        QCOMPARE(spinner->size(), QSize(18, 18));
        QCOMPARE(spinner->strokeWidth(), 2.0);
    }

    // The clear button empties the field and the results and keeps the focus;
    // the back button clears too and hands back to the screen.
    void clearAndClose() {
        gHits = history(2);
        Fixture f;
        auto* bar = f.bar();
        QTRY_VERIFY(bar->field()->hasFocus());
        type(bar->field(), QStringLiteral("말"));
        QCOMPARE(bar->results(), MiChatSearchBar::Results::list);
        QTest::mouseClick(bar->clearButton(), Qt::LeftButton);
        QCOMPARE(bar->field()->text(), QString());
        QVERIFY(f.hits().value().isEmpty());
        QVERIFY(!bar->clearButton()->isVisible());
        QCOMPARE(bar->results(), MiChatSearchBar::Results::hidden);
        QVERIFY(bar->field()->hasFocus());
        QVERIFY(!bar->searchPending());

        f.container.notifier(chatSearchProvider).setState(state::AsyncValue<QList<MiMessagePtr>>::data(history(1)));
        QTest::mouseClick(bar->closeButton(), Qt::LeftButton);
        QCOMPARE(f.closed, 1);
        QVERIFY(f.hits().value().isEmpty());
        QVERIFY(f.backend.targets().isEmpty());
    }

    // In the screen: Control+F opens the bar once; Escape closes it and keeps
    // the results; the back button closes it with the results cleared and
    // cancels a pending search; the composer gets the focus back.
    void theScreenOpensAndClosesTheBar() {
        gChat.messages = history(3);
        gHits = history(1);
        Fixture f;
        auto* screen = f.screen();
        QVERIFY(QTest::qWaitForWindowActive(screen));
        QTRY_COMPARE(screen->page(), MiChatScreen::Page::conversation);
        QTest::keyClick(screen->composer()->field(), Qt::Key_Escape); // closed: nothing
        QVERIFY(!screen->searchBar());

        QTest::keyClick(screen->composer()->field(), Qt::Key_F, Qt::ControlModifier);
        auto* bar = screen->searchBar();
        QVERIFY(bar);
        QVERIFY(!screen->topBar()->isVisible());
        QTRY_VERIFY(bar->field()->hasFocus());
        QTest::keyClick(bar->field(), Qt::Key_F, Qt::ControlModifier);
        QCOMPARE(screen->searchBar(), bar);

        QTest::keyClick(bar->field(), Qt::Key_Escape);
        QVERIFY(!screen->searchBar());
        QVERIFY(screen->topBar()->isVisible());
        QCOMPARE(ids(f.hits().value()), ids(gHits));
        QTRY_VERIFY(screen->composer()->field()->hasFocus());

        for (auto* b : screen->topBar()->findChildren<QAbstractButton*>())
            if (b->toolTip() == QStringLiteral("대화 검색"))
                QTest::mouseClick(b, Qt::LeftButton);
        bar = screen->searchBar();
        QVERIFY(bar);
        QCOMPARE(bar->field()->text(), QString()); // a new bar starts empty
        type(bar->field(), QStringLiteral("말"));
        QTest::mouseClick(bar->closeButton(), Qt::LeftButton);
        QVERIFY(!screen->searchBar());
        QVERIFY(f.hits().value().isEmpty());
        QTRY_VERIFY(screen->composer()->field()->hasFocus());
        QTest::qWait(MiChatSearchBar::kDebounceMs + 100);
        QVERIFY(f.backend.targets().isEmpty());
        QVERIFY(f.hits().value().isEmpty());
    }

    // The syllable an input method is still composing is part of the query,
    // before it is committed and after the syllables before it were.
    void theComposingSyllableIsSearched() {
        Fixture f;
        auto* bar = f.bar();
        QTRY_VERIFY(bar->field()->hasFocus());
        auto compose = [bar](const QString& commit, const QString& preedit) {
            QInputMethodEvent event(preedit, {});
            event.setCommitString(commit);
            QCoreApplication::sendEvent(bar->field(), &event);
        };
        compose({}, QStringLiteral("ㄱ"));
        compose({}, QStringLiteral("가"));
        compose({}, QStringLiteral("강"));
        QCOMPARE(bar->field()->text(), QString());
        QCOMPARE(bar->query(), QStringLiteral("강"));
        QVERIFY(bar->clearButton()->isVisible());
        QVERIFY(bar->searchPending());
        compose(QStringLiteral("강"), QStringLiteral("ㄹ"));
        compose({}, QStringLiteral("르"));
        compose({}, QStringLiteral("릉"));
        QCOMPARE(bar->field()->text(), QStringLiteral("강"));
        QCOMPARE(bar->query(), QStringLiteral("강릉"));
        QTRY_COMPARE(f.backend.targets().size(), 1);
        QTRY_COMPARE(int(bar->results()), int(MiChatSearchBar::Results::none));
        QCOMPARE(bar->messageText(), QStringLiteral("\"강릉\" 를 찾지 못했어요"));
        QVERIFY2(f.backend.targets()[0].contains(QStringLiteral("ilike.%강릉%")), qPrintable(f.backend.targets()[0]));

        // Dropping the composition is an edit too; the clear button forgets it.
        compose({}, {});
        QCOMPARE(bar->query(), QStringLiteral("강"));
        QVERIFY(bar->searchPending());
        compose({}, QStringLiteral("ㅂ"));
        QTest::mouseClick(bar->clearButton(), Qt::LeftButton);
        QCOMPARE(bar->query(), QString());
        QVERIFY(!bar->clearButton()->isVisible());
        QVERIFY(!bar->searchPending());
    }

    // While the bar is open, a click on the thread or the composer acts there
    // (a drag still selects) but the keyboard stays in the search field; once
    // it is closed, a click focuses what it hits again.
    void clicksBesideTheFieldLeaveItTheFocus() {
        gChat.messages = {
            message(QStringLiteral("a"), QStringLiteral("안녕 반가워"), QDateTime(QDate(2024, 3, 5), QTime(9, 0)))};
        Fixture f;
        auto* screen = f.screen();
        QVERIFY(QTest::qWaitForWindowActive(screen));
        QTRY_COMPARE(screen->page(), MiChatScreen::Page::conversation);
        auto* list = screen->listView();
        QTRY_VERIFY(list->visibleIndices().last >= 0);
        screen->openSearch();
        auto* bar = screen->searchBar();
        QTRY_VERIFY(bar->field()->hasFocus());
        type(bar->field(), QStringLiteral("안녕"));
        // The thread stops moving once the search has answered.
        QTRY_COMPARE(f.backend.targets().size(), 1);
        QTRY_COMPARE(int(bar->results()), int(MiChatSearchBar::Results::none));

        auto* composer = screen->composer()->field();
        QTest::mouseClick(composer->viewport(), Qt::LeftButton, {}, composer->viewport()->rect().center());
        QVERIFY(bar->field()->hasFocus());

        const auto* b = screen->bubbleAt(0);
        const QRect row = list->rowRect(0);
        const int y = row.bottom() - b->gapBelow() - b->bodyRect().height() / 2;
        const QPoint start(16 + b->bodyRect().left() + MiMessageBubble::kPadH + 1, y);
        const QPoint end(16 + b->bodyRect().right() + 40, y);
        QTest::mousePress(list->viewport(), Qt::LeftButton, {}, start);
        QTest::mouseMove(list->viewport(), end);
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, end);
        QCOMPARE(screen->selectedText(), QStringLiteral("안녕 반가워"));
        QVERIFY(bar->field()->hasFocus());
        QCOMPARE(bar->field()->text(), QStringLiteral("안녕"));

        QTest::keyClick(bar->field(), Qt::Key_Escape);
        QVERIFY(!screen->searchBar());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, start);
        QTRY_VERIFY(list->hasFocus());
        QTest::mouseClick(composer->viewport(), Qt::LeftButton, {}, composer->viewport()->rect().center());
        QTRY_VERIFY(composer->hasFocus());
    }

    // A click on a hit closes the bar, keeps the results and lights up the
    // message in the thread.
    void aHitJumpsToItsMessage() {
        gChat.messages = history(10);
        gHits = {gChat.messages[6]};
        Fixture f;
        auto* screen = f.screen();
        QTRY_COMPARE(screen->page(), MiChatScreen::Page::conversation);
        screen->openSearch();
        auto* bar = screen->searchBar();
        type(bar->field(), QStringLiteral("말 3"));
        const auto rows = bar->rows();
        QCOMPARE(rows.size(), 1);
        QTest::mouseClick(rows[0], Qt::LeftButton);
        QVERIFY(!screen->searchBar());
        QTRY_COMPARE(f.container.read(miHighlightProvider), std::optional<QString>(gHits[0]->id));
        QCOMPARE(ids(f.hits().value()), ids(gHits));
        // The light goes out again, and the jump ends with it.
        QTRY_VERIFY_WITH_TIMEOUT(!f.container.read(miHighlightProvider), MiChatScreen::kHighlightMs + 3000);
    }
};

QTEST_MAIN(SearchBarTest)
#include "tst_search_bar.moc"
