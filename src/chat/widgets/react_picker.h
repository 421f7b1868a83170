#pragma once

#include <array>
#include <functional>

#include <QList>
#include <QString>
#include <QWidget>

/// The fixed reaction set, in the picker's order.
inline const std::array<QString, 5> kMiReactions = {QStringLiteral("\u2764\uFE0F"), QStringLiteral("😂"),
                                                    QStringLiteral("👍"), QStringLiteral("😮"), QStringLiteral("😢")};

/// The reaction picker: a popup with one button per emoji of the fixed set.
/// A click hands the emoji to `onPick` and closes; closing otherwise hands nothing.
class MiReactPicker : public QWidget {
    Q_OBJECT
  public:
    explicit MiReactPicker(std::function<void(const QString&)> onPick, QWidget* parent = nullptr);
    /// Shows the picker near `globalPos`, kept inside the screen of `window`.
    void popupAt(const QPoint& globalPos);
    /// The button of emoji `index` (tests click it).
    [[nodiscard]] QWidget* button(int index) const;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    std::function<void(const QString&)> onPick_;
    QList<QWidget*> buttons_;
};
