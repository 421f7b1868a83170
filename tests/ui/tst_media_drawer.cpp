// The gallery drawer and its viewer as real widgets: its bodies from state
// fixtures, and the pictures, the viewer and closing against a real
// development server. Also the bubbles' pictures through the chat screen.
#include <QAbstractButton>
#include <QApplication>
#include <QJsonArray>
#include <QStandardPaths>
#include <QTest>

#include <state/state.h>
#include <supabase/client.h>
#include <ui/indexed_list_view.h>
#include <ui/zoomable_image_view.h>

#include "app_fixture.h"
#include "chat/chat_providers.h"
#include "chat/chat_screen.h"
#include "chat/widgets/chat_thread.h"
#include "chat/widgets/media_drawer.h"
#include "chat/widgets/media_grid.h"
#include "chat/widgets/media_viewer.h"
#include "chat/widgets/message_bubble.h"
#include "theme/mi_theme.h"

using Media = state::AsyncValue<QList<MiMediaItem>>;
// QFETCH only works for types known to the meta-type system, so the gallery state and the drawer's
// body are registered here to serve as data columns in bodyFollowsTheGalleryState_data.
Q_DECLARE_METATYPE(Media)
Q_DECLARE_METATYPE(MiMediaDrawer::Body)

namespace {
// Upper bound in milliseconds for every QTRY wait that depends on a reply from the development
// server.
constexpr int kServerWait = 15000;

// Builds a gallery entry with only its type and storage path set; every other field keeps its
// default, which is enough for the drawer's state-driven tests that never reach the server.
MiMediaItem item(MiMessageType type, const QString& path) {
    MiMediaItem i;
    i.type = type;
    i.media.storagePath = path;
    return i;
}

/// A window to lay the drawer over.
struct Host {
    // The host is shown and activated before any drawer is laid over it; the wait's result is
    // discarded, so a host that never becomes active does not fail construction.
    Host() {
        widget.resize(900, 700);
        widget.show();
        widget.activateWindow();
        (void)QTest::qWaitForWindowActive(&widget);
    }
    QWidget widget;
};

/// A conversation that asks the server nothing, so that the gallery's fetch
/// is the only request for messages.
class QuietChat : public ChatNotifier {
  public:
    // Returning an empty state at once, with no await, keeps the conversation from making any
    // request of its own.
    QCoro::Task<MiChatState> build(state::Ref) override { co_return MiChatState{}; }
};

// Escape goes to whichever widget holds focus, as a user's key press would; the fallback is used
// only when no widget of the app has focus.
void pressEscape(QWidget* fallback) {
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : fallback;
    QTest::keyClick(target, Qt::Key_Escape);
}
} // namespace

class MediaDrawerTest : public QObject, MiAppFixture {
    Q_OBJECT

