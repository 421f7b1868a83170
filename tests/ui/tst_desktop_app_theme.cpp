#include <QApplication>
#include <QFontInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <QCoroTimer>

#include <state/state.h>

#include "auth/auth_providers.h"
#include "desktop_app.h"
#include "gate.h"
#include "theme/appearance.h"

using Look = state::AsyncValue<MiLook>;
Q_DECLARE_METATYPE(Look)
Q_DECLARE_METATYPE(MiMood)

namespace {
QPalette platformPalette(bool dark) {
    QPalette p = QApplication::palette();
    p.setColor(QPalette::Window, dark ? QColor(0x1E, 0x1E, 0x1E) : QColor(0xEF, 0xEF, 0xEF));
    return p;
}

MiLook look(MiBrightnessMode mode) {
    MiLook l;
    l.mode = mode;
    l.lightMood = MiMood::sky;
    l.darkMood = MiMood::wine;
    l.accent = MiAccent::ocean;
    return l;
}

MiTheme themeOf(MiMood mood, const MiLook& l = MiLook{}) {
    return MiTheme::forMood(mood, l.accent, *l.font, l.reading);
}

// The gate under the app shows sign-in; the look is what the test says.
std::vector<state::Override> overrides(state::Override look) {
    return {authStateProvider.overrideWithValue(state::AsyncValue<supabase::AuthState>::data(
                {supabase::AuthChangeEvent::InitialSession, std::nullopt})),
            std::move(look)};
}
std::vector<state::Override> overrides(const Look& value) {
    return overrides(lookProvider.overrideWithValue(value));
}

// A look whose font the test switches.
class FontChoice : public state::Notifier<QString> {
  public:
    QString build(state::Ref) override { return QStringLiteral("cute_all"); }
    void set(const QString& key) { setState(key); }
};
const state::NotifierProvider<FontChoice> fontChoiceProvider{"fontChoice"};
QCoro::Task<MiLook> chosenLook(state::Ref ref) {
    MiLook l;
    l.mode = MiBrightnessMode::light;
    l.font = &MiFont::from(ref.watch(fontChoiceProvider));
    co_return l;
}

// The user's look, arriving a moment after the app has started.
QCoro::Task<MiLook> lookArrivingLater(state::Ref) {
    co_await QCoro::sleepFor(std::chrono::milliseconds(30));
    co_return look(MiBrightnessMode::dark);
}

QColor pixel(QWidget* w, QPoint at) {
    return w->grab().toImage().pixelColor(at);
}
} // namespace

class DesktopAppThemeTest : public QObject {
    Q_OBJECT
  private slots:
    void cleanup() { QApplication::setPalette(platformPalette(false)); }

    void picksTheMoodFromTheModeAndThePlatform_data() {
        QTest::addColumn<Look>("value");
        QTest::addColumn<bool>("platformDark");
        QTest::addColumn<MiMood>("mood");
        const auto failure = std::make_exception_ptr(std::runtime_error("unreachable"));
        QTest::newRow("system, light platform") << Look::data(look(MiBrightnessMode::system)) << false << MiMood::sky;
        QTest::newRow("system, dark platform") << Look::data(look(MiBrightnessMode::system)) << true << MiMood::wine;
        QTest::newRow("dark ignores the platform") << Look::data(look(MiBrightnessMode::dark)) << false << MiMood::wine;
        QTest::newRow("light ignores the platform") << Look::data(look(MiBrightnessMode::light)) << true << MiMood::sky;
        QTest::newRow("loading: the default look") << Look::loading() << true << MiMood::dusk;
        QTest::newRow("failed: the default look") << Look::error(failure) << false << MiMood::cream;
        QTest::newRow("reloading keeps the current look")
            << Look::data(look(MiBrightnessMode::dark)).toLoading() << false << MiMood::wine;
    }

    void picksTheMoodFromTheModeAndThePlatform() {
        QFETCH(Look, value);
        QFETCH(bool, platformDark);
        QFETCH(MiMood, mood);
        QApplication::setPalette(platformPalette(platformDark));
        state::Container c(overrides(value));
        MiDesktopApp app(c);
        QCOMPARE(app.mood(), mood);
        const MiTheme expected = themeOf(mood, value.hasValue() ? value.value() : MiLook{});
        QCOMPARE(app.colors(), expected.colors);
        QVERIFY(!app.themeAnimating()); // the first theme is simply there
        QCOMPARE(app.palette().color(QPalette::Window), expected.colors.background.toQColor());
        QCOMPARE(app.styleSheet(), expected.styleSheet);
        QVERIFY(app.font().families().startsWith(QStringLiteral("Jua")));
    }

