/*
 * Checks the thin scroll bar in three ways: its colours follow the app's mood through
 * miUseThinScrollBar, its thumb widens while the pointer is over it, and it fades after a pause in
 * scrolling. The fade tests swap in a fake clock and call step() by hand in place of waiting for
 * the fade timer, so each opacity is checked at an exact moment. Hover is simulated by sending
 * enter and leave events straight to the bar.
 */
#include <QScrollArea>
#include <QTest>

#include <state/state.h>
#include <ui/thin_scroll_bar.h>

#include "auth/auth_providers.h"
#include "desktop_app.h"
#include "theme/appearance.h"
#include "widgets/mi_scroll_bar.h"

// Registers MiMood so it can be a QTest data column; the brightness mode is passed as an int and
// cast back instead.
Q_DECLARE_METATYPE(MiMood)

// The thin scroll bar of the thread, the gallery and the sticker grid.
namespace {
using Bar = ui::ThinScrollBar;

// A bar over content five pages long, its thumb at the top.
void fill(Bar& bar) {
    // The range of 0 to 800 plus a page step of 200 gives 1000 units of content, five pages of
    // 200; the value starts at 0, so the thumb starts at the top.
    bar.resize(Bar::kExtent, 200);
    bar.setRange(0, 800);
    bar.setPageStep(200);
}

// Whether anything is painted at `at`.
bool paintedAt(Bar& bar, QPoint at) {
    // Only pixels with alpha above zero count as painted, so anything the bar leaves unpainted
    // must come out transparent in the grab.
    return bar.grab().toImage().pixelColor(at).alpha() > 0;
}

void enter(Bar& bar) {
    // Sent straight to the bar at local (6, 20) so the hover change takes effect at once, with no
    // real pointer or event loop involved.
    QEnterEvent event(QPointF(6, 20), QPointF(6, 20), bar.mapToGlobal(QPointF(6, 20)));
    QCoreApplication::sendEvent(&bar, &event);
}
void leave(Bar& bar) {
    // A plain Leave event is enough to end the hover state that enter() started.
    QEvent event(QEvent::Leave);
    QCoreApplication::sendEvent(&bar, &event);
}
} // namespace

class ThinScrollBarTest : public QObject {
    Q_OBJECT
  private slots:
    void takesItsColoursFromTheMood_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<MiMood>("mood");
        QTest::newRow("light: sky") << int(MiBrightnessMode::light) << MiMood::sky;
        QTest::newRow("dark: wine") << int(MiBrightnessMode::dark) << MiMood::wine;
    }
    // Light mode must pick the light mood (sky) and dark mode the dark mood (wine), and the bar
    // then takes its resting and hover colours from that mood's theme.
    void takesItsColoursFromTheMood() {
        QFETCH(int, mode);
        QFETCH(MiMood, mood);
        MiLook look;
        look.mode = static_cast<MiBrightnessMode>(mode);
        look.lightMood = MiMood::sky;
        look.darkMood = MiMood::wine;
        state::Container c({authStateProvider.overrideWithValue(state::AsyncValue<supabase::AuthState>::data(
                                {supabase::AuthChangeEvent::InitialSession, std::nullopt})),
                            lookProvider.overrideWithValue(state::AsyncValue<MiLook>::data(look))});
        MiDesktopApp app(c);
        QCOMPARE(app.mood(), mood);
        auto* area = new QScrollArea(&app);
        Bar* bar = miUseThinScrollBar(area);
        // miUseThinScrollBar puts the new bar in as the area's vertical scroll bar, so the area
        // and the returned pointer share one widget.
        QCOMPARE(area->verticalScrollBar(), bar);
        const auto expected = miScrollBarColors(MiTheme::forMood(mood, look.accent, *look.font, look.reading).colors);
        QCOMPARE(bar->thumbColor(), expected.thumb);
        enter(*bar);
        QCOMPARE(bar->thumbColor(), expected.active);
        // The colour under the pointer is the theme's accent colour.
        QCOMPARE(expected.active, app.colors().accent.toQColor());
    }

    void widensUnderThePointer() {
        Bar bar(Qt::Vertical);
        fill(bar);
        // Gray at rest and red under the pointer, so a red pixel can only come from the hovered
        // thumb.
        bar.setColorSource([](const QWidget&) { return Bar::Colors{Qt::gray, Qt::red}; });
        const QRect thin = bar.thumbRect();
        QCOMPARE(thin.width(), Bar::kThin);
        // The thumb is allowed to come out up to 4 pixels short of kMinThumb.
        QVERIFY(thin.height() >= Bar::kMinThumb - 4);
        // Left of the thin thumb: empty at rest, the wide thumb's under the pointer.
        const QPoint beside(thin.left() - 2, thin.center().y());
        QVERIFY(paintedAt(bar, thin.center()));
        QVERIFY(!paintedAt(bar, beside));
        enter(bar);
        QCOMPARE(bar.thumbRect().width(), Bar::kWide);
        QVERIFY(bar.thumbRect().contains(beside));
        // The point just left of the thin thumb is red once hovered, which proves the wide thumb
        // is drawn in the active colour.
        QCOMPARE(bar.grab().toImage().pixelColor(beside), QColor(Qt::red));
        leave(bar);
        QCOMPARE(bar.thumbRect().width(), Bar::kThin);
    }

    void fadesWhenIdleAndStopsItsTimer() {
        qint64 now = 1000;
        Bar bar(Qt::Vertical);
        bar.setClock([&] { return now; });
        fill(bar);
        const QPoint thumb = bar.thumbRect().center();

        // A change of value shows the bar at full opacity and starts the timer for the idle wait.
        bar.setValue(100); // a scroll shows it
        QCOMPARE(bar.opacity(), 1.0);
        QVERIFY(bar.fadeTimer().isActive());
        // One millisecond short of kIdleMs the bar is still fully shown; the next millisecond
        // starts the fade.
        now += Bar::kIdleMs - 1;
        bar.step();
        QCOMPARE(bar.opacity(), 1.0);
        now += 1;
        bar.step(); // idle: the fade begins
        QVERIFY(bar.fadeTimer().isActive());
        // Once fading, the timer ticks every kFrameMs in place of waiting out the idle pause.
        QCOMPARE(bar.fadeTimer().interval(), Bar::kFrameMs);
        now += Bar::kFadeMs / 2;
        bar.step();
        // Opacity falls in a straight line: half of kFadeMs in, it is exactly 0.5.
        QCOMPARE(bar.opacity(), 0.5);
        now += Bar::kFadeMs;
        bar.step();
        QCOMPARE(bar.opacity(), 0.0);
        // Fully faded, the timer stops, so an idle bar does no work.
        QVERIFY(!bar.fadeTimer().isActive());
        QVERIFY(!paintedAt(bar, thumb));

        // Under the pointer it shows without a timer; leaving starts the wait again.
        enter(bar);
        QCOMPARE(bar.opacity(), 1.0);
        QVERIFY(!bar.fadeTimer().isActive());
        QVERIFY(paintedAt(bar, bar.thumbRect().center()));
        leave(bar);
        // Leaving starts the idle wait again, and a full kIdleMs plus kFadeMs brings the bar back
        // to 0 with the timer stopped.
        QVERIFY(bar.fadeTimer().isActive());
        now += Bar::kIdleMs;
        bar.step();
        now += Bar::kFadeMs;
        bar.step();
        QCOMPARE(bar.opacity(), 0.0);
        QVERIFY(!bar.fadeTimer().isActive());
    }
};

QTEST_MAIN(ThinScrollBarTest)
#include "tst_thin_scroll_bar.moc"
