/*
 * Lays out and paints one message row of the thread without a widget, and answers hit tests on it.
 * The constructor fixes the form (deleted, assistant card, sticker or bubble), folds an overlong
 * text, counts reaction chips and finds links in the shown text. layout() turns the row width into
 * rectangles, positions and shaped lines, and keeps them until its inputs change. paint() and the
 * hit tests (textPositionAt, linkAt, textBetween) only read what the last layout() stored, so
 * layout() must run first and again after anything that changes the geometry. The free helpers
 * format time and day labels, reaction chip labels and bubble corner radii.
 */
#include "message_bubble.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>

#include "chat/widgets/bubble_painting.h"
#include "chat/widgets/message_links.h"
#include "chat/widgets/sticker_image.h"
#include "theme/mi_typography.h"

namespace {
// Pixel spacings. The meta column sits kMetaGap beside the bubble and ends kMetaLift above the
// bottom of the column. Chips sit kChipTop below the bubble and are spaced kChipGap apart.
constexpr int kMetaGap = 4;
constexpr int kMetaLift = 3;
constexpr int kChipGap = 4;
constexpr int kChipTop = 3;
constexpr int kChipPadH = 8;
constexpr int kChipPadV = 3;
constexpr int kTrioGap = 3;
constexpr int kEditedGap = 2;
constexpr int kShowAllGap = 4;
constexpr qreal kStickerRadius = 20;
constexpr int kMinBubble = 80;
constexpr int kCardPad = 16;
constexpr int kCardMark = 16;
constexpr int kCardMarkGap = 7;
constexpr int kCardHeadGap = 8;
constexpr qreal kCardRadius = 24;
constexpr qreal kCardLineHeight = 1.5;

// Fixed labels. Paint draws them and layout measures them; none of them goes through
// miReactionChips or the folding.
const QString kTrioHeader = QStringLiteral("비서랑 셋이서");
const QString kEdited = QStringLiteral("수정됨");
const QString kDeleted = QStringLiteral("지운 메시지예요");
const QString kStickerBox = QStringLiteral("이모티콘");

// Measures with fresh font metrics on each call; only the deleted pill uses it, since its one
// label needs no shared cache.
qreal textWidth(const QFont& font, const QString& text) {
    return QFontMetricsF(font).horizontalAdvance(text);
}

} // namespace

// Formats a 12-hour clock with a morning/afternoon prefix and a two-digit minute, from the instant
// converted to local time.
QString miTimeLabel(const MiInstant& instant) {
    const QTime t = instant.toLocal().time();
    const int h = t.hour();
    // Hour 0 shows as 12 and 13 as 1, so 00:05 gives "오전 12:05", 12:30 gives "오후 12:30" and 13:07
    // gives "오후 1:07".
    const int dial = h % 12 == 0 ? 12 : h % 12;
    return QStringLiteral("%1 %2:%3")
        .arg(h < 12 ? QStringLiteral("오전") : QStringLiteral("오후"))
        .arg(dial)
        .arg(t.minute(), 2, 10, QLatin1Char('0'));
}

// Qt numbers weekdays 1 (Monday) to 7 (Sunday), which matches this table's order.
QString miDayLabel(const QDate& date) {
    static const QString kWeekdays[] = {QStringLiteral("월"), QStringLiteral("화"), QStringLiteral("수"),
                                        QStringLiteral("목"), QStringLiteral("금"), QStringLiteral("토"),
                                        QStringLiteral("일")};
    // The clamp keeps the index within 0..6 even when dayOfWeek() returns 0 for an invalid date;
    // such a date then reads as Monday.
    return QStringLiteral("%1년 %2월 %3일 %4요일")
        .arg(date.year())
        .arg(date.month())
        .arg(date.day())
        .arg(kWeekdays[std::clamp(date.dayOfWeek(), 1, 7) - 1]);
}

