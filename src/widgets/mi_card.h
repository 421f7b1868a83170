#pragma once

#include <QWidget>

/// A rounded panel in the theme's `fill` colour that groups what it holds.
class MiCard : public QWidget {
    Q_OBJECT
  public:
    explicit MiCard(qreal radius, QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    qreal radius_;
};
