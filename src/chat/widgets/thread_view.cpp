#include "thread_view.h"

#include <QKeyEvent>

void MiThreadView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy) && onCopy && onCopy())
        return;
    ui::IndexedListView::keyPressEvent(event);
}

void MiThreadView::changeEvent(QEvent* event) {
    ui::IndexedListView::changeEvent(event);
    if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) && onThemeChange)
        onThemeChange();
}
