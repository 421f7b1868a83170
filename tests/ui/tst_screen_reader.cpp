// The painted conversation, the search results and the gallery read the way a
// screen reader reads them: through Qt's accessibility interfaces (what the
// AT-SPI bridge hands on), with the events it would be sent.
#include <QAccessible>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <state/state.h>
#include <ui/accessible_events.h>

#include "chat_fakes.h"
#include "screen_reader_log.h"
#include <ui/indexed_list_view.h>

#include "auth/auth_providers.h"
#include "chat/chat_providers.h"
#include "chat/chat_screen.h"
#include "chat/widgets/media_grid.h"
#include "chat/widgets/message_accessible_text.h"
#include "chat/widgets/message_bubble.h"
#include "chat/widgets/search_bar.h"
#include "chat/widgets/search_results_access.h"
#include "session/session_providers.h"

// Registering the shared-pointer type with the meta-type system lets QTest::addColumn and QFETCH
// carry a message through the data table as a QVariant.
Q_DECLARE_METATYPE(MiMessagePtr)

namespace {
// Sender ids: kMe is the id of the signed-in user from me(), and kPartner is the id given to the
// partner profile, so a message's senderId decides whether it reads as "나" or as the partner's
// name.
const QString kMe = QStringLiteral("me");
const QString kPartner = QStringLiteral("partner");

// Collects the accessible Name of each child in child order, so a list's reading order can be
// compared to one QStringList; it assumes every index below childCount() yields a child.
QStringList childNames(QAccessibleInterface* list) {
    QStringList out;
    for (int i = 0; i < list->childCount(); ++i)
        out << list->child(i)->text(QAccessible::Name);
    return out;
}

// Every message in these tests falls on one fixed day, so the day line reads "2024년 3월 5일 화요일" and
// only the hour and minute vary.
QDateTime at(int hour, int minute) {
    return QDateTime(QDate(2024, 3, 5), QTime(hour, minute));
}

// Builds a message with the fields a row reads out; the send state defaults to sent, and a
// std::nullopt sender is what the thread test uses for the assistant's messages.
std::shared_ptr<MiMessage> message(const QString& id, const std::optional<QString>& sender, const QDateTime& when,
                                   const QString& body, MiSendState sendState = MiSendState::sent) {
    auto m = std::make_shared<MiMessage>();
    m->id = id;
    m->senderId = sender;
    m->createdAt = MiInstant::fromDateTime(when);
    m->body = body;
    m->sendState = sendState;
    return m;
}

// The fake chat and search share this state and hit list; init() empties both before each test,
// and each test fills them before building App so the fakes start with those values.
MiChatState& gState = mitest::fakeChatState();
QList<MiMessagePtr>& gHits = mitest::fakeSearchHits();
using mitest::FakeChat;
using mitest::FakeSearch;

// The current user has the id kMe, which is what makes messages sent by kMe count as mine.
supabase::User me() {
    return mitest::userWithId(kMe);
}

// The container overrides the chat and search with fakes and fixes the user, the partner named
// "하늘" and an empty couple, so the names read out are known in advance.
struct App {
    App()
        : container({chatProvider.overrideWith([] { return std::make_unique<FakeChat>(); }),
                     chatSearchProvider.overrideWith([] { return std::make_unique<FakeSearch>(); }),
                     currentUserProvider.overrideWithValue(me()),
                     partnerProvider.overrideWithValue(MiProfile{kPartner, QStringLiteral("하늘")}),
                     myCoupleProvider.overrideWithValue(state::AsyncValue<std::optional<MiCouple>>::data({}))}) {}

