/*
 * Tests the theme layer: MiColors::fromMood turning a mood and an accent colour into colour roles,
 * MiColors::lerp blending two palettes, the soft shadow layers, and MiType's weight snapping and
 * shifting within a font's weights. Expected colours are constants worked out by hand and compared
 * as packed ARGB. MiTheme::forMood also sets the static text scale read through MiType::shift()
 * and the MiType style accessors, so each MiType assertion must follow the forMood call it checks;
 * another theme built in between would change what it reads.
 */
#include <QTest>

#include "theme/mi_colors.h"
#include "theme/mi_theme.h"
#include "theme/mi_typography.h"

// Registers MiMood so it can be a QTest data column in forMoodPicksTheAccentByBrightness_data.
Q_DECLARE_METATYPE(MiMood)

namespace {
// Builds a QList<int> from a braced list, because a bare braced list cannot follow operator<< in a
// data row.
QList<int> weights(std::initializer_list<int> list) {
    return QList<int>(list);
}
} // namespace

class ThemeTest : public QObject {
    Q_OBJECT
  private slots:
    // Values worked out by hand from the source-over rule in real numbers.
    void derivesTheRolesOfADarkMood() {
        // The dark accent variant is passed for dark moods and the light variant for light ones,
        // as forMood is expected to do.
        const MiColors c = MiColors::fromMood(MiMood::dusk, miDarkColor(MiAccent::coral));
        QCOMPARE(c.accent.argb(), 0xFFFF8787u);
        QCOMPARE(c.bubbleMine.argb(), 0xFFFF8787u);
        // On dusk the ink on the accent equals the dusk window colour checked in
        // forMoodPicksTheAccentByBrightness.
        QCOMPARE(c.onAccent.argb(), 0xFF11141Bu);
        QCOMPARE(c.onBubbleMine.argb(), 0xFF11141Bu);
        QCOMPARE(c.sheet.argb(), 0xFF21262Fu);
        QCOMPARE(c.assistantSurface.argb(), 0xFF21262Fu);
        QCOMPARE(c.bubblePartner.argb(), 0xFF282C36u);
        QCOMPARE(c.accentTint.argb(), 0xFF43323Au);
        // Alpha 0x52 is 82, and 0.32 × 255 = 81.6 rounds to 82; the next line checks that the
        // stored fraction stays 0.32 rather than 82 / 255.
        QCOMPARE(c.assistantLine.argb(), 0x52FF8787u);
        QCOMPARE(c.assistantLine.a, 0.32);
        QCOMPARE(c.surface.argb(), 0xFF1A1F29u);
        QCOMPARE(c.inkFaint.argb(), 0xFF667084u);
        QCOMPARE(c.shadow.argb(), 0x66000000u);
        QCOMPARE(c.scrim.argb(), 0xC2000000u);
    }

    void derivesTheRolesOfLightMoods() {
        const MiColors cream = MiColors::fromMood(MiMood::cream, miLightColor(MiAccent::coral));
        QCOMPARE(cream.accent.argb(), 0xFFFA5252u);
        QCOMPARE(cream.onAccent.argb(), 0xFFFFFFFFu);
        QCOMPARE(cream.sheet.argb(), 0xFFFFFCF6u);
        // On cream, partner bubbles and the assistant surface reuse the surface colour itself.
        QCOMPARE(cream.bubblePartner, cream.surface);
        QCOMPARE(cream.assistantSurface, cream.surface);
        QCOMPARE(cream.accentTint.argb(), 0xFFFFEDE7u);
        // Alpha 0x38 is 56, and 0.22 × 255 = 56.1, the light line opacity that
        // interpolatesEveryRoleIncludingOpacity relies on.
        QCOMPARE(cream.assistantLine.argb(), 0x38FA5252u);
        QCOMPARE(cream.shadowSoft.argb(), 0x0A161B26u);

        // sky with ocean: 0.09·(16,152,173) + 0.91·(250,252,255) = (228.94, 243.0, 247.62)
        const MiColors sky = MiColors::fromMood(MiMood::sky, miLightColor(MiAccent::ocean));
        // Channels round to the nearest integer: 228.94 → 229 (0xE5), 243.0 → 243 (0xF3), 247.62 →
        // 248 (0xF8), where truncation would give 0xF7.
        QCOMPARE(sky.accentTint.argb(), 0xFFE5F3F8u);
        QCOMPARE(sky.onBubblePartner.argb(), 0xFF121A23u);
    }

    void dangerAndSuccessFollowOnlyTheBrightness() {
        // Covers every mood and accent, choosing the accent variant by brightness; one pair of
        // danger and success colours must hold for all accents of a brightness.
        for (MiMood mood : miAllMoods())
            for (MiAccent accent : miAllAccents()) {
                const bool dark = miBrightness(mood) == MiBrightness::dark;
                const MiColors c = MiColors::fromMood(mood, dark ? miDarkColor(accent) : miLightColor(accent));
                QCOMPARE(c.danger.argb(), dark ? 0xFFFF6B78u : 0xFFF04452u);
                QCOMPARE(c.success.argb(), dark ? 0xFF3DD68Cu : 0xFF15B76Bu);
            }
    }

