#include <map>
#include <vector>

#include <QAccessible>
#include <QPainter>
#include <QTest>

#include <ui/accessible_events.h>

#include "screen_reader_log.h"
#include <ui/indexed_list_view.h>

namespace {

constexpr int kRow = 50;
constexpr int kViewWidth = 300;
constexpr int kViewHeight = 200; // four rows of kRow

// Rows with stable keys, read out as "row <id>".
class NamedRows : public ui::ListRows {
  public:
    std::vector<int> ids;         // index 0 is the newest
    std::vector<int> tall;        // ids of rows three views high
    std::map<int, QString> notes; // by id, read after the row's name
    int nextId = 0;

    void prepend(int n) {
        for (int i = 0; i < n; ++i)
            ids.insert(ids.begin(), nextId++);
    }
    int count() const override { return static_cast<int>(ids.size()); }
    int heightForWidth(int index, int /*width*/) override {
        return std::find(tall.begin(), tall.end(), ids[static_cast<size_t>(index)]) != tall.end() ? 3 * kViewHeight
                                                                                                  : kRow;
    }
    void paint(QPainter& p, int /*index*/, const QRect& rect) override { p.fillRect(rect, Qt::white); }
    QString key(int index) const override { return QString::number(ids.at(static_cast<size_t>(index))); }
    QString accessibleText(int index) override {
        const int id = ids.at(static_cast<size_t>(index));
        return QStringLiteral("row %1").arg(id) + notes[id];
    }
};

struct Fixture {
    explicit Fixture(int rows) {
        data.prepend(rows);
        view.setAccessibleName(QStringLiteral("대화"));
        view.setRows(&data);
        view.resize(kViewWidth, kViewHeight);
        view.show();
        view.activateWindow();
        active = QTest::qWaitForWindowActive(&view);
        view.setScrollOffset(0);
        list(); // a reader has looked at the window
    }
    ~Fixture() { view.setRows(nullptr); }

    QAccessibleInterface* list() { return QAccessible::queryAccessibleInterface(&view); }
    QStringList childNames() {
        QStringList out;
        for (int i = 0; i < list()->childCount(); ++i)
            out << list()->child(i)->text(QAccessible::Name);
        return out;
    }
    /// The keyboard arrives from another control.
    void tabIn() {
        view.clearFocus();
        view.setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
    }
    void key(Qt::Key k) {
        QTest::keyClick(&view, k);
        QCoreApplication::processEvents();
    }

    NamedRows data;
    ui::IndexedListView view;
    bool active = false;
};

} // namespace

class IndexedListAccessibleTest : public QObject {
    Q_OBJECT
  private slots:
    void init() { mitest::listenAsScreenReader(); }
    void cleanup() { ui::installAccessibleEventSink(nullptr); }

    void readsTheRowsInViewTopToBottom() {
        Fixture f(10); // ids 9 (newest) .. 0
        QAccessibleInterface* list = f.list();
        QVERIFY(list);
        QCOMPARE(list->role(), QAccessible::List);
        QCOMPARE(list->text(QAccessible::Name), QStringLiteral("대화"));
        QCOMPARE(f.childNames(), QStringList({QStringLiteral("row 6"), QStringLiteral("row 7"), QStringLiteral("row 8"),
                                              QStringLiteral("row 9")}));
        const QRect viewRect(f.view.viewport()->mapToGlobal(QPoint(0, 0)), f.view.viewport()->size());
        for (int i = 0; i < list->childCount(); ++i) {
            QAccessibleInterface* row = list->child(i);
            QCOMPARE(row->role(), QAccessible::ListItem);
            QCOMPARE(row->parent(), list);
            QCOMPARE(list->indexOfChild(row), i);
            QCOMPARE(row->rect(), QRect(viewRect.left(), viewRect.top() + i * kRow, viewRect.width(), kRow));
            QVERIFY(!row->state().invisible);
            QCOMPARE(list->childAt(row->rect().center().x(), row->rect().center().y()), row);
        }

        f.view.setScrollOffset(3 * kRow + kRow / 2); // half rows at both edges
        QCOMPARE(f.childNames(), QStringList({QStringLiteral("row 2"), QStringLiteral("row 3"), QStringLiteral("row 4"),
                                              QStringLiteral("row 5"), QStringLiteral("row 6")}));
        QCOMPARE(list->child(0)->rect().height(), kRow / 2); // clipped to what shows
    }