    // Each call builds a new screen and replaces the one before it; it is sized, shown and
    // activated so rows get real geometry and keyboard focus can arrive.
    MiChatScreen* screen() {
        chat = std::make_unique<MiChatScreen>(container);
        chat->resize(700, 480);
        chat->show();
        chat->activateWindow();
        return chat.get();
    }
    // Pushes a new chat state as data through the provider's notifier; two event-loop turns are
    // spun so the rebuild has run before the caller checks rows or told events.
    void setState(MiChatState next) {
        container.notifier(chatProvider).setState(state::AsyncValue<MiChatState>::data(std::move(next)));
        QCoreApplication::processEvents(); // the screen rebuilds on the next turn
        QCoreApplication::processEvents();
    }

    // The container is declared before the screen, so the screen is destroyed first and never
    // outlives the container it was built from.
    state::Container container;
    std::unique_ptr<MiChatScreen> chat;
};

// Each item gets its own storage path from n, so the thirty cells of the gallery are distinct.
MiMediaItem mediaItem(MiMessageType type, int n) {
    MiMediaItem i;
    i.type = type;
    i.media.storagePath = QStringLiteral("c/%1.jpg").arg(n);
    return i;
}
} // namespace

class ScreenReaderTest : public QObject {
    Q_OBJECT
  private slots:
    // Resets the shared fake state so no test sees messages or hits from an earlier one, then
    // starts recording the accessible events a screen reader would receive.
    void init() {
        gState = MiChatState{};
        gHits = {};
        mitest::listenAsScreenReader();
    }
    // Passing nullptr removes the event sink, so nothing is recorded once the test has ended.
    void cleanup() { ui::installAccessibleEventSink(nullptr); }

