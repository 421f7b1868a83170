/*
 * Lays out a scrolling list whose row 0 sits at the bottom edge, with older rows stacked upward,
 * and paints and routes input through a ListRows model. Row heights are cached in heights_ with a
 * running sum in prefix_, so row i spans [prefix_[i], prefix_[i + 1]) measured upward from the
 * content bottom, and offset_ is the number of pixels scrolled up from that bottom. Every scroll
 * ends in _applyOffset, which measures stale rows near the view, notes the anchor key, syncs the
 * scroll bar, refreshes the visible and kept ranges and emits rowsMoved. Model edits capture an
 * anchor before changing the heights and restore it afterwards, so the reading position stays put;
 * after a width change, heights are marked stale and measured again in timed slices. A current
 * row, moved by keys and focus, is framed while the view has focus.
 */
#include "indexed_list_view.h"

#include <algorithm>

#include <QContextMenuEvent>
#include <QCursor>
#include <QElapsedTimer>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QWheelEvent>

#include "indexed_list_accessible.h"

namespace ui {

namespace {
// Used both as the scroll bar's single step and as the most a tall current row scrolls per arrow
// key.
constexpr int kLineStep = 40;
constexpr int kWheelNotchPixels = 100; // one notch of 120 eighths of a degree
constexpr int kWheelDurationMs = 140;
constexpr int kBottomSlack = 2;   // this close to the bottom counts as "at the bottom"
constexpr int kKeepViewports = 2; // pictures are kept this many viewports above and below
constexpr qreal kPageFraction = 0.9;
constexpr qint64 kLayoutSliceNs = 4'000'000; // background relayout per event-loop turn
constexpr qreal kCurrentFrameWidth = 2;
constexpr qreal kCurrentFrameRadius = 10;
} // namespace

// Mouse tracking is on so that button-less moves reach mouseMoveEvent and keep the hovered row up
// to date.
IndexedListView::IndexedListView(QWidget* parent) : QAbstractScrollArea(parent) {
    IndexedListAccessible::install();
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setMouseTracking(true);
    viewport()->setBackgroundRole(QPalette::Window);

    // The animation only yields a progress value from 0 to 1; _onAnimationValue maps it onto
    // offsets, so one animation object serves both index and offset scrolls.
    animation_.setStartValue(0.0);
    animation_.setEndValue(1.0);
    animation_.setEasingCurve(QEasingCurve::OutCubic);
    connect(&animation_, &QVariantAnimation::valueChanged, this, &IndexedListView::_onAnimationValue);
    connect(&animation_, &QVariantAnimation::finished, this, &IndexedListView::_onAnimationFinished);
    // A zero-interval single shot runs one layout slice per event-loop turn; _layoutSlice starts
    // it again while stale rows remain.
    layoutTimer_.setSingleShot(true);
    layoutTimer_.setInterval(0);
    connect(&layoutTimer_, &QTimer::timeout, this, &IndexedListView::_layoutSlice);
}

// The kind is cleared before stopping, so any handler reached during stop() returns at its None
// check and no scrollFinished is sent, unlike _stopAnimation for an index scroll.
IndexedListView::~IndexedListView() {
    animationKind_ = AnimationKind::None;
    animation_.stop();
}

// Indices into the old model are dropped before the new one is measured, and the view starts at
// the bottom, on the newest row.
void IndexedListView::setRows(ListRows* rows) {
    _stopAnimation();
    rows_ = rows;
    hovered_ = -1;
    grabbed_ = -1;
    kept_ = {};
    offset_ = 0;
    _relayoutAll();
    _applyOffset(0);
    setCurrentIndex(-1);
}

// ---- layout -------------------------------------------------------------

int IndexedListView::_viewportHeight() const {
    return viewport()->height();
}

// Measures every row at the current width in one pass, so nothing is stale afterwards and any
// pending background slice is cancelled.
void IndexedListView::_relayoutAll() {
    layoutWidth_ = viewport()->width();
    const int n = rows_ ? rows_->count() : 0;
    heights_.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        heights_[static_cast<size_t>(i)] = std::max(0, rows_->heightForWidth(i, layoutWidth_));
    stale_.assign(static_cast<size_t>(n), 0);
    staleCount_ = 0;
    layoutTimer_.stop();
    _rebuildPrefix(0);
}

void IndexedListView::_relayoutForWidth() {
    // Only the rows around the viewport are laid out at once; the rest keep
    // their old heights until the background slices or scrolling reach them.
    const Anchor anchor = _captureAnchor(false);
    layoutWidth_ = viewport()->width();
    stale_.assign(heights_.size(), 1);
    staleCount_ = static_cast<int>(heights_.size());
    // Cleared so that _refreshVisible tells the model the kept range again even if it happens to
    // be unchanged.
    kept_ = {};
    _restoreAnchor(anchor, anchor.index);
    if (staleCount_ > 0)
        layoutTimer_.start();
}

// Returns true only when it measured the row, so callers can note the lowest changed index and
// rebuild prefix_ from there.
bool IndexedListView::_freshen(int index) {
    const auto i = static_cast<size_t>(index);
    if (!stale_[i])
        return false;
    heights_[i] = std::max(0, rows_->heightForWidth(index, layoutWidth_));
    stale_[i] = 0;
    --staleCount_;
    return true;
}

void IndexedListView::_freshenAroundViewport() {
    // The band reaches one viewport below the view and two above it; each pass measures its stale
    // rows and recomputes the band, since new heights can bring other rows into it, until a pass
    // changes nothing.
    const int vh = _viewportHeight();
    for (;;) {
        const Range band = indicesInBand(offset_ - vh, offset_ + 2 * vh);
        if (band.first < 0)
            return;
        const Anchor anchor = _captureAnchor(false);
        int changedFrom = -1;
        for (int i = band.first; i <= band.last; ++i)
            if (_freshen(i) && changedFrom < 0)
                changedFrom = i;
        if (changedFrom < 0)
            return;
        _rebuildPrefix(changedFrom);
        // This is called from _applyOffset, so offset_ is set directly; e.g. anchor row 5 with
        // below 30, and row 3 growing by 20, raises prefix_[5] by 20 and the offset with it,
        // leaving the picture in view unchanged.
        const int offset =
            _clampOffset(anchor.atBottom ? 0 : prefix_[static_cast<size_t>(anchor.index)] + anchor.below);
        animationFrom_ += offset - offset_;
        offset_ = offset;
    }
}

// Each slice scans from row 0, skipping fresh rows, and measures until about 4 ms have passed; the
// anchor keeps the view steady as heights below it change.
void IndexedListView::_layoutSlice() {
    if (!rows_ || staleCount_ == 0)
        return;
    QElapsedTimer clock;
    clock.start();
    const Anchor anchor = _captureAnchor(false);
    int changedFrom = -1;
    for (size_t i = 0; i < stale_.size() && clock.nsecsElapsed() < kLayoutSliceNs; ++i)
        if (_freshen(static_cast<int>(i)) && changedFrom < 0)
            changedFrom = static_cast<int>(i);
    if (changedFrom >= 0) {
        _rebuildPrefix(changedFrom);
        _restoreAnchor(anchor, anchor.index);
    }
    if (staleCount_ > 0)
        layoutTimer_.start();
}

// Finishes all pending measurement at once and keeps the reading position.
void IndexedListView::layoutPendingRows() {
    if (!rows_ || staleCount_ == 0)
        return;
    layoutTimer_.stop();
    const Anchor anchor = _captureAnchor(false);
    for (size_t i = 0; i < stale_.size(); ++i)
        _freshen(static_cast<int>(i));
    _rebuildPrefix(0);
    _restoreAnchor(anchor, anchor.index);
}

// Entries up to `from` are taken as still valid; e.g. heights {10, 20, 30} give prefix_ {0, 10,
// 30, 60}, and the last entry is contentHeight.
void IndexedListView::_rebuildPrefix(int from) {
    const size_t n = heights_.size();
    prefix_.resize(n + 1);
    prefix_[0] = 0;
    for (size_t i = static_cast<size_t>(std::max(0, from)); i < n; ++i)
        prefix_[i + 1] = prefix_[i] + heights_[i];
}

// Content shorter than the viewport cannot scroll, so the limit is 0.
int IndexedListView::maxScrollOffset() const {
    return std::max(0, contentHeight() - _viewportHeight());
}

int IndexedListView::_clampOffset(int offset) const {
    return std::clamp(offset, 0, maxScrollOffset());
}

bool IndexedListView::isAtBottom() const {
    return offset_ <= kBottomSlack;
}

// Alignment is the fraction of the view height between the row's bottom edge and the viewport
// bottom; e.g. vh 600, alignment 0.5 and prefix_[i] 1000 give offset 700, which puts the row's
// bottom edge at y 300.
int IndexedListView::_offsetForIndex(int index, qreal alignment) const {
    if (heights_.empty())
        return 0;
    index = std::clamp(index, 0, static_cast<int>(heights_.size()) - 1);
    return _clampOffset(prefix_[static_cast<size_t>(index)] - qRound(alignment * _viewportHeight()));
}

// Returns the rows that overlap [from, to) measured upward from the content bottom, or an empty
// Range whose first is negative; e.g. prefix_ {0, 10, 30, 60} and band [10, 40) give first 1 and
// last 2.
IndexedListView::Range IndexedListView::indicesInBand(int from, int to) const {
    from = std::max(from, 0);
    to = std::min(to, contentHeight());
    if (heights_.empty() || to <= from)
        return {};
    // Row i spans [prefix_[i], prefix_[i + 1]); empty rows at either edge drop out.
    const auto first = std::upper_bound(prefix_.begin(), prefix_.end(), from) - prefix_.begin() - 1;
    const auto last = std::lower_bound(prefix_.begin(), prefix_.end(), to) - prefix_.begin() - 1;
    return {static_cast<int>(first), static_cast<int>(last)};
}

QRect IndexedListView::rowRect(int index) const {
    if (index < 0 || index >= static_cast<int>(heights_.size()))
        return {};
    // Converts the upward coordinate to viewport y; e.g. vh 600, offset 0 and row 0 of height 50
    // give top 550.
    const int top = _viewportHeight() - (prefix_[static_cast<size_t>(index) + 1] - offset_);
    return {0, top, viewport()->width(), heights_[static_cast<size_t>(index)]};
}

int IndexedListView::indexAt(const QPoint& pos) const {
    if (!viewport()->rect().contains(pos))
        return -1;
    // E.g. vh 600, offset 0 and y 599 give up 1; lower_bound(1) in {0, 50, ...} finds slot 1, so
    // row 0.
    const int up = _viewportHeight() + offset_ - pos.y(); // pixel row pos.y covers (up - 1, up]
    if (up <= 0 || up > contentHeight())
        return -1;
    return static_cast<int>(std::lower_bound(prefix_.begin(), prefix_.end(), up) - prefix_.begin() - 1);
}

// ---- keeping the reading position ----------------------------------------

IndexedListView::Anchor IndexedListView::_captureAnchor(bool withKey) const {
    // The anchor row is the one the viewport's bottom edge falls in, and `below` is how far that
    // edge sits above the row's bottom.
    Anchor a;
    a.atBottom = isAtBottom();
    if (heights_.empty())
        return a;
    const auto i = std::upper_bound(prefix_.begin(), prefix_.end(), offset_) - prefix_.begin() - 1;
    a.index = std::clamp(static_cast<int>(i), 0, static_cast<int>(heights_.size()) - 1);
    a.below = offset_ - prefix_[static_cast<size_t>(a.index)];
    // reset() comes after the rows changed, so the key was noted while they
    // still matched the heights.
    if (withKey)
        a.key = anchorKey_;
    return a;
}

// `index` is the anchor row's position after the change; being at the bottom wins so the newest
// rows stay pinned, and an invalid index keeps the current offset.
void IndexedListView::_restoreAnchor(const Anchor& anchor, int index) {
    int offset = offset_;
    if (anchor.atBottom)
        offset = 0;
    else if (index >= 0 && index < static_cast<int>(heights_.size()))
        offset = prefix_[static_cast<size_t>(index)] + anchor.below;
    offset = _clampOffset(offset);
    // A running animation moves with the content so it still lands on its row.
    const int delta = offset - offset_;
    animationFrom_ += delta;
    if (animationKind_ == AnimationKind::Offset)
        animationTarget_ = _clampOffset(animationTarget_ + delta);
    _applyOffset(offset);
}

namespace {
// Rows at or above the insertion point move up by count.
int shiftedForInsert(int index, int first, int count) {
    return index >= first ? index + count : index;
}
// A removed index becomes -1; rows past the removed span move down by count.
int shiftedForRemove(int index, int first, int count) {
    if (index < first)
        return index;
    return index >= first + count ? index - count : -1;
}

// The hint is tried first to avoid a linear scan, and an empty key never matches.
int findKey(const ListRows& rows, const QString& key, int hint) {
    if (key.isEmpty())
        return -1;
    const int n = rows.count();
    if (hint >= 0 && hint < n && rows.key(hint) == key)
        return hint;
    for (int i = 0; i < n; ++i)
        if (rows.key(i) == key)
            return i;
    return -1;
}
} // namespace

// The model must already hold the new rows, since their heights are read from it; state is
// captured before any edit so indices still refer to the old rows.
void IndexedListView::rowsInserted(int first, int count) {
    if (!rows_ || count <= 0)
        return;
    first = std::clamp(first, 0, static_cast<int>(heights_.size()));
    const Anchor anchor = _captureAnchor(false);
    const bool hadRows = !heights_.empty();
    // The keyboard on the newest row stays on the newest row, so a screen
    // reader reads what arrives.
    const bool followNewest = first == 0 && current_ == 0 && anchor.atBottom && hasFocus();
    // If the width moved since the last layout, everything is measured anew instead of mixing
    // widths.
    if (layoutWidth_ != viewport()->width()) {
        _relayoutAll();
    } else {
        std::vector<int> added(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
            added[static_cast<size_t>(i)] = std::max(0, rows_->heightForWidth(first + i, layoutWidth_));
        heights_.insert(heights_.begin() + first, added.begin(), added.end());
        // New rows are measured at the current width, so they are not stale.
        stale_.insert(stale_.begin() + first, static_cast<size_t>(count), 0);
        _rebuildPrefix(first);
    }
    if (animationKind_ == AnimationKind::Index)
        animationIndex_ = shiftedForInsert(animationIndex_, first, count);
    hovered_ = hovered_ < 0 ? -1 : shiftedForInsert(hovered_, first, count);
    grabbed_ = grabbed_ < 0 ? -1 : shiftedForInsert(grabbed_, first, count);
    current_ = current_ < 0 ? -1 : shiftedForInsert(current_, first, count);
    kept_ = {};
    // At the bottom, new rows at index 0 scroll into view; otherwise the anchor row's index grows
    // by count and the offset with it, so the view holds still.
    _restoreAnchor(anchor, anchor.index < 0 ? -1 : shiftedForInsert(anchor.index, first, count));
    // Only rows landing at the newest end of a list that already had rows count as arrivals.
    if (hadRows && first == 0)
        emit newestRowsArrived(count);
    if (followNewest)
        setCurrentIndex(0);
}

// Appended rows go to the oldest end, at the top.
void IndexedListView::rowsAppended(int count) {
    rowsInserted(static_cast<int>(heights_.size()), count);
}

void IndexedListView::rowsRemoved(int first, int count) {
    // The span is clamped to the cached rows; staleCount_ below drops by the stale flags removed,
    // so it keeps matching the number of set flags.
    const int n = static_cast<int>(heights_.size());
    first = std::clamp(first, 0, n);
    count = std::min(count, n - first);
    if (!rows_ || count <= 0)
        return;
    const Anchor anchor = _captureAnchor(false);
    heights_.erase(heights_.begin() + first, heights_.begin() + first + count);
    staleCount_ -= static_cast<int>(std::count(stale_.begin() + first, stale_.begin() + first + count, 1));
    stale_.erase(stale_.begin() + first, stale_.begin() + first + count);
    _rebuildPrefix(first);
    if (animationKind_ == AnimationKind::Index) {
        const int shifted = shiftedForRemove(animationIndex_, first, count);
        // A removed target falls back to the row now at `first`, or the last row.
        animationIndex_ = shifted >= 0 ? shifted : std::max(0, std::min(first, static_cast<int>(heights_.size()) - 1));
    }
    hovered_ = hovered_ < 0 ? -1 : shiftedForRemove(hovered_, first, count);
    grabbed_ = grabbed_ < 0 ? -1 : shiftedForRemove(grabbed_, first, count);
    const int current = current_ < 0 ? -1 : shiftedForRemove(current_, first, count);
    // Losing the current row goes through setCurrentIndex so currentIndexChanged is sent; a mere
    // shift keeps the key and sends nothing.
    if (current < 0)
        setCurrentIndex(-1);
    else
        current_ = current;
    kept_ = {};
    int index = anchor.index < 0 ? -1 : shiftedForRemove(anchor.index, first, count);
    Anchor a = anchor;
    if (anchor.index >= 0 && index < 0) { // the anchor row itself went: the row now in its place
        index = std::min(first, static_cast<int>(heights_.size()) - 1);
        a.below = 0;
    }
    _restoreAnchor(a, index);
}

// A row that kept its height and was not stale only needs a repaint; otherwise the prefix from it
// upward and the offset are redone.
void IndexedListView::rowChanged(int index) {
    if (!rows_ || index < 0 || index >= static_cast<int>(heights_.size()))
        return;
    const int height = std::max(0, rows_->heightForWidth(index, layoutWidth_));
    if (height == heights_[static_cast<size_t>(index)] && !stale_[static_cast<size_t>(index)]) {
        updateRow(index);
        emit rowContentChanged(index);
        return;
    }
    const Anchor anchor = _captureAnchor(false);
    heights_[static_cast<size_t>(index)] = height;
    if (stale_[static_cast<size_t>(index)]) {
        stale_[static_cast<size_t>(index)] = 0;
        --staleCount_;
    }
    _rebuildPrefix(index);
    _restoreAnchor(anchor, anchor.index);
    emit rowContentChanged(index);
}

// Out-of-range indices give an empty rect that intersects nothing, so a current_ of -1 repaints
// nothing.
void IndexedListView::updateRow(int index) {
    const QRect r = rowRect(index);
    if (r.intersects(viewport()->rect()))
        viewport()->update(r);
}

// The rows may have changed entirely, so positions are recovered by key: the anchor from
// anchorKey_, the current row from currentKey_, and the running index scroll from animationKey_,
// all read before the relayout.
void IndexedListView::reset() {
    const Anchor anchor = _captureAnchor(true);
    const QString animationKey = animationKind_ == AnimationKind::Index ? animationKey_ : QString();
    _relayoutAll();
    hovered_ = -1;
    grabbed_ = -1;
    kept_ = {};
    if (current_ >= 0) {
        const int n = static_cast<int>(heights_.size());
        // A current row without a key stays at its index if that still exists.
        const int current = !rows_                  ? -1
                            : currentKey_.isEmpty() ? (current_ < n ? current_ : -1)
                                                    : findKey(*rows_, currentKey_, current_);
        if (current < 0)
            setCurrentIndex(-1);
        else
            current_ = current;
    }
    if (!rows_) {
        _applyOffset(0);
        return;
    }
    if (!animationKey.isEmpty()) {
        const int i = findKey(*rows_, animationKey, animationIndex_);
        if (i >= 0)
            animationIndex_ = i;
    }
    int index = anchor.index;
    if (!anchor.key.isEmpty())
        index = findKey(*rows_, anchor.key, anchor.index);
    _restoreAnchor(anchor, index);
}

// ---- scrolling ----------------------------------------------------------

void IndexedListView::_applyOffset(int offset) {
    // Measuring stale rows near the view can move offset_, so it comes before the anchor key is
    // noted.
    offset_ = offset;
    if (staleCount_ > 0)
        _freshenAroundViewport();
    const Anchor anchor = _captureAnchor(false);
    anchorKey_ = rows_ && anchor.index >= 0 ? rows_->key(anchor.index) : QString();
    _syncScrollBar();
    _refreshVisible();
    viewport()->update();
    // The content moved under a resting pointer, so hover is worked out again.
    if (viewport()->underMouse())
        _updateHover(viewport()->mapFromGlobal(QCursor::pos()));
    emit rowsMoved();
}

void IndexedListView::setScrollOffset(int offset) {
    _stopAnimation();
    _applyOffset(_clampOffset(offset));
}

void IndexedListView::_syncScrollBar() {
    // The flag makes scrollContentsBy ignore the value change that setValue causes; the bar counts
    // from the top, hence maxScrollOffset() - offset_.
    QScrollBar* bar = verticalScrollBar();
    const QScopedValueRollback syncing(syncingScrollBar_, true);
    // Showing or hiding the bar may resize the viewport and lay the rows out
    // again before these calls return; every value is read afresh.
    bar->setRange(0, maxScrollOffset());
    bar->setPageStep(_viewportHeight());
    bar->setSingleStep(kLineStep);
    bar->setValue(maxScrollOffset() - offset_);
}

// E.g. max 1000 with the bar at 1000 gives offset 0, the bottom.
void IndexedListView::scrollContentsBy(int /*dx*/, int /*dy*/) {
    if (syncingScrollBar_)
        return;
    // The user moved the scroll bar; its value counts from the top.
    _stopAnimation();
    _applyOffset(_clampOffset(maxScrollOffset() - verticalScrollBar()->value()));
}

void IndexedListView::_refreshVisible() {
    const int vh = _viewportHeight();
    const Range visible = indicesInBand(offset_, offset_ + vh);
    // The kept band spans two viewports below and above the view; the model hears of it only when
    // it changes, or after kept_ was cleared.
    const Range kept = indicesInBand(offset_ - kKeepViewports * vh, offset_ + (kKeepViewports + 1) * vh);
    if (kept != kept_) {
        kept_ = kept;
        if (rows_ && kept.first >= 0)
            rows_->releaseFarRows(kept.first, kept.last);
    }
    if (visible != visible_) {
        visible_ = visible;
        emit visibleIndicesChanged(visible.first, visible.last);
    }
}

// The target row's key is kept so reset() can find it again if the rows change while scrolling.
void IndexedListView::scrollToIndex(int index, qreal alignment, bool animated) {
    alignment = std::clamp(alignment, 0.0, 1.0);
    _stopAnimation();
    if (!animated || heights_.empty()) {
        _settleOn(index, alignment);
        return;
    }
    animationKind_ = AnimationKind::Index;
    animationFrom_ = offset_;
    animationIndex_ = std::clamp(index, 0, static_cast<int>(heights_.size()) - 1);
    animationAlignment_ = alignment;
    animationKey_ = rows_ ? rows_->key(animationIndex_) : QString();
    animation_.setDuration(kScrollDurationMs);
    animation_.start();
}

// At most four tries bound the loop if the target keeps moving.
void IndexedListView::_settleOn(int index, qreal alignment) {
    // Rows that arrive in view may still have their height from an older
    // width; laying them out can move the target, so aim again until it holds.
    int target = _offsetForIndex(index, alignment);
    for (int i = 0; i < 4; ++i) {
        _applyOffset(target);
        const int again = _offsetForIndex(index, alignment);
        if (again == target)
            break;
        target = again;
    }
}

// While an offset animation runs, steps add onto its target, so quick wheel notches add up;
// positive pixels move toward older rows.
void IndexedListView::scrollBy(int pixels, bool animated) {
    const int base = animationKind_ == AnimationKind::Offset ? animationTarget_ : offset_;
    _setTarget(base + pixels, animated);
}

// A target equal to the offset, or an unanimated one, is applied at once.
void IndexedListView::_setTarget(int offset, bool animated) {
    offset = _clampOffset(offset);
    _stopAnimation();
    if (!animated || offset == offset_) {
        _applyOffset(offset);
        return;
    }
    animationKind_ = AnimationKind::Offset;
    animationFrom_ = offset_;
    animationTarget_ = offset;
    animation_.setDuration(kWheelDurationMs);
    animation_.start();
}

bool IndexedListView::isScrollAnimating() const {
    return animation_.state() == QAbstractAnimation::Running;
}

// scrollFinished is sent for index scrolls even when they are cut short.
void IndexedListView::_stopAnimation() {
    const AnimationKind kind = animationKind_;
    animationKind_ = AnimationKind::None;
    animation_.stop();
    if (kind == AnimationKind::Index)
        emit scrollFinished();
}

void IndexedListView::_onAnimationValue(const QVariant& value) {
    if (animationKind_ == AnimationKind::None)
        return;
    // The index target is recomputed each frame: rows may change height or
    // arrive while the animation runs, and it must still end on its row.
    const int target = animationKind_ == AnimationKind::Index ? _offsetForIndex(animationIndex_, animationAlignment_)
                                                              : animationTarget_;
    const qreal t = value.toReal();
    // animationFrom_ is shifted with the content by _restoreAnchor and _freshenAroundViewport, so
    // interpolating from it stays in step.
    _applyOffset(_clampOffset(animationFrom_ + qRound((target - animationFrom_) * t)));
}

void IndexedListView::_onAnimationFinished() {
    const AnimationKind kind = animationKind_;
    if (kind == AnimationKind::None)
        return;
    const int target =
        kind == AnimationKind::Index ? _offsetForIndex(animationIndex_, animationAlignment_) : animationTarget_;
    animationKind_ = AnimationKind::None;
    // An index scroll ends through _settleOn, which measures arriving rows until the target holds.
    if (kind == AnimationKind::Index)
        _settleOn(animationIndex_, animationAlignment_);
    else
        _applyOffset(_clampOffset(target));
    if (kind == AnimationKind::Index)
        emit scrollFinished();
}

void IndexedListView::wheelEvent(QWheelEvent* event) {
    const QPoint pixels = event->pixelDelta();
    if (!pixels.isNull()) {
        // Touchpads already deliver smooth pixel steps.
        _setTarget(offset_ + pixels.y(), false);
    } else {
        // One notch of 120 gives 100 pixels; a positive angle scrolls toward older rows.
        const int angle = event->angleDelta().y();
        if (angle == 0) {
            event->ignore();
            return;
        }
        scrollBy(angle * kWheelNotchPixels / 120, true);
    }
    event->accept();
}

void IndexedListView::keyPressEvent(QKeyEvent* event) {
    const int page = qRound(_viewportHeight() * kPageFraction);
    // Older rows are above, so Up moves the current row to index + 1, Home goes to the oldest end
    // and End to the newest.
    switch (event->key()) {
    case Qt::Key_Up:
        _moveCurrent(1);
        break;
    case Qt::Key_Down:
        _moveCurrent(-1);
        break;
    case Qt::Key_PageUp:
        scrollBy(page, true);
        break;
    case Qt::Key_PageDown:
        scrollBy(-page, true);
        break;
    case Qt::Key_Home:
        _setTarget(maxScrollOffset(), true);
        break;
    case Qt::Key_End:
        _setTarget(0, true);
        break;
    case Qt::Key_Menu:
        _openCurrentMenu();
        break;
    case Qt::Key_F10:
        // Only Shift+F10 opens the menu; other F10 presses go to the base class.
        if (event->modifiers() != Qt::ShiftModifier) {
            QAbstractScrollArea::keyPressEvent(event);
            return;
        }
        _openCurrentMenu();
        break;
    default:
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

// ---- painting and input ---------------------------------------------------

void IndexedListView::paintEvent(QPaintEvent* event) {
    if (!rows_ || heights_.empty())
        return;
    const QRect dirty = event->rect();
    const int vh = _viewportHeight();
    // The dirty rect becomes an upward band; e.g. vh 600, offset 0 and dirty y 550 to 599 give
    // band [0, 50).
    const Range range = indicesInBand(offset_ + vh - dirty.bottom() - 1, offset_ + vh - dirty.top());
    if (range.first < 0)
        return;
    QPainter painter(viewport());
    for (int i = range.first; i <= range.last; ++i) {
        if (heights_[static_cast<size_t>(i)] == 0)
            continue;
        painter.save();
        rows_->paint(painter, i, rowRect(i));
        painter.restore();
    }
    // The frame is drawn inset by its pen width so it stays inside the row, and only while the
    // view has focus.
    if (hasFocus() && current_ >= range.first && current_ <= range.last) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette().color(QPalette::Highlight), kCurrentFrameWidth));
        painter.setBrush(Qt::NoBrush);
        const qreal inset = kCurrentFrameWidth;
        painter.drawRoundedRect(QRectF(rowRect(current_)).adjusted(inset, inset, -inset, -inset), kCurrentFrameRadius,
                                kCurrentFrameRadius);
    }
}

// Only a width change alters heights; a height change just reclamps, and since offset_ counts from
// the bottom, the bottom edge keeps its rows.
void IndexedListView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    if (viewport()->width() != layoutWidth_) {
        _relayoutForWidth();
    } else {
        // A shorter or taller viewport keeps its bottom edge where it was.
        _applyOffset(_clampOffset(offset_));
    }
}

