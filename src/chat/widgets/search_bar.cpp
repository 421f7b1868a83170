/*
 * A search strip for the chat: a line with a back button, the search field and a clear button,
 * above an area for a spinner, a message or a scrolling list of result rows. Each edit restarts a
 * single-shot debounce timer, which runs the search provider with the text of that edit. A state
 * watcher rebuilds the strip from the provider's async value and from the current user, partner
 * and couple. Rows are recreated only when the hits or the query change. The list's height is
 * capped at half the window and refitted when the strip or its window is resized.
 */
#include "search_bar.h"

#include <algorithm>

#include <QAbstractButton>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <state/state.h>
#include <state/widget_watcher.h>
#include <ui/busy_indicator.h>

#include "auth/auth_providers.h"
#include "chat/chat_providers.h"
#include "chat/widgets/assistant_badge.h"
#include "chat/widgets/message_accessible_text.h"
#include "chat/widgets/search_field.h"
#include "chat/widgets/search_icon_button.h"
#include "chat/widgets/search_results_access.h"
#include "session/session_providers.h"
#include "theme/mi_theme.h"
#include "widgets/mi_text.h"

namespace {
constexpr int kAreaPad = 16;
constexpr int kSpinner = 18;
} // namespace

MiChatSearchBar::MiChatSearchBar(state::Container& container, Jump jump, Close close, QWidget* parent)
    : QWidget(parent), container_(container), jump_(std::move(jump)), close_(std::move(close)) {
    // With a Maximum vertical policy, the strip never grows taller than its size hint, so the list
    // area takes only the height it asks for.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* line = new QWidget(this);
    line->setFixedHeight(kLineHeight);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(8, 0, 4, 0);
    row->setSpacing(4);
    closeButton_ = new MiSearchIconButton(MiSearchIconButton::Icon::back, kCloseTip, line);
    connect(closeButton_, &QAbstractButton::clicked, this, [this] { _close(); });
    row->addWidget(closeButton_);
    field_ = new MiSearchField([this] { _onChanged(field_->composed()); }, line);
    field_->setPlaceholderText(kHint);
    field_->setFrame(false);
    field_->setAccessibleName(kHint);
    field_->setAttribute(Qt::WA_MacShowFocusRect, false);
    row->addWidget(field_, 1);
    clearButton_ = new MiSearchIconButton(MiSearchIconButton::Icon::clear, kClearTip, line);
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
    // Created without a parent; setWidget hands it to the scroll area, which owns it from then on.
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
    // A precise timer keeps the wait close to kDebounceMs.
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
    // The first rebuild sets the starting state; with an empty query, the results area stays
    // hidden.
    watcher_->rebuild();
}

MiChatSearchBar::~MiChatSearchBar() {
    // Stops a pending search before the bar goes away.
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
    // The message text counts only in the states that show it; in any other state, an earlier text
    // returns empty.
    return results_ == Results::error || results_ == Results::none ? message_->text() : QString();
}

QList<QWidget*> MiChatSearchBar::rows() const {
    QList<QWidget*> out;
    if (results_ != Results::list)
        return out;
    // The cast skips the dividers between rows, so only result rows are returned.
    for (int i = 0; i < rowsLayout_->count(); ++i)
        if (auto* w = qobject_cast<MiSearchResultRow*>(rowsLayout_->itemAt(i)->widget()))
            out.append(w);
    return out;
}

void MiChatSearchBar::_onChanged(const QString& text) {
    // One pending timer: each edit replaces it, and it searches for the text
    // as it was at this edit (also an emptied field).
    pendingText_ = text;
    // start() on an active timer restarts its interval, so typing faster than kDebounceMs searches
    // only after the last key.
    debounce_->start();
    // Rebuilds at once, so the clear button and the results state follow the text before the
    // search runs.
    watcher_->rebuild();
}

void MiChatSearchBar::_clear() {
    field_->clearAll();
    // Drops the pending search, which would otherwise run after the clear with the old text.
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
        // Calls a copy of the callback, so it stays alive even if the call destroys this bar.
        const auto close = close_;
        close();
    }
}

