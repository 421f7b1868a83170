#pragma once

#include <vector>

#include <QAbstractScrollArea>
#include <QRect>
#include <QString>
#include <QTimer>
#include <QVariantAnimation>

class QFocusEvent;
class QMouseEvent;
class QPainter;

namespace ui {

/// The rows of an IndexedListView: plain objects painted by the view, never
/// widgets. Index 0 is the newest row, drawn at the bottom.
class ListRows {
  public:
    virtual ~ListRows() = default;

    [[nodiscard]] virtual int count() const = 0;
    /// Height of a row laid out at `width`. The view caches the answer until
    /// the width changes or the row is reported changed, so a row may lay out
    /// its text here and keep it.
    [[nodiscard]] virtual int heightForWidth(int index, int width) = 0;
    /// Paints one row into `rect` (viewport coordinates). The painter's state
    /// is restored by the view afterwards. May decode a picture for the row,
    /// but must not change heights or the row count, nor report anything.
    virtual void paint(QPainter& painter, int index, const QRect& rect) = 0;
    /// A stable id of the row; lets reset() keep the reading position when
    /// the rows were rebuilt. Empty means "no key".
    [[nodiscard]] virtual QString key(int /*index*/) const { return {}; }

    /// Rows outside [firstKeep, lastKeep] are far off-screen and may drop
    /// decoded pictures; they are painted again only after coming back into
    /// the kept range. Called whenever the kept range changes.
    virtual void releaseFarRows(int /*firstKeep*/, int /*lastKeep*/) {}

    /// Press, move, release and double-click over row `index` (`rect` is the
    /// row in viewport coordinates). Returning true on a press grabs the mouse
    /// for that row: it receives the moves and the release wherever they are.
    /// Moves without a button arrive for the hovered row.
    virtual bool mouseEvent(int /*index*/, const QRect& /*rect*/, QMouseEvent& /*event*/) { return false; }
    /// The pointer moved from row `previous` to row `current` (-1: none).
    virtual void hoverChanged(int /*previous*/, int /*current*/) {}
    /// A context-menu request by the mouse (a right click) over row `index`.
    virtual void contextMenu(int /*index*/, const QRect& /*rect*/, const QPoint& /*globalPos*/) {}
    /// A context-menu request from the keyboard (the menu key, Shift+F10) on
    /// row `index`, the current one; `globalPos` is the middle of what shows
    /// of it. The same menu as a click on the row would open, for the row as
    /// a whole.
    virtual void keyboardMenu(int /*index*/, const QRect& /*rect*/, const QPoint& /*globalPos*/) {}
    /// The row as plain text, for assistive tools and inspectors.
    [[nodiscard]] virtual QString accessibleText(int /*index*/) { return {}; }
};

/// A reversed, index-positioned list that paints only the rows in view.
///
/// The view keeps its place as a distance from the bottom of the content
/// (scrollOffset(), 0 = the newest row fully in view). The rows tell it what
/// changed, and it keeps the reading position steady:
///  - rowsInserted(0, n) / rowsInsertedAtStart(n): newer rows below. At the
///    bottom the view stays at the bottom (the new rows come into view);
///    scrolled up, the rows under the eye stay where they are.
///  - rowsAppended(n): older rows above; nothing moves.
///  - rowsRemoved(first, n), rowChanged(i): the row at the bottom edge of the
///    viewport stays put (or the bottom stays the bottom).
///  - reset(): everything changed; the row at the bottom edge is found again by
///    key() when the rows give keys, else by index. Every row is asked for its
///    height again, so rows should keep their layout for the width.
/// Each notification follows the change of the rows at once, before the event
/// loop runs again.
/// Heights are cached for the viewport width. When the width changes, the rows
/// around the viewport are laid out at once and the others in short slices
/// on later event-loop turns (or when scrolled to); nothing runs once all are done.
///
/// The rows are not owned and must outlive the view or be replaced with
/// setRows(nullptr) first.
class IndexedListView : public QAbstractScrollArea {
    Q_OBJECT
  public:
    static constexpr int kScrollDurationMs = 260;

    explicit IndexedListView(QWidget* parent = nullptr);
    ~IndexedListView() override;

    void setRows(ListRows* rows);
    [[nodiscard]] ListRows* rows() const { return rows_; }

    void rowsInserted(int first, int count);
    void rowsInsertedAtStart(int count) { rowsInserted(0, count); }
    void rowsAppended(int count);
    void rowsRemoved(int first, int count);
    /// Re-measures the row and repaints it.
    void rowChanged(int index);
    /// Repaints the row only (same height, e.g. a picture arrived).
    void updateRow(int index);
    void reset();

    /// Scrolls so that the lower edge of row `index` rests at `alignment` of
    /// the viewport's height above its bottom edge (0 = bottom, 1 = top),
    /// as far as the content allows. Animated: 260 ms, ease-out cubic, ending
    /// exactly there; scrollFinished() follows. Not animated: at once, with no
    /// scrollFinished().
    void scrollToIndex(int index, qreal alignment, bool animated);
    /// Scrolls by `pixels` (positive: towards older rows).
    void scrollBy(int pixels, bool animated);
    void scrollToBottom(bool animated) { _setTarget(0, animated); }
    [[nodiscard]] bool isScrollAnimating() const;

