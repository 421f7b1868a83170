#include "media_grid_accessible.h"

#include <QEvent>
#include <QScrollBar>
#include <QTimer>
#include <QWindow>

#include <ui/accessible_events.h>

#include "chat/widgets/media_grid.h"

namespace {

/// One cell; it knows the stored file it was made for, so a new list that
/// puts another item at its place does not leave it reading the old one.
class CellAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
  public:
    CellAccessible(MiMediaGrid* grid, int index)
        : grid_(grid), index_(index), path_(grid->item(index).media.storagePath) {}

    [[nodiscard]] bool isValid() const override {
        return grid_ && index_ < grid_->count() && grid_->item(index_).media.storagePath == path_;
    }
    [[nodiscard]] QObject* object() const override { return nullptr; }
    [[nodiscard]] QWindow* window() const override { return grid_ ? grid_->window()->windowHandle() : nullptr; }
    [[nodiscard]] QAccessibleInterface* parent() const override {
        return grid_ ? QAccessible::queryAccessibleInterface(grid_) : nullptr;
    }
    [[nodiscard]] QAccessibleInterface* child(int /*index*/) const override { return nullptr; }
    [[nodiscard]] int childCount() const override { return 0; }
    [[nodiscard]] int indexOfChild(const QAccessibleInterface* /*child*/) const override { return -1; }
    [[nodiscard]] QAccessibleInterface* childAt(int /*x*/, int /*y*/) const override { return nullptr; }
    [[nodiscard]] QString text(QAccessible::Text t) const override {
        if (t != QAccessible::Name || !isValid())
            return {};
        const QString kind =
            grid_->item(index_).type == MiMessageType::video ? QStringLiteral("영상") : QStringLiteral("사진");
        return QStringLiteral("%1, %2개 중 %3번째").arg(kind).arg(grid_->count()).arg(index_ + 1);
    }
    void setText(QAccessible::Text /*t*/, const QString& /*text*/) override {}
    [[nodiscard]] QRect rect() const override {
        if (!isValid())
            return {};
        QWidget* viewport = grid_->viewport();
        const QRect r = grid_->cellRect(index_).intersected(viewport->rect());
        return r.isEmpty() ? QRect() : QRect(viewport->mapToGlobal(r.topLeft()), r.size());
    }
    [[nodiscard]] QAccessible::Role role() const override { return QAccessible::ListItem; }
    [[nodiscard]] QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        s.focusable = true;
        s.selectable = true;
        const bool current = grid_->currentIndex() == index_;
        s.selected = current;
        s.focused = current && grid_->hasFocus();
        if (!grid_->cellRect(index_).intersects(grid_->viewport()->rect())) {
            s.invisible = true;
            s.offscreen = true;
        }
        return s;
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    // Pressing a cell opens it, as a click does.
    [[nodiscard]] QStringList actionNames() const override { return {pressAction(), setFocusAction()}; }
    void doAction(const QString& name) override {
        if (!isValid())
            return;
        if (name == pressAction()) {
            emit grid_->cellClicked(index_);
        } else if (name == setFocusAction()) {
            grid_->setCurrentIndex(index_);
            grid_->setFocus(Qt::OtherFocusReason);
        }
    }
    [[nodiscard]] QStringList keyBindingsForAction(const QString& /*name*/) const override { return {}; }

    [[nodiscard]] int index() const { return index_; }

  private:
    QPointer<MiMediaGrid> grid_;
    int index_;
    QString path_;
};

QAccessibleInterface* gridFactory(const QString& className, QObject* object) {
    if (className == QLatin1String(MiMediaGrid::staticMetaObject.className()) && object && object->isWidgetType())
        return new MiMediaGridAccessible(static_cast<MiMediaGrid*>(object));
    return nullptr;
}
} // namespace

