#pragma once

#include <optional>

#include <QString>
#include <QWidget>

#include "session/session_providers.h"

/// The couple's name for the assistant, or "비서" when it has none.
[[nodiscard]] QString miAssistantName(const std::optional<MiCouple>& couple);

/// The assistant's status pill in the top bar: its mark and name, and
/// "쉬는 중" while the couple has it switched off.
class MiAssistantBadge : public QWidget {
    Q_OBJECT
  public:
    explicit MiAssistantBadge(QWidget* parent = nullptr);

    void set(const QString& name, bool enabled);
    [[nodiscard]] QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString name_;
    bool enabled_ = false;
};