    // What one message reads as, in every form a row can take.
    void aMessageReadsAsSenderTimeContentAndState_data() {
        // The sender name passed to the text function is always "하늘", so rows marked mine still
        // read that name; "read" changes the text only for rows that are mine.
        QTest::addColumn<MiMessagePtr>("message");
        QTest::addColumn<bool>("mine");
        QTest::addColumn<bool>("read");
        QTest::addColumn<QString>("text");
        // One message serves two rows: not mine, it has no state suffix; mine and read, it gains
        // "읽음".
        const auto text = message(QStringLiteral("a"), kPartner, at(15, 2), QStringLiteral("안녕"));
        QTest::newRow("text") << MiMessagePtr(text) << false << false << QStringLiteral("하늘, 오후 3:02, 안녕");
        QTest::newRow("mine, read") << MiMessagePtr(text) << true << true
                                    << QStringLiteral("하늘, 오후 3:02, 안녕, 읽음");
        // 9:05 reads as "오전 9:05"; a message still sending adds "보내는 중" in place of a read mark.
        QTest::newRow("mine, sending") << MiMessagePtr(message(QStringLiteral("b"), kMe, at(9, 5),
                                                               QStringLiteral("곧 가"), MiSendState::sending))
                                       << true << false << QStringLiteral("하늘, 오전 9:05, 곧 가, 보내는 중");
        // The 0:05 hour reads as "오전 12:05" in the 12-hour form, and a failed send reads "전송 실패"
        // even though the row is marked read.
        QTest::newRow("mine, failed") << MiMessagePtr(message(QStringLiteral("c"), kMe, at(0, 5),
                                                              QStringLiteral("곧 가"), MiSendState::failed))
                                      << true << true << QStringLiteral("하늘, 오전 12:05, 곧 가, 전송 실패");
        // A photo with no body reads only its kind "사진" after the sender and time.
        auto photo = message(QStringLiteral("d"), kPartner, at(15, 2), QString());
        photo->type = MiMessageType::image;
        photo->media = {MiMedia{QStringLiteral("p.jpg"), 400, 300, {}, {}, {}}};
        QTest::newRow("photo") << MiMessagePtr(photo) << false << false << QStringLiteral("하늘, 오후 3:02, 사진");
        auto captioned = std::make_shared<MiMessage>(*photo);
        captioned->body = QStringLiteral("바다야");
        // Copying the first media item gives two, so the row reads "사진 2개" and then the caption.
        captioned->media.append(captioned->media.first());
        QTest::newRow("two photos and a caption")
            << MiMessagePtr(captioned) << false << false << QStringLiteral("하늘, 오후 3:02, 사진 2개, 바다야");
        auto video = std::make_shared<MiMessage>(*photo);
        video->type = MiMessageType::video;
        QTest::newRow("video") << MiMessagePtr(video) << false << false << QStringLiteral("하늘, 오후 3:02, 영상");
        auto expired = std::make_shared<MiMessage>(*photo);
        // Once expiredAt is set, the expiry sentence takes the place of "사진".
        expired->media.first().expiredAt = expired->createdAt;
        QTest::newRow("expired") << MiMessagePtr(expired) << false << false
                                 << QStringLiteral("하늘, 오후 3:02, 30일이 지나 사라진 사진이에요");
        auto voice = message(QStringLiteral("e"), kPartner, at(15, 2), QString());
        voice->type = MiMessageType::audio;
        // 65,000 is read as a duration of 65 seconds, so the voice message is told as "음성 1:05".
        voice->media = {MiMedia{QStringLiteral("v.m4a"), {}, {}, 65'000, {}, {}}};
        QTest::newRow("voice") << MiMessagePtr(voice) << false << false << QStringLiteral("하늘, 오후 3:02, 음성 1:05");
        auto sticker = message(QStringLiteral("f"), kPartner, at(15, 2), QString());
        sticker->type = MiMessageType::sticker;
        sticker->metadata.insert(QStringLiteral("sticker"), QStringLiteral("pack/1"));
        QTest::newRow("sticker") << MiMessagePtr(sticker) << false << false
                                 << QStringLiteral("하늘, 오후 3:02, 이모티콘");
        auto deleted = message(QStringLiteral("g"), kPartner, at(15, 2), QStringLiteral("비밀"));
        // A deleted message reads only "지운 메시지예요"; its body "비밀" is never spoken.
        deleted->deletedAt = deleted->createdAt;
        QTest::newRow("deleted") << MiMessagePtr(deleted) << false << false
                                 << QStringLiteral("하늘, 오후 3:02, 지운 메시지예요");
        auto edited = message(QStringLiteral("h"), kPartner, at(15, 2), QStringLiteral("고쳤어"));
        edited->editedAt = edited->createdAt;
        // Two reactions of the first kind and one of the third are grouped: a count follows a
        // reaction only when it is above one, giving "반응 X 2 Y", and "수정됨" comes before the
        // reactions.
        edited->reactions = {{kMiReactions[0]}, {kMiReactions[0]}, {kMiReactions[2]}};
        QTest::newRow("edited, with reactions") << MiMessagePtr(edited) << false << false
                                                << QStringLiteral("하늘, 오후 3:02, 고쳤어, 수정됨, 반응 ") +
                                                       kMiReactions[0] + QStringLiteral(" 2 ") + kMiReactions[2];
    }
    void aMessageReadsAsSenderTimeContentAndState() {
        QFETCH(MiMessagePtr, message);
        QFETCH(bool, mine);
        QFETCH(bool, read);
        QFETCH(QString, text);
        QCOMPARE(miMessageAccessibleText(*message, QStringLiteral("하늘"), mine, read), text);
    }

    // Messages are held newest first, but the list reads oldest first; only the first row carries
    // the day line, and a message with no sender reads as "비서".
    void theThreadIsAListOfTheMessagesInView() {
        auto mine = message(QStringLiteral("m1"), kMe, at(15, 3), QStringLiteral("나도"));
        auto failed = message(QStringLiteral("m2"), kMe, at(15, 4), QStringLiteral("보고 싶어"), MiSendState::failed);
        failed->clientId = QStringLiteral("c2");
        auto ai = message(QStringLiteral("m3"), std::nullopt, at(15, 5), QStringLiteral("맛집을 찾아볼게요"));
        ai->type = MiMessageType::ai;
        gState.messages = {ai, failed, mine,
                           message(QStringLiteral("m0"), kPartner, at(15, 2), QStringLiteral("안녕"))};
        // The partner has read up to mine at 15:03, so that row reads "읽음"; the failed one at
        // 15:04 reads "전송 실패" instead.
        gState.partnerReadAt = mine->createdAt;
        App app;
        MiChatScreen* screen = app.screen();
        QTRY_COMPARE(screen->page(), MiChatScreen::Page::conversation);
        ui::IndexedListView* view = screen->listView();
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view);
        QVERIFY(list);
        QCOMPARE(list->role(), QAccessible::List);
        QCOMPARE(list->text(QAccessible::Name), QStringLiteral("대화"));
        QCOMPARE(childNames(list), QStringList({QStringLiteral("2024년 3월 5일 화요일, 하늘, 오후 3:02, 안녕"),
                                                QStringLiteral("나, 오후 3:03, 나도, 읽음"),
                                                QStringLiteral("나, 오후 3:04, 보고 싶어, 전송 실패"),
                                                QStringLiteral("비서, 오후 3:05, 맛집을 찾아볼게요")}));
        // Accessible rects are in global coordinates, so the viewport is mapped to global before
        // checking that each row lies inside it.
        const QRect viewRect(view->viewport()->mapToGlobal(QPoint(0, 0)), view->viewport()->size());
        for (int i = 0; i < list->childCount(); ++i) {
            QAccessibleInterface* row = list->child(i);
            QCOMPARE(row->role(), QAccessible::ListItem);
            QVERIFY(viewRect.contains(row->rect()));
            QVERIFY(!row->rect().isEmpty());
            QCOMPARE(list->indexOfChild(row), i);
        }
        // Read top to bottom, the rows do not overlap.
        for (int i = 1; i < list->childCount(); ++i)
            QVERIFY(list->child(i)->rect().top() > list->child(i - 1)->rect().bottom());

        // The partner's answer arrives and is told to the reader.
        MiChatState next = gState;
        // Prepending makes the new message the newest; after setState exactly one ObjectCreated is
        // told with its name, and it becomes the last row read.
        next.messages.prepend(message(QStringLiteral("m4"), kPartner, at(15, 6), QStringLiteral("좋아")));
        app.setState(next);
        QCOMPARE(mitest::toldNames(QAccessible::ObjectCreated), QStringList{QStringLiteral("하늘, 오후 3:06, 좋아")});
        QCOMPARE(childNames(list).last(), QStringLiteral("하늘, 오후 3:06, 좋아"));
    }

    // A day line is read with the message under it, so reading down the
    // thread (or hearing an arrival) tells when a new day starts.
    void dayLinesAreReadWithTheirFirstMessage() {
        // Two messages two minutes apart straddle midnight, so each row opens with its own day
        // line.
        gState.messages = {
            message(QStringLiteral("d1"), kMe, QDateTime(QDate(2024, 3, 6), QTime(0, 1)), QStringLiteral("벌써 내일")),
            message(QStringLiteral("d0"), kPartner, at(23, 59), QStringLiteral("잘 자"))};
        App app;
        MiChatScreen* screen = app.screen();
        QTRY_COMPARE(screen->page(), MiChatScreen::Page::conversation);
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(screen->listView());
        QCOMPARE(childNames(list), QStringList({QStringLiteral("2024년 3월 5일 화요일, 하늘, 오후 11:59, 잘 자"),
                                                QStringLiteral("2024년 3월 6일 수요일, 나, 오전 12:01, 벌써 내일")}));
        // Index 0 is the newest message (d1), and its line shows the sixth.
        QCOMPARE(screen->dayLineAt(0), QStringLiteral("2024년 3월 6일 수요일")); // as the line shows it

        MiChatState next = gState;
        // Both arrivals are on the seventh: the told name of the first carries the new day line
        // and the second does not.
        next.messages.prepend(message(QStringLiteral("d2"), kPartner, QDateTime(QDate(2024, 3, 7), QTime(8, 0)),
                                      QStringLiteral("좋은 아침")));
        next.messages.prepend(message(QStringLiteral("d3"), kPartner, QDateTime(QDate(2024, 3, 7), QTime(8, 1)),
                                      QStringLiteral("일어났어?")));
        app.setState(next);
        QCOMPARE(mitest::toldNames(QAccessible::ObjectCreated),
                 QStringList({QStringLiteral("2024년 3월 7일 목요일, 하늘, 오전 8:00, 좋은 아침"),
                              QStringLiteral("하늘, 오전 8:01, 일어났어?")}));
    }

    void theKeyboardWalksTheThreadAndTheReaderFollows() {
        // Ten messages m9 down to m0 are stored newest first; odd numbers are mine, so m9 reads
        // "나" and m8 reads "하늘".
        for (int i = 9; i >= 0; --i)
            gState.messages.append(message(QStringLiteral("m%1").arg(i), i % 2 ? kMe : kPartner, at(10, i),
                                           QStringLiteral("말 %1").arg(i)));
        App app;
        MiChatScreen* screen = app.screen();
        QTRY_COMPARE(screen->page(), MiChatScreen::Page::conversation);
        QTRY_VERIFY(screen->isActiveWindow());
        ui::IndexedListView* view = screen->listView();
        mitest::toldLog().clear();
        // Clearing the log first means only events from this focus change are checked.
        view->setFocus(Qt::TabFocusReason);
        // The row's focus follows the list's own on the next turn, so it is
        // what the reader keeps.
        QVERIFY(mitest::toldNames(QAccessible::Focus).isEmpty());
        QTRY_COMPARE(mitest::toldNames(QAccessible::Focus), QStringList{QStringLiteral("나, 오전 10:09, 말 9")});
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view);
        QCOMPARE(list->focusChild()->text(QAccessible::Name), QStringLiteral("나, 오전 10:09, 말 9"));
        QVERIFY(list->focusChild()->state().focused);

        mitest::toldLog().clear();
        // Up moves to an older row and Down to a newer one: from m9, Up, Up, Down gives m8, m7,
        // m8, each told as a Focus event.
        for (const Qt::Key key : {Qt::Key_Up, Qt::Key_Up, Qt::Key_Down}) {
            QTest::keyClick(view, key);
            QCoreApplication::processEvents();
        }
        QCOMPARE(mitest::toldNames(QAccessible::Focus),
                 QStringList({QStringLiteral("하늘, 오전 10:08, 말 8"), QStringLiteral("나, 오전 10:07, 말 7"),
                              QStringLiteral("하늘, 오전 10:08, 말 8")}));
        QCOMPARE(list->focusChild()->text(QAccessible::Name), QStringLiteral("하늘, 오전 10:08, 말 8"));

        // Reading an older row, an arrival is told but the keyboard stays.
        mitest::toldLog().clear();
        MiChatState next = gState;
        next.messages.prepend(message(QStringLiteral("m10"), kPartner, at(10, 10), QStringLiteral("말 10")));
        app.setState(next);
        QCOMPARE(mitest::toldNames(QAccessible::ObjectCreated), QStringList{QStringLiteral("하늘, 오전 10:10, 말 10")});
        QCOMPARE(list->focusChild()->text(QAccessible::Name), QStringLiteral("하늘, 오전 10:08, 말 8"));

        // On the newest row, the keyboard moves on to what arrives, and the
        // reader reads it.
        QTest::keyClick(view, Qt::Key_Down);
        QTest::keyClick(view, Qt::Key_Down);
        QCOMPARE(view->currentIndex(), 0);
        QCoreApplication::processEvents();
        mitest::toldLog().clear();
        next.messages.prepend(message(QStringLiteral("m11"), kPartner, at(10, 11), QStringLiteral("말 11")));
        app.setState(next);
        // value(0) yields an empty string while nothing has been told yet, so QTRY keeps polling
        // until the focus follows the arrival m11.
        QTRY_COMPARE(mitest::toldNames(QAccessible::Focus).value(0), QStringLiteral("하늘, 오전 10:11, 말 11"));
    }