// The model hears the old and new index; -1 stands for no row.
void IndexedListView::_updateHover(const QPoint& pos) {
    const int index = indexAt(pos);
    if (index == hovered_)
        return;
    const int previous = hovered_;
    hovered_ = index;
    if (rows_)
        rows_->hoverChanged(previous, index);
}

// A grabbed row receives moves and the release even when the pointer has left it.
bool IndexedListView::_deliverMouse(QMouseEvent* event) {
    if (!rows_)
        return false;
    const int index = grabbed_ >= 0 ? grabbed_ : indexAt(event->position().toPoint());
    if (index < 0)
        return false;
    return rows_->mouseEvent(index, rowRect(index), *event);
}

// A row is grabbed only when the model took the press.
void IndexedListView::mousePressEvent(QMouseEvent* event) {
    grabbed_ = -1;
    if (_deliverMouse(event))
        grabbed_ = indexAt(event->position().toPoint());
    else
        QAbstractScrollArea::mousePressEvent(event);
}

void IndexedListView::mouseMoveEvent(QMouseEvent* event) {
    // Hover changes only with no button held, so a drag does not move it.
    if (event->buttons() == Qt::NoButton)
        _updateHover(event->position().toPoint());
    if (!_deliverMouse(event))
        QAbstractScrollArea::mouseMoveEvent(event);
}