    void followsThePlatformWithAnAnimationThatEndsOnTheTarget() {
        state::Container c(overrides(Look::data(MiLook{})));
        MiDesktopApp app(c);
        auto* plain = new QLabel(QStringLiteral("안녕"));
        app.layout()->addWidget(plain);
        app.resize(200, 200);
        app.show();
        const MiTheme light = themeOf(MiMood::cream);
        const MiTheme dark = themeOf(MiMood::dusk);
        QCOMPARE(app.colors(), light.colors);
        // Views under the root take its palette, although a style sheet is set.
        QCOMPARE(plain->palette().color(QPalette::WindowText), light.colors.ink.toQColor());

        QApplication::setPalette(platformPalette(true));
        QTRY_COMPARE(app.mood(), MiMood::dusk);
        QVERIFY(app.themeAnimating());
        QCOMPARE(app.targetTheme().colors, dark.colors);
        // Somewhere between the two while it runs.
        QTRY_VERIFY(app.colors() != light.colors && app.colors() != dark.colors);
        QVERIFY(app.palette().color(QPalette::Window) != dark.colors.background.toQColor());

        QTRY_VERIFY_WITH_TIMEOUT(!app.themeAnimating(), 2000);
        QCOMPARE(app.colors(), dark.colors);
        QCOMPARE(app.palette().color(QPalette::Window), dark.colors.background.toQColor());
        QCOMPARE(app.styleSheet(), dark.styleSheet);
        QCOMPARE(plain->palette().color(QPalette::WindowText), dark.colors.ink.toQColor());
        QCOMPARE(plain->palette().color(QPalette::Base), dark.colors.fill.toQColor());

        // Back to light, and a change of nothing the theme depends on does nothing.
        QApplication::setPalette(platformPalette(false));
        QTRY_COMPARE(app.mood(), MiMood::cream);
        QTRY_VERIFY_WITH_TIMEOUT(!app.themeAnimating(), 2000);
        QCOMPARE(app.colors(), light.colors);
        QPalette sameBrightness = platformPalette(false);
        sameBrightness.setColor(QPalette::Text, Qt::darkGreen);
        QApplication::setPalette(sameBrightness);
        QTest::qWait(20);
        QVERIFY(!app.themeAnimating());
    }

    // The default stands in until the user's look has loaded; it is then
    // replaced at once. A later change of that look animates.
    void theLoadedLookReplacesTheStandInAtOnce() {
        state::Container c(overrides(lookProvider.overrideWith(lookArrivingLater)));
        MiDesktopApp app(c);
        QSignalSpy animations(&app, &MiDesktopApp::themeChanged);
        QCOMPARE(app.mood(), MiMood::cream);
        QTRY_COMPARE(app.mood(), MiMood::wine);
        QVERIFY(!app.themeAnimating());
        QCOMPARE(animations.count(), 0);
        QCOMPARE(app.colors(), themeOf(MiMood::wine, look(MiBrightnessMode::dark)).colors);
    }

    void standardControlsTakeTheTheme() {
        MiLook l = look(MiBrightnessMode::dark);
        l.font = &MiFont::from(QStringLiteral("pretendard")); // has 600, so the weight shows
        state::Container c(overrides(Look::data(l)));
        MiDesktopApp app(c);
        auto* extra = new QWidget(&app);
        auto* layout = new QVBoxLayout(extra);
        auto* filled = new QPushButton(QStringLiteral("보내기"), extra);
        filled->setProperty("miVariant", QStringLiteral("filled"));
        filled->setEnabled(false);
        auto* snackBar = new QFrame(extra);
        snackBar->setProperty("miRole", QStringLiteral("snackBar"));
        auto* snackText = new QLabel(QStringLiteral("복사했어요"), snackBar);
        auto* field = new QLineEdit(extra);
        field->setProperty("miError", true);
        layout->addWidget(filled);
        layout->addWidget(snackBar);
        layout->addWidget(field);
        app.gate()->hide(); // only the controls below take space
        app.layout()->addWidget(extra);
        app.resize(360, 600);
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app));
        const MiColors& colors = app.colors();

        // A disabled filled button: inkFaint on fill.
        QCOMPARE(pixel(filled, QPoint(12, filled->height() / 2)), colors.fill.toQColor());
        QCOMPARE(filled->palette().color(QPalette::ButtonText), colors.inkFaint.toQColor());
        QCOMPARE(filled->font().weight(), QFont::DemiBold);
        // The snack bar is inverted: dark text on the light ink.
        QCOMPARE(pixel(snackBar, QPoint(snackBar->width() / 2, 2)), colors.ink.toQColor());
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
        QEXPECT_FAIL("", "Qt 6.8: the style sheet's colour no longer shows in the label's palette; open", Continue);