// `order` and `counts` are parallel lists, so the first occurrence of each emoji fixes its place.
// For ❤️, 👍, ❤️ the result is "❤️ 2", "👍". A count of one shows the bare emoji, and an empty list
// gives no chips.
QStringList miReactionChips(const QList<MiReaction>& reactions) {
    QStringList order;
    QList<int> counts;
    for (const auto& r : reactions) {
        const auto at = order.indexOf(r.emoji);
        if (at < 0) {
            order.append(r.emoji);
            counts.append(1);
        } else {
            ++counts[at];
        }
    }
    QStringList out;
    for (qsizetype i = 0; i < order.size(); ++i)
        out.append(counts[i] == 1 ? order[i] : QStringLiteral("%1 %2").arg(order[i]).arg(counts[i]));
    return out;
}

// Every corner starts at 24. Only the last bubble of a group (tail) gets the sharper 10 corner, at
// the bottom on the sender's side.
MiBubbleCorners miBubbleRadius(bool mine, bool tail) {
    MiBubbleCorners c;
    if (tail) {
        if (mine)
            c.bottomRight = 10;
        else
            c.bottomLeft = 10;
    }
    return c;
}

// ---- MiMessageBubble -------------------------------------------------------

MiMessageBubble::MiMessageBubble(MiMessagePtr message, bool mine, bool tail, bool showTime, bool read)
    : message_(std::move(message)), mine_(mine), tail_(tail), showTime_(showTime), read_(read),
      form_(formOf(*message_)) {
    // A message without a body reads as empty text.
    text_ = message_->body.value_or(QString());
    // Only bubbles and cards draw text, so only they fold. The fold happens once, here, so links
    // and positions always index the folded text.
    if ((form_ == Form::bubble || form_ == Form::assistant) && text_.size() > kFoldChars) {
        text_ = foldedText(text_);
        folded_ = true;
    }
    // A deleted message shows no reactions, even when the message still carries them.
    if (form_ != Form::deleted)
        chips_ = miReactionChips(message_->reactions);
    // Links are searched in text_, so their offsets match the positions of textLayout_ and what
    // linkAt maps to.
    if (form_ == Form::bubble || form_ == Form::assistant)
        links_ = miFindLinks(text_);
}

// The cut is searched in a window of 1001 characters around it: text[3000..4000]. Window index
// 1000 corresponds to the cut at 4000, and the one extra character lets the finder see whether the
// cut splits a word.
QString MiMessageBubble::foldedText(const QString& text) {
    if (text.size() <= kFoldChars)
        return text;
    // Only the stretch around the cut is looked at, however long the text.
    const int window = kFoldChars / 4;
    const QStringView near = QStringView(text).mid(kFoldChars - window, window + 1);
    QTextBoundaryFinder words(QTextBoundaryFinder::Word, near.data(), static_cast<int>(near.size()));
    words.setPosition(window);
    // If 4000 falls inside a word, the cut goes back to that word's start. For a prior boundary at
    // window index 990, the result is text.left(3990) plus "…".
    int cut = words.isAtBoundary() ? window : static_cast<int>(words.toPreviousBoundary());
    // When no earlier word boundary lies in the window (toPreviousBoundary gives 0 or -1), the
    // grapheme finder cuts between whole user-visible characters, so a surrogate pair or combining
    // sequence is not split.
    if (cut <= 0) { // one long word: a whole character at least
        QTextBoundaryFinder chars(QTextBoundaryFinder::Grapheme, near.data(), static_cast<int>(near.size()));
        chars.setPosition(window);
        cut = chars.isAtBoundary() ? window : std::max(0, static_cast<int>(chars.toPreviousBoundary()));
    }
    // The folded text is always a prefix of the whole text followed by one "…". textBetween relies
    // on this.
    return text.left(kFoldChars - window + cut) + QStringLiteral("…");
}

// The order of the checks decides the form: a deleted assistant message or sticker takes the
// deleted form, and an assistant message carrying a sticker type is a card.
MiMessageBubble::Form MiMessageBubble::formOf(const MiMessage& m) {
    if (m.deletedAt)
        return Form::deleted;
    if (m.isAssistant())
        return Form::assistant;
    if (m.type == MiMessageType::sticker)
        return Form::sticker;
    return Form::bubble;
}

