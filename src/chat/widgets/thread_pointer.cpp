/*
 * Turns mouse and keyboard input on the thread's list view into actions: text selection inside one
 * bubble, link presses, and reaction requests passed to onReactRequest_ with a global position.
 * Every hit test asks the thread for the bubble placed in the row's rect and translates by its
 * origin. A selection is tracked by the message's key rather than its index. A press over the
 * react target starts a long-press timer that a move or a release cancels. A press on a failed
 * message's mark is held until release, and the menu opens then.
 */
#include "thread_pointer.h"

#include <QMouseEvent>

#include <ui/indexed_list_view.h>

#include "chat/widgets/chat_thread.h"
#include "chat/widgets/message_bubble.h"

namespace {
constexpr int kLongPressMs = 500;
constexpr int kLongPressSlop = 8;
} // namespace

// When the long press fires, any pending link press is cancelled, so the later release opens no
// link. The stored index is checked against the current count before it is used.
MiThreadPointer::MiThreadPointer(MiChatThread& thread, ui::IndexedListView* view, ReactRequest onReactRequest)
    : thread_(thread), view_(view), onReactRequest_(std::move(onReactRequest)), links_(view->viewport()) {
    longPress_.setSingleShot(true);
    longPress_.setInterval(kLongPressMs);
    QObject::connect(&longPress_, &QTimer::timeout, view, [this] {
        links_.cancel();
        if (pressIndex_ >= 0 && pressIndex_ < thread_.count())
            onReactRequest_(pressIndex_, pressGlobal_);
        pressIndex_ = -1;
    });
}

void MiThreadPointer::contextMenu(int index, const QRect& rect, const QPoint& globalPos) {
    const QPoint pos = view_->viewport()->mapFromGlobal(globalPos);
    if (_reactTargetContains(index, rect, pos) || _failedMarkContains(index, rect, pos))
        onReactRequest_(index, globalPos);
}

// Aims at the visible middle of the failed mark or the react area, so the menu appears by the
// bubble. When no bubble is placed, or that area is scrolled fully out of view, the given position
// is kept.
void MiThreadPointer::keyboardMenu(int index, const QRect& rect, const QPoint& globalPos) {
    if (index < 0 || index >= thread_.messageCount())
        return;
    QPoint at = globalPos;
    const auto placed = thread_.placedBubble(index, rect);
    if (placed.bubble) {
        const bool failed = thread_.messages()[index]->sendState == MiSendState::failed;
        const QRect target =
            (failed ? placed.bubble->metaRect() : placed.bubble->reactRect()).translated(placed.origin);
        const QRect shown = target.intersected(view_->viewport()->rect());
        if (!shown.isEmpty())
            at = view_->viewport()->mapToGlobal(shown.center());
    }
    onReactRequest_(index, at);
}

bool MiThreadPointer::mouseEvent(int index, const QRect& rect, QMouseEvent& event) {
    const QPoint pos = event.position().toPoint();
    switch (event.type()) {
    case QEvent::MouseButtonPress: {
        if (event.button() != Qt::LeftButton)
            return false;
        // Any left press first drops the previous selection and repaints its rows.
        _clearSelection();
        // The failed mark opens what can be done with the message.
        if (_failedMarkContains(index, rect, pos)) {
            failedPress_ = index; // opened on release, so the release does not close it
            return true;
        }
        const int at = _textPositionAt(index, rect, pos, false);
        const bool target = _reactTargetContains(index, rect, pos);
        links_.press(_linkAt(index, rect, pos), pos);
        // A press on text anchors a selection in this message, keyed by thread_.key, with anchor
        // and focus both at the pressed position.
        if (at >= 0) {
            selKey_ = thread_.key(index);
            selAnchor_ = selPos_ = at;
            selecting_ = true;
            // Not while the view gives up click focus (the search keeps it).
            if ((view_->focusPolicy() & Qt::ClickFocus) != 0)
                view_->setFocus(Qt::MouseFocusReason);
        }
        if (target) {
            pressIndex_ = index;
            pressPos_ = pos;
            pressGlobal_ = event.globalPosition().toPoint();
            longPress_.start();
        }
        // The event is consumed only when it began a selection or a long press; a link press alone
        // lets it pass on.
        return at >= 0 || target;
    }
    case QEvent::MouseMove:
        if (event.buttons() == Qt::NoButton)
            links_.hover(_linkAt(index, rect, pos));
        else
            links_.drag(pos);
        // Moving more than 8 pixels (Manhattan distance) from the press cancels the long press.
        if (pressIndex_ >= 0 && (pos - pressPos_).manhattanLength() > kLongPressSlop) {
            longPress_.stop();
            pressIndex_ = -1;
        }
        // Dragging extends the selection only within the row where it began. The position is
        // clamped there, and the row repaints only when the focus end moves.
        if (selecting_ && thread_.key(index) == selKey_) {
            const int at = _textPositionAt(index, rect, pos, true);
            if (at >= 0 && at != selPos_) {
                selPos_ = at;
                view_->updateRow(index);
            }
            return true;
        }
        return false;
    case QEvent::MouseButtonRelease:
        // A held failed-mark press opens the menu only if it is released on the same mark; the
        // release is consumed either way.
        if (failedPress_ >= 0) {
            const bool onMark = failedPress_ == index && _failedMarkContains(index, rect, pos);
            failedPress_ = -1;
            if (onMark)
                onReactRequest_(index, event.globalPosition().toPoint());
            return true;
        }
        longPress_.stop();
        pressIndex_ = -1;
        selecting_ = false;
        links_.release(_linkAt(index, rect, pos));
        // A click without a drag leaves the anchor equal to the focus, so the empty selection is
        // dropped.
        if (selAnchor_ == selPos_)
            selKey_.clear();
        return false;
    default:
        return false;
    }
}

void MiThreadPointer::hoverChanged() {
    // The move that follows over the new row puts the hand back if it is on a link.
    links_.hover(nullptr);
}

// Repaints every row carrying the selection's key so its highlight disappears.
void MiThreadPointer::_clearSelection() {
    if (selKey_.isEmpty())
        return;
    for (int i = 0; i < thread_.messageCount(); ++i)
        if (thread_.key(i) == selKey_)
            view_->updateRow(i);
    selKey_.clear();
    selecting_ = false;
}

int MiThreadPointer::_textPositionAt(int index, const QRect& rect, const QPoint& pos, bool clamp) {
    const auto placed = thread_.placedBubble(index, rect);
    return placed.bubble ? placed.bubble->textPositionAt(QPointF(pos - placed.origin), clamp) : -1;
}

bool MiThreadPointer::_failedMarkContains(int index, const QRect& rect, const QPoint& pos) {
    if (index < 0 || index >= thread_.messageCount() || thread_.messages()[index]->sendState != MiSendState::failed)
        return false;
    const auto placed = thread_.placedBubble(index, rect);
    return placed.bubble->metaRect().translated(placed.origin).contains(pos);
}

const MiTextLink* MiThreadPointer::_linkAt(int index, const QRect& rect, const QPoint& pos) {
    const auto placed = thread_.placedBubble(index, rect);
    return placed.bubble ? placed.bubble->linkAt(QPointF(pos - placed.origin)) : nullptr;
}

bool MiThreadPointer::_reactTargetContains(int index, const QRect& rect, const QPoint& pos) {
    const auto placed = thread_.placedBubble(index, rect);
    if (!placed.bubble)
        return false;
    const QRect target = placed.bubble->reactRect();
    // An empty react rect means the bubble offers no react target.
    return !target.isEmpty() && target.translated(placed.origin).contains(pos);
}
