/*
 * Checks MiUpdateBanner, first on its own in a column above a filler widget and then inside the
 * chat screen. The update provider is overridden to offer an update or left as it is, and the
 * banner moves from hidden, to the announcement with its two buttons, to a download showing its
 * progress, to an error or back to the announcement. The run is swapped with setRunner, for a real
 * run that fails or a fake one that reports progress and then succeeds. The filler's top edge
 * measures how much height the banner takes.
 */
#include <chrono>

#include <QAbstractButton>
#include <QCoroTimer>
#include <QTest>
#include <QVBoxLayout>

#include <state/state.h>
#include <ui/indexed_list_view.h>

#include "auth/auth_providers.h"
#include "chat/chat_providers.h"
#include "chat/chat_screen.h"
#include "session/session_providers.h"
#include "update/update_banner.h"
#include "update/updater.h"

namespace {
using UpdateValue = state::AsyncValue<std::optional<MiUpdate>>;

const QString kAnnouncement = QStringLiteral("새 버전 2.1.0 이 나왔어요");

// Offers version 2.1.0, the version that appears in kAnnouncement.
state::Override anUpdate() {
    return updateProvider.overrideWithValue(UpdateValue::data(MiUpdate{QStringLiteral("2.1.0")}));
}

/// The banner over a filler, as in a column: the filler's top shows the
/// space the banner takes.
struct Column {
    // Zero margins and spacing mean the filler's y is exactly the height the banner takes; the
    // filler's stretch of 1 gives it all the spare room.
    explicit Column(std::vector<state::Override> overrides = {}) : container(std::move(overrides)) {
        auto* layout = new QVBoxLayout(&host);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        banner = new MiUpdateBanner(container, &host);
        layout->addWidget(banner);
        filler = new QWidget(&host);
        layout->addWidget(filler, 1);
        host.resize(600, 300);
        host.show();
        // One pass of the event loop lets the banner react to the container before the tests look
        // at it.
        QCoreApplication::processEvents();
    }
    /// The height above the filler, once the layout has caught up.
    int taken() {
        // Layout changes from show or hide come through the event loop, so it runs once before the
        // filler is read.
        QCoreApplication::processEvents();
        return filler->y();
    }

    // The container is declared before host, so host and the banner under it are destroyed first,
    // while the container still exists.
    state::Container container;
    QWidget host;
    MiUpdateBanner* banner = nullptr;
    QWidget* filler = nullptr;
};

/// Reports 37.5 %, then succeeds a moment later.
QCoro::Task<std::optional<QString>> halfwayThenDone(MiUpdate /*update*/, MiUpdateProgress onProgress) {
    // The progress is reported before the first suspension, so the 38% text is already there when
    // the click returns.
    onProgress(0.375);
    auto pause = QCoro::sleepFor(std::chrono::milliseconds(150));
    // The 150 ms pause keeps the run going long enough to read its progress; an empty result then
    // counts as success.
    co_await std::move(pause);
    std::optional<QString> none;
    co_return none;
}

// A chat with a default, empty state, so the chat screen can reach its conversation page with
// nothing else set up.
class EmptyChat : public ChatNotifier {
  public:
    QCoro::Task<MiChatState> build(state::Ref) override {
        MiChatState s;
        co_return s;
    }
};
} // namespace

class UpdateBannerTest : public QObject {
    Q_OBJECT
  private slots:
    void takesNoSpaceWithoutAnUpdate() {
        Column column;
        // Without an override the update provider already holds a value, so the banner has nothing
        // left to wait for.
        QVERIFY(column.container.read(updateProvider).hasValue()); // answered at once
        QVERIFY(!column.banner->isShowing());
        QVERIFY(!column.banner->isVisible());
        // A hidden banner takes no space in the layout.
        QCOMPARE(column.taken(), 0);
    }

    void announcesAndPutsOff() {
        Column column({anUpdate()});
        QVERIFY(column.banner->isVisible());
        QCOMPARE(column.banner->text(), kAnnouncement);
        QVERIFY(column.taken() > 0);
        QVERIFY(column.banner->updateButton()->isVisible());
        QCOMPARE(column.banner->updateButton()->text(), QStringLiteral("지금 업데이트"));
        // The progress circle only shows during a download.
        QVERIFY(!column.banner->progressCircle()->isVisible());

        auto* later = column.banner->closeButton();
        QCOMPARE(later->toolTip(), QStringLiteral("나중에"));
        QTest::mouseClick(later, Qt::LeftButton);
        // The close button puts the update off: the banner is marked dismissed and gives its space
        // back.
        QVERIFY(column.banner->isDismissed());
        QVERIFY(!column.banner->isVisible());
        QCOMPARE(column.taken(), 0);
    }