// A sticker's height follows its picture, so a change of known state or of image size resets
// width_. That forces the next layout() to redo the geometry instead of returning the cached
// height. A new image of the same size keeps the layout and is just painted.
void MiMessageBubble::setStickerArt(StickerArt art) {
    if (art.known != stickerArt_.known || art.image.size() != stickerArt_.image.size())
        width_ = -1; // the picture decides the height
    stickerArt_ = std::move(art);
}

// Reads the "sticker" key of the metadata; a missing or non-string value gives no id.
std::optional<QString> MiMessageBubble::stickerIdOf(const MiMessage& message) {
    const QJsonValue id = message.metadata.value(QStringLiteral("sticker"));
    return id.isString() ? std::optional<QString>(id.toString()) : std::nullopt;
}

// Only one's own non-assistant messages show a status. A sent message that is unread shows
// nothing, so the meta column shrinks to the time alone.
QString MiMessageBubble::statusText() const {
    if (!mine_ || form_ == Form::assistant)
        return {};
    switch (message_->sendState) {
    case MiSendState::sending:
        return QStringLiteral("보내는 중");
    case MiSendState::failed:
        return QStringLiteral("실패");
    case MiSendState::sent:
        return read_ ? QStringLiteral("읽음") : QString();
    }
    // Reached only for a send state outside the listed cases.
    return {};
}

QString MiMessageBubble::timeText() const {
    return miTimeLabel(message_->createdAt);
}

bool MiMessageBubble::showsMeta() const {
    return showTime_ && form_ != Form::deleted;
}

// Deleted pills and cards always keep the larger gap of 8. Bubbles and stickers use 2 inside a
// group and 8 after its tail.
int MiMessageBubble::gapBelow() const {
    if (form_ == Form::deleted || form_ == Form::assistant)
        return kTailGap;
    return tail_ ? kTailGap : kGroupGap;
}

// Lays the text out line by line at maxWidth. Over-long words break anywhere. `used` returns the
// widest line and `height` the summed slot heights.
void MiMessageBubble::_layoutText(QTextLayout& layout, const QString& text, const QFont& font, qreal lineSpacing,
                                  int maxWidth, qreal& used, qreal& height,
                                  const QList<QTextLayout::FormatRange>& formats) {
    layout.clearLayout();
    layout.setText(text);
    layout.setFont(font);
    layout.setFormats(formats);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    layout.beginLayout();
    qreal y = 0;
    used = 0;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(maxWidth);
        const qreal spacing = std::max(lineSpacing, line.height());
        line.setPosition(QPointF(0, y + (spacing - line.height()) / 2));
        y += spacing;
        used = std::max(used, line.naturalTextWidth());
    }
    layout.endLayout();
    height = y;
}

// Flows the chip labels into lines of at most maxWidth and stores their rectangles in row
// coordinates. It returns the block's height, or 0 without chips.
int MiMessageBubble::_layoutChips(int originX, int top, int maxWidth, bool alignRight) {
    chipRects_.clear();
    if (chips_.isEmpty())
        return 0;
    const auto style = miChipStyle();
    const QFont font = style.toFont(families_);
    // Chip height is the chip style's line spacing rounded up, plus vertical padding on both
    // sides.
    const qreal h = std::ceil(style.lineSpacing()) + 2 * kChipPadV;
    // Flow left to right, wrapping; each line is then placed against the
    // bubble's outer edge.
    QList<QList<Chip>> lines{{}};
    qreal x = 0;
    for (const auto& label : chips_) {
        MiShapedText shaped(label, font);
        const qreal w = std::ceil(shaped.width()) + 2 * kChipPadH;
        // The x > 0 test puts the first chip of a line there even when it is wider than maxWidth,
        // so an overlong chip sits alone and no line is ever empty.
        if (x > 0 && x + w > maxWidth) {
            lines.append(QList<Chip>());
            x = 0;
        }
        lines.last().append(Chip{QRectF(x, 0, w, h), std::move(shaped)});
        x += w + kChipGap;
    }
    qreal y = top;
    for (auto& line : lines) {
        // The line width is the right edge of its last chip, without a trailing gap. Right
        // alignment shifts the whole line so that this edge meets originX + maxWidth.
        const qreal lineWidth = line.last().rect.right();
        const qreal shift = alignRight ? originX + maxWidth - lineWidth : originX;
        for (auto& chip : line) {
            chip.rect.translate(shift, y);
            chipRects_.append(chip);
        }
        y += h + kChipGap;
    }
    // With n lines this is n*h + (n-1)*kChipGap. For h = 22 and two lines, that is 48.
    return static_cast<int>(std::ceil(y - kChipGap - top));
}

