#pragma once

#include <functional>
#include <optional>

#include <QCoroTask>
#include <QWidget>

#include "update/updater.h"

class QAbstractButton;
namespace state {
class Container;
class WidgetWatcher;
} // namespace state
namespace ui {
class BusyIndicator;
} // namespace ui

/// The strip above the thread that announces a newer version and installs
/// it. Without an update, or once put off with "나중에", it is hidden and
/// takes no space.
class MiUpdateBanner : public QWidget {
    Q_OBJECT
  public:
    /// Downloads and installs an update; miRunUpdate unless a test swaps it.
    using Runner = std::function<QCoro::Task<std::optional<QString>>(MiUpdate, MiUpdateProgress)>;

    static inline const QString kLater = QStringLiteral("나중에");
    static inline const QString kUpdateNow = QStringLiteral("지금 업데이트");

    explicit MiUpdateBanner(state::Container& container, QWidget* parent = nullptr);

    void setRunner(Runner run) { run_ = std::move(run); }

    /// Whether the strip shows anything (an update and not dismissed).
    [[nodiscard]] bool isShowing() const;
    /// The strip's line of text (the error, the download or the announcement).
    [[nodiscard]] QString text() const;
    [[nodiscard]] bool isDismissed() const { return dismissed_; }
    [[nodiscard]] bool isDownloading() const { return downloading_; }
    [[nodiscard]] double progress() const { return progress_; }
    [[nodiscard]] std::optional<QString> error() const { return error_; }
    [[nodiscard]] QAbstractButton* updateButton() const;
    [[nodiscard]] QAbstractButton* closeButton() const;
    /// The progress circle shown while downloading.
    [[nodiscard]] QWidget* progressCircle() const;
    /// Whether the progress circle spins without a value (no progress yet).
    [[nodiscard]] bool isIndeterminate() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    class Icon;
    class Line;
    class TextButton;
    class CloseButton;
    class Ring;

    void _build(state::WidgetWatcher& w);
    void _apply();
    QCoro::Task<> _run();

    Runner run_ = miRunUpdate;
    state::WidgetWatcher* watcher_ = nullptr;
    std::optional<MiUpdate> update_;
    bool dismissed_ = false;
    bool downloading_ = false;
    double progress_ = 0;
    std::optional<QString> error_;

    Line* line_ = nullptr;
    QWidget* progressBox_ = nullptr;
    ui::BusyIndicator* busy_ = nullptr;
    Ring* ring_ = nullptr;
    TextButton* updateButton_ = nullptr;
    CloseButton* closeButton_ = nullptr;
};
