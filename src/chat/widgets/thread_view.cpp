#include "thread_view.h"

#include <QKeyEvent>

void MiThreadView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy) && onCopy && onCopy())
        return;
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && event->modifiers() == Qt::NoModifier && onActivate && onActivate())
        return;
    ui::IndexedListView::keyPressEvent(event);
}

void MiThreadView::changeEvent(QEvent* event) {
    ui::IndexedListView::changeEvent(event);
    if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) && onThemeChange)
        onThemeChange();
}
