/*
 * Feeds a message list to ui::IndexedListView. Row 0 is the newest message (its older neighbour is
 * at i+1), and while older messages load, one spinner row sits after the last message. apply diffs
 * each new state against the current list and reports inserts, appends, removals and changed rows,
 * keeping messages_ in step with every notification. Rows are cached per message pointer, hold an
 * MiMessageBubble, and are rebuilt when the row's Flags change and laid out again when the width
 * changes. releaseFarRows, _prune and the measuring path of heightForWidth keep that cache, and
 * the pictures and stickers, limited to rows near the viewport. Selection, menus and hover go to
 * pointer_, except the show-all control, which is handled here.
 */
#include "chat_thread.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QTime>

#include <ui/ring_painting.h>

#include "chat/widgets/message_accessible_text.h"
#include "chat/widgets/message_bubble.h"
#include "chat/widgets/thread_row_diff.h"
#include "theme/mi_theme.h"

namespace {
constexpr int kThreadPadH = 16;
const QString kShowAllHint = QStringLiteral("긴 글, Enter 를 누르면 전체 보기");
constexpr int kDayLineTop = 14;
constexpr int kDayLineBottom = 10;
constexpr int kDayPillPadH = 12;
constexpr int kDayPillPadV = 4;
constexpr int kSpinnerRow = 40;
constexpr int kSpinnerSide = 18;
constexpr qreal kSpinnerStroke = 2;
constexpr int kSpinFrameMs = 33;
constexpr qreal kHighlightRadius = 14;
constexpr int kHighlightFadeMs = 320;
const QString kSpinnerKey = QStringLiteral("~spinner");
} // namespace

MiChatThread::MiChatThread(ui::IndexedListView* view, ReactRequest onReactRequest)
    : view_(view), pointer_(*this, view, std::move(onReactRequest)) {
    litAnimation_.setDuration(kHighlightFadeMs);
    // With view as the context object, Qt drops these connections when the view is destroyed.
    // litStrength_ runs between 0 and 1, and each step repaints only the lit row.
    QObject::connect(&litAnimation_, &QVariantAnimation::valueChanged, view, [this](const QVariant& v) {
        litStrength_ = v.toReal();
        _updateLitRow();
    });
    spin_.setInterval(kSpinFrameMs);
    QObject::connect(&spin_, &QTimer::timeout, view, [this] {
        // The spinner row is index messageCount(). Every 33 ms frame repaints it while loading,
        // about 30 times a second.
        if (loading_)
            view_->updateRow(messageCount());
    });
}

void MiChatThread::setAiName(const QString& name) {
    if (name == aiName_)
        return;
    aiName_ = name;
    // Only assistant rows show the name, so only they are reported as changed.
    for (int i = 0; i < messageCount(); ++i)
        if (messages_[i]->isAssistant())
            view_->rowChanged(i);
}

