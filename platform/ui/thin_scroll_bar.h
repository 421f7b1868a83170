#pragma once

#include <functional>

#include <QColor>
#include <QScrollBar>
#include <QTimer>

namespace ui {

/// A thin scroll bar on a transparent track: a rounded thumb that widens
/// under the pointer and fades out once the view rests. After a scroll, a
/// change of range or the pointer leaving, it shows for kIdleMs and then fades
/// over kFadeMs; its one timer runs only until the fade is done. Its colours
/// come from whoever places it (setColorSource), read at paint time.
class ThinScrollBar : public QScrollBar {
    Q_OBJECT
  public:
    static constexpr int kExtent = 12; ///< the room the bar takes beside the view
    static constexpr int kThin = 4;    ///< the thumb at rest
    static constexpr int kWide = 8;    ///< the thumb under the pointer or dragged
    static constexpr int kMinThumb = 32;
    static constexpr int kIdleMs = 1200;
    static constexpr int kFadeMs = 320;
    static constexpr int kFrameMs = 16;

    struct Colors {
        QColor thumb;  ///< at rest
        QColor active; ///< under the pointer or dragged
    };
    using ColorSource = std::function<Colors(const QWidget& bar)>;
    /// Milliseconds on a steady clock.
    using Clock = std::function<qint64()>;

    explicit ThinScrollBar(Qt::Orientation orientation, QWidget* parent = nullptr);

    void setColorSource(ColorSource source);
    /// Tests drive the fade with their own clock and call step().
    void setClock(Clock clock);

    /// What the timer runs: waits out the idle time, then steps the fade.
    void step();

    [[nodiscard]] qreal opacity() const { return opacity_; }
    [[nodiscard]] bool isHeld() const { return hovered_ || isSliderDown(); }
    [[nodiscard]] int thumbThickness() const { return isHeld() ? kWide : kThin; }
    /// The thumb's colour now, before the fade.
    [[nodiscard]] QColor thumbColor() const;
    /// Where the thumb is drawn (the part the style hit-tests, thinned).
    [[nodiscard]] QRect thumbRect() const;
    [[nodiscard]] const QTimer& fadeTimer() const { return timer_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void sliderChange(SliderChange change) override;
    void showEvent(QShowEvent* event) override;

  private:
    enum class Phase { shown, fading, resting };

    void _wake();

    ColorSource colorSource_;
    Clock clock_;
    QTimer timer_;
    Phase phase_ = Phase::shown;
    qint64 since_ = 0; // when the current phase began
    qreal opacity_ = 1;
    bool hovered_ = false;
};

} // namespace ui
