#include "desktop_app.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPalette>
#include <QStyle>
#include <QTranslator>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <state/widget_watcher.h>
#include <ui/cursor_blink_rest.h>

#include "gate.h"
#include "theme/appearance.h"

namespace {
void useKorean(QObject* owner) {
    QLocale::setDefault(QLocale(QLocale::Korean, QLocale::SouthKorea));
    auto* translator = new QTranslator(owner);
    if (translator->load(QLocale(QLocale::Korean), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
}
} // namespace

MiDesktopApp::MiDesktopApp(state::Container& container, QWidget* parent)
    : QWidget(parent),
      watcher_(new state::WidgetWatcher(container, this, [this](state::WidgetWatcher& w) { _build(w); })),
      gate_(nullptr), animation_(new QVariantAnimation(this)) {
    setWindowTitle(QStringLiteral("미레온"));
    useKorean(this);
    MiFont::loadShipped();
    new ui::CursorBlinkRest(this);

    animation_->setDuration(kThemeAnimationMs);
    animation_->setStartValue(0.0);
    animation_->setEndValue(1.0);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        if (!themeAnimating())
            return;
        _apply(MiTheme::_build(from_.lerp(target_.colors, value.toDouble()), target_.brightness, *target_.font,
                               target_.reading));
    });
    // The last frame is the target itself, not an interpolation that might
    // be a rounding away from it.
    connect(animation_, &QVariantAnimation::finished, this, [this] { _apply(target_); });

    // The application palette is the platform's (the app styles only this
    // widget), and its change is announced to the application object. The
    // filter also sees views being polished for the first time.
    qApp->installEventFilter(this);

    // The first theme is in place before the gate builds its first page.
    watcher_->rebuild();
    gate_ = new MiGate(container, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(gate_);
}

bool MiDesktopApp::themeAnimating() const {
    return animation_->state() == QAbstractAnimation::Running;
}

bool MiDesktopApp::platformIsDark() {
    return QGuiApplication::palette().color(QPalette::Active, QPalette::Window).lightness() < 128;
}

void MiDesktopApp::_build(state::WidgetWatcher& w) {
    const auto value = w.watch(lookProvider);
    // The current look, kept while it reloads (so a change of user does not
    // flash the default); the default look until there is one.
    const MiLook* current = value.valueOrNull();
    const MiLook look = current ? *current : MiLook{};
    MiMood mood = look.lightMood;
    switch (look.mode) {
    case MiBrightnessMode::dark:
        mood = look.darkMood;
        break;
    case MiBrightnessMode::light:
        break;
    case MiBrightnessMode::system:
        mood = platformIsDark() ? look.darkMood : look.lightMood;
        break;
    }

    const Choice next{mood, look.accent, look.font, look.reading};
    // The user's look, once loaded, simply replaces the default that stood in
    // for it, as the first theme is simply there: no colour sweep at start,
    // and no restyling of every view for each frame of it while the
    // conversation opens.
    const bool instant = choice_.font == nullptr || standIn_;
    standIn_ = current == nullptr;
    if (next == choice_)
        return;
    choice_ = next;
    MiFont::load(*next.font);
    target_ = MiTheme::forMood(next.mood, next.accent, *next.font, next.reading);
    animation_->stop();
    if (instant) {
        _apply(target_);
        return;
    }
    from_ = shown_.colors;
    emit themeChanged();
    animation_->start();
}

void MiDesktopApp::_apply(const MiTheme& theme) {
    const bool fontChanged = shown_.families != theme.families;
    shown_ = theme;
    // Style sheet first: re-polishing restores the palette a widget had
    // before, which would undo a palette set just before it.
    setStyleSheet(theme.styleSheet);
    setPalette(theme.palette);
    if (fontChanged)
        setFont(theme.baseFont());
    for (QWidget* view : findChildren<QWidget*>())
        _applyTheme(view);
}

// Under a style sheet Qt no longer hands a parent's palette and font down,
// so each view gets them itself, and polishing it again lays the style
// sheet's colours and sizes on top. A view that chose its own font keeps it.
void MiDesktopApp::_applyTheme(QWidget* view) {
    static const char* const kThemeFont = "_miThemeFont";
    QStyle* style = view->style();
    style->unpolish(view);
    view->setPalette(shown_.palette);
    const QVariant given = view->property(kThemeFont);
    // The style sheet changes sizes and weights but never the family, so the
    // family tells whether the font is still the one the theme gave.
    if (!view->testAttribute(Qt::WA_SetFont) ||
        (given.isValid() && given.value<QFont>().families() == view->font().families())) {
        const QFont font = shown_.baseFont();
        view->setFont(font);
        view->setProperty(kThemeFont, font);
    }
    style->polish(view);
}

bool MiDesktopApp::_isMine(const QWidget* view) const {
    for (const QWidget* w = view ? view->parentWidget() : nullptr; w; w = w->parentWidget())
        if (w == this)
            return true;
    return false;
}

// The platform may have switched between light and dark; only the mode
// `system` depends on it, and an unchanged choice leaves the theme alone.
void MiDesktopApp::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ThemeChange)
        watcher_->rebuild();
}

bool MiDesktopApp::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ApplicationPaletteChange && watched == qApp) {
        watcher_->rebuild();
    } else if (event->type() == QEvent::Polish && watched->isWidgetType()) {
        // A view shown for the first time under this root (dialogs included).
        auto* view = static_cast<QWidget*>(watched);
        if (_isMine(view))
            _applyTheme(view);
    }
    return QWidget::eventFilter(watched, event);
}