void MiChatThread::apply(const MiChatState& next, const QString& myId) {
    // Switching user replaces everything without diffing. Flags depend on myId_ and the cache is
    // keyed by message, so the cache is cleared and the view reset.
    if (myId != myId_) {
        myId_ = myId;
        messages_ = next.messages;
        loading_ = next.loadingMore;
        partnerReadAt_ = next.partnerReadAt;
        cache_.clear();
        view_->reset();
        return;
    }
    const QList<MiMessagePtr> old = messages_;
    const QList<MiMessagePtr>& now = next.messages;

    // shift tells how the new list lines up with the old: rows added at the front, rows appended,
    // and whether the old rows keep their order.
    const MiThreadShift shift = miThreadShift(old, now);
    // The flags of the watched rows are taken now, before messages_ changes, so they can be
    // compared afterwards. A change in the partner's read time widens what is watched.
    const std::vector<int> watched = miWatchedRows(old, now, shift, partnerReadAt_ != next.partnerReadAt);
    std::vector<Flags> oldFlags; // of the watched rows, in their order
    oldFlags.reserve(watched.size());
    for (const int j : watched)
        oldFlags.push_back(_flagsAt(j));
    const bool spinnerMoves = loading_ && (!next.loadingMore || shift.appended > 0 || !shift.inPlace);
    if (spinnerMoves) {
        loading_ = false;
        view_->rowsRemoved(static_cast<int>(old.size()), 1);
    }
    partnerReadAt_ = next.partnerReadAt;

    if (old.isEmpty()) {
        messages_ = now;
        if (!now.isEmpty())
            view_->rowsInserted(0, static_cast<int>(now.size()));
    } else if (shift.inPlace) {
        // Front rows are reported before appended ones, and messages_ holds the intermediate list
        // in between. With 50 old rows, 3 at the front and 2 appended, the view sees 53 rows, then
        // 55.
        if (shift.front > 0) {
            messages_ = now.mid(0, shift.front) + old;
            view_->rowsInserted(0, static_cast<int>(shift.front));
        }
        if (shift.appended > 0) {
            messages_ = now;
            view_->rowsAppended(static_cast<int>(shift.appended));
        }
        // This also covers an update with neither front nor appended rows, where only flags may
        // have changed.
        messages_ = now;
        for (size_t k = 0; k < watched.size(); ++k) {
            // Watched indices are old positions. Rows inserted at the front push them down by
            // shift.front.
            const int row = static_cast<int>(shift.front) + watched[k];
            if (!(_flagsAt(row) == oldFlags[k]))
                view_->rowChanged(row);
        }
    } else if (!_applyRemoval(old, oldFlags, now)) { // every row was watched
        messages_ = now;
        loading_ = next.loadingMore;
        _syncSpinner();
        _prune();
        view_->reset();
        return;
    }
    // The spinner is added back last, so it ends up after every message row.
    if (next.loadingMore && !loading_) {
        loading_ = true;
        view_->rowsAppended(1);
    }
    _syncSpinner();
    _prune();
}

void MiChatThread::_syncSpinner() {
    if (loading_ && !spin_.isActive())
        spin_.start();
    else if (!loading_)
        spin_.stop();
}

const MiMessageBubble* MiChatThread::bubble(int index) {
    if (index < 0 || index >= messageCount())
        return nullptr;
    auto& row = _rowAt(index);
    // With no viewport width yet, the bubble is returned without a new layout.
    if (view_->viewport()->width() > 0)
        _layoutRow(row, view_->viewport()->width());
    return row.bubble.get();
}

std::optional<QString> MiChatThread::dayLine(int index) {
    if (index < 0 || index >= messageCount() || !_flagsAt(index).dayLine)
        return std::nullopt;
    return miDayLabel(messages_[index]->createdAt.toLocal().date());
}

void MiChatThread::invalidateLayout() {
    // Width -1 forces a new layout on next use while keeping the bubble itself.
    for (auto& [key, row] : cache_)
        row.width = -1;
}

int MiChatThread::heightForWidth(int index, int width) {
    if (index >= messageCount())
        return kSpinnerRow;
    // Rows inside the kept range are laid out through the cache and stay there.
    if (index >= keepFirst_ && index <= keepLast_)
        return _layoutRow(_rowAt(index), width);
    // A row far from the viewport is only measured: keeping its laid-out
    // text until the next release would grow the heap by every row measured.
    const Flags f = _flagsAt(index);
    // A cached bubble with matching flags is reused without adding anything. Otherwise a temporary
    // Row is built and discarded after measuring.
    if (auto it = cache_.find(f.message); it != cache_.end() && it->second.bubble && it->second.flags == f)
        return _layoutRow(it->second, width);
    Row row;
    _fillRow(row, index, f);
    return _layoutRow(row, width);
}

