/*
 * Exposes the painted MiMediaGrid to screen readers as a list whose children are the cells of the
 * grid rows that overlap the viewport. Cell interfaces are made on demand by cellInterface,
 * registered with QAccessible and recorded in cells_ by cell index. Child numbers are offsets from
 * the first cell in view, so child(0) is the top-left visible cell. Each vertical scroll prunes
 * cells_ to the cells in view plus the current one. A change of the grid's current cell schedules
 * a focus report through focusLater, and the destructor deletes every cell interface still
 * recorded.
 */
#include "media_grid_accessible.h"

#include <QScrollBar>

#include "chat/widgets/media_grid.h"

namespace {

/// One cell; it knows the stored file it was made for, so a new list that
/// puts another item at its place does not leave it reading the old one.
class CellAccessible : public ui::PaintedItemAccessible {
  public:
    // The storage path is captured here and compared again in isValid, so after setItems puts
    // another item at this index the old interface reports invalid instead of describing a
    // different picture.
    CellAccessible(MiMediaGrid* grid, int index)
        : PaintedItemAccessible(grid), grid_(grid), index_(index), path_(grid->item(index).media.storagePath) {}

    [[nodiscard]] bool isValid() const override {
        // grid_ is a QPointer and turns null once the grid is destroyed, so the first test covers
        // a deleted widget and the second covers a list that got shorter.
        return grid_ && index_ < grid_->count() && grid_->item(index_).media.storagePath == path_;
    }
    [[nodiscard]] QString text(QAccessible::Text t) const override {
        // Only the name is answered; every other text, and any text of an invalid or hidden cell,
        // is empty.
        if (t != QAccessible::Name || !isValid() || !shown())
            return {};
        const QString kind =
            grid_->item(index_).type == MiMessageType::video ? QStringLiteral("영상") : QStringLiteral("사진");
        // index_ is zero-based, hence the +1: the third cell of 24 photos reads "사진, 24개 중 3번째".
        return QStringLiteral("%1, %2개 중 %3번째").arg(kind).arg(grid_->count()).arg(index_ + 1);
    }
    [[nodiscard]] QRect rect() const override {
        return isValid() ? screenRect(grid_->viewport(), grid_->cellRect(index_)) : QRect();
    }
    [[nodiscard]] QAccessible::State state() const override {
        // A stale cell reports nothing but the invalid flag and exposes none of the geometry of
        // whatever item now sits at its index.
        if (!isValid()) {
            QAccessible::State s;
            s.invalid = true;
            return s;
        }
        // The last argument marks this cell as current when it is the grid's keyboard cell.
        return itemState(grid_, grid_->viewport(), grid_->cellRect(index_), grid_->currentIndex() == index_);
    }

    // Pressing a cell opens it, as a click does.
    [[nodiscard]] QStringList actionNames() const override { return {pressAction(), setFocusAction()}; }
    void doAction(const QString& name) override {
        if (!isValid())
            return;
        if (name == pressAction()) {
            // Emitting the grid's own signal means an accessible press reaches whatever is
            // connected to a mouse click.
            emit grid_->cellClicked(index_);
        } else if (name == setFocusAction()) {
            grid_->setCurrentIndex(index_);
            grid_->setFocus(Qt::OtherFocusReason);
        }
    }

    [[nodiscard]] int index() const { return index_; }

  private:
    QPointer<MiMediaGrid> grid_;
    int index_;
    QString path_;
};

} // namespace

MiMediaGridAccessible::MiMediaGridAccessible(MiMediaGrid* grid) : PaintedListAccessible(grid) {
    // Found again each time, as the cache hands the interface out only while the grid lives.
    QObject::connect(grid->verticalScrollBar(), &QScrollBar::valueChanged, link(),
                     [grid] { withInterface<MiMediaGridAccessible>(grid, [](auto& a) { a._dropCellsOutOfView(); }); });
    // Whenever the grid's current cell changes, the list schedules a focus report through
    // focusLater.
    QObject::connect(grid, &MiMediaGrid::currentChanged, link(),
                     [grid] { withInterface<MiMediaGridAccessible>(grid, [](auto& a) { a.focusLater(); }); });
}

