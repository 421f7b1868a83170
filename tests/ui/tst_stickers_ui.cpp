// The sticker drawer as a real bottom sheet, the composer's sticker button,
// and sticker rows of the chat screen drawing pictures from a loopback server.
#include <QAbstractButton>
#include <QCoroTimer>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>

#include <state/state.h>
#include <ui/image_cache.h>
#include <ui/indexed_list_view.h>

#include "auth/auth_providers.h"
#include "chat/chat_providers.h"
#include "chat/chat_screen.h"
#include "chat/sticker_providers.h"
#include "chat/widgets/composer.h"
#include "chat/widgets/message_bubble.h"
#include "chat/widgets/sticker_drawer.h"
#include "chat/widgets/sticker_image.h"
#include "core/image_cache_provider.h"
#include "http_stub.h"
#include "lock/lock_providers.h"
#include "session/session_providers.h"
#include "widgets/bottom_sheet.h"

namespace {
// Pictures over loopback HTTP: /img/<w>x<h>/<name> is a PNG of that size.
class PictureServer : public MiHttpStub {
  public:
    PictureServer() : MiHttpStub([](const Request& r) { return picture(r, QColor(0xff, 0x87, 0x87)); }) {}
};

enum class Catalog { data, hang, fail };
Catalog gCatalog = Catalog::data;
MiStickerPacks gPacks;

MiStickerPack pack(const QString& id, const QString& name, const QStringList& files, const QString& base) {
    MiStickerPack p;
    p.id = id;
    p.name = name;
    for (const auto& file : files)
        p.stickers.append(
            {id + QLatin1Char('/') + file.section(QLatin1Char('.'), 0, 0), base + QLatin1Char('/') + file});
    return p;
}

QCoro::Task<MiStickerPacks> fakeCatalog(state::Ref) {
    if (gCatalog == Catalog::hang)
        co_await QCoro::sleepFor(std::chrono::hours(1));
    if (gCatalog == Catalog::fail)
        throw std::runtime_error("catalog read failed");
    MiStickerPacks packs = gPacks;
    co_return packs;
}

/// A container with the fake catalog and a picture cache of its own.
struct Stage {
    QTemporaryDir cacheDir;
    std::shared_ptr<ui::ImageCache> images = [this] {
        ui::ImageCache::Options o;
        o.diskDirectory = cacheDir.path();
        return std::make_shared<ui::ImageCache>(std::move(o));
    }();
    state::Container container{
        {stickerPacksProvider.overrideWith(fakeCatalog), imageCacheProvider.overrideWithValue(images)}};
    QWidget host;

    Stage() {
        host.resize(600, 500);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
    }
    [[nodiscard]] MiBottomSheet* sheet() const { return host.findChild<MiBottomSheet*>(); }
    [[nodiscard]] MiStickerDrawer* drawer() const { return host.findChild<MiStickerDrawer*>(); }
    void setPacks(MiStickerPacks packs) {
        gPacks = std::move(packs);
        container.invalidate(stickerPacksProvider);
        QCoreApplication::processEvents(); // the drawer rebuilds on the next turn
        QCoreApplication::processEvents();
    }
};

struct Outcome {
    bool done = false;
    std::optional<QString> id;
};
QCoro::Task<> capture(QCoro::Task<std::optional<QString>> task, std::shared_ptr<Outcome> out) {
    out->id = co_await std::move(task);
    out->done = true;
}
std::shared_ptr<Outcome> openDrawer(Stage& s) {
    auto out = std::make_shared<Outcome>();
    capture(miShowStickerDrawer(&s.host, &s.container), out);
    return out;
}

QStringList texts(const QList<QAbstractButton*>& buttons) {
    QStringList out;
    for (auto* b : buttons)
        out << b->accessibleName();
    return out;
}

const QString kBase = QStringLiteral("http://127.0.0.1:9/none");
} // namespace

namespace {
const QString kMe = QStringLiteral("me");

MiChatState gChat;
class FakeChat : public ChatNotifier {
  public:
    QCoro::Task<MiChatState> build(state::Ref) override {
        MiChatState s = gChat;
        co_return s;
    }
};

MiMessagePtr stickerMessage(const QString& id, const QString& sticker, bool mine) {
    auto m = std::make_shared<MiMessage>();
    m->id = id;
    m->senderId = mine ? kMe : QStringLiteral("partner");
    m->type = MiMessageType::sticker;
    m->createdAt = MiInstant::fromDateTime(QDateTime(QDate(2024, 3, 5), QTime(9, 0)));
    m->metadata.insert(QStringLiteral("sticker"), sticker);
    return m;
}
} // namespace

class StickersUiTest : public QObject {
    Q_OBJECT
  private slots:
    void init() {
        gCatalog = Catalog::data;
        gPacks.clear();
    }

