#pragma once

#include <QObject>
#include <QTimer>

namespace ui {

/// Lets the text cursor stop blinking once the user has left the keyboard and
/// mouse alone for a while, as GTK desktops do: a blinking cursor repaints
/// twice a second for as long as the window is open. The cursor stays shown;
/// the next key, click or focus change brings the blinking back.
class CursorBlinkRest : public QObject {
  public:
    static constexpr int kRestAfterMs = 10'000;

    /// Watches the whole application; `restAfterMs` is for tests.
    explicit CursorBlinkRest(QObject* parent = nullptr, int restAfterMs = kRestAfterMs);
    ~CursorBlinkRest() override;

    [[nodiscard]] bool resting() const { return resting_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void _rest();
    void _wake();

    QTimer timer_;
    int flashTime_ = 0; ///< the platform's, kept while resting
    bool resting_ = false;
};

} // namespace ui