int MiMessageBubble::layout(int width, const MiTheme& theme, const QString& aiName, MiShapedTextCache* labels) {
    // Only a text with links is laid out again for new colours (a mood's fade
    // changes them on every frame).
    const QColor linkColor = links_.isEmpty() ? QColor() : miLinkColor(theme.colors, mine_ && form_ == Form::bubble);
    // The cached height is returned when width, assistant name, font families and link colour are
    // all unchanged. linkColor stays invalid for a text without links, so a colour fade never
    // relays it out.
    if (width == width_ && aiName == aiName_ && families_ == theme.families && linkColor == linkColor_)
        return height_;
    linkColor_ = linkColor;
    width_ = width;
    aiName_ = aiName;
    families_ = theme.families;
    media_.reset();
    chipRects_.clear();
    showAllRect_ = {};

    const auto micro = MiType::micro();
    const QFont microFont = micro.toFont(families_);
    const int microLine = static_cast<int>(std::ceil(micro.lineSpacing()));
    MiShapedTextCache own;
    // Without a shared cache, a local cache serves the measuring and dies at return. labels_ keeps
    // the shared one so later paints can fetch the meta lines from it.
    MiShapedTextCache& shared = labels ? *labels : own;
    labels_ = labels;

    int metaW = 0;
    int metaLines = 0;
    statusLine_ = timeLine_ = editedLine_ = trioLine_ = aiNameLine_ = {};
    outline_.clear();
    if (showsMeta()) {
        // Only measured here: a row far from the viewport is never painted,
        // and shared lines are fetched when the row is.
        const QString status = statusText();
        // The meta column is as wide as the wider of its status and time lines. It takes two lines
        // when there is a status, else one.
        metaW =
            static_cast<int>(std::ceil(std::max(shared.width(status, microFont), shared.width(timeText(), microFont))));
        metaLines = status.isEmpty() ? 1 : 2;
        if (!labels) {
            statusLine_ = own.line(status, microFont);
            timeLine_ = own.line(timeText(), microFont);
        }
    }
    // The width reserved beside the column for the meta, or none when the meta is not shown.
    const int metaSpace = metaW > 0 ? metaW + kMetaGap : 0;

    // The pill is the caption text plus padding, against the right edge for one's own messages and
    // the left edge otherwise. It has no meta and no chips.
    if (form_ == Form::deleted) {
        const auto caption = MiType::caption();
        const QFont font = caption.toFont(families_);
        const int w = static_cast<int>(std::ceil(textWidth(font, kDeleted))) + 2 * kPadH;
        const int h = static_cast<int>(std::ceil(caption.lineSpacing())) + 2 * kPadV;
        bodyRect_ = QRect(mine_ ? width - w : 0, 0, w, h);
        targetRect_ = bodyRect_;
        metaRect_ = {};
        height_ = h + gapBelow();
        return height_;
    }

    int columnH = 0;
    int outerW = 0;
    if (form_ == Form::assistant) {
        // The card is clamped between 80 and 520 wide. Its text wraps inside the 16-pixel padding
        // on each side.
        const int cardW = std::clamp(width - metaSpace, kMinBubble, kMaxWidth);
        const auto body = MiType::body().withLineHeight(kCardLineHeight);
        qreal used = 0;
        qreal textH = 0;
        _layoutText(textLayout_, text_, body.toFont(families_), body.lineSpacing(), cardW - 2 * kCardPad, used, textH,
                    miLinkFormats(links_, linkColor));
        // An empty text still keeps one line of height, so the card does not collapse under its
        // header.
        if (text_.isEmpty())
            textH = body.lineSpacing();
        const QFont nameFont = micro.withWeight(MiType::_w(700)).toFont(families_);
        aiNameLine_ = MiShapedText(aiName_, nameFont);
        const qreal headW = kCardMark + kCardMarkGap + aiNameLine_.width();
        // The card narrows to the wider of its text and its header (mark, gap, name), but never
        // past cardW.
        const int innerW = static_cast<int>(std::ceil(std::max(used, headW)));
        const int w = std::min(cardW, innerW + 2 * kCardPad);
        int y = kCardPad;
        // The header row is as tall as the taller of the mark and a micro line. The mark and the
        // name are each centred vertically in it.
        const int headH = std::max(kCardMark, microLine);
        aiMarkRect_ = QRectF(kCardPad, y + (headH - kCardMark) / 2.0, kCardMark, kCardMark);
        aiNamePos_ = QPointF(kCardPad + kCardMark + kCardMarkGap, y + (headH - microLine) / 2.0);
        y += headH + kCardHeadGap;
        textPos_ = QPointF(kCardPad, y);
        textLineSpacing_ = body.lineSpacing();
        y += static_cast<int>(std::ceil(textH));
        if (folded_) {
            y += kShowAllGap;
            const QFont font = MiType::caption().withWeight(MiType::_w(700)).toFont(families_);
            showAllLine_ = MiShapedText(kShowAll, font);
            const int lineH = static_cast<int>(std::ceil(MiType::caption().lineSpacing()));
            showAllRect_ = QRect(kCardPad, y, static_cast<int>(std::ceil(showAllLine_.width())), lineH);
            y += lineH;
        }
        if (!chips_.isEmpty()) {
            y += kCardHeadGap;
            // The card's chips sit inside its padding, left-aligned, and count toward the card's
            // height. All card positions are relative to the card's top-left corner.
            y += _layoutChips(kCardPad, y, w - 2 * kCardPad, false);
        }
        y += kCardPad;
        bodyRect_ = QRect(0, 0, w, y);
        targetRect_ = bodyRect_;
        columnH = y;
        outerW = w;
    } else if (form_ == Form::sticker) {
        // A loaded picture sets the height (its own aspect ratio at 128 wide);
        // until then the square keeps the place.
        const QSize art = stickerArt_.known ? MiStickerImage::sizeFor(stickerArt_.image, kStickerSide)
                                            : QSize(kStickerSide, kStickerSide);
        bodyRect_ = QRect(mine_ ? width - art.width() : 0, 0, art.width(), art.height());
        columnH = art.height();
        // Chips under a sticker may use the row width less the meta space, capped at 520 and never
        // narrower than the 128 square. For one's own message they align to the right edge of the
        // row.
        const int chipsW = std::max(kStickerSide, std::min(width - metaSpace, kMaxWidth));
        if (!chips_.isEmpty())
            columnH += kChipTop + _layoutChips(mine_ ? width - chipsW : 0, columnH + kChipTop, chipsW, mine_);
        // The reaction target and the meta placement use the 128 square as the width, whatever
        // width the picture has.
        targetRect_ = QRect(bodyRect_.left(), 0, kStickerSide, columnH);
        outerW = kStickerSide;
    } else {
        // Example: row 400 wide with metaW 40 gives metaSpace 44, avail 356 and contentMax 324.
        const int avail = std::clamp(width - metaSpace, kMinBubble, kMaxWidth);
        const int contentMax = avail - 2 * kPadH;
        qreal contentW = 0;
        int y = kPadV;
        // Content is stacked top-down at x = kPadH in bubble-local coordinates: trio header,
        // media, text, show-all control, edited mark.
        if (message_->withAssistant()) {
            trioPos_ = QPointF(kPadH, y);
            trioLine_ = shared.line(kTrioHeader, microFont);
            contentW = std::max(contentW, trioLine_.width());
            y += microLine + kTrioGap;
        }
        if (message_->hasMedia()) {
            media_.emplace(message_);
            const QSize size = media_->layout(contentMax, families_);
            mediaPos_ = QPoint(kPadH, y);
            contentW = std::max<qreal>(contentW, size.width());
            y += size.height();
        }
        if (!text_.isEmpty()) {
            const auto body = MiType::body();
            qreal used = 0;
            qreal textH = 0;
            _layoutText(textLayout_, text_, body.toFont(families_), body.lineSpacing(), contentMax, used, textH,
                        miLinkFormats(links_, linkColor));
            textLineSpacing_ = body.lineSpacing();
            textPos_ = QPointF(kPadH, y);
            contentW = std::max(contentW, used);
            y += static_cast<int>(std::ceil(textH));
            if (folded_) {
                y += kShowAllGap;
                const QFont font = MiType::caption().withWeight(MiType::_w(700)).toFont(families_);
                showAllLine_ = MiShapedText(kShowAll, font);
                const int lineH = static_cast<int>(std::ceil(MiType::caption().lineSpacing()));
                showAllRect_ = QRect(kPadH, y, static_cast<int>(std::ceil(showAllLine_.width())), lineH);
                contentW = std::max<qreal>(contentW, showAllLine_.width());
                y += lineH;
            }
        } else {
            textLayout_.clearLayout();
        }
        if (message_->editedAt) {
            y += kEditedGap;
            editedPos_ = QPointF(kPadH, y);
            editedLine_ = shared.line(kEdited, microFont);
            contentW = std::max(contentW, editedLine_.width());
            y += microLine;
        }
        y += kPadV;
        // The bubble shrinks to its widest content plus padding, capped at avail. With content 100
        // wide, w is 132, and one's own bubble then starts at x = 400 - 132 = 268.
        const int w = std::min(avail, static_cast<int>(std::ceil(contentW)) + 2 * kPadH);
        const int x = mine_ ? width - w : 0;
        bodyRect_ = QRect(x, 0, w, y);
        outline_ = miBubblePath(QRectF(bodyRect_), miBubbleRadius(mine_, tail_));
        // Content positions were computed from the bubble's left edge.
        mediaPos_ += QPoint(x, 0);
        textPos_ += QPointF(x, 0);
        showAllRect_.translate(x, 0);
        trioPos_ += QPointF(x, 0);
        editedPos_ += QPointF(x, 0);
        columnH = y;
        // Chips hang below the bubble, outside it, across the full avail width on the sender's
        // side. The reaction target covers the bubble and the chips.
        if (!chips_.isEmpty())
            columnH += kChipTop + _layoutChips(mine_ ? width - avail : 0, y + kChipTop, avail, mine_);
        targetRect_ = QRect(x, 0, w, columnH);
        outerW = w;
    }

    if (showsMeta()) {
        const int metaH = metaLines * microLine;
        // The meta sits left of the column for one's own bubbles and stickers, and right of it for
        // the rest, including one's own assistant card. Card and partner bodies start at x = 0.
        const int metaX = (mine_ && form_ != Form::assistant) ? width - outerW - kMetaGap - metaW : outerW + kMetaGap;
        // The meta column's bottom ends kMetaLift above the column's bottom. With two lines of 16,
        // metaH is 32 and the top is columnH - 35.
        metaRect_ = QRect(metaX, columnH - kMetaLift - metaH, metaW, metaH);
    } else {
        metaRect_ = {};
    }
    height_ = columnH + gapBelow();
    return height_;
}