void IndexedListView::mouseReleaseEvent(QMouseEvent* event) {
    // The grab is released after delivery so the release still reaches the grabbed row.
    const bool taken = _deliverMouse(event);
    grabbed_ = -1;
    if (!taken)
        QAbstractScrollArea::mouseReleaseEvent(event);
}

void IndexedListView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (!_deliverMouse(event))
        QAbstractScrollArea::mouseDoubleClickEvent(event);
}

void IndexedListView::contextMenuEvent(QContextMenuEvent* event) {
    // The menu key as a window system reports it (X11 does, before the key
    // itself): for the current row, wherever the pointer is.
    if (event->reason() == QContextMenuEvent::Keyboard) {
        _openCurrentMenu();
        event->accept();
        return;
    }
    // Pointer menus go to the row under the pointer; outside any row the event is left to others.
    const int index = indexAt(event->pos());
    if (!rows_ || index < 0) {
        event->ignore();
        return;
    }
    rows_->contextMenu(index, rowRect(index), event->globalPos());
    event->accept();
}

bool IndexedListView::viewportEvent(QEvent* event) {
    // (-1, -1) lies outside the viewport, so indexAt gives -1 and hover is cleared.
    if (event->type() == QEvent::Leave)
        _updateHover(QPoint(-1, -1));
    return QAbstractScrollArea::viewportEvent(event);
}