    // A row's interface stays on its row while rows arrive below it; the one
    // a tool held for "row 8" must not start reading "row 9".
    void aRowKeepsItsNameWhenRowsArriveBelowIt() {
        Fixture f(10);
        f.view.setScrollOffset(2 * kRow); // scrolled up: arrivals do not move the rows in view
        QAccessibleInterface* held = f.list()->child(0);
        const QAccessible::Id id = QAccessible::uniqueId(held);
        QCOMPARE(held->text(QAccessible::Name), QStringLiteral("row 4"));
        f.data.prepend(2);
        f.view.rowsInserted(0, 2);
        QCOMPARE(held->text(QAccessible::Name), QStringLiteral("row 4"));
        QCOMPARE(f.list()->child(0), held);
        // Its row gone, the interface is dropped or at least invalid.
        f.data.ids.erase(std::find(f.data.ids.begin(), f.data.ids.end(), 4));
        f.view.reset();
        QAccessibleInterface* after = QAccessible::accessibleInterface(id);
        QVERIFY(!after || !after->isValid());
    }

    void theKeyboardMovesTheCurrentRowAndTheFocusFollows() {
        Fixture f(10);
        QVERIFY(f.active);
        f.tabIn();
        QCOMPARE(f.view.currentIndex(), 0);
        QVERIFY(!mitest::toldLog().empty());
        QCOMPARE(mitest::toldLog().back().type, QAccessible::Focus);
        QCOMPARE(mitest::toldLog().back().name, QStringLiteral("row 9"));
        QAccessibleInterface* newest = f.list()->child(3);
        QVERIFY(newest->state().focused);
        QVERIFY(newest->state().selected);
        QCOMPARE(f.list()->focusChild(), newest);
        QCOMPARE(f.list()->child(2)->state().focused, false);

        for (int i = 0; i < 6; ++i)
            f.key(Qt::Key_Up);
        QCOMPARE(f.view.currentIndex(), 6);
        QCOMPARE(mitest::toldNames(QAccessible::Focus).last(), QStringLiteral("row 3"));
        QVERIFY(f.view.viewport()->rect().contains(f.view.rowRect(6))); // scrolled along
        QCOMPARE(f.childNames().first(), QStringLiteral("row 3"));
        QVERIFY(f.list()->child(0)->state().focused);
        QCOMPARE(f.list()->focusChild(), f.list()->child(0));

        f.key(Qt::Key_Down);
        QCOMPARE(f.view.currentIndex(), 5);
        QCOMPARE(mitest::toldNames(QAccessible::Focus).last(), QStringLiteral("row 4"));
        f.view.clearFocus();
        QVERIFY(!f.list()->child(0)->state().focused);
    }

    // A row taller than the view is read a line at a time before the next.
    void upWalksThroughATallRowBeforeMovingOn() {
        Fixture f(0);
        f.data.tall = {1};
        f.data.prepend(3); // ids 2, 1 (tall), 0
        f.view.reset();
        QVERIFY(f.active);
        f.tabIn();
        QCOMPARE(f.view.currentIndex(), 0);
        f.key(Qt::Key_Up);
        QCOMPARE(f.view.currentIndex(), 1);
        QCOMPARE(f.view.rowRect(1).bottom(), kViewHeight - 1); // its end shows first
        int presses = 0;
        while (f.view.currentIndex() == 1 && presses < 100) {
            f.key(Qt::Key_Up);
            ++presses;
        }
        QCOMPARE(f.view.currentIndex(), 2);
        QVERIFY(presses > 2 * kViewHeight / 40); // one line each
        QVERIFY(f.view.viewport()->rect().contains(f.view.rowRect(2)));
    }