void MiChatThread::paint(QPainter& p, int index, const QRect& rect) {
    const auto& theme = miTheme(view_);
    const auto& c = theme.colors;
    if (index >= messageCount()) {
        const QRectF r(rect.center().x() - kSpinnerSide / 2.0, rect.center().y() - kSpinnerSide / 2.0, kSpinnerSide,
                       kSpinnerSide);
        // The angle follows the clock, so painting changes nothing.
        const int start = static_cast<int>((QTime::currentTime().msecsSinceStartOfDay() % 1000) * 360 / 1000);
        ui::paintSpinnerArc(p, r, start, c.accent.toQColor(), kSpinnerStroke);
        return;
    }
    auto& row = _rowAt(index);
    // A row released far off-screen comes back without its layout.
    _layoutRow(row, rect.width());
    int top = rect.top();
    const int dayH = row.flags.dayLine ? _dayLineHeight() : 0;
    // The highlight lies behind the bubble, starting below the day line. Clearing keeps lit_ and
    // fades litStrength_ to 0.
    if (lit_ && *lit_ == row.message->id && litStrength_ > 0) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(c.accent.withAlpha(0.14 * c.accent.a * litStrength_).toQColor());
        p.drawRoundedRect(QRectF(rect.adjusted(4, dayH, -4, 0)), kHighlightRadius, kHighlightRadius);
        p.restore();
    }
    if (row.flags.dayLine) {
        // row.day is cleared on every layout and shaped again here on the next paint.
        if (row.day.isEmpty())
            row.day = MiShapedText(miDayLabel(row.message->createdAt.toLocal().date()), theme.fontFor(MiType::micro()));
        const qreal w = row.day.width() + 2 * kDayPillPadH;
        const qreal h = MiType::micro().lineSpacing() + 2 * kDayPillPadV;
        const QRectF pill(rect.center().x() - w / 2, top + kDayLineTop, w, h);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(c.fill.toQColor());
        p.drawRoundedRect(pill, h / 2, h / 2);
        p.setPen(c.inkSoft.toQColor());
        row.day.draw(p, pill, Qt::AlignHCenter);
        top += _dayLineHeight();
    }
    const MiMessageType type = row.message->type;
    std::pair<int, int> selection;
    // Only the row whose key matches the selected key gets the selection range.
    if (const QString& selected = pointer_.selectedKey(); !selected.isEmpty() && selected == key(index))
        selection = pointer_.selectedRange();
    row.bubble->paint(
        p, QPoint(rect.left() + kThreadPadH, top), c,
        [this, type](const MiMedia& media) { return picture(MiMediaView::Shot::pathFor(media, type)); }, selection);
}

QStringList MiChatThread::takeWantedPictures(int first, int last) {
    QStringList paths;
    for (int i = std::max(0, first); i <= last && i < messageCount(); ++i) {
        const auto& m = *messages_[i];
        // Only the bubble form asks for pictures.
        if (MiMessageBubble::formOf(m) == MiMessageBubble::Form::bubble)
            paths += MiMediaView::picturePaths(m);
    }
    return pictures_.takeWanted(paths);
}

void MiChatThread::setPicture(const QString& path, const QImage& image) {
    // A picture of a row released meanwhile is not kept.
    if (!(image.isNull() ? pictures_.fail(path) : pictures_.put(path, image)))
        return;
    updatePicture(path);
}

void MiChatThread::updatePicture(const QString& path) {
    const auto visible = view_->visibleIndices();
    // Only visible rows showing that path are repainted. Rows off screen pick the picture up when
    // next painted.
    for (int i = std::max(0, visible.first); i <= visible.last && i < messageCount(); ++i)
        if (MiMediaView::picturePaths(*messages_[i]).contains(path))
            view_->updateRow(i);
}

MiShotPicture MiChatThread::picture(const QString& path) const {
    return MiShotPicture{pictures_.image(path), pictures_.failed(path),
                         uploadLookup_ ? uploadLookup_(path) : std::nullopt};
}

void MiChatThread::setStickerPacks(const MiStickerPacks& packs) {
    if (packs == stickerPacks_)
        return;
    stickerPacks_ = packs;
    // Sticker rows are laid out again, because their art can change with the packs.
    for (int i = 0; i < messageCount(); ++i)
        if (MiMessageBubble::formOf(*messages_[i]) == MiMessageBubble::Form::sticker)
            _relayoutRow(i);
}