// ---- the current row -------------------------------------------------------

void IndexedListView::_openCurrentMenu() {
    if (!rows_ || current_ < 0 || current_ >= rows_->count())
        return;
    const QRect rect = rowRect(current_);
    const QRect shown = rect.intersected(viewport()->rect());
    // The menu opens at the centre of the row's visible part, or of the viewport when the row is
    // scrolled out.
    const QPoint at = (shown.isEmpty() ? viewport()->rect() : shown).center();
    rows_->keyboardMenu(current_, rect, viewport()->mapToGlobal(at));
}

void IndexedListView::setCurrentIndex(int index) {
    const int n = static_cast<int>(heights_.size());
    // Any out-of-range index means no current row; the key is compared too, so the same index on a
    // different row after reset still signals.
    if (index < -1 || index >= n)
        index = -1;
    const QString key = rows_ && index >= 0 ? rows_->key(index) : QString();
    if (index == current_ && key == currentKey_)
        return;
    // Both the old and the new row are repainted to move the focus frame.
    updateRow(current_);
    current_ = index;
    currentKey_ = key;
    updateRow(current_);
    emit currentIndexChanged(current_);
}

// Picks the lowest-index row of nonzero height shown whole, else the lowest visible one.
int IndexedListView::_newestRowInView() const {
    if (visible_.first < 0)
        return -1;
    const QRect view = viewport()->rect();
    for (int i = visible_.first; i <= visible_.last; ++i)
        if (heights_[static_cast<size_t>(i)] > 0 && view.contains(rowRect(i)))
            return i;
    return visible_.first;
}

