#pragma once

#include <QCoroTask>
#include <QDialog>

namespace state {
class Container;
class WidgetWatcher;
} // namespace state
class QVBoxLayout;

/// What the user chose on the sheet; the sheet closes before it is done.
enum class MiSettingsAction { none, lock, changePin, signOut };

/// The settings dialog: notification switches, lock now, change the PIN,
/// lock at start, sign this computer out. Locking the app closes it.
class MiSettingsDialog : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kMaxWidth = 400;

    MiSettingsDialog(state::Container& container, QWidget* parent);

    [[nodiscard]] MiSettingsAction action() const { return action_; }
    /// For tests: the switch rows by title.
    [[nodiscard]] QWidget* findRow(const QString& title) const;

    void done(int result) override;

  signals:
    /// After every way of closing.
    void closed();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    class Switch;
    class SwitchRow;
    class ActionRow;

    void _build(state::WidgetWatcher& watcher);
    void _choose(MiSettingsAction action);

    state::Container& container_;
    MiSettingsAction action_ = MiSettingsAction::none;
    SwitchRow* notify_ = nullptr;
    SwitchRow* notifyBody_ = nullptr;
    SwitchRow* lockAtStart_ = nullptr;
};

/// Opens the sheet over `context` and, once it is closed, does what was
/// chosen. `openPage` shows a full page (the PIN change) over the chat.
QCoro::Task<> miShowSettings(QWidget* context, state::Container* container,
                             std::function<void(QWidget* page)> openPage);