    void aNewRowInViewIsAnnouncedButNotTheFirstOnes() {
        Fixture f(0);
        f.data.prepend(5);
        f.view.rowsInserted(0, 5); // the conversation loads: nothing to announce
        QVERIFY(mitest::toldNames(QAccessible::ObjectCreated).isEmpty());

        f.data.prepend(1);
        f.view.rowsInserted(0, 1);
        QCOMPARE(mitest::toldNames(QAccessible::ObjectCreated), QStringList{QStringLiteral("row 5")});
        QCOMPARE(f.childNames().last(), QStringLiteral("row 5"));

        // A burst is read oldest first, and only its newest few.
        mitest::toldLog().clear();
        f.data.prepend(5);
        f.view.rowsInserted(0, 5);
        QCOMPARE(mitest::toldNames(QAccessible::ObjectCreated),
                 QStringList({QStringLiteral("row 8"), QStringLiteral("row 9"), QStringLiteral("row 10")}));
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
        // Qt 6.8's announcement asks the reader to speak each of them too.
        QCOMPARE(mitest::toldNames(QAccessible::Announcement),
                 QStringList({QStringLiteral("row 8"), QStringLiteral("row 9"), QStringLiteral("row 10")}));
#endif

        // Scrolled up, an arrival out of view is not read out.
        f.view.setScrollOffset(6 * kRow);
        mitest::toldLog().clear();
        f.data.prepend(1);
        f.view.rowsInserted(0, 1);
        QVERIFY(mitest::toldNames(QAccessible::ObjectCreated).isEmpty());
    }

    void theFocusOnTheNewestRowMovesToANewArrival() {
        Fixture f(5);
        QVERIFY(f.active);
        f.tabIn();
        QCOMPARE(mitest::toldNames(QAccessible::Focus).last(), QStringLiteral("row 4"));
        f.data.prepend(1);
        f.view.rowsInserted(0, 1);
        QCoreApplication::processEvents();
        QCOMPARE(f.view.currentIndex(), 0);
        QCOMPARE(mitest::toldNames(QAccessible::Focus).last(), QStringLiteral("row 5"));

        // On an older row the keyboard stays where it is.
        f.key(Qt::Key_Up);
        mitest::toldLog().clear();
        f.data.prepend(1);
        f.view.rowsInserted(0, 1);
        QCoreApplication::processEvents();
        QCOMPARE(f.view.currentIndex(), 2);
        QVERIFY(mitest::toldNames(QAccessible::Focus).isEmpty());
    }

    void aChangedRowThatWasReadIsToldRenamed() {
        Fixture f(5);
        QCOMPARE(f.list()->child(3)->text(QAccessible::Name), QStringLiteral("row 4"));
        f.data.notes[4] = QStringLiteral(", 읽음");
        f.view.rowChanged(0);
        QCOMPARE(mitest::toldNames(QAccessible::NameChanged), QStringList{QStringLiteral("row 4, 읽음")});
        // A row no tool has read yet is read fresh when asked; nothing to tell.
        f.data.notes[0] = QStringLiteral(", 읽음");
        f.view.setScrollOffset(0);
        f.view.rowChanged(4);
        QCOMPARE(mitest::toldNames(QAccessible::NameChanged).size(), 1);
    }

    // Hidden (under a lock screen), the list reads nothing: no rows, nothing
    // told of arrivals or changes, and a row a tool held from before is blank.
    void aHiddenListReadsAndTellsNothing() {
        Fixture f(5);
        QAccessibleInterface* held = f.list()->child(3);
        QCOMPARE(held->text(QAccessible::Name), QStringLiteral("row 4"));
        f.view.hide();
        mitest::toldLog().clear();
        f.data.prepend(2);
        f.view.rowsInserted(0, 2);
        f.data.notes[4] = QStringLiteral(", 읽음");
        f.view.rowChanged(2);
        f.view.setCurrentIndex(0);
        QCoreApplication::processEvents();
        QVERIFY(mitest::toldLog().empty());
        QCOMPARE(f.list()->childCount(), 0);
        QVERIFY(!f.list()->child(0));
        QCOMPARE(held->text(QAccessible::Name), QString());
        QVERIFY(!f.list()->focusChild() || f.list()->focusChild() == f.list());

        f.view.show();
        QCOMPARE(held->text(QAccessible::Name), QStringLiteral("row 4, 읽음"));
        QCOMPARE(f.childNames().last(), QStringLiteral("row 6"));
    }
};

QTEST_MAIN(IndexedListAccessibleTest)
#include "tst_indexed_list_accessible.moc"