    void searchResultsAreAListTheArrowsWalk() {
        // The hits h2, h1 and h0 fall on the 22nd, 21st and 20th, stored newest first; only h1 is
        // mine.
        for (int i = 2; i >= 0; --i)
            gHits.append(message(QStringLiteral("h%1").arg(i), i == 1 ? kMe : kPartner,
                                 QDateTime(QDate(2024, 11, 20 + i), QTime(9, i)), QStringLiteral("Hello %1").arg(i)));
        App app;
        // Reading the notifier builds the fake search with the fixed hits before the bar
        // subscribes to it.
        app.container.notifier(chatSearchProvider); // the fixed hits, before the bar watches them
        QCoreApplication::processEvents();
        QWidget window;
        window.resize(400, 600);
        QList<MiMessagePtr> jumped;
        auto* bar = new MiChatSearchBar(
            app.container, [&](MiMessagePtr m) { jumped.append(m); }, [] {}, &window);
        auto* column = new QVBoxLayout(&window);
        column->addWidget(bar);
        column->addStretch(1);
        window.show();
        window.activateWindow();
        QTRY_VERIFY(bar->field()->hasFocus());
        QTest::keyClicks(bar->field(), QStringLiteral("hello"));
        // Cancelling the pending debounced search keeps the fixed hits from being replaced by a
        // real search.
        bar->cancelPending(); // keep the fixed hits
        QCOMPARE(bar->results(), MiChatSearchBar::Results::list);

        auto* host = bar->findChild<MiSearchResultList*>();
        QVERIFY(host);
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(host);
        QCOMPARE(list->role(), QAccessible::List);
        QCOMPARE(list->text(QAccessible::Name), QStringLiteral("검색 결과"));
        QCOMPARE(childNames(list),
                 QStringList({QStringLiteral("하늘, Hello 2, 11월 22일"), QStringLiteral("나, Hello 1, 11월 21일"),
                              QStringLiteral("하늘, Hello 0, 11월 20일")}));
        QCOMPARE(list->child(0)->role(), QAccessible::ListItem);
        QCOMPARE(list->child(0)->parent(), list);

        mitest::toldLog().clear();
        // Down moves an accessible focus through the results while the keyboard focus stays in the
        // field, so each row is told as it is reached.
        QTest::keyClick(bar->field(), Qt::Key_Down);
        QTest::keyClick(bar->field(), Qt::Key_Down);
        QCOMPARE(mitest::toldNames(QAccessible::Focus),
                 QStringList({QStringLiteral("하늘, Hello 2, 11월 22일"), QStringLiteral("나, Hello 1, 11월 21일")}));
        QVERIFY(list->child(1)->state().focused);
        QVERIFY(!list->child(0)->state().focused);
        QVERIFY(bar->field()->hasFocus()); // typing goes on in the field
        // Two Ups go back through the first row to the field itself, told by its name "대화 검색".
        QTest::keyClick(bar->field(), Qt::Key_Up);
        QTest::keyClick(bar->field(), Qt::Key_Up);
        QCOMPARE(mitest::toldNames(QAccessible::Focus).last(), QStringLiteral("대화 검색")); // back in the field
        QVERIFY(!list->child(0)->state().focused);

        // One Down selects the first row, and Return jumps to it, which is h2, the newest hit.
        QTest::keyClick(bar->field(), Qt::Key_Down);
        QTest::keyClick(bar->field(), Qt::Key_Return);
        QCOMPARE(jumped.size(), 1);
        QCOMPARE(jumped.first()->id, QStringLiteral("h2"));
    }