    void tabsOnlyForTwoOrMorePacks() {
        gPacks = {pack(QStringLiteral("mimi"), QStringLiteral("미미"),
                       {QStringLiteral("a.png"), QStringLiteral("b.png")}, kBase)};
        Stage s;
        auto out = openDrawer(s);
        QVERIFY(s.drawer());
        QVERIFY(s.sheet()->isVisible());
        QVERIFY(!s.drawer()->showsTabs());
        QCOMPARE(texts(s.drawer()->cells()), (QStringList{QStringLiteral("이모티콘 a"), QStringLiteral("이모티콘 b")}));

        // A second pack arrives while the drawer is open: tabs in catalog order.
        s.setPacks(
            {gPacks[0], pack(QStringLiteral("cloud"), QStringLiteral("구름"), {QStringLiteral("c.png")}, kBase)});
        QVERIFY(s.drawer()->showsTabs());
        QCOMPARE(texts(s.drawer()->tabs()), (QStringList{QStringLiteral("미미"), QStringLiteral("구름")}));
        QCOMPARE(s.drawer()->cells().size(), 2);
        QTest::mouseClick(s.drawer()->tabs()[1], Qt::LeftButton);
        QCOMPARE(s.drawer()->shownIndex(), 1);
        QCOMPARE(texts(s.drawer()->cells()), QStringList{QStringLiteral("이모티콘 c")});
        QVERIFY(!out->done);
    }

    void showsLoadingOnlyWhileTheCatalogLoads_data() {
        QTest::addColumn<int>("catalog");
        QTest::addColumn<QString>("text");
        QTest::newRow("loading") << int(Catalog::hang) << MiStickerDrawer::kLoading;
        QTest::newRow("no active pack") << int(Catalog::data) << MiStickerDrawer::kEmpty;
        QTest::newRow("failed read") << int(Catalog::fail) << MiStickerDrawer::kEmpty;
    }
    void showsLoadingOnlyWhileTheCatalogLoads() {
        QFETCH(int, catalog);
        QFETCH(QString, text);
        gCatalog = static_cast<Catalog>(catalog);
        Stage s;
        openDrawer(s);
        QTest::qWait(20);
        QCOMPARE(s.drawer()->message(), text);
        QVERIFY(s.drawer()->cells().isEmpty());
        QVERIFY(!s.drawer()->showsTabs());
    }

    // The shown pack is clamped when packs go away; the stored choice stays.
    void clampsTheSelectionWhenPacksShrink() {
        for (const auto& id : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")})
            gPacks.append(pack(id, id.toUpper(), {id + QStringLiteral("1.png")}, kBase));
        Stage s;
        openDrawer(s);
        s.drawer()->select(2);
        QCOMPARE(texts(s.drawer()->cells()), QStringList{QStringLiteral("이모티콘 c1")});
        s.setPacks(gPacks.mid(0, 2));
        QCOMPARE(s.drawer()->shownIndex(), 1);
        QCOMPARE(s.drawer()->selectedIndex(), 2);
        QCOMPARE(texts(s.drawer()->cells()), QStringList{QStringLiteral("이모티콘 b1")});
        s.setPacks({});
        QCOMPARE(s.drawer()->message(), MiStickerDrawer::kEmpty);
        s.setPacks({pack(QStringLiteral("a"), QStringLiteral("A"), {QStringLiteral("a1.png")}, kBase),
                    pack(QStringLiteral("b"), QStringLiteral("B"), {QStringLiteral("b1.png")}, kBase),
                    pack(QStringLiteral("c"), QStringLiteral("C"), {QStringLiteral("c1.png")}, kBase)});
        QCOMPARE(s.drawer()->shownIndex(), 2);
    }

    void tappingACellCompletesWithItsId() {
        PictureServer pictures;
        gPacks = {pack(QStringLiteral("p"), QStringLiteral("P"), {QStringLiteral("a.png"), QStringLiteral("b.png")},
                       pictures.url(QStringLiteral("/img/200x100")).toString())};
        Stage s;
        auto out = openDrawer(s);
        const auto cells = s.drawer()->cells();
        QCOMPARE(cells.size(), 2);
        // The cells draw through the shared cache; a big picture fits its cell.
        auto* image = cells[1]->findChild<MiStickerImage*>();
        QTRY_VERIFY(image->hasImage());
        QCOMPARE(image->width(), cells[1]->width() - 2 * MiStickerDrawer::kCellPadding);
        QVERIFY(cells[1]->width() <= MiStickerDrawer::kMaxCell);
        QCOMPARE(cells[1]->width(), cells[1]->height());
        QTest::mouseClick(cells[1], Qt::LeftButton);
        QTRY_VERIFY(out->done);
        QCOMPARE(out->id, std::optional<QString>(QStringLiteral("p/b")));
        QTRY_VERIFY(!s.sheet());
    }

    void dismissingCompletesWithNothing_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Escape") << QStringLiteral("escape");
        QTest::newRow("click outside") << QStringLiteral("outside");
        QTest::newRow("the app locks") << QStringLiteral("lock");
    }
    void dismissingCompletesWithNothing() {
        QFETCH(QString, how);
        gPacks = {pack(QStringLiteral("p"), QStringLiteral("P"), {QStringLiteral("a.png")}, kBase)};
        Stage s;
        auto out = openDrawer(s);
        QTest::mouseClick(s.sheet()->panel(), Qt::LeftButton, {}, QPoint(5, 5)); // inside: stays open
        QVERIFY(!s.sheet()->isFinished());
        if (how == QStringLiteral("escape"))
            QTest::keyClick(s.sheet(), Qt::Key_Escape);
        else if (how == QStringLiteral("outside"))
            QTest::mouseClick(s.sheet(), Qt::LeftButton, {}, QPoint(10, 10));
        else
            s.container.notifier(lockedProvider).lock();
        QTRY_VERIFY(out->done);
        QVERIFY(!out->id);
        QTRY_VERIFY(!s.sheet());
    }