/// Carries the grid's changes to its interface, found again each time.
class MiMediaGridAccessible::Link : public QObject {
  public:
    explicit Link(MiMediaGrid* grid) : QObject(grid), grid_(grid) {
        grid->installEventFilter(this);
        connect(grid->verticalScrollBar(), &QScrollBar::valueChanged, this,
                [this] { _with([](MiMediaGridAccessible& a) { a._dropCellsOutOfView(); }); });
        connect(grid, &MiMediaGrid::currentChanged, this, [this] { _focusLater(); });
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == grid_ && event->type() == QEvent::FocusIn)
            _focusLater();
        return false;
    }

  private:
    template <typename F> void _with(F&& f) {
        if (auto* a = dynamic_cast<MiMediaGridAccessible*>(QAccessible::queryAccessibleInterface(grid_)))
            f(*a);
    }
    // After the grid's own focus report, so the cell's is the one kept.
    void _focusLater() {
        if (!grid_->hasFocus() || focusPending_)
            return;
        // A focus-in that also makes a row current asks twice: told once.
        focusPending_ = true;
        QTimer::singleShot(0, this, [this] {
            focusPending_ = false;
            _with([](MiMediaGridAccessible& a) { a._tellFocus(); });
        });
    }

    MiMediaGrid* grid_;
    bool focusPending_ = false;
};

MiMediaGridAccessible::MiMediaGridAccessible(MiMediaGrid* grid)
    : QAccessibleWidget(grid, QAccessible::List), link_(new Link(grid)) {}

MiMediaGridAccessible::~MiMediaGridAccessible() {
    delete link_.data();
    for (const QAccessible::Id id : std::as_const(cells_))
        QAccessible::deleteAccessibleInterface(id);
}

void MiMediaGridAccessible::install() {
    static const bool installed = [] {
        QAccessible::installFactory(&gridFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

MiMediaGrid* MiMediaGridAccessible::_grid() const {
    return static_cast<MiMediaGrid*>(widget());
}

std::pair<int, int> MiMediaGridAccessible::_cellsInView() const {
    const QRect view = _grid()->viewport()->rect();
    int first = -1;
    int last = -2;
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
    if (const auto it = cells_.constFind(index); it != cells_.constEnd()) {
        QAccessibleInterface* known = QAccessible::accessibleInterface(*it);
        if (known && known->isValid())
            return known;
        if (known)
            QAccessible::deleteAccessibleInterface(*it);
    }
    auto* cell = new CellAccessible(_grid(), index);
    cells_.insert(index, QAccessible::registerAccessibleInterface(cell));
    return cell;
}

int MiMediaGridAccessible::childCount() const {
    const auto [first, last] = _cellsInView();
    return last - first + 1 > 0 ? last - first + 1 : 0;
}

QAccessibleInterface* MiMediaGridAccessible::child(int index) const {
    if (index < 0 || index >= childCount())
        return nullptr;
    return cellInterface(_cellsInView().first + index);
}

int MiMediaGridAccessible::indexOfChild(const QAccessibleInterface* child) const {
    const auto* cell = dynamic_cast<const CellAccessible*>(child);
    if (!cell || !cell->isValid() || cell->parent() != this)
        return -1;
    const auto [first, last] = _cellsInView();
    return cell->index() >= first && cell->index() <= last ? cell->index() - first : -1;
}

QAccessibleInterface* MiMediaGridAccessible::childAt(int x, int y) const {
    return cellInterface(_grid()->cellAt(_grid()->viewport()->mapFromGlobal(QPoint(x, y))));
}

QAccessibleInterface* MiMediaGridAccessible::focusChild() const {
    if (_grid()->hasFocus() && _grid()->currentIndex() >= 0)
        return cellInterface(_grid()->currentIndex());
    return QAccessibleWidget::focusChild();
}

void MiMediaGridAccessible::_dropCellsOutOfView() {
    const auto [first, last] = _cellsInView();
    const int current = _grid()->currentIndex();
    for (auto it = cells_.begin(); it != cells_.end();) {
        const int i = it.key();
        if (i == current || (i >= first && i <= last)) {
            ++it;
            continue;
        }
        QAccessible::deleteAccessibleInterface(*it);
        it = cells_.erase(it);
    }
}

void MiMediaGridAccessible::_tellFocus() {
    if (!_grid()->hasFocus())
        return;
    if (QAccessibleInterface* cell = cellInterface(_grid()->currentIndex())) {
        QAccessibleEvent event(cell, QAccessible::Focus);
        ui::sendAccessibleEvent(&event);
    }
}
