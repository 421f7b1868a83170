#include "indexed_list_accessible.h"

#include <algorithm>

#include <QEvent>
#include <QTimer>
#include <QWindow>

#include "accessible_events.h"

namespace ui {

namespace {
// Rows arriving at once beyond this (a burst after reconnecting) are not all
// read out; the newest ones are.
constexpr int kAnnouncedRows = 3;

/// One row of the list. Holds the row's identity, not its index, so rows
/// inserted above it leave it on its row; an index is only a hint.
class RowAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
  public:
    RowAccessible(IndexedListView* view, QString identity, int hint)
        : view_(view), identity_(std::move(identity)), hint_(hint) {}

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
    [[nodiscard]] QObject* object() const override { return nullptr; }
    [[nodiscard]] QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    [[nodiscard]] QAccessibleInterface* parent() const override {
        return view_ ? QAccessible::queryAccessibleInterface(view_) : nullptr;
    }
    [[nodiscard]] QAccessibleInterface* child(int /*index*/) const override { return nullptr; }
    [[nodiscard]] int childCount() const override { return 0; }
    [[nodiscard]] int indexOfChild(const QAccessibleInterface* /*child*/) const override { return -1; }
    [[nodiscard]] QAccessibleInterface* childAt(int /*x*/, int /*y*/) const override { return nullptr; }

    [[nodiscard]] QString text(QAccessible::Text t) const override {
        const int i = index();
        if (t != QAccessible::Name || i < 0)
            return {};
        return view_->rows()->accessibleText(i);
    }
    void setText(QAccessible::Text /*t*/, const QString& /*text*/) override {}

    [[nodiscard]] QRect rect() const override {
        const int i = index();
        if (i < 0)
            return {};
        QWidget* viewport = view_->viewport();
        const QRect r = view_->rowRect(i).intersected(viewport->rect());
        return r.isEmpty() ? QRect() : QRect(viewport->mapToGlobal(r.topLeft()), r.size());
    }
    [[nodiscard]] QAccessible::Role role() const override { return QAccessible::ListItem; }
    [[nodiscard]] QAccessible::State state() const override {
        QAccessible::State s;
        const int i = index();
        if (i < 0) {
            s.invalid = true;
            return s;
        }
        s.focusable = true;
        s.selectable = true;
        s.readOnly = true;
        const bool current = view_->currentIndex() == i;
        s.selected = current;
        s.focused = current && view_->hasFocus();
        if (!view_->rowRect(i).intersects(view_->viewport()->rect())) {
            s.invisible = true;
            s.offscreen = true;
        }
        return s;
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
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
    [[nodiscard]] QStringList keyBindingsForAction(const QString& /*name*/) const override { return {}; }

  private:
    QPointer<IndexedListView> view_;
    QString identity_;
    mutable int hint_;
};

QAccessibleInterface* listFactory(const QString& className, QObject* object) {
    if (className == QLatin1String(IndexedListView::staticMetaObject.className()) && object && object->isWidgetType())
        return new IndexedListAccessible(static_cast<IndexedListView*>(object));
    return nullptr;
}
} // namespace

/// Carries the view's signals to its interface, found again each time: the
/// cache may hand out the interface only while the view lives.
class IndexedListAccessible::Link : public QObject {
  public:
    explicit Link(IndexedListView* view) : QObject(view), view_(view) {
        view->installEventFilter(this);
        connect(view, &IndexedListView::visibleIndicesChanged, this,
                [this] { _with([](IndexedListAccessible& a) { a._dropRowsOutOfView(); }); });
        connect(view, &IndexedListView::newestRowsArrived, this,
                [this](int count) { _with([count](IndexedListAccessible& a) { a._announceArrived(count); }); });
        connect(view, &IndexedListView::rowContentChanged, this,
                [this](int index) { _with([index](IndexedListAccessible& a) { a._tellRowChanged(index); }); });
        connect(view, &IndexedListView::currentIndexChanged, this, [this] { _focusLater(); });
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == view_ && event->type() == QEvent::FocusIn)
            _focusLater();
        return false;
    }

  private:
    template <typename F> void _with(F&& f) {
        if (auto* a = dynamic_cast<IndexedListAccessible*>(QAccessible::queryAccessibleInterface(view_)))
            f(*a);
    }
    // The widget reports its own focus after its focus-in handler; the row's
    // focus follows on the next turn so that it is the one the tool keeps.
    void _focusLater() {
        if (!view_->hasFocus() || focusPending_)
            return;
        // A focus-in that also makes a row current asks twice: told once.
        focusPending_ = true;
        QTimer::singleShot(0, this, [this] {
            focusPending_ = false;
            _with([](IndexedListAccessible& a) { a._tellFocus(); });
        });
    }

    IndexedListView* view_;
    bool focusPending_ = false;
};

IndexedListAccessible::IndexedListAccessible(IndexedListView* view)
    : QAccessibleWidget(view, QAccessible::List), link_(new Link(view)) {}

IndexedListAccessible::~IndexedListAccessible() {
    delete link_.data();
    for (const QAccessible::Id id : std::as_const(rows_))
        QAccessible::deleteAccessibleInterface(id);
}

void IndexedListAccessible::install() {
    static const bool installed = [] {
        QAccessible::installFactory(&listFactory);
        return true;
    }();
    Q_UNUSED(installed);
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
    return view()->rows() && visible.first >= 0 ? visible.last - visible.first + 1 : 0;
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
    return rowInterface(view()->indexAt(view()->viewport()->mapFromGlobal(QPoint(x, y))));
}

QAccessibleInterface* IndexedListAccessible::focusChild() const {
    if (view()->hasFocus() && view()->currentIndex() >= 0)
        return rowInterface(view()->currentIndex());
    return QAccessibleWidget::focusChild();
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
    const auto visible = view()->visibleIndices();
    // Oldest first, so they are read in the order they were written.
    for (int i = std::min(count, kAnnouncedRows) - 1; i >= 0; --i) {
        if (i < visible.first || i > visible.last)
            continue;
        if (QAccessibleInterface* row = rowInterface(i)) {
            QAccessibleEvent event(row, QAccessible::ObjectCreated);
            sendAccessibleEvent(&event);
        }
    }
}

void IndexedListAccessible::_tellRowChanged(int index) {
    // Only rows a tool has seen: the others are read fresh when asked for.
    if (!rows_.contains(identity(index)))
        return;
    if (QAccessibleInterface* row = rowInterface(index)) {
        QAccessibleEvent event(row, QAccessible::NameChanged);
        sendAccessibleEvent(&event);
    }
}

void IndexedListAccessible::_tellFocus() {
    if (!view()->hasFocus())
        return;
    if (QAccessibleInterface* row = rowInterface(view()->currentIndex())) {
        QAccessibleEvent event(row, QAccessible::Focus);
        sendAccessibleEvent(&event);
    }
}

} // namespace ui
