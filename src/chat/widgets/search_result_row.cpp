/*
 * Builds and paints one search hit: the body in the callout font, with the first case-insensitive
 * match of the query tinted and bold, cut to two lines with an ellipsis, and the date in the micro
 * font at the right. heightForWidth and paintEvent both go through _layout, so the measured height
 * and the drawn text follow the same wrap; _textWidth first takes the padding, the gap and the
 * date's width out of the row width. A left press followed by a left release inside the row calls
 * activate, which runs the click callback.
 */
#include "search_result_row.h"

#include <algorithm>
#include <cmath>

#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>

#include "theme/mi_theme.h"

namespace {
constexpr int kRowPadH = 16;
constexpr int kRowPadV = 12;
constexpr int kDateGap = 12;
constexpr int kMaxLines = 2;

qreal lineHeight(const QFont& font) {
    return QFontMetricsF(font).height();
}
} // namespace

std::pair<qsizetype, qsizetype> miSearchEmphasis(const QString& body, const QString& query) {
    if (query.isEmpty())
        return {-1, 0};
    // The length returned is the query's: "Hi" in "oh hi there" gives (3, 2).
    const qsizetype at = body.indexOf(query, 0, Qt::CaseInsensitive);
    if (at < 0)
        return {-1, 0};
    return {at, query.size()};
}

MiSearchResultRow::MiSearchResultRow(MiMessagePtr message, const QString& query, std::function<void()> onClick,
                                     QWidget* parent)
    : QWidget(parent), message_(std::move(message)), onClick_(std::move(onClick)) {
    body_ = message_->body.value_or(QString());
    emphasis_ = miSearchEmphasis(body_, query);
    // Local date, month and day without leading zeros: the fifth of March gives "3.5".
    date_ = QLocale().toString(message_->createdAt.toLocal().date(), QStringLiteral("M.d"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    // A fixed vertical policy with height-for-width makes layouts ask heightForWidth for the
    // height at each width.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(body_);
}

void MiSearchResultRow::setSender(const QString& sender) {
    sender_ = sender;
    // With a sender, the accessible name puts it before the body, joined by a comma and a space.
    setAccessibleName(sender_.isEmpty() ? body_ : sender_ + QStringLiteral(", ") + body_);
}

QString MiSearchResultRow::emphasised() const {
    return emphasis_.first < 0 ? QString() : body_.mid(emphasis_.first, emphasis_.second);
}

QTextCharFormat MiSearchResultRow::emphasisFormat() const {
    QTextCharFormat format;
    format.setForeground(miColors(this).accent.toQColor());
    format.setFontWeight(700);
    return format;
}

int MiSearchResultRow::_textWidth(int width) const {
    const QFontMetricsF date(miTheme(this).fontFor(MiType::micro()));
    // A 400-pixel row with a date 30 pixels wide leaves 400 - 32 - 12 - 30 = 326 for the text; the
    // floor of 1 keeps the width positive on very narrow rows.
    return std::max(1, width - 2 * kRowPadH - kDateGap - static_cast<int>(std::ceil(date.horizontalAdvance(date_))));
}

void MiSearchResultRow::_layout(QTextLayout& layout, qreal width) const {
    const QFont font = miTheme(this).fontFor(MiType::callout());
    auto build = [&](const QString& text) {
        layout.clearLayout();
        layout.setText(text);
        layout.setFont(font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        QList<QTextLayout::FormatRange> formats;
        // The emphasis is clipped to the text being laid out: on the shortened second pass the
        // match may start after the cut (dropped) or run into the ellipsis (shortened).
        if (emphasis_.first >= 0 && emphasis_.first < text.size()) {
            QTextLayout::FormatRange range;
            range.start = static_cast<int>(emphasis_.first);
            range.length = static_cast<int>(std::min(emphasis_.second, text.size() - emphasis_.first));
            range.format = emphasisFormat();
            formats.append(range);
        }
        layout.setFormats(formats);
        layout.beginLayout();
        qreal y = 0;
        int lines = 0;
        bool more = false;
        qsizetype lastStart = 0;
        // Lines are created until the text runs out; a third valid line gets no width or position
        // and only marks that the body must be cut.
        while (true) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            if (lines == kMaxLines) {
                more = true;
                break;
            }
            line.setLineWidth(width);
            line.setPosition(QPointF(0, y));
            y += line.height();
            // lastStart ends as the start of the second line, where the cut below begins.
            lastStart = line.textStart();
            ++lines;
        }
        layout.endLayout();
        return std::pair{more, lastStart};
    };
    const auto [more, lastStart] = build(body_);
    if (!more)
        return;
    // Cut the second line with an ellipsis; the emphasis keeps its place.
    const QFontMetricsF metrics(font);
    // Only the text from the second line on is elided, to one line's width, then the whole text is
    // laid out again, so the first line stays as it was.
    const QString tail = metrics.elidedText(body_.mid(lastStart), Qt::ElideRight, width);
    build(body_.left(lastStart) + tail);
}

int MiSearchResultRow::heightForWidth(int width) const {
    QTextLayout layout;
    _layout(layout, _textWidth(width));
    // At least one callout line high, so an empty body still gets a row of one line plus the
    // vertical padding.
    const qreal text = std::max(layout.boundingRect().height(), lineHeight(miTheme(this).fontFor(MiType::callout())));
    return static_cast<int>(std::ceil(text)) + 2 * kRowPadV;
}

QSize MiSearchResultRow::sizeHint() const {
    // With no width yet, the hint is measured at 320 pixels.
    const int w = width() > 0 ? width() : 320;
    return {w, heightForWidth(w)};
}

void MiSearchResultRow::paintEvent(QPaintEvent*) {
    const auto& theme = miTheme(this);
    const auto& c = theme.colors;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Hover and the keyboard's current row get the same fill.
    if (underMouse() || current_)
        p.fillRect(rect(), c.fill.toQColor());
    QTextLayout layout;
    _layout(layout, _textWidth(width()));
    p.setPen(c.ink.toQColor());
    layout.draw(&p, QPointF(kRowPadH, kRowPadV));
    p.setFont(theme.fontFor(MiType::micro()));
    p.setPen(c.inkFaint.toQColor());
    // The date box ends at the right padding and is one callout line high, so the date is centred
    // on the body's first line.
    const QRectF dateBox(width() - kRowPadH - QFontMetricsF(p.font()).horizontalAdvance(date_), kRowPadV,
                         QFontMetricsF(p.font()).horizontalAdvance(date_) + 1,
                         lineHeight(theme.fontFor(MiType::callout())));
    p.drawText(dateBox, Qt::AlignLeft | Qt::AlignVCenter, date_);
}

void MiSearchResultRow::mousePressEvent(QMouseEvent* event) {
    // Only a left press arms a click; any other press disarms one already armed.
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void MiSearchResultRow::mouseReleaseEvent(QMouseEvent* event) {
    // A release counts only after an armed press and inside the row, so pressing and dragging off
    // the row picks nothing.
    const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    event->accept();
    if (click)
        activate();
}

void MiSearchResultRow::activate() {
    if (onClick_) {
        // The jump may remove the bar and this row with it.
        const auto onClick = onClick_;
        onClick();
    }
}

void MiSearchResultRow::setCurrent(bool current) {
    // Repaints so the fill moves with the current row at once.
    current_ = current;
    update();
}
