/*
 * Runs a real chat screen that holds one message and checks how the links in its bubble answer the
 * mouse. Each test builds a Fixture whose container swaps the chat, user, partner, couple and
 * link-opener providers, so the screen loads the single message placed in gState and every URL the
 * opener receives lands in the fixture's `opened` list. Tests wait for ready(), then send moves,
 * clicks, drags and context-menu events at points derived from the bubble's body rectangle. They
 * check the cursor shape, the opened URLs, the selected text or the reaction picker. The last test
 * paints a bubble into an image under two themes and counts accent-coloured pixels.
 */
#include <QPainter>
#include <QTest>

#include <state/state.h>
#include <ui/indexed_list_view.h>

#include "auth/auth_providers.h"
#include "chat/chat_providers.h"
#include "chat/chat_screen.h"
#include "chat/widgets/message_bubble.h"
#include "core/link_opener_provider.h"
#include "session/session_providers.h"
#include "theme/mi_theme.h"

// Links in the thread's bubbles: a click opens exactly the shown address
// through the opener, while dragging still selects and the right click and
// the long press still open the reaction picker.
namespace {
// kMe equals the id of the overridden current user, so a message sent by kMe is the "own bubble"
// case of the click test.
const QString kMe = QStringLiteral("me");
const QString kPartner = QStringLiteral("partner");
// The query string makes the click test's comparison cover the whole address, not only the host
// and path.
const QString kUrl = QStringLiteral("https://example.com/mireo?x=1");

// Read by FakeChat::build and overwritten by each Fixture before it creates its screen, so no test
// sees an earlier test's message.
MiChatState gState;

class FakeChat : public ChatNotifier {
  public:
    // Hands back whatever gState holds at the moment the provider builds, with no server involved.
    QCoro::Task<MiChatState> build(state::Ref) override { co_return gState; }
};

MiMessagePtr message(const QString& id, const QString& sender, const QString& body) {
    auto m = std::make_shared<MiMessage>();
    m->id = id;
    m->senderId = sender;
    // A fixed creation time keeps the layout independent of the clock.
    m->createdAt = MiInstant::fromDateTime(QDateTime(QDate(2024, 3, 5), QTime(9, 0)));
    m->body = body;
    return m;
}

supabase::User me() {
    supabase::User u;
    u.id = kMe;
    return u;
}

// The opener lambda captures `this`, so a Fixture must stay where it was built for the URLs to
// reach its own `opened` list.
struct Fixture {
    explicit Fixture(const QString& body, const QString& sender = kPartner)
        : container({chatProvider.overrideWith([] { return std::make_unique<FakeChat>(); }),
                     currentUserProvider.overrideWithValue(me()),
                     partnerProvider.overrideWithValue(MiProfile{kPartner, QStringLiteral("지민")}),
                     myCoupleProvider.overrideWithValue(state::AsyncValue<std::optional<MiCouple>>::data(std::nullopt)),
                     linkOpenerProvider.overrideWithValue(
                         std::make_shared<const MiLinkOpener>([this](const QUrl& url) { opened << url; }))}) {
        // gState has to be filled before the screen exists, because the screen reads it through
        // chatProvider.
        gState = MiChatState{};
        gState.messages = {message(QStringLiteral("a"), sender, body)};
        screen = std::make_unique<MiChatScreen>(container);
        // A fixed size keeps the points from textMiddle and textStart inside the viewport.
        screen->resize(700, 480);
        screen->show();
    }

    [[nodiscard]] bool ready() {
        // Both conditions are needed: the page must be the conversation, and at least one row must
        // be laid out, since an empty visible range gives a negative last index.
        return screen->page() == MiChatScreen::Page::conversation && list()->visibleIndices().last >= 0;
    }
    [[nodiscard]] ui::IndexedListView* list() const { return screen->listView(); }
    [[nodiscard]] QWidget* viewport() const { return list()->viewport(); }
    /// The middle of the bubble's only text line (viewport coordinates).
    [[nodiscard]] QPoint textMiddle() {
        const auto* b = screen->bubbleAt(0);
        const QRect row = list()->rowRect(0);
        // x adds the body's centre to the fixed 16 offset. y counts up from the row's bottom past
        // the gap under the bubble and half the body's height, which lands on the single text
        // line.
        return {16 + b->bodyRect().center().x(), row.bottom() - b->gapBelow() - b->bodyRect().height() / 2};
    }
    [[nodiscard]] QPoint textStart() {
        const auto* b = screen->bubbleAt(0);
        // One pixel past the horizontal padding, so a press starts on the first character and not
        // on the padding.
        return {16 + b->bodyRect().left() + MiMessageBubble::kPadH + 1, textMiddle().y()};
    }
    [[nodiscard]] bool pickerShown() {
        auto* picker = screen->findChild<MiReactPicker*>();
        const bool shown = picker && picker->isVisible();
        // Closing the picker after checking it means the next step starts with no picker open;
        // processEvents lets that close take effect.
        if (picker)
            picker->close();
        QCoreApplication::processEvents();
        return shown;
    }

    QList<QUrl> opened;
    state::Container container;
    std::unique_ptr<MiChatScreen> screen;
};
} // namespace