// step +1 goes to the older row above and -1 to the newer row below.
void IndexedListView::_moveCurrent(int step) {
    if (current_ < 0 || !rowRect(current_).intersects(viewport()->rect())) {
        // Scrolled away from it (or none yet): start from what is in view.
        const int newest = _newestRowInView();
        setCurrentIndex(newest);
        if (newest >= 0)
            _revealRow(newest, false);
        return;
    }
    const QRect r = rowRect(current_);
    const int vh = _viewportHeight();
    // A row taller than the view is read a line at a time before moving on.
    if (step > 0 && r.top() < 0) {
        _setTarget(offset_ + std::min(kLineStep, -r.top()), false);
        return;
    }
    if (step < 0 && r.bottom() >= vh) {
        _setTarget(offset_ - std::min(kLineStep, r.bottom() + 1 - vh), false);
        return;
    }
    const int next = current_ + step;
    if (next < 0 || next >= static_cast<int>(heights_.size()))
        return;
    setCurrentIndex(next);
    _revealRow(next, step > 0);
}

// A tall row is shown from its bottom edge when entered from below, from its top otherwise; a
// short one is scrolled just enough, e.g. top at -50 gives shift 50.
void IndexedListView::_revealRow(int index, bool fromBelow) {
    const QRect r = rowRect(index);
    const int vh = _viewportHeight();
    int shift = 0; // positive: towards older rows
    if (r.height() > vh)
        shift = fromBelow ? vh - (r.bottom() + 1) : -r.top();
    else if (r.top() < 0)
        shift = -r.top();
    else if (r.bottom() >= vh)
        shift = vh - (r.bottom() + 1);
    if (shift != 0)
        _setTarget(offset_ + shift, false);
}

void IndexedListView::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    const Qt::FocusReason reason = event->reason();
    // Only keyboard focus picks a current row; a click does not.
    const bool byKeyboard =
        reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
    if (current_ < 0 && byKeyboard)
        setCurrentIndex(_newestRowInView());
    updateRow(current_);
}

void IndexedListView::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    // Repaints the current row so its focus frame goes away.
    updateRow(current_);
}

} // namespace ui