    void updateNowDownloadsThenFails() {
        Column column({anUpdate()});
        // No runner is set here, and the banner's default run ends in kMiUpdateFailed.
        QTest::mouseClick(column.banner->updateButton(), Qt::LeftButton);

        QVERIFY(column.banner->isDownloading());
        QCOMPARE(column.banner->text(),
                 QStringLiteral("내려받는 중이에요 0% · 다 받으면 미레온이 잠깐 닫혔다 다시 열려요"));
        QVERIFY(column.banner->progressCircle()->isVisible());
        // Before any progress arrives the circle is indeterminate and the text shows 0%.
        QVERIFY(column.banner->isIndeterminate());
        QVERIFY(!column.banner->updateButton()->isVisible());
        // Both buttons are hidden during the download, so a run can be neither started twice nor
        // dismissed while it is going.
        QVERIFY(!column.banner->closeButton()->isVisible());

        QTRY_VERIFY(!column.banner->isDownloading());
        QCOMPARE(column.banner->text(), QStringLiteral("업데이트하지 못했어요. 잠시 뒤 다시 시도해 주세요."));
        QCOMPARE(column.banner->error(), std::optional<QString>(kMiUpdateFailed));
        QVERIFY(!column.banner->progressCircle()->isVisible());
        // Both controls come back, so the user can try again or put it off.
        QVERIFY(column.banner->updateButton()->isVisible());
        QVERIFY(column.banner->closeButton()->isVisible());
    }

    void progressShowsRoundedAndSuccessClearsTheError() {
        Column column({anUpdate()});
        // A first run through miRunUpdate fails and leaves an error to be cleared later.
        column.banner->setRunner(&miRunUpdate);
        QTest::mouseClick(column.banner->updateButton(), Qt::LeftButton);
        QTRY_VERIFY(column.banner->error().has_value());

        // A later run starts without the old error and shows its progress.
        column.banner->setRunner(&halfwayThenDone);
        QTest::mouseClick(column.banner->updateButton(), Qt::LeftButton);
        // 0.375 is shown rounded to 38%, and with a real fraction the circle is no longer
        // indeterminate.
        QCOMPARE(column.banner->text(),
                 QStringLiteral("내려받는 중이에요 38% · 다 받으면 미레온이 잠깐 닫혔다 다시 열려요"));
        QVERIFY(!column.banner->isIndeterminate());
        QVERIFY(column.banner->progressCircle()->isVisible());

        QTRY_VERIFY(!column.banner->isDownloading());
        // A successful run clears the error left by the earlier run and shows the announcement
        // again.
        QVERIFY(!column.banner->error().has_value());
        QCOMPARE(column.banner->text(), kAnnouncement);
    }

    void sitsUnderTheTopBarOfTheChatScreen() {
        // Runs once without an update and once with one, in a fresh container and screen each
        // time.
        for (const bool withUpdate : {false, true}) {
            std::vector<state::Override> overrides{
                chatProvider.overrideWith([] { return std::make_unique<EmptyChat>(); }),
                currentUserProvider.overrideWithValue(supabase::User{}),
                partnerProvider.overrideWithValue(std::nullopt),
                myCoupleProvider.overrideWithValue(state::AsyncValue<std::optional<MiCouple>>::data(std::nullopt))};
            if (withUpdate)
                overrides.push_back(anUpdate());
            state::Container container(std::move(overrides));
            MiChatScreen screen(container);
            screen.resize(700, 480);
            screen.show();
            QTRY_COMPARE(screen.page(), MiChatScreen::Page::conversation);
            auto* banner = screen.findChild<MiUpdateBanner*>();
            QVERIFY(banner);
            // The banner is always part of the screen, but it is only visible to it when there is
            // an update.
            QCOMPARE(banner->isVisibleTo(&screen), withUpdate);
            // Under the top bar comes the banner, or with none the thread at once.
            const QWidget* topBar = screen.topBar();
            const QWidget* below = withUpdate ? static_cast<const QWidget*>(banner) : screen.listView()->parentWidget();
            // Whatever comes right under the top bar must start exactly at its bottom edge: the
            // banner when shown, otherwise the parent of the message list.
            QTRY_COMPARE(below->mapTo(&screen, QPoint(0, 0)).y(),
                         topBar->mapTo(&screen, QPoint(0, topBar->height())).y());
            if (withUpdate)
                QCOMPARE(banner->text(), kAnnouncement);
        }
    }
};

QTEST_MAIN(UpdateBannerTest)
#include "tst_update_banner.moc"