  private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true); // the image cache's files
        QVERIFY(start());
    }
    // Clearing the delay here keeps the 600 ms delay set in
    // aCellWhoseAddressArrivesAfterTheDrawerClosedOpensNothing from slowing the tests after it;
    // the container and client are dropped so each startApp begins from nothing.
    void cleanup() {
        fault({{QStringLiteral("delay_ms"), 0}});
        container.reset();
        client.reset();
    }

    // Each row pairs a gallery state with the body, the empty-state text and the count text the
    // drawer should show; an empty text means the text is not compared, and an empty count means
    // no count is shown.
    void bodyFollowsTheGalleryState_data() {
        QTest::addColumn<Media>("media");
        QTest::addColumn<MiMediaDrawer::Body>("body");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("count");
        const QList<MiMediaItem> two{item(MiMessageType::image, QStringLiteral("a")),
                                     item(MiMessageType::image, QStringLiteral("b"))};
        QTest::newRow("loading") << Media::loading() << MiMediaDrawer::Body::loading << QString() << QString();
        // toLoading keeps the earlier list, so the two items still give the count 2 while the body
        // shows loading.
        QTest::newRow("reloading keeps the count")
            << Media::data(two).toLoading() << MiMediaDrawer::Body::loading << QString() << QStringLiteral("2");
        QTest::newRow("error") << Media::error(std::make_exception_ptr(std::runtime_error("offline")))
                               << MiMediaDrawer::Body::error << MiMediaDrawer::kFailedText << QString();
        QTest::newRow("empty") << Media::data({}) << MiMediaDrawer::Body::empty
                               << QStringLiteral("아직 주고받은 사진이 없어요.") << QStringLiteral("0");
        QTest::newRow("two") << Media::data(two) << MiMediaDrawer::Body::grid << QString() << QStringLiteral("2");
    }
    void bodyFollowsTheGalleryState() {
        QFETCH(Media, media);
        QFETCH(MiMediaDrawer::Body, body);
        QFETCH(QString, text);
        QFETCH(QString, count);
        // The gallery provider is overridden with the row's fixed value, so nothing here reaches
        // the server.
        state::Container state({chatMediaProvider.overrideWithValue(media)});
        Host host;
        QPointer<MiMediaDrawer> drawer = miShowMediaDrawer(&host.widget, state);
        QCOMPARE(drawer->body(), body);
        QCOMPARE(drawer->countText(), count);
        if (!text.isEmpty())
            QCOMPARE(drawer->emptyText(), text);
        // Only the error body's text runs over more than one line; the empty and loading texts are
        // single lines.
        QCOMPARE(drawer->emptyText().contains(QLatin1Char('\n')), body == MiMediaDrawer::Body::error);
        if (body == MiMediaDrawer::Body::grid)
            QCOMPARE(drawer->grid()->count(), 2);
        // 720 by 560 in the middle of a larger window; 20 from the edges of a smaller one.
        QCOMPARE(drawer->panelRect(), QRect(90, 70, 720, 560));
        // At 600 by 400 the panel no longer fits at 720 by 560, so it falls back to a 20 px
        // margin: 600 - 2 * 20 = 560 wide and 400 - 2 * 20 = 360 high; QTRY is used because the
        // new layout follows the resize event.
        host.widget.resize(600, 400);
        QTRY_COMPARE(drawer->panelRect(), QRect(20, 20, 560, 360));
        QCOMPARE(drawer->closeButton()->toolTip(), QStringLiteral("닫기"));
        drawer->closeButton()->click();
        // The QPointer becomes null only once the drawer is deleted, so this proves the close
        // button destroys the drawer rather than hiding it.
        QTRY_VERIFY(!drawer);
    }

    void onlyAVideoCellCarriesThePlayMark() {
        state::Container state({chatMediaProvider.overrideWithValue(Media::data(
            {item(MiMessageType::video, QStringLiteral("v.mp4")), item(MiMessageType::image, QStringLiteral("p"))}))});
        Host host;
        QPointer<MiMediaDrawer> drawer = miShowMediaDrawer(&host.widget, state);
        MiMediaGrid* grid = drawer->grid();
        QTRY_VERIFY(grid->isVisible());
        QCOMPARE(grid->columns(), 5); // (720 - 24) wide: five cells of at most 140
        QVERIFY(grid->cellSide() <= MiMediaGrid::kMaxCell);
        // The grabbed viewport is the frame as painted now, so the pixel checks below see what the
        // user sees.
        const QImage frame = grid->viewport()->grab().toImage();
        const QColor fill = MiTheme::fallback().colors.fill.toQColor();
        // On the play circle's ring, above the cut-out triangle.
        auto ring = [grid](int index) {
            const QRect cell = grid->cellRect(index);
            const int r = MiMediaGrid::kPlayIcon / 2;
            // The x is the circle's centre column; the y is its centre row, raised by eight tenths
            // of the radius, which lands on the white ring above the triangle.
            return QPoint(cell.left() + MiMediaGrid::kPlayInset + r,
                          cell.bottom() + 1 - MiMediaGrid::kPlayInset - r - r * 8 / 10);
        };
        // Only the video cell has a white ring at that point; the image cell at the same spot
        // shows the plain fill.
        QCOMPARE(frame.pixelColor(ring(0)), QColor(Qt::white));
        QCOMPARE(frame.pixelColor(ring(1)), fill);
        QCOMPARE(frame.pixelColor(grid->cellRect(1).center()), fill); // no address: a plain square
    }

    void seededPhotosShowInTheGridAndOpenLarge() {
        startApp();
        Host host;
        QPointer<MiMediaDrawer> drawer = miShowMediaDrawer(&host.widget, *container);
        QTRY_COMPARE_WITH_TIMEOUT(drawer->body(), MiMediaDrawer::Body::grid, kServerWait);
        MiMediaGrid* grid = drawer->grid();
        QVERIFY(grid->count() > 0);
        // The count text is the grid's item count written in decimal.
        QCOMPARE(drawer->countText(), QString::number(grid->count()));
        // Cells show the thumbnails (160 by 120 in the seed), not the files.
        QTRY_VERIFY_WITH_TIMEOUT(!grid->picture(0).isNull(), kServerWait);
        QCOMPARE(grid->picture(0).size(), QSize(160, 120));

        // The viewer opens only after the picture's address comes back from the server, hence the
        // wait on drawer->viewer() below.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->cellRect(0).center());
        QTRY_VERIFY_WITH_TIMEOUT(drawer->viewer(), kServerWait);
        MiMediaViewer* viewer = drawer->viewer();
        // The viewer's panel fills the host with a 16 px margin on every side.
        QCOMPARE(viewer->panelRect(), host.widget.rect().adjusted(16, 16, -16, -16));
        QCOMPARE(viewer->closeButton()->toolTip(), QStringLiteral("닫기"));
        // QRect's right edge is inclusive, so the panel's last column is width - 1; the close
        // button's top-right corner sits kCloseInset in from both the right and the top.
        QCOMPARE(viewer->closeButton()->geometry().topRight(),
                 QPoint(viewer->panelRect().width() - 1 - MiMediaViewer::kCloseInset, MiMediaViewer::kCloseInset));
        QTRY_VERIFY_WITH_TIMEOUT(!viewer->isLoading(), kServerWait);
        QCOMPARE(viewer->imageView()->image().size(), QSize(640, 480)); // the full file

        // Escape closes the viewer, then the drawer.
        pressEscape(viewer);
        // The first Escape removes only the viewer; the drawer stays open underneath it.
        QTRY_VERIFY(!drawer->viewer());
        QVERIFY(drawer->isOpen());
        pressEscape(drawer);
        QTRY_VERIFY(!drawer);
    }

    // The failure text asks the user to open the drawer again: opening it
    // again fetches the gallery anew, though no media message came meanwhile.
    void aFailedGalleryIsFetchedAgainOnReopening() {
        // With the quiet conversation, the single fault below is sure to hit the gallery's fetch
        // and not the conversation's first load.
        startApp({chatProvider.overrideWith([] { return std::make_unique<QuietChat>(); })});
        // A count of 1 makes only the first request to the messages path fail with status 500;
        // later requests succeed.
        fault({{QStringLiteral("fail"), QJsonObject{{QStringLiteral("path"), QStringLiteral("/rest/v1/messages")},
                                                    {QStringLiteral("status"), 500},
                                                    {QStringLiteral("count"), 1}}}});
        Host host;
        QPointer<MiMediaDrawer> drawer = miShowMediaDrawer(&host.widget, *container);
        QTRY_COMPARE_WITH_TIMEOUT(drawer->body(), MiMediaDrawer::Body::error, kServerWait);
        QCOMPARE(drawer->emptyText(), MiMediaDrawer::kFailedText);
        drawer->closeButton()->click();
        QTRY_VERIFY(!drawer);

        drawer = miShowMediaDrawer(&host.widget, *container);
        // Loading right after reopening shows the failed result was not kept and a new fetch has
        // started.
        QCOMPARE(drawer->body(), MiMediaDrawer::Body::loading);
        QTRY_COMPARE_WITH_TIMEOUT(drawer->body(), MiMediaDrawer::Body::grid, kServerWait);
        QVERIFY(drawer->grid()->count() > 0);

        // A gallery that loaded is kept: reopening shows it without fetching.
        drawer->closeButton()->click();
        QTRY_VERIFY(!drawer);
        drawer = miShowMediaDrawer(&host.widget, *container);
        // No QTRY here: the kept gallery must show the grid at once, with no reply awaited.
        QCOMPARE(drawer->body(), MiMediaDrawer::Body::grid);
    }

    void aCellWhoseAddressArrivesAfterTheDrawerClosedOpensNothing() {
        startApp();
        Host host;
        QPointer<MiMediaDrawer> drawer = miShowMediaDrawer(&host.widget, *container);
        QTRY_COMPARE_WITH_TIMEOUT(drawer->body(), MiMediaDrawer::Body::grid, kServerWait);
        // Every server reply is now held back 600 ms, so the address asked for by the next click
        // is still on its way when the drawer closes.
        fault({{QStringLiteral("delay_ms"), 600}});
        QTest::mouseClick(drawer->grid()->viewport(), Qt::LeftButton, {}, drawer->grid()->cellRect(0).center());
        // A click beside the panel closes the drawer while the address is on its way.
        QTest::mouseClick(drawer, Qt::LeftButton, {}, QPoint(5, 5));
        QTRY_VERIFY(!drawer);
        // 1500 ms is well past the 600 ms delay, so a late address would have had time to open a
        // viewer if it were going to.
        QTest::qWait(1500);
        QVERIFY(host.widget.findChildren<MiMediaViewer*>().isEmpty());
    }

    // Sent before the app starts, the photo is the newest message, which makes it the first
    // bubble.
    void aPhotoBubbleGetsItsPictureThroughTheSharedCache() {
        // The newest message: one photo of 300 by 200 without thumbnail.
        const QString path = coupleId() + QStringLiteral("/test/bubble.png");
        QImage picture(300, 200, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        QVERIFY(!me().sendPhoto(path, picture).isEmpty());

        startApp();
        MiChatScreen screen(*container);
        screen.resize(800, 700);
        screen.show();
        QTRY_COMPARE_WITH_TIMEOUT(screen.page(), MiChatScreen::Page::conversation, kServerWait);
        const MiMessageBubble* bubble = screen.bubbleAt(0);
        QVERIFY(bubble && bubble->media());
        QCOMPARE(bubble->media()->shots().size(), 1);
        // The recorded 300 by 200 is scaled to the 240 px shot width keeping its ratio: 240 * 200
        // / 300 = 160.
        QCOMPARE(bubble->media()->shots().first().rect.size(), QSize(240, 160));
        // dynamic_cast yields null if the list's rows are not a MiChatThread, which the next
        // QVERIFY catches before picture() is called.
        auto* thread = dynamic_cast<MiChatThread*>(screen.listView()->rows());
        QVERIFY(thread);
        QTRY_VERIFY_WITH_TIMEOUT(!thread->picture(path).image.isNull(), kServerWait);
        // With no thumbnail, the cache holds the full 300 by 200 file.
        QCOMPARE(thread->picture(path).image.size(), QSize(300, 200));
    }
};

QTEST_MAIN(MediaDrawerTest)
#include "tst_media_drawer.moc"
