#include "mi_scroll_bar.h"

#include <QAbstractScrollArea>

ui::ThinScrollBar::Colors miScrollBarColors(const MiColors& colors) {
    return {colors.inkFaint.withAlpha(0.6 * colors.inkFaint.a).toQColor(), colors.accent.toQColor()};
}

ui::ThinScrollBar* miUseThinScrollBar(QAbstractScrollArea* area) {
    auto* bar = new ui::ThinScrollBar(Qt::Vertical, area);
    bar->setColorSource([](const QWidget& w) { return miScrollBarColors(miColors(&w)); });
    area->setVerticalScrollBar(bar);
    return bar;
}
