/*
 * Colours and underlines the links of a painted message, and turns pointer events into link opens.
 * A press records the link's URL and position, and a drag as far as the platform's start-drag
 * distance drops it. A release then hands the URL to the opener only if it lands on a link with
 * that URL. Hover changes the surface's cursor only when the pointer moves onto or off a link.
 */
#include "message_links.h"

#include <utility>

#include <QApplication>
#include <QColor>
#include <QWidget>

#include "theme/mi_colors.h"

QColor miLinkColor(const MiColors& colors, bool onOwnBubble) {
    return onOwnBubble ? colors.onBubbleMine.toQColor() : colors.accent.toQColor();
}

QList<QTextLayout::FormatRange> miLinkFormats(const QList<MiTextLink>& links, const QColor& color) {
    QList<QTextLayout::FormatRange> formats;
    formats.reserve(links.size());
    for (const auto& link : links) {
        QTextLayout::FormatRange range;
        range.start = link.start;
        range.length = link.length;
        range.format.setForeground(color);
        range.format.setFontUnderline(true);
        formats.append(range);
    }
    return formats;
}

void MiLinkClicks::press(const MiTextLink* link, QPoint pos) {
    pressed_ = link ? std::optional<QUrl>(link->url) : std::nullopt;
    pressPos_ = pos;
}

void MiLinkClicks::drag(QPoint pos) {
    // Manhattan distance: a move of (3, 4) counts as 7 and is compared with the start-drag
    // distance.
    if (pressed_ && (pos - pressPos_).manhattanLength() >= QApplication::startDragDistance())
        pressed_.reset();
}

bool MiLinkClicks::release(const MiTextLink* link) {
    // Every release uses up the press, so a second release without a new press opens nothing.
    const auto pressed = std::exchange(pressed_, std::nullopt);
    // Links are matched by URL, not by pointer, so a release on another link with the same URL
    // still opens it.
    if (!pressed || !link || link->url != *pressed || !opener_)
        return false;
    opener_(*pressed);
    return true;
}

void MiLinkClicks::hover(const MiTextLink* link) {
    const bool over = link != nullptr;
    if (over == overLink_)
        return;
    overLink_ = over;
    if (over)
        surface_->setCursor(Qt::PointingHandCursor);
    else
        surface_->unsetCursor();
}