bool MiChatThread::hasStickerMessage() const {
    return std::any_of(messages_.cbegin(), messages_.cend(), [](const MiMessagePtr& m) {
        return MiMessageBubble::formOf(*m) == MiMessageBubble::Form::sticker;
    });
}

std::optional<MiSticker> MiChatThread::_stickerOf(const MiMessage& message) const {
    if (MiMessageBubble::formOf(message) != MiMessageBubble::Form::sticker)
        return std::nullopt;
    return miStickerById(MiMessageBubble::stickerIdOf(message), stickerPacks_);
}

QStringList MiChatThread::takeWantedStickers(int first, int last) {
    QStringList urls;
    for (int i = std::max(0, first); i <= last && i < messageCount(); ++i)
        if (const auto sticker = _stickerOf(*messages_[i]); sticker && !sticker->imageUrl().isEmpty())
            urls.append(sticker->url);
    return stickers_.takeWanted(urls);
}

void MiChatThread::setStickerImage(const QString& url, const QImage& image) {
    // A null image is dropped: unlike pictures, stickers have no failed state.
    if (image.isNull() || !stickers_.put(url, image))
        return;
    for (int i = 0; i < messageCount(); ++i)
        if (const auto sticker = _stickerOf(*messages_[i]); sticker && sticker->url == url)
            _relayoutRow(i);
}

void MiChatThread::_relayoutRow(int index) {
    // The cache is keyed by message pointer. A row not cached has nothing to reset.
    if (auto it = cache_.find(messages_[index].get()); it != cache_.end())
        it->second.width = -1;
    view_->rowChanged(index);
}

int MiChatThread::indexOf(const QString& id) const {
    for (int i = 0; i < messageCount(); ++i)
        if (messages_[i]->id == id)
            return i;
    return -1;
}

void MiChatThread::setHighlight(const std::optional<QString>& id) {
    if (id == highlight_)
        return;
    highlight_ = id;
    // A new id lights up from nothing; clearing fades the lit row out.
    if (id) {
        // A different row that was lit is repainted once, so its glow disappears at once. The new
        // row starts from 0.
        if (lit_ && *lit_ != *id)
            _updateLitRow();
        lit_ = id;
        litStrength_ = 0;
    }
    // The animation restarts from the current strength, so a change mid-fade continues from where
    // it was.
    litAnimation_.stop();
    litAnimation_.setStartValue(litStrength_);
    litAnimation_.setEndValue(id ? 1.0 : 0.0);
    litAnimation_.start();
}

void MiChatThread::_updateLitRow() {
    if (const int i = lit_ ? indexOf(*lit_) : -1; i >= 0)
        view_->updateRow(i);
}

void MiChatThread::releaseFarRows(int firstKeep, int lastKeep) {
    keepFirst_ = firstKeep;
    keepLast_ = lastKeep;
    // Laid-out text of far rows goes too: the view keeps their heights, and
    // a row coming back is laid out again.
    std::unordered_map<const MiMessage*, Row> near;
    QSet<QString> keepPictures;
    QSet<QString> keepStickers;
    for (int i = std::max(0, firstKeep); i <= lastKeep && i < messageCount(); ++i) {
        const auto* m = messages_[i].get();
        if (auto it = cache_.find(m); it != cache_.end())
            near.emplace(m, std::move(it->second));
        for (const auto& path : MiMediaView::picturePaths(*m))
            keepPictures.insert(path);
        if (const auto sticker = _stickerOf(*m))
            keepStickers.insert(sticker->url);
    }
    cache_ = std::move(near);
    // Only pictures and stickers of kept rows remain in memory.
    pictures_.keepOnly(keepPictures);
    stickers_.keepOnly(keepStickers);
}

QString MiChatThread::key(int index) const {
    if (index >= messageCount())
        return kSpinnerKey;
    return miThreadRowKey(*messages_[index]);
}