// Lines are found by dividing y by the uniform slot spacing that _layoutText used. Spacing is kept
// at least 1 so that a zero spacing never divides.
int MiMessageBubble::textPositionAt(QPointF pos, bool clamp) const {
    if (form_ == Form::deleted || form_ == Form::sticker || text_.isEmpty() || textLayout_.lineCount() == 0)
        return -1;
    const QPointF local = pos - textPos_;
    const qreal spacing = std::max<qreal>(1, textLineSpacing_);
    const int lines = textLayout_.lineCount();
    const int lineIndex = static_cast<int>(std::floor(local.y() / spacing));
    const bool insideX = local.x() >= 0 && local.x() <= textLayout_.maximumWidth();
    // Without clamp, anything beyond the lines or the layout's width is off the text. With clamp,
    // a point above gives 0 and a point below gives the end of text_.
    if (!clamp && (lineIndex < 0 || lineIndex >= lines || !insideX))
        return -1;
    if (lineIndex < 0)
        return 0;
    if (lineIndex >= lines)
        return static_cast<int>(text_.size());
    const QTextLine line = textLayout_.lineAt(lineIndex);
    // Without clamp, a point up to kPadH past the end of a line's glyphs still maps to that line.
    // A point further out counts as off the text.
    if (!clamp && local.x() > line.naturalTextWidth() + kPadH)
        return -1;
    return line.xToCursor(local.x());
}

