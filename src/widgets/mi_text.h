#pragma once

#include <QLabel>

#include "theme/mi_colors.h"
#include "theme/mi_typography.h"

/// A label in one of the app's text styles and colour roles; it follows
/// theme changes by itself.
class MiText : public QLabel {
    Q_OBJECT
  public:
    using Role = MiColor MiColors::*;

    MiText(const QString& text, MiTextStyle (*style)(), Role color, QWidget* parent = nullptr);

    void setRole(Role color);
    void setLetterSpacing(double spacing);

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void _apply();

    MiTextStyle (*style_)();
    Role color_;
    double letterSpacing_ = 0;
};
