#include "media_grid.h"

#include <algorithm>
#include <cmath>

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include "chat/widgets/media_grid_accessible.h"
#include "chat/widgets/media_icons.h"
#include "theme/mi_colors.h"
#include "widgets/mi_scroll_bar.h"

namespace {
const QString kAccessibleName = QStringLiteral("사진과 영상 목록");
constexpr qreal kFocusFrame = 3;

/// The part of `image` that covers a square of `side`, centred.
QRectF coverSource(const QSize& image, qreal side) {
    const qreal scale = std::max(side / image.width(), side / image.height());
    const QSizeF part(side / scale, side / scale);
    return {QPointF((image.width() - part.width()) / 2, (image.height() - part.height()) / 2), part};
}
} // namespace

MiMediaGrid::MiMediaGrid(Fetch fetch, QWidget* parent) : QAbstractScrollArea(parent), fetch_(std::move(fetch)) {
    MiMediaGridAccessible::install(); // before anything asks for this grid's interface
    setAccessibleName(kAccessibleName);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    viewport()->setMouseTracking(true);
    miUseThinScrollBar(this);
    verticalScrollBar()->setSingleStep(kMaxCell / 4);
    setFocusPolicy(Qt::StrongFocus);
}

QString MiMediaGrid::cellPath(const MiMediaItem& item) {
    if (item.media.thumbPath && !item.media.thumbPath->isEmpty())
        return *item.media.thumbPath;
    return item.type == MiMessageType::video ? QString() : item.media.storagePath;
}

void MiMediaGrid::setItems(QList<MiMediaItem> items) {
    items_ = std::move(items);
    pressed_ = -1;
    setCurrentIndex(-1);
    _layoutGrid();
    viewport()->update();
}

void MiMediaGrid::_layoutGrid() {
    // As many columns as fit with cells at most kMaxCell wide; the cells then
    // share the width.
    const int width = std::max(1, viewport()->width() - 2 * kPadding);
    columns_ = std::max(1, static_cast<int>(std::ceil(static_cast<double>(width) / (kMaxCell + kGap))));
    side_ = std::max(1, (width - kGap * (columns_ - 1)) / columns_);
    const int rows = (count() + columns_ - 1) / columns_;
    const int content = rows > 0 ? 2 * kPadding + rows * side_ + (rows - 1) * kGap : 0;
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setRange(0, std::max(0, content - viewport()->height()));
    _fetchVisible();
}

QRect MiMediaGrid::cellRect(int index) const {
    const int row = index / columns_;
    const int col = index % columns_;
    return {kPadding + col * (side_ + kGap), kPadding + row * (side_ + kGap) - verticalScrollBar()->value(), side_,
            side_};
}

int MiMediaGrid::cellAt(const QPoint& pos) const {
    const int y = pos.y() + verticalScrollBar()->value() - kPadding;
    const int x = pos.x() - kPadding;
    if (x < 0 || y < 0)
        return -1;
    const int col = x / (side_ + kGap);
    const int row = y / (side_ + kGap);
    if (col >= columns_ || x % (side_ + kGap) >= side_ || y % (side_ + kGap) >= side_)
        return -1;
    const int index = row * columns_ + col;
    return index < count() ? index : -1;
}

void MiMediaGrid::_fetchVisible() {
    if (!fetch_ || items_.isEmpty())
        return;
    const int top = verticalScrollBar()->value();
    const int firstRow = std::max(0, (top - kPadding) / (side_ + kGap));
    const int lastRow = (top + viewport()->height() - kPadding) / (side_ + kGap);
    const int last = std::min(count() - 1, (lastRow + 1) * columns_ - 1);
    for (int i = firstRow * columns_; i <= last; ++i) {
        const QString path = cellPath(items_[i]);
        if (path.isEmpty() || asked_.contains(path))
            continue;
        asked_.insert(path);
        fetch_(path);
    }
}

void MiMediaGrid::setPicture(const QString& path, const QImage& image) {
    if (image.isNull())
        return;
    pictures_.insert(path, image);
    viewport()->update();
}