QString MiChatThread::accessibleText(int index) {
    if (index >= messageCount())
        return QStringLiteral("불러오는 중");
    const Flags f = _flagsAt(index);
    const QString sender = miSenderName(*f.message, myId_, partnerName_, aiName_);
    QString text;
    // Long text is read in its folded form plus the show-all hint. A deleted message is read as it
    // is.
    if (f.message->body && f.message->body->size() > MiMessageBubble::kFoldChars &&
        MiMessageBubble::formOf(*f.message) != MiMessageBubble::Form::deleted) {
        MiMessage shown = *f.message;
        shown.body = MiMessageBubble::foldedText(*f.message->body);
        text = miMessageAccessibleText(shown, sender, f.mine, f.read) + QStringLiteral(", ") + kShowAllHint;
    } else {
        text = miMessageAccessibleText(*f.message, sender, f.mine, f.read);
    }
    // The day line above the message is read first, as it is seen first.
    if (f.dayLine)
        return miDayLabel(f.message->createdAt.toLocal().date()) + QStringLiteral(", ") + text;
    return text;
}

bool MiChatThread::showAll(int index) {
    // Without a showAll_ callback there is nowhere to send the full text.
    if (index < 0 || index >= messageCount() || !showAll_)
        return false;
    const auto& row = _rowAt(index);
    if (!row.bubble->folded())
        return false;
    showAll_(row.bubble->fullText());
    return true;
}

void MiChatThread::contextMenu(int index, const QRect& rect, const QPoint& globalPos) {
    pointer_.contextMenu(index, rect, globalPos);
}

void MiChatThread::keyboardMenu(int index, const QRect& rect, const QPoint& globalPos) {
    pointer_.keyboardMenu(index, rect, globalPos);
}

bool MiChatThread::mouseEvent(int index, const QRect& rect, QMouseEvent& event) {
    // "전체 보기" opens on a release over it after a press on it, like a button.
    const bool left = event.button() == Qt::LeftButton;
    const bool press = event.type() == QEvent::MouseButtonPress && left;
    const bool release = event.type() == QEvent::MouseButtonRelease && left;
    if ((press || release) && index < messageCount()) {
        const auto placed = placedBubble(index, rect);
        // placedBubble lays the row out, so the show-all rectangle matches the current width.
        const bool over = placed.bubble->showAllRect().translated(placed.origin).contains(event.position().toPoint());
        if (press && over) {
            showAllPress_ = key(index);
            return true;
        }
        if (release && !showAllPress_.isEmpty()) {
            // std::exchange clears the pending press in every case. A release anywhere after a
            // press on the control is consumed here and never reaches pointer_.
            const bool same = std::exchange(showAllPress_, QString()) == key(index);
            if (same && over)
                showAll(index);
            return true;
        }
    }
    // Every other event goes to pointer_ for selection, menus and hover.
    return pointer_.mouseEvent(index, rect, event);
}

void MiChatThread::hoverChanged(int /*previous*/, int /*current*/) {
    pointer_.hoverChanged();
}

QString MiChatThread::selectedText() {
    const QString& selected = pointer_.selectedKey();
    if (selected.isEmpty())
        return {};
    const auto [anchor, pos] = pointer_.selectedRange();
    // The selection is found by key, not index, because keys stay the same when rows shift.
    for (int i = 0; i < messageCount(); ++i)
        if (key(i) == selected)
            return _rowAt(i).bubble->textBetween(anchor, pos);
    return {};
}

MiChatThread::Flags MiChatThread::_flagsAt(int i) const {
    const auto& m = messages_[i];
    const MiMessage* older = i + 1 < messageCount() ? messages_[i + 1].get() : nullptr;
    const MiMessage* newer = i > 0 ? messages_[i - 1].get() : nullptr;
    Flags f;
    f.message = m.get();
    f.mine = m->isMine(myId_);
    // tail marks the newest message of its group: there is no newer message, or the newer one is
    // not in the same group.
    f.tail = !newer || !miSameGroup(*m, *newer);
    // A message counts as read when the partner's read time is at or after its createdAt. A read
    // time of 12:00 marks a message from 12:00 as read, but not one from 12:01.
    f.read = f.mine && partnerReadAt_ && !(*partnerReadAt_ < m->createdAt);
    // A day line goes above the oldest message and above the first message of each new day.
    f.dayLine = !older || miNewDay(*older, *m);
    return f;
}