    void theGalleryIsAListOfTheCellsInView() {
        QList<MiMediaItem> items;
        // Thirty cells, with only index 1 a video, so names read "사진" except the second one, "영상".
        for (int i = 0; i < 30; ++i)
            items.append(mediaItem(i == 1 ? MiMessageType::video : MiMessageType::image, i));
        MiMediaGrid grid({});
        grid.setItems(items);
        grid.resize(480, 320);
        grid.show();
        grid.activateWindow();
        QTRY_VERIFY(grid.isActiveWindow());
        const int columns = grid.columns();
        QVERIFY(columns > 1);

        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&grid);
        QCOMPARE(list->role(), QAccessible::List);
        QCOMPARE(list->text(QAccessible::Name), QStringLiteral("사진과 영상 목록"));
        const int inView = list->childCount();
        // Only the cells in view are children: at least one full row, but fewer than all thirty in
        // a 480 by 320 grid.
        QVERIFY(inView >= columns && inView < 30);
        QCOMPARE(list->child(0)->text(QAccessible::Name), QStringLiteral("사진, 30개 중 1번째"));
        QCOMPARE(list->child(1)->text(QAccessible::Name), QStringLiteral("영상, 30개 중 2번째"));
        QCOMPARE(list->child(1)->role(), QAccessible::ListItem);
        // A cell's accessible rect is its cellRect moved from viewport to global coordinates.
        QCOMPARE(list->child(1)->rect(),
                 QRect(grid.viewport()->mapToGlobal(grid.cellRect(1).topLeft()), grid.cellRect(1).size()));
        QCOMPARE(list->indexOfChild(list->child(1)), 1);

