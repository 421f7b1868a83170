/*
 * A frameless popup row with one button per reaction emoji. A click copies the pick callback,
 * clears it, closes the self-deleting popup and then calls the copy, so the callback runs at most
 * once. popupAt centres the row above the pointer and keeps it on screen. A rounded mask shapes
 * the window, and Escape closes it without a pick.
 */
#include "react_picker.h"

#include <algorithm>

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QToolButton>

#include "theme/mi_theme.h"

namespace {
constexpr int kPickerHeight = 48;
constexpr int kPickerButton = 44;
constexpr int kPickerEmojiPx = 18;
} // namespace

MiReactPicker::MiReactPicker(std::function<void(const QString&)> onPick, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint), onPick_(std::move(onPick)) {
    setAttribute(Qt::WA_DeleteOnClose);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 2, 6, 2);
    row->setSpacing(0);
    for (const auto& emoji : kMiReactions) {
        auto* b = new QToolButton(this);
        b->setText(emoji);
        b->setToolTip(emoji);
        b->setAccessibleName(emoji);
        b->setAutoRaise(true);
        b->setFixedSize(kPickerButton, kPickerButton);
        QFont f = b->font();
        f.setPixelSize(kPickerEmojiPx);
        b->setFont(f);
        connect(b, &QToolButton::clicked, this, [this, emoji] {
            auto pick = onPick_;
            onPick_ = {};
            close();
            if (pick)
                pick(emoji);
        });
        row->addWidget(b);
        buttons_.append(b);
    }
    setFixedHeight(kPickerHeight);
}

QWidget* MiReactPicker::button(int index) const {
    return buttons_.value(index);
}

void MiReactPicker::popupAt(const QPoint& globalPos) {
    adjustSize();
    // Centred horizontally, with its bottom 4 px above the pointer: at (500, 300), a 240 x 48
    // picker goes to (380, 248).
    QPoint at = globalPos - QPoint(width() / 2, height() + 4);
    if (const QScreen* screen = QGuiApplication::screenAt(globalPos)) {
        const QRect area = screen->availableGeometry();
        // Clamped into the available area; the max keeps the range valid when the picker is wider
        // than the area.
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - width())));
        // With no room above, it opens 4 px below the pointer instead.
        if (at.y() < area.top())
            at.setY(globalPos.y() + 4);
    }
    move(at);
    show();
}

void MiReactPicker::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A mask instead of a translucent window: without a compositor the
    // corners of a translucent popup would show black.
    QPainterPath path;
    // A radius of half the height gives round ends, a pill shape.
    path.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void MiReactPicker::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    // Other keys go to the base class for the buttons' usual handling.
    QWidget::keyPressEvent(event);
}

void MiReactPicker::paintEvent(QPaintEvent*) {
    const auto& c = miColors(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(c.line.toQColor(), 1));
    p.setBrush(c.sheet.toQColor());
    // The half-pixel inset puts the 1 px outline on pixel centres, inside the mask.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), height() / 2.0, height() / 2.0);
}
