#pragma once

#include <optional>

#include <QObject>
#include <QRectF>
#include <QTimer>

namespace services {
class Preferences;
class WindowManager;
} // namespace services

/// Remembers the window's rectangle: written shortly after each move or
/// resize, read back at start-up before the window is shown.
class MiWindowPlace : public QObject {
    Q_OBJECT
  public:
    static constexpr int kWriteDelayMs = 600;
    static inline const QString kKey = QStringLiteral("win_bounds");

    MiWindowPlace(services::WindowManager& windowManager, services::Preferences& preferences,
                  QObject* parent = nullptr);

    /// The stored rectangle when it is readable and plausible, else none.
    [[nodiscard]] static std::optional<QRectF> saved(const services::Preferences& preferences);

    void start();

  private:
    void _later();
    void _write();

    services::WindowManager& windowManager_;
    services::Preferences& preferences_;
    QTimer timer_;
};
