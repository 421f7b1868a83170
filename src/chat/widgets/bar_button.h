#pragma once

#include "widgets/mi_icon_button.h"

/// A compact icon button of the chat screen's top bar; its tooltip is its label.
class MiBarButton : public MiIconButton {
    Q_OBJECT
  public:
    enum class Icon { search, photos, lock, settings };
    static constexpr int kSide = 34;
    static constexpr int kIconSize = 19;

    MiBarButton(Icon icon, const QString& label, QWidget* parent = nullptr);

    [[nodiscard]] Icon icon() const { return icon_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Icon icon_;
};
