#pragma once

#include <QWidget>

#include "theme/mi_theme.h"

namespace state {
class Container;
class WidgetWatcher;
} // namespace state
class MiGate;
class QVariantAnimation;

/// The root view: builds the theme from the look and the platform's light or
/// dark setting, fixes the locale to Korean, loads Qt's own Korean texts for
/// built-in controls, and shows the gate as its only page.
///
/// Views reach the theme through miTheme(widget) / miColors(widget), which
/// find the nearest MiDesktopApp; a theme change re-applies the palette, so
/// custom-painted views repaint on their PaletteChange. Every view under the
/// root is given the theme's palette and, unless it chose its own, its base
/// font; views that need other colours paint with miColors or use the style
/// sheet's selectors (mi_theme.cpp) rather than setPalette.
class MiDesktopApp : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kThemeAnimationMs = 200;

    explicit MiDesktopApp(state::Container& container, QWidget* parent = nullptr);

    [[nodiscard]] MiGate* gate() const { return gate_; }
    /// The theme as drawn right now; between two themes while animating.
    [[nodiscard]] const MiTheme& theme() const { return shown_; }
    [[nodiscard]] const MiColors& colors() const { return shown_.colors; }
    /// The theme being animated to (or shown).
    [[nodiscard]] const MiTheme& targetTheme() const { return target_; }
    [[nodiscard]] MiMood mood() const { return choice_.mood; }
    [[nodiscard]] bool themeAnimating() const;

    /// Whether the platform currently asks for dark brightness. Read from the
    /// application palette, which the app never replaces (it styles only this
    /// widget), so it stays the platform's.
    [[nodiscard]] static bool platformIsDark();

  signals:
    /// The target theme changed; the animation towards it has started.
    void themeChanged();

  protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct Choice {
        MiMood mood = MiMood::cream;
        MiAccent accent = MiAccent::coral;
        const MiFont* font = nullptr;
        MiReading reading;
        bool operator==(const Choice&) const = default;
    };

    void _build(state::WidgetWatcher& watcher);
    void _apply(const MiTheme& theme);
    void _applyTheme(QWidget* view);
    [[nodiscard]] bool _isMine(const QWidget* view) const;

    state::WidgetWatcher* watcher_;
    MiGate* gate_;
    QVariantAnimation* animation_;
    Choice choice_;
    bool standIn_ = true; ///< the default shown until the user's look has loaded
    MiTheme target_;
    MiTheme shown_;
    MiColors from_;
};
