#include "placeholder_screen.h"

#include <QLabel>
#include <QVBoxLayout>

MiPlaceholderScreen::MiPlaceholderScreen(const QString& text, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(this);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
}
