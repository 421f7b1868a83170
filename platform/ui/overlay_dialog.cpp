/*
 * Covers the host widget with a dimmed layer and keeps one panel centred in it. The layer's size
 * follows the host through an event filter on the host's resizes; the panel is re-placed from
 * panelRect() whenever the rule or the layer's size changes. open() notes the focused widget,
 * shows the layer on top and takes the focus, and dismiss() hides it, hands the focus back, emits
 * closed() and schedules deletion, so a layer is opened at most once. While open, shortcut
 * overrides are swallowed, Tab cycles only through the panel's controls, and Escape or a press and
 * release both beside the panel dismiss it.
 */
#include "overlay_dialog.h"

#include <algorithm>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace ui {

namespace {
const QColor kDefaultScrim(0, 0, 0, 102);
} // namespace

OverlayDialog::OverlayDialog(QWidget* host) : QWidget(host), panel_(new QWidget(this)) {
    Q_ASSERT(host);
    setFocusPolicy(Qt::StrongFocus);
    hide();
    host->installEventFilter(this);
}

void OverlayDialog::setPanelRule(QSize maxSize, int margin) {
    maxSize_ = maxSize;
    margin_ = margin;
    panel_->setGeometry(panelRect());
}

QRect OverlayDialog::panelRect() const {
    // Example: an 800x600 layer, margin 20 and maxSize 400x300 give room (20,20) 760x560 and a
    // panel at (200,150) 400x300; a margin too large for the layer leaves a size clamped to 0.
    const QRect room = rect().adjusted(margin_, margin_, -margin_, -margin_);
    if (maxSize_.isEmpty())
        return room;
    const QSize size(std::min(maxSize_.width(), std::max(0, room.width())),
                     std::min(maxSize_.height(), std::max(0, room.height())));
    return QRect(
        QPoint(room.left() + (room.width() - size.width()) / 2, room.top() + (room.height() - size.height()) / 2),
        size);
}

void OverlayDialog::open() {
    if (open_)
        return;
    open_ = true;
    previousFocus_ = QApplication::focusWidget();
    // The filter acts only while open, so the host's current size is taken here.
    setGeometry(parentWidget()->rect());
    show();
    raise();
    setFocus(Qt::OtherFocusReason);
}

void OverlayDialog::dismiss() {
    if (!open_)
        return;
    open_ = false;
    parentWidget()->removeEventFilter(this);
    // Hiding first lets the focus leave the layer before it is given back.
    hide();
    // The QPointer is null if that widget was destroyed while the layer was open.
    if (previousFocus_ && previousFocus_->isVisible())
        previousFocus_->setFocus(Qt::OtherFocusReason);
    emit closed();
    deleteLater();
}

bool OverlayDialog::event(QEvent* event) {
    // Keys pressed inside the layer belong to it: the host's shortcuts
    // (search, Escape for the search bar) must not act beneath a modal layer.
    if (event->type() == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

bool OverlayDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize && open_)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void OverlayDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        dismiss();
        return;
    }
    QWidget::keyPressEvent(event);
}

void OverlayDialog::mousePressEvent(QMouseEvent* event) {
    // Presses inside the panel that no child took land here too.
    pressedOutside_ = !panelRect().contains(event->position().toPoint());
    event->accept();
}

void OverlayDialog::mouseReleaseEvent(QMouseEvent* event) {
    const bool outside = pressedOutside_ && !panelRect().contains(event->position().toPoint());
    pressedOutside_ = false;
    event->accept();
    if (outside)
        dismiss();
}

void OverlayDialog::paintEvent(QPaintEvent* /*event*/) {
    QPainter p(this);
    p.fillRect(rect(), kDefaultScrim);
}

void OverlayDialog::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    panel_->setGeometry(panelRect());
}

bool OverlayDialog::focusNextPrevChild(bool next) {
    // Tab cycles through the layer's own controls, never into the host.
    QList<QWidget*> chain;
    // Walks the focus chain once round, from the widget after the layer back to it, keeping only
    // descendants that take Tab focus and are visible and enabled.
    for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain())
        if (isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(this) && w->isEnabled())
            chain.append(w);
    if (chain.isEmpty())
        return true;
    const qsizetype at = chain.indexOf(QApplication::focusWidget());
    qsizetype to = 0;
    // Example with three controls: from index 2, next gives (2 + 1) % 3 = 0; from index 0,
    // previous gives (0 + 2) % 3 = 2. No control focused starts at the first or the last.
    if (at < 0)
        to = next ? 0 : chain.size() - 1;
    else
        to = (at + (next ? 1 : chain.size() - 1)) % chain.size();
    chain[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    // Returning true even with no candidates keeps Qt from moving the focus out of the layer.
    return true;
}

} // namespace ui
