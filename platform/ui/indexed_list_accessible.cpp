#include "indexed_list_accessible.h"

#include <algorithm>

#include <QtGlobal>
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
#include <QAccessibleAnnouncementEvent>
#endif

#include "accessible_events.h"

namespace ui {

namespace {
// Rows arriving at once beyond this (a burst after reconnecting) are not all
// read out; the newest ones are.
constexpr int kAnnouncedRows = 3;

/// One row of the list. Holds the row's identity, not its index, so rows
/// inserted above it leave it on its row; an index is only a hint.
class RowAccessible : public PaintedItemAccessible {
  public:
    RowAccessible(IndexedListView* view, QString identity, int hint)
        : PaintedItemAccessible(view), view_(view), identity_(std::move(identity)), hint_(hint) {}

    [[nodiscard]] int index() const {
        const ListRows* rows = view_ ? view_->rows() : nullptr;
        if (!rows)
            return -1;
        const int n = rows->count();
        if (identity_.startsWith(QLatin1Char('#'))) {
            const int i = identity_.mid(1).toInt();
            return i < n ? i : -1;
        }
        const QString key = identity_.mid(1);
        if (hint_ >= 0 && hint_ < n && rows->key(hint_) == key)
            return hint_;
        // Most lookups are for rows in view; the whole list only when the row
        // moved out of it.
        const auto visible = view_->visibleIndices();
        for (int i = std::max(0, visible.first); i <= visible.last && i < n; ++i)
            if (rows->key(i) == key)
                return hint_ = i;
        for (int i = 0; i < n; ++i)
            if (rows->key(i) == key)
                return hint_ = i;
        return -1;
    }

    [[nodiscard]] bool isValid() const override { return index() >= 0; }

    [[nodiscard]] QString text(QAccessible::Text t) const override {
        const int i = index();
        if (t != QAccessible::Name || i < 0 || !shown())
            return {};
        return view_->rows()->accessibleText(i);
    }

    [[nodiscard]] QRect rect() const override {
        const int i = index();
        return i < 0 ? QRect() : screenRect(view_->viewport(), view_->rowRect(i));
    }
    [[nodiscard]] QAccessible::State state() const override {
        const int i = index();
        if (i < 0) {
            QAccessible::State s;
            s.invalid = true;
            return s;
        }
        QAccessible::State s = itemState(view_, view_->viewport(), view_->rowRect(i), view_->currentIndex() == i);
        s.readOnly = true;
        return s;
    }

    // A screen reader moves the keyboard onto a row through its focus action.
    [[nodiscard]] QStringList actionNames() const override { return {setFocusAction()}; }
    void doAction(const QString& name) override {
        const int i = index();
        if (name != setFocusAction() || i < 0)
            return;
        view_->setCurrentIndex(i);
        view_->setFocus(Qt::OtherFocusReason);
    }