#endif
        QCOMPARE(snackText->palette().color(QPalette::WindowText), colors.background.toQColor());
        // A text field in error: a danger border over the fill.
        QCOMPARE(pixel(field, QPoint(field->width() / 2, 0)), colors.danger.toQColor());
        QCOMPARE(pixel(field, QPoint(field->width() / 2, field->height() / 2)), colors.fill.toQColor());
    }

    void shippedFontsResolveUnderTheirCatalogNames() {
        state::Container c(overrides(Look::data(MiLook{})));
        MiDesktopApp app(c);
        for (const char* key : {"cute_all", "pretendard", "nanum_gothic", "nanum_pen_script", "nanum_brush_script"}) {
            const MiFont font = MiFont::from(QString::fromLatin1(key));
            QFont probe;
            probe.setFamilies({font.family});
            const QString resolved = QFontInfo(probe).family().remove(QLatin1Char(' '));
            QVERIFY2(resolved == font.family, qPrintable(resolved));
        }
        // The default look's text is drawn in Jua.
        QCOMPARE(QFontInfo(app.font()).family(), QStringLiteral("Jua"));
        // Pretendard's own weights are all there.
        QFont pretendard = MiType::bodyStrong().withWeight(600).toFont({QStringLiteral("Pretendard")});
        QCOMPARE(QFontInfo(pretendard).weight(), 600);
        pretendard.setWeight(QFont::Medium);
        QCOMPARE(QFontInfo(pretendard).weight(), 500);
    }

    void viewsTakeTheLooksFontUnlessTheyChoseTheirOwn() {
        state::Container c(overrides(lookProvider.overrideWith(chosenLook)));
        MiDesktopApp app(c);
        auto* plain = new QLabel(QStringLiteral("안녕"));
        auto* own = new QLabel(QStringLiteral("제목"));
        QFont chosen;
        chosen.setFamilies({QStringLiteral("DejaVu Serif")});
        chosen.setPixelSize(30);
        own->setFont(chosen);
        auto* button = new QPushButton(QStringLiteral("확인"));
        button->setProperty("miVariant", QStringLiteral("text"));
        for (QWidget* w : {static_cast<QWidget*>(plain), static_cast<QWidget*>(own), static_cast<QWidget*>(button)})
            app.layout()->addWidget(w);
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app));
        auto family = [](const QWidget* w) { return w->font().families().value(0); };

        QCOMPARE(family(plain), QStringLiteral("Jua"));
        QCOMPARE(plain->font().pixelSize(), 15); // body medium
        QCOMPARE(family(button), QStringLiteral("Jua"));
        QCOMPARE(button->font().pixelSize(), 14); // text buttons: label
        QCOMPARE(family(own), QStringLiteral("DejaVu Serif"));

        c.notifier(fontChoiceProvider).set(QStringLiteral("pretendard"));
        QTRY_COMPARE(family(plain), QStringLiteral("Pretendard"));
        QTRY_VERIFY_WITH_TIMEOUT(!app.themeAnimating(), 2000);
        QCOMPARE(family(button), QStringLiteral("Pretendard"));
        QCOMPARE(button->font().pixelSize(), 14);
        QCOMPARE(button->font().weight(), QFont::DemiBold);
        QCOMPARE(family(own), QStringLiteral("DejaVu Serif"));
        QCOMPARE(own->font().pixelSize(), 30);
    }

    void viewsFindTheColoursOfTheirApp() {
        state::Container c(overrides(Look::data(look(MiBrightnessMode::dark))));
        MiDesktopApp app(c);
        auto* nested = new QWidget(new QWidget(&app));
        QCOMPARE(&miColors(nested), &app.colors());
        QCOMPARE(miColors(nested).accent.argb(), miDarkColor(MiAccent::ocean));
        QWidget alone;
        QCOMPARE(miColors(&alone), themeOf(MiMood::cream).colors);
    }
};

QTEST_MAIN(DesktopAppThemeTest)
#include "tst_desktop_app_theme.moc"
