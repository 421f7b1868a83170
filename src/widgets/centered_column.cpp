#include "centered_column.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

QWidget* miCenteredColumn(QWidget* owner, int maxWidth) {
    auto* scroll = new QScrollArea(owner);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* outer = new QVBoxLayout(owner);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    auto* page = new QWidget(scroll);
    auto* centre = new QHBoxLayout(page);
    auto* column = new QWidget(page);
    column->setMaximumWidth(maxWidth);
    centre->addStretch();
    centre->addWidget(column, 1);
    centre->addStretch();
    new QVBoxLayout(column);
    scroll->setWidget(page);
    return column;
}