void MiChatSearchBar::_build(state::WidgetWatcher& w) {
    const QString q = query();
    clearButton_->setVisible(!q.isEmpty());
    // A watch that throws becomes an error value, so the strip shows the failure message instead
    // of passing the exception on.
    state::AsyncValue<QList<MiMessagePtr>> value;
    try {
        value = w.watch(chatSearchProvider);
    } catch (...) {
        value = state::AsyncValue<QList<MiMessagePtr>>::error(std::current_exception());
    }
    // Each result is read with its writer's name, as the thread names them.
    QString myId;
    QString partnerName;
    std::optional<MiCouple> couple;
    try {
        myId = w.watch(currentUserIdProvider).value_or(QString());
        if (const auto partner = w.watch(partnerProvider))
            partnerName = partner->name;
        const auto coupleValue = w.watch(myCoupleProvider); // outlives the pointer into it
        if (const auto* c = coupleValue.valueOrNull())
            couple = *c;
    } catch (...) {
        // Without a session the names stay generic.
    }
    // An empty query hides the area, whatever the provider holds. Otherwise loading shows the
    // spinner, an error or missing value shows kFailed, and an empty list shows the query in
    // quotes followed by kNotFoundTail.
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

    // Empty in every state but the list, so leaving the list state removes the rows.
    const QList<MiMessagePtr> hits = next == Results::list ? value.value() : QList<MiMessagePtr>{};
    // The query is part of the check because each row is built with it; a rebuild caused only by
    // names keeps the rows.
    if (hits != shownHits_ || q != shownQuery_) {
        while (auto* item = rowsLayout_->takeAt(0)) {
            if (auto* widget = item->widget()) {
                // A row may be inside its own click handler: hide it now, delete it later.
                widget->hide();
                widget->deleteLater();
            }
            // The layout item is deleted now; only its widget waits for deleteLater.
            delete item;
        }
        for (qsizetype i = 0; i < hits.size(); ++i) {
            // A divider goes between neighbouring rows, so n hits give n - 1 dividers.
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
            const MiMessagePtr& hit = hits[i];
            auto* row = new MiSearchResultRow(
                hit, q,
                [this, hit] {
                    if (jump_) {
                        // Calls a copy of the jump callback, so it survives if the jump rebuilds
                        // or removes this bar.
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
    // Also when a name arrives after the rows.
    const QString aiName = miAssistantName(couple);
    for (auto* row : rowsHost_->findChildren<MiSearchResultRow*>(QString(), Qt::FindDirectChildrenOnly))
        row->setSender(miSenderName(*row->message(), myId, partnerName, aiName));
    _fitHeight();
}

void MiChatSearchBar::_fitHeight() {
    const QWidget* win = window();
    // The list may take at most half the window's height; a 900 px window caps it at 450. A bar
    // that is its own window has no cap.
    const int limit = win && win != this ? win->height() / 2 : QWIDGETSIZE_MAX;
    rowsHost_->adjustSize();
    const int viewport = scroll_->viewport()->width();
    // Asks the rows for their height at the viewport's width once it is laid out (more than 1 px),
    // otherwise at the bar's width, and at least 1. A 360 px viewport asks at 360.
    const int wanted =
        rowsLayout_->count() > 0 ? rowsHost_->heightForWidth(std::max(1, viewport > 1 ? viewport : width())) : 0;
    // Falls back to the size hint when heightForWidth gives no height (0 or -1).
    const int content = wanted > 0 ? wanted : rowsHost_->sizeHint().height();
    // Content of 700 with a limit of 450 fixes the height at 450, and the rows scroll.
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
    // The font and the palette are set next to the stylesheet; the palette also carries the
    // placeholder colour.
    field_->setFont(theme.fontFor(body));
    QPalette palette = field_->palette();
    palette.setColor(QPalette::Text, ink);
    palette.setColor(QPalette::PlaceholderText, theme.colors.inkFaint.toQColor());
    field_->setPalette(palette);
}

void MiChatSearchBar::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Reapplies the theme when the palette or font changes, such as on a theme switch.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange)
        _applyTheme();
}

void MiChatSearchBar::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    _applyTheme();
    QWidget* win = window();
    // The top-level window is watched for resizes so the list cap follows it. When the bar moves
    // to another window, the old filter is removed first.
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
    // Only a width change can change the rows' wrapped height, so resizes that change only the
    // height are skipped, including those that _fitHeight causes.
    if (event->size().width() != event->oldSize().width())
        _fitHeight();
}

bool MiChatSearchBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == watchedWindow_ && event->type() == QEvent::Resize)
        _fitHeight();
    // Events are passed on, never consumed, so the window still handles its own resizes.
    return QWidget::eventFilter(watched, event);
}

void MiChatSearchBar::paintEvent(QPaintEvent*) {
    const auto& c = miColors(this);
    QPainter p(this);
    // The strip paints its own surface, since the rows host and the scroll area leave their
    // backgrounds unfilled.
    p.fillRect(rect(), c.surface.toQColor());
    // The soft shadow's near part, drawn inside the strip's bottom edge.
    p.fillRect(QRect(0, height() - 1, width(), 1), c.shadowSoft.toQColor());
}
