#pragma once

#include <functional>
#include <optional>

#include <QCoroTask>
#include <QWidget>

#include "lock/pin_throttle.h"

namespace state {
class Container;
}
class MiText;
class QTimer;

enum class MiPinMode { setup, unlock, change };

/// The one screen for the four-digit PIN: first setup, unlock, change.
/// Digits come from the keypad or the keyboard.
class MiPinScreen : public QWidget {
    Q_OBJECT
  public:
    enum class Step { current, fresh, again };

    static constexpr int kDigits = 4;
    static constexpr int kMaxWidth = 300;
    static inline const QString kSaveFailed = QStringLiteral("비밀번호를 저장하지 못했어요. 다시 시도해 주세요.");
    static inline const QString kWrong = QStringLiteral("비밀번호가 달라요");
    static inline const QString kMismatch = QStringLiteral("두 번이 서로 달라요. 다시 정해 주세요.");

    MiPinScreen(state::Container& container, MiPinMode mode, std::function<void()> onDone = {},
                QWidget* parent = nullptr);
    ~MiPinScreen() override;

    /// Replaces the action run after a PIN has been saved.
    void setOnDone(std::function<void()> onDone) { onDone_ = std::move(onDone); }

    void _push(QChar digit);
    void _back();

    [[nodiscard]] MiPinMode mode() const { return mode_; }
    [[nodiscard]] Step step() const { return step_; }
    [[nodiscard]] int entryLength() const { return static_cast<int>(entry_.size()); }
    [[nodiscard]] bool busy() const { return busy_; }
    [[nodiscard]] std::optional<QString> errorText() const { return error_; }
    [[nodiscard]] QString _title() const;
    [[nodiscard]] QStringList _hint() const;
    /// While wrong PINs have paused entry: the wait with its countdown.
    [[nodiscard]] std::optional<QString> waitText() const;
    /// Updates the countdown, and ends the pause once its time has come.
    void _tick();

  signals:
    /// The step logic finished one run (tests wait on it).
    void settled();

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    class Dots;
    class Key;

    QCoro::Task<> _submit();
    QCoro::Task<> _run();
    void _refresh();
    QCoro::Task<> _loadPause();
    void _pauseUntil(std::optional<qint64> untilMs);
    [[nodiscard]] qint64 _pauseLeftMs() const;

    state::Container& container_;
    const MiPinMode mode_;
    std::function<void()> onDone_;
    Step step_;
    QString entry_;
    QString first_;
    std::optional<QString> error_;
    bool busy_ = false;
    MiClock clock_;
    qint64 pausedUntil_ = 0; ///< ms since the epoch; digits are ignored before it
    QTimer* countdown_;

    MiText* title_;
    MiText* hint_;
    Dots* dots_;
    MiText* errorLabel_;
};