    [[nodiscard]] int scrollOffset() const { return offset_; }
    void setScrollOffset(int offset);
    [[nodiscard]] int maxScrollOffset() const;
    [[nodiscard]] bool isAtBottom() const;
    [[nodiscard]] int contentHeight() const { return prefix_.empty() ? 0 : prefix_.back(); }

    struct Range {
        int first = -1; // lowest index in view, -1 when nothing is
        int last = -1;  // highest index in view
        friend bool operator==(const Range&, const Range&) = default;
    };
    /// Rows that intersect the viewport, by binary search over the heights.
    [[nodiscard]] Range visibleIndices() const { return visible_; }
    /// Rows that intersect the band [from, to) measured up from the content's bottom.
    [[nodiscard]] Range indicesInBand(int from, int to) const;
    /// Row `index` in viewport coordinates (may lie outside the viewport);
    /// for placing a transient widget over one row. Follow rowsMoved().
    [[nodiscard]] QRect rowRect(int index) const;
    [[nodiscard]] int indexAt(const QPoint& viewportPos) const;
    [[nodiscard]] int rowHeight(int index) const { return heights_.at(static_cast<size_t>(index)); }
    /// Rows still waiting to be laid out at the current width.
    [[nodiscard]] int pendingLayoutCount() const { return staleCount_; }
    /// Lays out every waiting row now.
    void layoutPendingRows();

    /// The row the keyboard is on, -1 for none. Up and Down move it while the
    /// view has focus (within a row taller than the view they scroll a line
    /// first); the menu key and Shift+F10 open its menu (ListRows::keyboardMenu);
    /// it is framed while the view has focus and stays on its row when rows
    /// come and go.
    [[nodiscard]] int currentIndex() const { return current_; }
    void setCurrentIndex(int index);

  signals:
    /// The visible range changed (scrolling, resizing, rows changed); never
    /// emitted from painting.
    void visibleIndicesChanged(int first, int last);
    /// Rows moved within the viewport; a widget placed over a row follows.
    void rowsMoved();
    /// An animated scrollToIndex() ended at its target, or was interrupted.
    void scrollFinished();
    /// Another row became current (-1: none).
    void currentIndexChanged(int index);
    /// `count` newer rows arrived below rows that were already there (not the
    /// first rows, nor a reset); they are rows 0 to count - 1.
    void newestRowsArrived(int count);
    /// rowChanged() was called: the row may read differently now.
    void rowContentChanged(int index);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

  private:
    struct Anchor {
        bool atBottom = true;
        int index = -1;
        int below = 0; // scroll offset minus the anchor row's lower edge
        QString key;
    };
    enum class AnimationKind { None, Index, Offset };

    [[nodiscard]] Anchor _captureAnchor(bool withKey) const;
    void _restoreAnchor(const Anchor& anchor, int index);
    void _relayoutAll();
    void _relayoutForWidth();
    bool _freshen(int index);
    void _freshenAroundViewport();
    void _layoutSlice();
    void _rebuildPrefix(int from);
    [[nodiscard]] int _viewportHeight() const;
    [[nodiscard]] int _clampOffset(int offset) const;
    [[nodiscard]] int _offsetForIndex(int index, qreal alignment) const;
    void _applyOffset(int offset);
    void _setTarget(int offset, bool animated);
    void _settleOn(int index, qreal alignment);
    void _stopAnimation();
    void _onAnimationValue(const QVariant& value);
    void _onAnimationFinished();
    void _syncScrollBar();
    void _refreshVisible();
    void _updateHover(const QPoint& pos);
    bool _deliverMouse(QMouseEvent* event);
    void _moveCurrent(int step);
    void _revealRow(int index, bool fromBelow);
    void _openCurrentMenu();
    [[nodiscard]] int _newestRowInView() const;

    ListRows* rows_ = nullptr;
    int layoutWidth_ = -1;
    std::vector<int> heights_;
    std::vector<int> prefix_; // prefix_[i] = lower edge of row i, from the content's bottom
    std::vector<char> stale_; // laid out at an older width
    int staleCount_ = 0;
    QTimer layoutTimer_;
    int offset_ = 0;
    Range visible_;
    Range kept_;
    int hovered_ = -1;
    int grabbed_ = -1;
    bool syncingScrollBar_ = false;
    QString anchorKey_; // key of the row at the bottom edge, noted after every change
    int current_ = -1;
    QString currentKey_; // finds the current row again after reset()

    QVariantAnimation animation_;
    AnimationKind animationKind_ = AnimationKind::None;
    int animationFrom_ = 0;
    int animationIndex_ = 0;
    qreal animationAlignment_ = 0;
    int animationTarget_ = 0;
    QString animationKey_;
};

} // namespace ui
