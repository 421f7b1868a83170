/*
 * Gives screen readers and the keyboard a way through the search results. A factory, installed on
 * the first MiSearchResultList built, gives Qt accessibility a List interface for the list and a
 * ListItem interface for each row, whose name is the sender, body and spoken date.
 * MiSearchResultKeys filters key presses on the bar's field: Up and Down move a current row and
 * Return or Enter activates it, while the keyboard stays in the field. Each move sends an
 * accessibility Focus event, for the new row or for the field.
 */
#include "search_results_access.h"

#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollArea>

#include <ui/accessible_events.h>

#include "chat/widgets/search_bar.h"

namespace {

class ResultRowAccessible : public QAccessibleWidget {
  public:
    explicit ResultRowAccessible(MiSearchResultRow* row) : QAccessibleWidget(row, QAccessible::ListItem) {}

    [[nodiscard]] QString text(QAccessible::Text t) const override {
        if (t != QAccessible::Name)
            return QAccessibleWidget::text(t);
        const auto* row = static_cast<const MiSearchResultRow*>(widget());
        if (!row->isVisible())
            return {}; // under a lock screen
        QStringList parts;
        if (!row->sender().isEmpty())
            parts << row->sender();
        // With sender "A", body "hi" and the fifth of March the name is "A, hi, 3월 5일".
        parts << row->body() << miSpokenDate(row->message()->createdAt.toLocal().date());
        return parts.join(QStringLiteral(", "));
    }
    [[nodiscard]] QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        // The field keeps the real keyboard focus, so the current row reports itself as both
        // focused and selected.
        const bool current = static_cast<const MiSearchResultRow*>(widget())->isCurrent();
        s.focusable = true;
        s.selectable = true;
        s.selected = current;
        s.focused = current;
        return s;
    }
    [[nodiscard]] QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        if (name == pressAction())
            static_cast<MiSearchResultRow*>(widget())->activate();
    }
};

class ResultListAccessible : public QAccessibleWidget {
  public:
    explicit ResultListAccessible(MiSearchResultList* list)
        : QAccessibleWidget(list, QAccessible::List, MiSearchResultList::kName) {}

    [[nodiscard]] int childCount() const override {
        // A hidden list reports no children, and child() then returns null for every index.
        return _list()->isVisible() ? static_cast<int>(_list()->rows().size()) : 0;
    }
    [[nodiscard]] QAccessibleInterface* child(int index) const override {
        const auto rows = _list()->rows();
        return index >= 0 && index < childCount() ? QAccessible::queryAccessibleInterface(rows[index]) : nullptr;
    }
    [[nodiscard]] int indexOfChild(const QAccessibleInterface* child) const override {
        // Anything that is not a row, or a row no longer among the shown ones, gives -1.
        auto* row = child ? qobject_cast<MiSearchResultRow*>(child->object()) : nullptr;
        return row ? static_cast<int>(_list()->rows().indexOf(row)) : -1;
    }

  private:
    [[nodiscard]] MiSearchResultList* _list() const { return static_cast<MiSearchResultList*>(widget()); }
};

QAccessibleInterface* resultsFactory(const QString& className, QObject* object) {
    // Every other class name gets nullptr, so Qt goes on to its other factories for it.
    if (!object || !object->isWidgetType())
        return nullptr;
    if (className == QLatin1String(MiSearchResultList::staticMetaObject.className()))
        return new ResultListAccessible(static_cast<MiSearchResultList*>(object));
    if (className == QLatin1String(MiSearchResultRow::staticMetaObject.className()))
        return new ResultRowAccessible(static_cast<MiSearchResultRow*>(object));
    return nullptr;
}

void tellFocus(QWidget* widget) {
    QAccessibleEvent event(widget, QAccessible::Focus);
    ui::sendAccessibleEvent(&event);
}
} // namespace

QString miSpokenDate(const QDate& date) {
    return QStringLiteral("%1월 %2일").arg(date.month()).arg(date.day());
}

MiSearchResultList::MiSearchResultList(QWidget* parent) : QWidget(parent) {
    // The static local runs the install once per process, on the first list built, however many
    // lists follow.
    static const bool installed = [] {
        QAccessible::installFactory(&resultsFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

QList<MiSearchResultRow*> MiSearchResultList::rows() const {
    QList<MiSearchResultRow*> out;
    // Rows of an older answer are hidden at once and deleted later.
    for (auto* row : findChildren<MiSearchResultRow*>(QString(), Qt::FindDirectChildrenOnly))
        if (!row->isHidden())
            out.append(row);
    return out;
}

MiSearchResultKeys::MiSearchResultKeys(MiChatSearchBar* bar) : QObject(bar), bar_(bar) {
    // The field keeps the keyboard while rows are walked, so the keys are caught on it rather than
    // on the rows.
    bar->field()->installEventFilter(this);
}

MiSearchResultRow* MiSearchResultKeys::current() const {
    // A row hidden with an older answer no longer counts as current; a deleted one has already
    // emptied the QPointer.
    return current_ && !current_->isHidden() ? current_.data() : nullptr;
}

bool MiSearchResultKeys::eventFilter(QObject* watched, QEvent* event) {
    // The type first: the field tells its filters of its end while the bar
    // around it is already being taken down.
    if (event->type() != QEvent::KeyPress || watched != bar_->field())
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    // Any modifier but the keypad one lets the key through, so combinations such as Shift+Down
    // keep their meaning in the field.
    if (key->modifiers() & ~Qt::KeypadModifier)
        return false;
    switch (key->key()) {
    case Qt::Key_Down:
        return _move(1);
    case Qt::Key_Up:
        return _move(-1);
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (MiSearchResultRow* row = current()) {
            row->activate(); // may close the bar; it is deleted later
            return true;
        }
        // With no current row, Enter reaches the field as usual.
        return false;
    default:
        return false;
    }
}

bool MiSearchResultKeys::_move(int step) {
    const QList<QWidget*> rows = bar_->rows();
    if (rows.isEmpty())
        return false;
    // -1 stands for the field: from it Down gives row 0; Up from row 0 gives -1, back to the
    // field; with three rows, Down on row 2 clamps 3 to 2 and stays.
    const auto at = current() ? rows.indexOf(current()) : -1;
    const auto next = std::clamp<qsizetype>(at + step, -1, rows.size() - 1);
    _setCurrent(next < 0 ? nullptr : static_cast<MiSearchResultRow*>(rows[next]));
    // The key is consumed whenever there are rows, even when the move is clamped at an end.
    return true;
}

void MiSearchResultKeys::_setCurrent(MiSearchResultRow* row) {
    // Setting the same row again sends no second Focus event.
    if (row == current())
        return;
    if (MiSearchResultRow* old = current())
        old->setCurrent(false);
    current_ = row;
    if (row) {
        row->setCurrent(true);
        // Scrolls the list so the whole row is in view, with no extra margin.
        bar_->list()->ensureWidgetVisible(row, 0, 0);
        tellFocus(row);
    } else {
        tellFocus(bar_->field()); // back in the field
    }
}