QImage MiMediaGrid::picture(int index) const {
    return index >= 0 && index < count() ? pictures_.value(cellPath(items_[index])) : QImage();
}

void MiMediaGrid::paintEvent(QPaintEvent* event) {
    const auto& c = miColors(this);
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRect dirty = event->rect();
    for (int i = 0; i < count(); ++i) {
        const QRect r = cellRect(i);
        if (r.top() > dirty.bottom())
            break;
        if (!r.intersects(dirty))
            continue;
        const QImage image = picture(i);
        if (image.isNull())
            p.fillRect(r, c.fill.toQColor());
        else
            p.drawImage(QRectF(r), image, coverSource(image.size(), side_));
        if (hasPlayMark(items_[i]))
            miPaintPlayCircle(
                p, QRectF(r.left() + kPlayInset, r.bottom() + 1 - kPlayInset - kPlayIcon, kPlayIcon, kPlayIcon),
                Qt::white);
        if (i == current_ && hasFocus()) {
            p.setPen(QPen(c.accent.toQColor(), kFocusFrame));
            p.setBrush(Qt::NoBrush);
            p.drawRect(QRectF(r).adjusted(kFocusFrame / 2, kFocusFrame / 2, -kFocusFrame / 2, -kFocusFrame / 2));
        }
    }
}

void MiMediaGrid::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    _layoutGrid();
}

void MiMediaGrid::scrollContentsBy(int /*dx*/, int /*dy*/) {
    viewport()->update();
    _fetchVisible();
}

void MiMediaGrid::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton ? cellAt(event->position().toPoint()) : -1;
    event->accept();
}

void MiMediaGrid::mouseReleaseEvent(QMouseEvent* event) {
    const int at = cellAt(event->position().toPoint());
    const bool click = event->button() == Qt::LeftButton && at >= 0 && at == pressed_;
    pressed_ = -1;
    event->accept();
    if (click)
        emit cellClicked(at);
}

void MiMediaGrid::mouseMoveEvent(QMouseEvent* event) {
    viewport()->setCursor(cellAt(event->position().toPoint()) >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QAbstractScrollArea::mouseMoveEvent(event);
}

// ---- the keyboard ------------------------------------------------------------

void MiMediaGrid::setCurrentIndex(int index) {
    if (index < -1 || index >= count())
        index = -1;
    if (index == current_)
        return;
    current_ = index;
    viewport()->update();
    if (current_ >= 0)
        _revealCell(current_);
    emit currentChanged(current_);
}

void MiMediaGrid::_revealCell(int index) {
    const QRect r = cellRect(index);
    QScrollBar* bar = verticalScrollBar();
    if (r.top() < kPadding)
        bar->setValue(bar->value() + r.top() - kPadding);
    else if (r.bottom() >= viewport()->height() - kPadding)
        bar->setValue(bar->value() + r.bottom() + 1 - viewport()->height() + kPadding);
}

void MiMediaGrid::keyPressEvent(QKeyEvent* event) {
    if (count() == 0) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    const int at = std::max(current_, 0);
    int next = -1;
    switch (event->key()) {
    case Qt::Key_Left:
        next = at - 1;
        break;
    case Qt::Key_Right:
        next = at + 1;
        break;
    case Qt::Key_Up:
        next = at - columns_;
        break;
    case Qt::Key_Down:
        next = at + columns_;
        break;
    case Qt::Key_Home:
        next = 0;
        break;
    case Qt::Key_End:
        next = count() - 1;
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (current_ >= 0)
            emit cellClicked(current_);
        event->accept();
        return;
    default:
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    // The first arrow lands on the first cell; past the edges nothing moves.
    if (current_ < 0)
        next = 0;
    if (next >= 0 && next < count())
        setCurrentIndex(next);
    event->accept();
}

void MiMediaGrid::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    const Qt::FocusReason reason = event->reason();
    const bool byKeyboard =
        reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
    if (current_ < 0 && byKeyboard && count() > 0)
        setCurrentIndex(std::max(0, cellAt(QPoint(kPadding, kPadding))));
    viewport()->update();
}

void MiMediaGrid::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}
