#pragma once

#include <QAbstractButton>
#include <QVariantAnimation>
#include <QWidget>

/// The composer's three-way toggle: a round button with the assistant's mark
/// when off, an accent pill with the mark and the assistant's name when on;
/// dimmed and inert while the couple's assistant is switched off.
class MiTrioButton : public QAbstractButton {
  public:
    static constexpr int kSide = 40;

    explicit MiTrioButton(QWidget* parent);
    void set(bool on, bool unavailable, const QString& name);
    [[nodiscard]] bool isOn() const { return on_; }

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    [[nodiscard]] int _widthFor(qreal t) const;

    QVariantAnimation anim_;
    qreal t_ = 0;
    bool on_ = false;
    bool unavailable_ = false;
    QString name_;
};

/// The band above the composer's input row while three-way mode is on.
class MiTrioBar : public QWidget {
  public:
    static constexpr int kPadH = 16;
    static constexpr int kPadV = 10;

    explicit MiTrioBar(QWidget* parent);
    void setName(const QString& name);
    [[nodiscard]] QString text() const { return name_ + QStringLiteral("랑 셋이 얘기하는 중"); }
    [[nodiscard]] QSize sizeHint() const override;

  protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void paintEvent(QPaintEvent*) override;

  private:
    QVariantAnimation dots_;
    QString name_;
};
