#pragma once

#include "widgets/mi_icon_button.h"

/// The search bar's back and clear buttons; a click on one leaves the focus
/// in the field.
class MiSearchIconButton : public MiIconButton {
    Q_OBJECT
  public:
    enum class Icon { back, clear };
    static constexpr int kSide = 34;

    MiSearchIconButton(Icon icon, const QString& tip, QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Icon icon_;
};