// Only a point over a drawn glyph counts: the cursor-on-character index is looked up in links_,
// which index text_.
const MiTextLink* MiMessageBubble::linkAt(QPointF pos) const {
    if (links_.isEmpty() || textLayout_.lineCount() == 0)
        return nullptr;
    const QPointF local = pos - textPos_;
    const int lineIndex = static_cast<int>(std::floor(local.y() / std::max<qreal>(1, textLineSpacing_)));
    if (lineIndex < 0 || lineIndex >= textLayout_.lineCount() || local.x() < 0)
        return nullptr;
    const QTextLine line = textLayout_.lineAt(lineIndex);
    if (local.x() >= line.naturalTextWidth())
        return nullptr;
    return miLinkAt(links_, line.xToCursor(local.x(), QTextLine::CursorOnCharacter));
}

// Positions are ordered and clamped to the shown text.
QString MiMessageBubble::textBetween(int from, int to) const {
    if (from > to)
        std::swap(from, to);
    from = std::clamp(from, 0, static_cast<int>(text_.size()));
    to = std::clamp(to, 0, static_cast<int>(text_.size()));
    // The fold's "…" stands for the rest of the text.
    if (folded_ && to >= text_.size() - 1)
        return fullText().mid(from);
    return text_.mid(from, to - from);
}

