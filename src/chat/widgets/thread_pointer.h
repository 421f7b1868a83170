#pragma once

#include <functional>
#include <utility>

#include <QPoint>
#include <QString>
#include <QTimer>

#include "chat/widgets/message_links.h"

class MiChatThread;
class QMouseEvent;
class QRect;

namespace ui {
class IndexedListView;
}

/// The mouse over the thread's rows: dragging selects text within one
/// bubble, a link opens on a click, and a long press on a message (or a click
/// on a failed message's mark) asks for its reaction picker or resend menu.
/// The menu key asks for the same from the keyboard.
class MiThreadPointer {
  public:
    /// Asked to open the reaction picker (or, for a failed message, its
    /// resend menu) for row `index` at a screen position.
    using ReactRequest = std::function<void(int index, const QPoint& globalPos)>;

    MiThreadPointer(MiChatThread& thread, ui::IndexedListView* view, ReactRequest onReactRequest);

    void contextMenu(int index, const QRect& rect, const QPoint& globalPos);
    /// The menu key on row `index`: what a click on its failed mark, or a
    /// right click on its bubble, opens, placed there.
    void keyboardMenu(int index, const QRect& rect, const QPoint& globalPos);
    bool mouseEvent(int index, const QRect& rect, QMouseEvent& event);
    void hoverChanged();

    void setLinkOpener(MiLinkClicks::Opener opener) { links_.setOpener(std::move(opener)); }

    /// The key of the row whose text is selected; empty when none is.
    [[nodiscard]] const QString& selectedKey() const { return selKey_; }
    /// The selection's ends in the text of that row, in the order dragged.
    [[nodiscard]] std::pair<int, int> selectedRange() const { return {selAnchor_, selPos_}; }

  private:
    void _clearSelection();
    int _textPositionAt(int index, const QRect& rect, const QPoint& pos, bool clamp);
    const MiTextLink* _linkAt(int index, const QRect& rect, const QPoint& pos);
    bool _reactTargetContains(int index, const QRect& rect, const QPoint& pos);
    bool _failedMarkContains(int index, const QRect& rect, const QPoint& pos);

    MiChatThread& thread_;
    ui::IndexedListView* view_;
    ReactRequest onReactRequest_;
    QString selKey_; // the row whose text is selected
    int selAnchor_ = 0;
    int selPos_ = 0;
    bool selecting_ = false;
    QTimer longPress_;
    int pressIndex_ = -1;
    int failedPress_ = -1;
    QPoint pressPos_;
    QPoint pressGlobal_;
    MiLinkClicks links_;
};
