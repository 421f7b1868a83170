#pragma once

#include <optional>

#include <QString>
#include <QWidget>

#include "session/session_providers.h"
#include "theme/mi_typography.h"

/// The partner's first character (grapheme), or "?" without a profile.
[[nodiscard]] QString miPartnerInitial(const std::optional<MiProfile>& partner);
/// The partner's name, or "연결 중…" while there is no profile.
[[nodiscard]] QString miPartnerName(const std::optional<MiProfile>& partner);

/// A round avatar holding the partner's initial, in `style` and the accent.
class MiPartnerAvatar : public QWidget {
    Q_OBJECT
  public:
    MiPartnerAvatar(int radius, MiTextStyle (*style)(), QWidget* parent = nullptr);

    void setPartner(const std::optional<MiProfile>& partner);
    [[nodiscard]] QString text() const { return text_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    MiTextStyle (*style_)();
    QString text_ = QStringLiteral("?");
};
