#include "search_bar.h"

#include <algorithm>
#include <cmath>

#include <QAbstractButton>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <state/state.h>
#include <state/widget_watcher.h>
#include <ui/busy_indicator.h>

#include "chat/chat_providers.h"
#include "chat/widgets/search_results_access.h"
#include "theme/mi_theme.h"
#include "widgets/mi_icon_button.h"
#include "widgets/mi_text.h"

namespace {
constexpr int kRowPadH = 16;
constexpr int kRowPadV = 12;
constexpr int kDateGap = 12;
constexpr int kMaxLines = 2;
constexpr int kAreaPad = 16;
constexpr int kSpinner = 18;
constexpr int kButton = 34;

qreal lineHeight(const QFont& font) {
    return QFontMetricsF(font).height();
}
} // namespace

std::pair<qsizetype, qsizetype> miSearchEmphasis(const QString& body, const QString& query) {
    if (query.isEmpty())
        return {-1, 0};
    const qsizetype at = body.indexOf(query, 0, Qt::CaseInsensitive);
    if (at < 0)
        return {-1, 0};
    return {at, query.size()};
}

// ---- a result row ----------------------------------------------------------

MiSearchResultRow::MiSearchResultRow(MiMessagePtr message, const QString& query, std::function<void()> onClick,
                                     QWidget* parent)
    : QWidget(parent), message_(std::move(message)), onClick_(std::move(onClick)) {
    body_ = message_->body.value_or(QString());
    emphasis_ = miSearchEmphasis(body_, query);
    date_ = QLocale().toString(message_->createdAt.toLocal().date(), QStringLiteral("M.d"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(body_);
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
    const QString tail = metrics.elidedText(body_.mid(lastStart), Qt::ElideRight, width);
    build(body_.left(lastStart) + tail);
}

int MiSearchResultRow::heightForWidth(int width) const {
    QTextLayout layout;
    _layout(layout, _textWidth(width));
    const qreal text = std::max(layout.boundingRect().height(), lineHeight(miTheme(this).fontFor(MiType::callout())));
    return static_cast<int>(std::ceil(text)) + 2 * kRowPadV;
}

QSize MiSearchResultRow::sizeHint() const {
    const int w = width() > 0 ? width() : 320;
    return {w, heightForWidth(w)};
}

void MiSearchResultRow::paintEvent(QPaintEvent*) {
    const auto& theme = miTheme(this);
    const auto& c = theme.colors;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (underMouse() || current_)
        p.fillRect(rect(), c.fill.toQColor());
    QTextLayout layout;
    _layout(layout, _textWidth(width()));
    p.setPen(c.ink.toQColor());
    layout.draw(&p, QPointF(kRowPadH, kRowPadV));
    p.setFont(theme.fontFor(MiType::micro()));
    p.setPen(c.inkFaint.toQColor());
    const QRectF dateBox(width() - kRowPadH - QFontMetricsF(p.font()).horizontalAdvance(date_), kRowPadV,
                         QFontMetricsF(p.font()).horizontalAdvance(date_) + 1,
                         lineHeight(theme.fontFor(MiType::callout())));
    p.drawText(dateBox, Qt::AlignLeft | Qt::AlignVCenter, date_);
}

void MiSearchResultRow::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void MiSearchResultRow::mouseReleaseEvent(QMouseEvent* event) {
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
    current_ = current;
    update();
}

// ---- icon buttons ------------------------------------------------------------

// A click on one leaves the focus in the field.
class MiChatSearchBar::IconButton : public MiIconButton {
  public:
    enum class Icon { back, clear };
    IconButton(Icon icon, const QString& tip, QWidget* parent) : MiIconButton(tip, kButton, parent), icon_(icon) {}

  protected:
    void paintEvent(QPaintEvent*) override {
        const auto& c = miColors(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPointF mid = QRectF(rect()).center();
        if (icon_ == Icon::back) {
            const qreal s = 20;
            p.setPen(QPen(c.ink.toQColor(), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawLine(mid + QPointF(-s * 0.35, 0), mid + QPointF(s * 0.35, 0));
            p.drawLine(mid + QPointF(-s * 0.35, 0), mid + QPointF(-s * 0.05, -s * 0.3));
            p.drawLine(mid + QPointF(-s * 0.35, 0), mid + QPointF(-s * 0.05, s * 0.3));
            return;
        }
        const qreal r = 17 / 2.0;
        p.setPen(Qt::NoPen);
        p.setBrush(c.inkFaint.toQColor());
        p.drawEllipse(mid, r, r);
        p.setPen(QPen(c.surface.toQColor(), 1.6, Qt::SolidLine, Qt::RoundCap));
        const qreal k = r * 0.4;
        p.drawLine(mid + QPointF(-k, -k), mid + QPointF(k, k));
        p.drawLine(mid + QPointF(-k, k), mid + QPointF(k, -k));
    }

  private:
    Icon icon_;
};

// ---- the field ---------------------------------------------------------------

// QLineEdit keeps the syllable an input method is composing out of text() and
// reports no edit for it; the search wants it, as the user sees it.
class MiChatSearchBar::Field : public QLineEdit {
  public:
    Field(std::function<void()> onEdit, QWidget* parent) : QLineEdit(parent), onEdit_(std::move(onEdit)) {
        connect(this, &QLineEdit::textEdited, this, [this] { onEdit_(); });
    }

    [[nodiscard]] QString composed() const {
        if (preedit_.isEmpty())
            return text();
        const QString committed = text();
        const int at = cursorPosition();
        return committed.left(at) + preedit_ + committed.mid(at);
    }
    /// For a field emptied by the program, which is no edit of the user's.
    void clearAll() {
        preedit_.clear();
        clear();
    }

  protected:
    void inputMethodEvent(QInputMethodEvent* event) override {
        const QString before = text();
        const QString preeditBefore = preedit_;
        preedit_ = event->preeditString();
        QLineEdit::inputMethodEvent(event);
        // A changed committed text has already been reported as an edit.
        if (text() == before && preedit_ != preeditBefore)
            onEdit_();
    }

  private:
    std::function<void()> onEdit_;
    QString preedit_;
};

// ---- the bar -----------------------------------------------------------------

MiChatSearchBar::MiChatSearchBar(state::Container& container, Jump jump, Close close, QWidget* parent)
    : QWidget(parent), container_(container), jump_(std::move(jump)), close_(std::move(close)) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* line = new QWidget(this);
    line->setFixedHeight(kLineHeight);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(8, 0, 4, 0);
    row->setSpacing(4);
    closeButton_ = new IconButton(IconButton::Icon::back, kCloseTip, line);
    connect(closeButton_, &QAbstractButton::clicked, this, [this] { _close(); });
    row->addWidget(closeButton_);
    field_ = new Field([this] { _onChanged(field_->composed()); }, line);
    field_->setPlaceholderText(kHint);
    field_->setFrame(false);
    field_->setAccessibleName(kHint);
    field_->setAttribute(Qt::WA_MacShowFocusRect, false);
    row->addWidget(field_, 1);
    clearButton_ = new IconButton(IconButton::Icon::clear, kClearTip, line);
    clearButton_->hide();
    connect(clearButton_, &QAbstractButton::clicked, this, [this] { _clear(); });
    row->addWidget(clearButton_);
    column->addWidget(line);

    area_ = new QWidget(this);
    auto* areaColumn = new QVBoxLayout(area_);
    areaColumn->setContentsMargins(0, 0, 0, 0);
    areaColumn->setSpacing(0);
    spinnerBox_ = new QWidget(area_);
    auto* spinnerRow = new QHBoxLayout(spinnerBox_);
    spinnerRow->setContentsMargins(kAreaPad, kAreaPad, kAreaPad, kAreaPad);
    spinner_ = new ui::BusyIndicator(spinnerBox_);
    spinner_->setFixedSize(kSpinner, kSpinner);
    spinner_->setStrokeWidth(2);
    spinnerRow->addWidget(spinner_, 0, Qt::AlignCenter);
    areaColumn->addWidget(spinnerBox_);
    message_ = new MiText(QString(), &MiType::caption, &MiColors::inkSoft, area_);
    message_->setContentsMargins(kAreaPad, kAreaPad, kAreaPad, kAreaPad);
    message_->setWordWrap(true);
    areaColumn->addWidget(message_);
    scroll_ = new QScrollArea(area_);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; border: none; }"));
    scroll_->viewport()->setAutoFillBackground(false);
    rowsHost_ = new MiSearchResultList;
    rowsLayout_ = new QVBoxLayout(rowsHost_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(0);
    scroll_->setWidget(rowsHost_);
    rowsHost_->setAutoFillBackground(false); // the strip's surface shows through
    areaColumn->addWidget(scroll_);
    column->addWidget(area_);
    area_->hide();

    debounce_ = new QTimer(this);
    debounce_->setSingleShot(true);
    debounce_->setTimerType(Qt::PreciseTimer);
    debounce_->setInterval(kDebounceMs);
    connect(debounce_, &QTimer::timeout, this, [this] {
        try {
            container_.notifier(chatSearchProvider).run(pendingText_);
        } catch (...) {
            // No backend to search: the results stay as they are.
        }
    });

    setFocusProxy(field_);
    new MiSearchResultKeys(this);
    watcher_ = new state::WidgetWatcher(container_, this, [this](state::WidgetWatcher& w) { _build(w); });
    watcher_->rebuild();
}

MiChatSearchBar::~MiChatSearchBar() {
    cancelPending();
    if (watchedWindow_)
        watchedWindow_->removeEventFilter(this);
}

void MiChatSearchBar::cancelPending() {
    if (debounce_)
        debounce_->stop();
}

bool MiChatSearchBar::searchPending() const {
    return debounce_->isActive();
}

QLineEdit* MiChatSearchBar::field() const {
    return field_;
}

QString MiChatSearchBar::query() const {
    return field_->composed().trimmed();
}

QString MiChatSearchBar::messageText() const {
    return results_ == Results::error || results_ == Results::none ? message_->text() : QString();
}

QList<QWidget*> MiChatSearchBar::rows() const {
    QList<QWidget*> out;
    if (results_ != Results::list)
        return out;
    for (int i = 0; i < rowsLayout_->count(); ++i)
        if (auto* w = qobject_cast<MiSearchResultRow*>(rowsLayout_->itemAt(i)->widget()))
            out.append(w);
    return out;
}

void MiChatSearchBar::_onChanged(const QString& text) {
    // One pending timer: each edit replaces it, and it searches for the text
    // as it was at this edit (also an emptied field).
    pendingText_ = text;
    debounce_->start();
    watcher_->rebuild();
}

void MiChatSearchBar::_clear() {
    field_->clearAll();
    cancelPending();
    try {
        container_.notifier(chatSearchProvider).clear();
    } catch (...) {
    }
    watcher_->rebuild();
    field_->setFocus();
}

void MiChatSearchBar::_close() {
    cancelPending();
    try {
        container_.notifier(chatSearchProvider).clear();
    } catch (...) {
    }
    if (close_) {
        const auto close = close_;
        close();
    }
}

void MiChatSearchBar::_build(state::WidgetWatcher& w) {
    const QString q = query();
    clearButton_->setVisible(!q.isEmpty());
    state::AsyncValue<QList<MiMessagePtr>> value;
    try {
        value = w.watch(chatSearchProvider);
    } catch (...) {
        value = state::AsyncValue<QList<MiMessagePtr>>::error(std::current_exception());
    }
    Results next = Results::hidden;
    if (!q.isEmpty()) {
        if (value.isLoading())
            next = Results::loading;
        else if (value.hasError() || !value.hasValue())
            next = Results::error;
        else
            next = value.value().isEmpty() ? Results::none : Results::list;
    }
    results_ = next;
    area_->setVisible(next != Results::hidden);
    spinnerBox_->setVisible(next == Results::loading);
    message_->setVisible(next == Results::error || next == Results::none);
    if (next == Results::error)
        message_->setText(kFailed);
    else if (next == Results::none)
        message_->setText(QLatin1Char('"') + q + QLatin1Char('"') + kNotFoundTail);
    scroll_->setVisible(next == Results::list);

    const QList<MiMessagePtr> hits = next == Results::list ? value.value() : QList<MiMessagePtr>{};
    if (hits != shownHits_ || q != shownQuery_) {
        while (auto* item = rowsLayout_->takeAt(0)) {
            if (auto* widget = item->widget()) {
                // A row may be inside its own click handler: hide it now, delete it later.
                widget->hide();
                widget->deleteLater();
            }
            delete item;
        }
        for (qsizetype i = 0; i < hits.size(); ++i) {
            if (i > 0) {
                auto* rule = new QFrame(rowsHost_);
                rule->setProperty("miRole", QStringLiteral("divider"));
                rule->setFrameShape(QFrame::NoFrame);
                rule->setFixedHeight(1);
                rule->setAutoFillBackground(true);
                QPalette palette = rule->palette();
                palette.setColor(QPalette::Window, miColors(this).line.toQColor());
                rule->setPalette(palette);
                rowsLayout_->addWidget(rule);
                rule->show(); // counted by the height below at once
            }
            const MiMessagePtr hit = hits[i];
            auto* row = new MiSearchResultRow(
                hit, q,
                [this, hit] {
                    if (jump_) {
                        const auto jump = jump_;
                        jump(hit);
                    }
                },
                rowsHost_);
            rowsLayout_->addWidget(row);
            row->show();
        }
        shownHits_ = hits;
        shownQuery_ = q;
    }
    _fitHeight();
}

void MiChatSearchBar::_fitHeight() {
    const QWidget* win = window();
    const int limit = win && win != this ? win->height() / 2 : QWIDGETSIZE_MAX;
    rowsHost_->adjustSize();
    const int viewport = scroll_->viewport()->width();
    const int wanted =
        rowsLayout_->count() > 0 ? rowsHost_->heightForWidth(std::max(1, viewport > 1 ? viewport : width())) : 0;
    const int content = wanted > 0 ? wanted : rowsHost_->sizeHint().height();
    scroll_->setFixedHeight(std::max(0, std::min(content, limit)));
}

void MiChatSearchBar::_applyTheme() {
    const auto& theme = miTheme(this);
    const MiTextStyle body = MiType::body();
    const QColor ink = theme.colors.ink.toQColor();
    // Compact, without outline or fill; the app's field style would fill it.
    field_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; padding: 0 4px; "
                                         "font-size: %1px; font-weight: %2; color: %3; }")
                              .arg(qRound(body.size))
                              .arg(body.weight)
                              .arg(ink.name(QColor::HexArgb)));
    field_->setFont(theme.fontFor(body));
    QPalette palette = field_->palette();
    palette.setColor(QPalette::Text, ink);
    palette.setColor(QPalette::PlaceholderText, theme.colors.inkFaint.toQColor());
    field_->setPalette(palette);
}

void MiChatSearchBar::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange)
        _applyTheme();
}

void MiChatSearchBar::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    _applyTheme();
    QWidget* win = window();
    if (win != this && watchedWindow_ != win) {
        if (watchedWindow_)
            watchedWindow_->removeEventFilter(this);
        win->installEventFilter(this);
        watchedWindow_ = win;
    }
    _fitHeight();
    field_->setFocus();
}

void MiChatSearchBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (event->size().width() != event->oldSize().width())
        _fitHeight();
}

bool MiChatSearchBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == watchedWindow_ && event->type() == QEvent::Resize)
        _fitHeight();
    return QWidget::eventFilter(watched, event);
}

void MiChatSearchBar::paintEvent(QPaintEvent*) {
    const auto& c = miColors(this);
    QPainter p(this);
    p.fillRect(rect(), c.surface.toQColor());
    // The soft shadow's near part, drawn inside the strip's bottom edge.
    p.fillRect(QRect(0, height() - 1, width(), 1), c.shadowSoft.toQColor());
}