    void interpolatesEveryRoleIncludingOpacity() {
        const MiColors a = MiColors::fromMood(MiMood::blush, miLightColor(MiAccent::rose));
        const MiColors b = MiColors::fromMood(MiMood::forest, miDarkColor(MiAccent::sage));
        // At t = 0 and t = 1 lerp must give back each input exactly, with no rounding drift in any
        // role.
        QCOMPARE(a.lerp(b, 0), a);
        QCOMPARE(a.lerp(b, 1), b);
        const MiColors mid = a.lerp(b, 0.5);
        // At t = 0.5 each channel, alpha included, is the plain mean; for the assistant line that
        // is (0.22 + 0.32) / 2 = 0.27.
        QCOMPARE(mid.shadow.a, (a.shadow.a + b.shadow.a) / 2);
        QCOMPARE(mid.assistantLine.a, (0.22 + 0.32) / 2);
        QCOMPARE(mid.background.r, (a.background.r + b.background.r) / 2);
    }

    void softShadowIsTwoLayers() {
        // Only the geometry of the two layers is checked: a tight layer offset 1 with blur 2, then
        // a wider one offset 6 with blur 16 and no spread.
        const auto layers = MiShadow::soft(QColor(0x11, 0x22, 0x33, 0x44));
        QCOMPARE(layers.size(), 2);
        QCOMPARE(layers[0].offset, QPointF(0, 1));
        QCOMPARE(layers[0].blurRadius, 2.0);
        QCOMPARE(layers[1].offset, QPointF(0, 6));
        QCOMPARE(layers[1].blurRadius, 16.0);
        QCOMPARE(layers[1].spread, 0.0);
    }

    void snapsToStandardWeights_data() {
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("snapped");
        // snap rounds up to the next multiple of 100 and clamps to 100..900: 101 → 200, 450 → 500,
        // 801 → 900, 950 → 900, -20 → 100.
        for (auto [v, s] : std::initializer_list<std::pair<int, int>>{
                 {-20, 100}, {100, 100}, {101, 200}, {450, 500}, {800, 800}, {801, 900}, {950, 900}})
            QTest::addRow("%d", v) << v << s;
    }
    void snapsToStandardWeights() {
        QFETCH(int, value);
        QFETCH(int, snapped);
        QCOMPARE(MiType::snap(value), snapped);
    }

    void shiftsWithinTheFontsWeights_data() {
        QTest::addColumn<QList<int>>("available");
        QTest::addColumn<int>("shift");
        QTest::addColumn<QList<int>>("bases");
        QTest::addColumn<QList<int>>("expected");
        const QList<int> bases{400, 500, 600, 700};
        const auto pretendard = weights({400, 500, 600, 700});
        const auto gaegu = weights({300, 400, 700});
        // With a single weight, every base and shift resolves to it.
        QTest::newRow("one weight ignores the shift") << weights({400}) << 1 << bases << weights({400, 400, 400, 400});
        QTest::newRow("pretendard normal") << pretendard << 0 << bases << bases;
        // A shift of 1 moves each base one step up the font's weights and stops at the heaviest:
        // 700 stays 700.
        QTest::newRow("pretendard bold") << pretendard << 1 << bases << weights({500, 600, 700, 700});
        QTest::newRow("pretendard thin") << pretendard << -1 << bases << weights({400, 400, 500, 600});
        QTest::newRow("gaegu bold") << gaegu << 1 << bases << weights({700, 700, 700, 700});
        QTest::newRow("gaegu thin") << gaegu << -1 << bases << weights({300, 300, 300, 400});
        QTest::newRow("nanum gothic normal") << weights({400, 700, 800}) << 0 << bases << weights({400, 400, 700, 700});
        // A base halfway between two weights takes the earlier entry: 400 between 300 and 500
        // gives 300, 600 gives 500.
        QTest::newRow("sunflower ties keep the earlier")
            << weights({300, 500, 700}) << 0 << bases << weights({300, 500, 500, 700});
        // Ties are broken by list order, not by value: 400 picks 500 because 500 comes before 300
        // in this list.
        QTest::newRow("unsorted list is not reordered for ties")
            << weights({700, 500, 300}) << 0 << bases << weights({500, 500, 700, 700});
        // Steps follow ascending weight even when the list is unsorted: 400 is found, and one step
        // up from it is 700.
        QTest::newRow("unsorted list shifts in sorted order")
            << weights({700, 300, 400}) << 1 << bases << weights({700, 700, 700, 700});
        // A base below the lightest weight first resolves to the lightest (100 → 500), then shifts
        // (→ 800).
        QTest::newRow("below the lightest") << weights({500, 800}) << 1 << weights({100, 900}) << weights({800, 800});
        // With no weights the base comes back unchanged.
        QTest::newRow("empty list keeps the base") << QList<int>{} << 0 << bases << bases;
    }
    void shiftsWithinTheFontsWeights() {
        QFETCH(QList<int>, available);
        QFETCH(int, shift);
        QFETCH(QList<int>, bases);
        QFETCH(QList<int>, expected);
        // Keeps a copy so the test can confirm that sorting for the shift never reorders the
        // caller's list.
        const QList<int> before = available;
        QList<int> actual;
        for (int base : bases)
            actual << miShiftWeight(base, shift, available);
        QCOMPARE(actual, expected);
        QCOMPARE(available, before);
    }

