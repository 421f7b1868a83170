#pragma once

#include <QLabel>

#include "theme/mi_colors.h"
#include "theme/mi_typography.h"

/// A label in one of the app's text styles and colour roles; it follows
/// theme changes by itself. Its text is always plain: much of what labels
/// show (names, the search text) is written by someone else, and markup in
/// it must read as the characters it is.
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
    using QLabel::setTextFormat; // plain only

    MiTextStyle (*style_)();
    Role color_;
    double letterSpacing_ = 0;
};

/// A tooltip that shows `text` literally: tooltips guess rich text, so
/// someone else's words go in escaped.
[[nodiscard]] QString miPlainTip(const QString& text);
