#pragma once

#include <QAbstractButton>
#include <QEnterEvent>

/// A square button that paints its own icon: its tooltip is its accessible
/// name, it never takes the keyboard focus (a click leaves it where the user
/// was typing) and it repaints as the pointer enters and leaves, so an icon
/// may draw a hover state with underMouse().
class MiIconButton : public QAbstractButton {
  public:
    MiIconButton(const QString& tip, int side, QWidget* parent) : QAbstractButton(parent) {
        setToolTip(tip);
        setAccessibleName(tip);
        setFixedSize(side, side);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
    }

  protected:
    void enterEvent(QEnterEvent* e) override {
        QAbstractButton::enterEvent(e);
        update();
    }
    void leaveEvent(QEvent* e) override {
        QAbstractButton::leaveEvent(e);
        update();
    }
};