    void nearestPrefersTheEarlierEntryOnTies() {
        // An exact tie goes to the earlier entry, whatever its value.
        QCOMPARE(MiType::_nearest(400, {500, 300}), 500);
        QCOMPARE(MiType::_nearest(400, {300, 500}), 300);
        // An empty list falls back to the snapped value itself: 450 → 500.
        QCOMPARE(MiType::_nearest(450, {}), 500);
        // A lone entry is snapped before it is returned: 640 → 700.
        QCOMPARE(MiType::_nearest(650, {640}), 700); // the entry itself is snapped
    }

    void buildingAThemeArmsTheTextScale() {
        const MiFont pretendard = MiFont::from(QStringLiteral("pretendard"));
        const MiFont cuteAll = MiFont::from(QStringLiteral("cute_all"));

        // With cute_all a bold request leaves the shift at 0, and the display and title weights at
        // 400.
        auto t = MiTheme::forMood(MiMood::cream, MiAccent::coral, cuteAll, {MiTextSize::m, MiTextWeight::bold});
        QCOMPARE(MiType::shift(), 0);
        QCOMPARE(MiType::display().weight, 400);
        QCOMPARE(MiType::title1().weight, 400);
        QCOMPARE(t.textTheme.displayLarge.style.weight, 400);

        // With pretendard, bold sets the shift to 1 and every MiType style is rebuilt from it.
        t = MiTheme::forMood(MiMood::dusk, MiAccent::coral, pretendard, {MiTextSize::m, MiTextWeight::bold});
        QCOMPARE(MiType::shift(), 1);
        QCOMPARE(MiType::body().weight, 500);
        QCOMPARE(MiType::micro().weight, 600);
        QCOMPARE(MiType::title1().weight, 700);
        // The text theme is built from the same styles that MiType returns at that point.
        QCOMPARE(t.textTheme.bodyLarge.style, MiType::body());

        // Thin gives a shift of -1; the xl size does not change the 16-point body size.
        t = MiTheme::forMood(MiMood::dusk, MiAccent::coral, pretendard, {MiTextSize::xl, MiTextWeight::thin});
        QCOMPARE(MiType::shift(), -1);
        QCOMPARE(MiType::label().weight, 500);
        QCOMPARE(MiType::body().size, 16.0); // the reading size does not scale text here
    }

    void forMoodPicksTheAccentByBrightness_data() {
        QTest::addColumn<MiMood>("mood");
        QTest::addColumn<uint>("primary");
        QTest::addColumn<uint>("window");
        // The primary colours match the dark and light accents of the first two tests, and the
        // window colours are the moods' backgrounds.
        QTest::newRow("dusk") << MiMood::dusk << 0xFFFF8787u << 0xFF11141Bu;
        QTest::newRow("cream") << MiMood::cream << 0xFFFA5252u << 0xFFF7F3ECu;
    }
    void forMoodPicksTheAccentByBrightness() {
        QFETCH(MiMood, mood);
        QFETCH(uint, primary);
        QFETCH(uint, window);
        // The fallback font with default text options still gives a fixed chain of seven families,
        // checked in order.
        const MiTheme t = MiTheme::forMood(mood, MiAccent::coral, MiFont::fallback(), {});
        QCOMPARE(t.primary().rgba(), primary);
        QCOMPARE(t.palette.color(QPalette::Highlight).rgba(), primary);
        QCOMPARE(t.palette.color(QPalette::Window).rgba(), window);
        QCOMPARE(t.brightness, miBrightness(mood));
        QCOMPARE(t.families,
                 (QStringList{QStringLiteral("Jua"), QStringLiteral("Pretendard"), QStringLiteral("Segoe UI Emoji"),
                              QStringLiteral("Malgun Gothic"), QStringLiteral("Apple Color Emoji"),
                              QStringLiteral("Apple SD Gothic Neo"), QStringLiteral("Noto Color Emoji")}));
        // QColor::rgba and MiColor::argb both pack as AARRGGBB, so the two compare directly.
        QCOMPARE(t.textTheme.bodySmall.color.rgba(), t.colors.inkSoft.argb());
        QCOMPARE(t.textTheme.titleLarge.color.rgba(), t.colors.ink.argb());
    }
};

// Unlike the other test files, this one creates a full QApplication before running.
QTEST_MAIN(ThemeTest)
#include "tst_theme.moc"