MiChatThread::Row& MiChatThread::_rowAt(int index) {
    const Flags f = _flagsAt(index);
    auto& row = cache_[f.message];
    // Any change in flags, for example a new neighbour changing tail, rebuilds the bubble.
    if (!row.bubble || !(row.flags == f))
        _fillRow(row, index, f);
    return row;
}

void MiChatThread::_fillRow(Row& row, int index, const Flags& f) {
    row.message = messages_[index];
    row.flags = f;
    // A failed message always shows its mark, also inside a group.
    const bool showTime = f.tail || row.message->sendState == MiSendState::failed;
    row.bubble = std::make_unique<MiMessageBubble>(row.message, f.mine, f.tail, showTime, f.read);
    // A new bubble has no layout, so the next _layoutRow will lay it out.
    row.width = -1;
}

MiChatThread::PlacedBubble MiChatThread::placedBubble(int index, const QRect& rect) {
    if (index < 0 || index >= messageCount())
        return {};
    auto& row = _rowAt(index);
    _layoutRow(row, rect.width());
    // The bubble starts kThreadPadH in from the left and below the day line, if the row has one.
    return {row.bubble.get(),
            QPoint(rect.left() + kThreadPadH, rect.top() + (row.flags.dayLine ? _dayLineHeight() : 0))};
}

int MiChatThread::_dayLineHeight() const {
    return kDayLineTop + static_cast<int>(std::ceil(MiType::micro().lineSpacing())) + 2 * kDayPillPadV + kDayLineBottom;
}

int MiChatThread::_layoutRow(Row& row, int width) {
    if (row.width != width) {
        if (row.bubble->form() == MiMessageBubble::Form::sticker) {
            const auto sticker = _stickerOf(*row.message);
            // A known sticker gets its current image, which stays null until loaded. An unknown
            // one gets empty art.
            row.bubble->setStickerArt(sticker ? MiMessageBubble::StickerArt{true, stickers_.image(sticker->url)}
                                              : MiMessageBubble::StickerArt{});
        }
        // At least 1 px is kept, so a very narrow row still gets a positive width.
        const int inner = std::max(1, width - 2 * kThreadPadH);
        const auto& theme = miTheme(view_);
        row.height = row.bubble->layout(inner, theme, aiName_, &labels_) + (row.flags.dayLine ? _dayLineHeight() : 0);
        row.day = {}; // shaped when painted
        row.width = width;
    }
    return row.height;
}

bool MiChatThread::_applyRemoval(const QList<MiMessagePtr>& old, const std::vector<Flags>& oldFlags,
                                 const QList<MiMessagePtr>& now) {
    const auto removal = miThreadRemoval(old, now);
    if (!removal)
        return false;
    const auto& [removed, kept] = *removal;
    // Rows are removed from the highest index down, so the indices still to be removed stay valid.
    // messages_ shrinks in step with each notification.
    for (auto it = removed.crbegin(); it != removed.crend(); ++it) {
        messages_.removeAt(*it);
        view_->rowsRemoved(*it, 1);
    }
    messages_ = now;
    // kept[n] is the old index of new row n. This relies on oldFlags covering every old row.
    for (qsizetype n = 0; n < now.size(); ++n)
        if (!(_flagsAt(static_cast<int>(n)) == oldFlags[static_cast<size_t>(kept[n])]))
            view_->rowChanged(static_cast<int>(n));
    return true;
}

void MiChatThread::_prune() {
    // The cache can hold rows of messages that are gone. It is rebuilt only once it has more
    // entries than there are messages.
    if (cache_.size() <= static_cast<size_t>(messages_.size()))
        return;
    std::unordered_map<const MiMessage*, Row> kept;
    for (const auto& m : messages_) {
        auto it = cache_.find(m.get());
        if (it != cache_.end())
            kept.emplace(m.get(), std::move(it->second));
    }
    cache_ = std::move(kept);
}