class MessageLinksTest : public QObject {
    Q_OBJECT
  private slots:
    // The same click test runs for a bubble on each side of the thread.
    void clickingALinkOpensExactlyThatAddress_data() {
        QTest::addColumn<QString>("sender");
        QTest::newRow("partner's bubble") << kPartner;
        QTest::newRow("own bubble") << kMe;
    }
    void clickingALinkOpensExactlyThatAddress() {
        QFETCH(QString, sender);
        Fixture f(kUrl, sender);
        QTRY_VERIFY(f.ready());
        QCOMPARE(f.screen->bubbleAt(0)->links().size(), 1);

        QTest::mouseMove(f.viewport(), f.textMiddle());
        QCOMPARE(f.viewport()->cursor().shape(), Qt::PointingHandCursor);
        // Four pixels from the top of the viewport is off the link, so the cursor must fall back
        // to the arrow.
        QTest::mouseMove(f.viewport(), QPoint(f.viewport()->width() / 2, 4));
        QCOMPARE(f.viewport()->cursor().shape(), Qt::ArrowCursor);

        QTest::mouseClick(f.viewport(), Qt::LeftButton, {}, f.textMiddle());
        // Comparing the whole list also proves the opener was called only once.
        QCOMPARE(f.opened, QList<QUrl>{QUrl(kUrl)});
        // A plain click on a link must not leave a selection behind.
        QCOMPARE(f.screen->selectedText(), QString());
    }

    void otherSchemesStayPlainText() {
        // A body in a scheme other than https gets no link cursor and opens nothing when clicked.
        Fixture f(QStringLiteral("javascript:alert(document.cookie)"));
        QTRY_VERIFY(f.ready());
        QTest::mouseMove(f.viewport(), f.textMiddle());
        QCOMPARE(f.viewport()->cursor().shape(), Qt::ArrowCursor);
        QTest::mouseClick(f.viewport(), Qt::LeftButton, {}, f.textMiddle());
        QVERIFY(f.opened.isEmpty());
    }

    void draggingOverALinkSelectsInsteadOfOpening() {
        Fixture f(kUrl);
        QTRY_VERIFY(f.ready());
        // The drag ends 40 pixels past the body's right edge on the text's line, so it covers the
        // whole URL.
        const QPoint end(16 + f.screen->bubbleAt(0)->bodyRect().right() + 40, f.textStart().y());
        QTest::mousePress(f.viewport(), Qt::LeftButton, {}, f.textStart());
        QTest::mouseMove(f.viewport(), end);
        QTest::mouseRelease(f.viewport(), Qt::LeftButton, {}, end);
        QCOMPARE(f.screen->selectedText(), kUrl);
        // Also when the drag ends back on the link.
        QTest::mousePress(f.viewport(), Qt::LeftButton, {}, f.textStart());
        QTest::mouseMove(f.viewport(), end);
        // The drag leaves the link and comes back, and its release on the link still has to count
        // as a selection, not a click.
        QTest::mouseMove(f.viewport(), f.textMiddle());
        QTest::mouseRelease(f.viewport(), Qt::LeftButton, {}, f.textMiddle());
        QVERIFY(!f.screen->selectedText().isEmpty());
        QVERIFY(f.opened.isEmpty());
    }

    void rightClickAndLongPressOnALinkOpenThePicker() {
        Fixture f(kUrl);
        QTRY_VERIFY(f.ready());
        const QPoint on = f.textMiddle();
        // The context-menu event is sent straight to the viewport, as a right click would deliver
        // it.
        QContextMenuEvent event(QContextMenuEvent::Mouse, on, f.viewport()->mapToGlobal(on));
        QCoreApplication::sendEvent(f.viewport(), &event);
        QVERIFY(f.pickerShown());

        QTest::mousePress(f.viewport(), Qt::LeftButton, {}, on);
        // The button stays down while QTRY waits, so the picker appears from a long press before
        // any release.
        QTRY_VERIFY(f.screen->findChild<MiReactPicker*>());
        QVERIFY(f.pickerShown());
        // The release after the long press must not open the link.
        QTest::mouseRelease(f.viewport(), Qt::LeftButton, {}, on);
        QVERIFY(f.opened.isEmpty());
    }

    // A new mood recolours the links of a bubble laid out before, at the same width.
    void linksTakeTheAccentOfTheMood() {
        const MiTheme sky = MiTheme::forMood(MiMood::sky, MiAccent::ocean, MiFont::fallback(), MiReading{});
        const MiTheme wine = MiTheme::forMood(MiMood::wine, MiAccent::coral, MiFont::fallback(), MiReading{});
        // Without different accents the pixel counts below could not tell the themes apart.
        QVERIFY(sky.colors.accent != wine.colors.accent);
        MiMessageBubble bubble(message(QStringLiteral("a"), kPartner, kUrl), false, true, true, false);
        // The same bubble object is laid out again at the same width of 600 under each theme and
        // painted onto a transparent image. Only pixels exactly equal to `color` are counted.
        auto pixelsIn = [&](const MiTheme& theme, const QColor& color) {
            bubble.layout(600, theme, QStringLiteral("비서"));
            QImage image(600, 120, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter p(&image);
            bubble.paint(p, QPoint(0, 0), theme.colors);
            p.end();
            int n = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    n += image.pixelColor(x, y) == color ? 1 : 0;
            return n;
        };
        QVERIFY(pixelsIn(sky, sky.colors.accent.toQColor()) > 20);
        QVERIFY(pixelsIn(wine, wine.colors.accent.toQColor()) > 20);
        // No pixel keeps the sky accent after the wine layout, so the earlier layout's colour is
        // not reused.
        QCOMPARE(pixelsIn(wine, sky.colors.accent.toQColor()), 0);
    }
};

QTEST_MAIN(MessageLinksTest)
#include "tst_message_links.moc"