  private:
    QPointer<IndexedListView> view_;
    QString identity_;
    mutable int hint_;
};

} // namespace

IndexedListAccessible::IndexedListAccessible(IndexedListView* view) : PaintedListAccessible(view) {
    // Found again each time, as the cache hands the interface out only while the view lives.
    QObject::connect(view, &IndexedListView::visibleIndicesChanged, link(),
                     [view] { withInterface<IndexedListAccessible>(view, [](auto& a) { a._dropRowsOutOfView(); }); });
    QObject::connect(view, &IndexedListView::newestRowsArrived, link(), [view](int count) {
        withInterface<IndexedListAccessible>(view, [count](auto& a) { a._announceArrived(count); });
    });
    QObject::connect(view, &IndexedListView::rowContentChanged, link(), [view](int index) {
        withInterface<IndexedListAccessible>(view, [index](auto& a) { a._tellRowChanged(index); });
    });
    QObject::connect(view, &IndexedListView::currentIndexChanged, link(),
                     [view] { withInterface<IndexedListAccessible>(view, [](auto& a) { a.focusLater(); }); });
}

IndexedListAccessible::~IndexedListAccessible() {
    for (const QAccessible::Id id : std::as_const(rows_))
        QAccessible::deleteAccessibleInterface(id);
}

void IndexedListAccessible::install() {
    installAccessibleFactory<IndexedListView, IndexedListAccessible>();
}

IndexedListView* IndexedListAccessible::view() const {
    return static_cast<IndexedListView*>(widget());
}

QString IndexedListAccessible::identity(int index) const {
    const ListRows* rows = view()->rows();
    const QString key = rows ? rows->key(index) : QString();
    return key.isEmpty() ? QLatin1Char('#') + QString::number(index) : QLatin1Char('k') + key;
}

QAccessibleInterface* IndexedListAccessible::rowInterface(int index) const {
    const ListRows* rows = view()->rows();
    if (!rows || index < 0 || index >= rows->count())
        return nullptr;
    const QString name = identity(index);
    if (const auto it = rows_.constFind(name); it != rows_.constEnd())
        if (QAccessibleInterface* known = QAccessible::accessibleInterface(*it))
            return known;
    auto* row = new RowAccessible(view(), name, index);
    rows_.insert(name, QAccessible::registerAccessibleInterface(row));
    return row;
}

int IndexedListAccessible::childCount() const {
    const auto visible = view()->visibleIndices();
    return shown() && view()->rows() && visible.first >= 0 ? visible.last - visible.first + 1 : 0;
}

QAccessibleInterface* IndexedListAccessible::child(int index) const {
    // Children run top to bottom, as they are read: the oldest row in view first.
    if (index < 0 || index >= childCount())
        return nullptr;
    return rowInterface(view()->visibleIndices().last - index);
}

int IndexedListAccessible::indexOfChild(const QAccessibleInterface* child) const {
    const auto* row = dynamic_cast<const RowAccessible*>(child);
    if (!row || row->parent() != this)
        return -1;
    const int i = row->index();
    const auto visible = view()->visibleIndices();
    return i >= 0 && i >= visible.first && i <= visible.last ? visible.last - i : -1;
}

QAccessibleInterface* IndexedListAccessible::childAt(int x, int y) const {
    if (!shown())
        return nullptr;
    return rowInterface(view()->indexAt(view()->viewport()->mapFromGlobal(QPoint(x, y))));
}

void IndexedListAccessible::_dropRowsOutOfView() {
    const auto visible = view()->visibleIndices();
    const int current = view()->currentIndex();
    for (auto it = rows_.begin(); it != rows_.end();) {
        auto* row = static_cast<RowAccessible*>(QAccessible::accessibleInterface(*it));
        const int i = row ? row->index() : -1;
        if (i >= 0 && (i == current || (i >= visible.first && i <= visible.last))) {
            ++it;
            continue;
        }
        if (row)
            QAccessible::deleteAccessibleInterface(*it);
        it = rows_.erase(it);
    }
}

void IndexedListAccessible::_announceArrived(int count) {
    if (!shown())
        return; // nobody is reading what arrives under a lock screen
    const auto visible = view()->visibleIndices();
    // Oldest first, so they are read in the order they were written.
    for (int i = std::min(count, kAnnouncedRows) - 1; i >= 0; --i) {
        if (i < visible.first || i > visible.last)
            continue;
        if (QAccessibleInterface* row = rowInterface(i)) {
            QAccessibleEvent event(row, QAccessible::ObjectCreated);
            sendAccessibleEvent(&event);
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
            // A new object alone is not spoken by every reader; from Qt 6.8
            // the row can ask to be read, politely, after what is being read.
            QAccessibleAnnouncementEvent announcement(row, row->text(QAccessible::Name));
            sendAccessibleEvent(&announcement);
#endif
        }
    }
}

void IndexedListAccessible::_tellRowChanged(int index) {
    // Only rows a tool has seen: the others are read fresh when asked for.
    if (!shown() || !rows_.contains(identity(index)))
        return;
    if (QAccessibleInterface* row = rowInterface(index)) {
        QAccessibleEvent event(row, QAccessible::NameChanged);
        sendAccessibleEvent(&event);
    }
}

} // namespace ui