void MiMessageBubble::paint(QPainter& p, QPoint origin, const MiColors& colors, const PictureLookup& picture,
                            std::pair<int, int> selection) const {
    // The painter's state is saved and restored around the row, so the pens, brushes and render
    // hints set here do not leak to the caller.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QRectF body = QRectF(bodyRect_).translated(origin);
    const qreal microLine = MiType::micro().lineSpacing();

    switch (form_) {
    case Form::deleted: {
        p.setPen(QPen(colors.line.toQColor(), 1));
        p.setBrush(Qt::NoBrush);
        // The rectangle is inset by half a pixel so that the 1-pixel stroke falls on pixel
        // centres.
        p.drawRoundedRect(body.adjusted(0.5, 0.5, -0.5, -0.5), 24, 24);
        p.setFont(MiType::caption().toFont(families_));
        p.setPen(colors.inkFaint.toQColor());
        p.drawText(body, Qt::AlignCenter, kDeleted);
        break;
    }
    case Form::assistant: {
        QPainterPath path;
        path.addRoundedRect(body, kCardRadius, kCardRadius);
        miPaintShadow(p, path, colors.shadow, 6, 4);
        p.setBrush(colors.assistantSurface.toQColor());
        p.setPen(QPen(colors.assistantLine.toQColor(), 1));
        p.drawRoundedRect(body.adjusted(0.5, 0.5, -0.5, -0.5), kCardRadius, kCardRadius);
        // Card contents were laid out relative to the card's top-left, so each position is offset
        // by body.topLeft().
        miPaintAssistantMark(p, aiMarkRect_.translated(body.topLeft()), colors, false);
        p.setPen(colors.accent.toQColor());
        const QPointF namePos = aiNamePos_ + body.topLeft();
        aiNameLine_.draw(p, QRectF(namePos, QSizeF(body.right() - namePos.x(), microLine)), Qt::AlignLeft);
        _drawText(p, textPos_ + body.topLeft(), colors.ink, colors.accent.withAlpha(0.25), selection);
        _paintShowAll(p, origin + bodyRect_.topLeft(), colors.accent.toQColor());
        _paintChips(p, origin + bodyRect_.topLeft(), colors);
        break;
    }
    case Form::sticker: {
        if (stickerArt_.known) {
            MiStickerImage::paintImage(p, body, stickerArt_.image, true);
        } else {
            p.setPen(Qt::NoPen);
            p.setBrush(colors.fill.toQColor());
            p.drawRoundedRect(body, kStickerRadius, kStickerRadius);
            p.setFont(MiType::caption().toFont(families_));
            p.setPen(colors.inkFaint.toQColor());
            p.drawText(body, Qt::AlignCenter, kStickerBox);
        }
        // Sticker chips were laid out in row coordinates, so only origin applies.
        _paintChips(p, origin, colors);
        break;
    }
    case Form::bubble: {
        const QColor fill = mine_ ? colors.bubbleMine.toQColor() : colors.bubblePartner.toQColor();
        // Only partner bubbles get a shadow. The last argument tells whether the fill is fully
        // opaque.
        if (!mine_)
            miPaintBubbleShadow(p, bodyRect_.translated(origin), miBubbleRadius(mine_, tail_), colors.shadowSoft, 3, 3,
                                fill.alpha() == 255);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawPath(outline_.translated(QPointF(origin)));
        const MiColor onBubble = mine_ ? colors.onBubbleMine : colors.onBubblePartner;
        if (message_->withAssistant()) {
            p.setPen((mine_ ? colors.onBubbleMine : colors.inkSoft)
                         .withAlpha(0.7 * (mine_ ? colors.onBubbleMine.a : colors.inkSoft.a))
                         .toQColor());
            trioLine_.draw(p, QRectF(trioPos_ + QPointF(origin), QSizeF(body.width(), microLine)), Qt::AlignLeft);
        }
        if (media_)
            media_->paint(p, origin + mediaPos_, colors, picture);
        if (!text_.isEmpty())
            _drawText(p, textPos_ + QPointF(origin), onBubble,
                      mine_ ? colors.onBubbleMine.withAlpha(0.3) : colors.accent.withAlpha(0.25), selection);
        // The show-all control uses the link colour from layout when the text has links, else the
        // same colour computed from the current colours.
        _paintShowAll(p, origin, linkColor_.isValid() ? linkColor_ : miLinkColor(colors, mine_));
        if (message_->editedAt) {
            const MiColor base = mine_ ? colors.onBubbleMine : colors.inkFaint;
            // The edited mark is drawn at 60% of the base colour's own alpha.
            p.setPen(base.withAlpha(0.6 * base.a).toQColor());
            editedLine_.draw(p, QRectF(editedPos_ + QPointF(origin), QSizeF(body.width(), microLine)), Qt::AlignLeft);
        }
        _paintChips(p, origin, colors);
        break;
    }
    }
    // The meta is painted after every form, outside the switch.
    _paintMeta(p, origin, colors);
    p.restore();
}

// The rectangle is empty unless layout placed a show-all control for a folded text, so nothing is
// drawn otherwise.
void MiMessageBubble::_paintShowAll(QPainter& painter, QPoint origin, const QColor& color) const {
    if (showAllRect_.isEmpty())
        return;
    painter.setPen(color);
    const QRectF at = QRectF(showAllRect_).translated(origin);
    showAllLine_.draw(painter, at, Qt::AlignLeft);
    // The underline runs along the rectangle's last pixel row, across the label's full measured
    // width.
    painter.drawLine(QPointF(at.left(), at.bottom() - 1), QPointF(at.right(), at.bottom() - 1));
}