    // The host going away with the sheet open still ends the wait.
    void destroyingTheHostEndsTheWait() {
        auto s = std::make_unique<Stage>();
        auto out = openDrawer(*s);
        s.reset();
        QTRY_VERIFY(out->done);
        QVERIFY(!out->id);
    }

    void composerHandsOnTheChosenStickerAndTakesTheFocusBack_data() {
        QTest::addColumn<bool>("choose");
        QTest::newRow("chosen") << true;
        QTest::newRow("dismissed") << false;
    }
    void composerHandsOnTheChosenStickerAndTakesTheFocusBack() {
        QFETCH(bool, choose);
        gPacks = {pack(QStringLiteral("p"), QStringLiteral("P"), {QStringLiteral("heart.png")}, kBase)};
        Stage s;
        QStringList sent;
        auto* composer = new MiComposer(
            s.container, {}, [&sent](const QString& id) { sent << id; }, &s.host);
        composer->setGeometry(0, 400, 600, 100);
        composer->show();
        s.host.activateWindow();
        QTest::mouseClick(composer->stickerButton(), Qt::LeftButton);
        QVERIFY(s.drawer());
        QTRY_VERIFY(s.sheet()->hasFocus());
        if (choose)
            QTest::mouseClick(s.drawer()->cells()[0], Qt::LeftButton);
        else
            QTest::keyClick(s.sheet(), Qt::Key_Escape);
        QTRY_VERIFY(composer->field()->hasFocus());
        QCOMPARE(sent, choose ? QStringList{QStringLiteral("p/heart")} : QStringList{});
    }

    // Unknown while the packs are missing, then the picture at 128 wide with
    // its own aspect ratio; an id no pack holds keeps the placeholder.
    void stickerRowsTurnIntoTheirPictures() {
        PictureServer pictures;
        gChat = MiChatState{};
        gChat.messages = {stickerMessage(QStringLiteral("m2"), QStringLiteral("p/tall"), true),
                          stickerMessage(QStringLiteral("m1"), QStringLiteral("p/gone"), false)};
        supabase::User me;
        me.id = kMe;
        QTemporaryDir dir;
        ui::ImageCache::Options o;
        o.diskDirectory = dir.path();
        state::Container container{
            {chatProvider.overrideWith([] { return std::make_unique<FakeChat>(); }),
             currentUserProvider.overrideWithValue(me), partnerProvider.overrideWithValue(std::nullopt),
             myCoupleProvider.overrideWithValue(state::AsyncValue<std::optional<MiCouple>>::data(std::nullopt)),
             stickerPacksProvider.overrideWith(fakeCatalog),
             imageCacheProvider.overrideWithValue(std::make_shared<ui::ImageCache>(std::move(o)))}};
        MiChatScreen screen(container);
        screen.resize(600, 600);
        screen.show();
        QTRY_COMPARE(screen.page(), MiChatScreen::Page::conversation);
        QTRY_VERIFY(screen.bubbleAt(0));
        for (int i : {0, 1}) {
            QVERIFY(!screen.bubbleAt(i)->stickerArt().known);
            QCOMPARE(screen.bubbleAt(i)->bodyRect().size(), QSize(128, 128));
        }

        gPacks = {pack(QStringLiteral("p"), QStringLiteral("P"), {QStringLiteral("tall.png")},
                       pictures.url(QStringLiteral("/img/50x100")).toString())};
        container.invalidate(stickerPacksProvider);
        QTRY_VERIFY(screen.bubbleAt(0)->stickerArt().known);
        QTRY_VERIFY(!screen.bubbleAt(0)->stickerArt().image.isNull());
        QCOMPARE(screen.bubbleAt(0)->bodyRect().size(), QSize(128, 256));
        QVERIFY(screen.listView()->rowHeight(0) >= 256);
        QVERIFY(!screen.bubbleAt(1)->stickerArt().known);
        QCOMPARE(screen.bubbleAt(1)->bodyRect().size(), QSize(128, 128));
    }
};

QTEST_MAIN(StickersUiTest)
#include "tst_stickers_ui.moc"