        // Clearing the focus first makes setFocus deliver a fresh focus-in, so the first cell is
        // told again.
        grid.clearFocus();
        grid.setFocus(Qt::TabFocusReason);
        // value(size - 1) gives an empty string on an empty log instead of failing, so the poll
        // can wait for the first Focus event.
        QTRY_COMPARE(mitest::toldNames(QAccessible::Focus).value(mitest::toldNames(QAccessible::Focus).size() - 1),
                     QStringLiteral("사진, 30개 중 1번째"));
        QVERIFY(list->child(0)->state().focused);
        // Right moves from 0 to 1 and Down adds one row of columns, so the index is 1 + columns;
        // the spoken position counts from one, hence 2 + columns.
        QTest::keyClick(&grid, Qt::Key_Right);
        QTest::keyClick(&grid, Qt::Key_Down);
        QCOMPARE(grid.currentIndex(), 1 + columns);
        QTRY_COMPARE(mitest::toldNames(QAccessible::Focus).last(),
                     QStringLiteral("사진, 30개 중 %1번째").arg(2 + columns));
        // End jumps to index 29 and scrolls the grid so that cell lies inside the viewport, which
        // makes it the last accessible child.
        QTest::keyClick(&grid, Qt::Key_End);
        QCOMPARE(grid.currentIndex(), 29);
        QVERIFY(grid.viewport()->rect().contains(grid.cellRect(29))); // scrolled to it
        QTRY_COMPARE(mitest::toldNames(QAccessible::Focus).last(), QStringLiteral("사진, 30개 중 30번째"));
        QCOMPARE(list->child(list->childCount() - 1)->text(QAccessible::Name), QStringLiteral("사진, 30개 중 30번째"));
        QVERIFY(list->focusChild()->state().focused);

        // Return on the current cell emits cellClicked with its index, 29.
        QSignalSpy opened(&grid, &MiMediaGrid::cellClicked);
        QTest::keyClick(&grid, Qt::Key_Return);
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.first().first().toInt(), 29);
    }
};

QTEST_MAIN(ScreenReaderTest)
#include "tst_screen_reader.moc"
