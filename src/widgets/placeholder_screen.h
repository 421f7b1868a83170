#pragma once

#include <QWidget>

/// Stands in for a screen that has not been built yet: a centred label.
class MiPlaceholderScreen : public QWidget {
    Q_OBJECT
  public:
    explicit MiPlaceholderScreen(const QString& text, QWidget* parent = nullptr);
};