// Each cell interface recorded in cells_ is removed from the QAccessible registry here.
MiMediaGridAccessible::~MiMediaGridAccessible() {
    for (const QAccessible::Id id : std::as_const(cells_))
        QAccessible::deleteAccessibleInterface(id);
}

void MiMediaGridAccessible::install() {
    ui::installAccessibleFactory<MiMediaGrid, MiMediaGridAccessible>();
}

MiMediaGrid* MiMediaGridAccessible::_grid() const {
    return static_cast<MiMediaGrid*>(widget());
}

std::pair<int, int> MiMediaGridAccessible::_cellsInView() const {
    const QRect view = _grid()->viewport()->rect();
    int first = -1;
    int last = -2;
    // Steps one grid row at a time and tests only the row's first cell, since all cells of a row
    // share its top and bottom. Rows above the view are skipped and the loop stops at the first
    // row below it. Example: 3 columns, 8 items, rows 0 to 2 showing: first = 0, last = min(8, 6 +
    // 3) - 1 = 7.
    for (int i = 0; i < _grid()->count(); i += _grid()->columns()) { // the first cell of each grid row
        const QRect r = _grid()->cellRect(i);
        if (r.top() > view.bottom())
            break;
        if (r.bottom() < view.top())
            continue;
        if (first < 0)
            first = i;
        last = std::min(_grid()->count(), i + _grid()->columns()) - 1;
    }
    return {first, last};
}

QAccessibleInterface* MiMediaGridAccessible::cellInterface(int index) const {
    if (index < 0 || index >= _grid()->count())
        return nullptr;
    // A recorded interface is reused while it is valid. If it went stale because another item took
    // this index, it is deleted and a new one replaces it. If the registry no longer knows the id,
    // a new interface simply overwrites the entry.
    if (const auto it = cells_.constFind(index); it != cells_.constEnd()) {
        QAccessibleInterface* known = QAccessible::accessibleInterface(*it);
        if (known && known->isValid())
            return known;
        if (known)
            QAccessible::deleteAccessibleInterface(*it);
    }
    auto* cell = new CellAccessible(_grid(), index);
    // cells_ is mutable so this const lookup can record the new id.
    cells_.insert(index, QAccessible::registerAccessibleInterface(cell));
    return cell;
}

int MiMediaGridAccessible::childCount() const {
    if (!shown())
        return 0;
    const auto [first, last] = _cellsInView();
    // With the empty range (-1, -2) this gives 0 rather than a negative count.
    return last - first + 1 > 0 ? last - first + 1 : 0;
}

QAccessibleInterface* MiMediaGridAccessible::child(int index) const {
    if (index < 0 || index >= childCount())
        return nullptr;
    return cellInterface(_cellsInView().first + index);
}

int MiMediaGridAccessible::indexOfChild(const QAccessibleInterface* child) const {
    const auto* cell = dynamic_cast<const CellAccessible*>(child);
    // A cell of another grid's list, or one no longer valid, has no place here.
    if (!cell || !cell->isValid() || cell->parent() != this)
        return -1;
    const auto [first, last] = _cellsInView();
    // A cell that is valid but scrolled out of view also gets -1, matching the numbering child()
    // uses.
    return cell->index() >= first && cell->index() <= last ? cell->index() - first : -1;
}

QAccessibleInterface* MiMediaGridAccessible::childAt(int x, int y) const {
    if (!shown())
        return nullptr;
    // x and y are global screen coordinates; a point off every cell gives -1 from cellAt, for
    // which cellInterface returns null.
    return cellInterface(_grid()->cellAt(_grid()->viewport()->mapFromGlobal(QPoint(x, y))));
}

int MiMediaGridAccessible::currentItem() const {
    return _grid()->currentIndex();
}

void MiMediaGridAccessible::_dropCellsOutOfView() {
    const auto [first, last] = _cellsInView();
    const int current = _grid()->currentIndex();
    for (auto it = cells_.begin(); it != cells_.end();) {
        const int i = it.key();
        // The current cell is kept even out of view, together with the cells in view; every other
        // interface is deleted and erased.
        if (i == current || (i >= first && i <= last)) {
            ++it;
            continue;
        }
        QAccessible::deleteAccessibleInterface(*it);
        it = cells_.erase(it);
    }
}
