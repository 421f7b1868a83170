#include <set>
#include <vector>

#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <ui/indexed_list_view.h>

namespace {

// Rows with fixed heights and stable keys; painting "decodes" a row's picture
// so releasing can be observed.
class TableRows : public ui::ListRows {
  public:
    explicit TableRows(std::vector<int> heights) {
        for (int h : heights)
            rows.push_back({h, nextId++});
    }
    struct Row {
        int height;
        int id;
    };
    std::vector<Row> rows;
    int nextId = 0;
    std::set<int> decoded; // ids
    int releaseCalls = 0;
    struct Input {
        int index;
        QEvent::Type type;
        QRect rect;
        friend bool operator==(const Input&, const Input&) = default;
    };
    std::vector<Input> input;
    bool scaleWithWidth = false; // heights as if text wrapped: narrower is taller

    static QRgb colorOf(int index) { return QColor::fromHsv((index * 37) % 360, 200, 220).rgb(); }
    int count() const override { return static_cast<int>(rows.size()); }
    int heightAt(int index, int width) const {
        const int h = rows.at(static_cast<size_t>(index)).height;
        return scaleWithWidth ? h * 400 / width : h;
    }
    int heightForWidth(int index, int width) override { return heightAt(index, width); }
    void paint(QPainter& p, int index, const QRect& rect) override {
        decoded.insert(rows.at(static_cast<size_t>(index)).id);
        p.fillRect(rect, QColor(colorOf(index)));
    }
    QString key(int index) const override { return QString::number(rows.at(static_cast<size_t>(index)).id); }
    bool mouseEvent(int index, const QRect& rect, QMouseEvent& event) override {
        input.push_back({index, event.type(), rect});
        return true;
    }
    void hoverChanged(int /*previous*/, int current) override { input.push_back({current, QEvent::HoverMove, {}}); }
    void contextMenu(int index, const QRect& rect, const QPoint& /*globalPos*/) override {
        input.push_back({index, QEvent::ContextMenu, rect});
    }
    void releaseFarRows(int firstKeep, int lastKeep) override {
        ++releaseCalls;
        for (int i = 0; i < count(); ++i)
            if (i < firstKeep || i > lastKeep)
                decoded.erase(rows[static_cast<size_t>(i)].id);
    }

    void prepend(const std::vector<int>& heights) { // newer rows, at index 0
        std::vector<Row> added;
        for (int h : heights)
            added.push_back({h, nextId++});
        rows.insert(rows.begin(), added.begin(), added.end());
    }
    void append(const std::vector<int>& heights) { // older rows, at the top
        for (int h : heights)
            rows.push_back({h, nextId++});
    }
    int indexOfId(int id) const {
        for (int i = 0; i < count(); ++i)
            if (rows[static_cast<size_t>(i)].id == id)
                return i;
        return -1;
    }
};

std::vector<int> variedHeights(int n, bool withEmpty) {
    std::vector<int> h;
    quint32 x = 12345;
    for (int i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        int v = 20 + static_cast<int>((x >> 16) % 180);
        if (withEmpty && (x >> 8) % 7 == 0)
            v = 0;
        h.push_back(v);
    }
    return h;
}

constexpr int kViewWidth = 420;
constexpr int kViewHeight = 300;

struct Fixture {
    explicit Fixture(std::vector<int> heights, bool scaleWithWidth = false) : rows(std::move(heights)) {
        rows.scaleWithWidth = scaleWithWidth;
        view.resize(kViewWidth, kViewHeight);
        view.setRows(&rows);
        view.show();
    }
    int vh() const { return view.viewport()->height(); }
    TableRows rows;
    ui::IndexedListView view;
};

} // namespace

class IndexedListViewTest : public QObject {
    Q_OBJECT
  private slots:
    // The binary search over prefix sums must agree with the obvious scan,
    // including empty rows at the band's edges and content shorter than the view.
    void visibleRangeMatchesBruteForce_data() {
        QTest::addColumn<std::vector<int>>("heights");
        QTest::newRow("uniform") << std::vector<int>(200, 50);
        QTest::newRow("varied with empty rows") << variedHeights(400, true);
        QTest::newRow("shorter than the view") << std::vector<int>{40, 0, 70, 30};
        QTest::newRow("empty rows at both ends") << std::vector<int>{0, 0, 120, 0, 300, 80, 0, 0};
    }
    void visibleRangeMatchesBruteForce() {
        QFETCH(std::vector<int>, heights);
        Fixture f(heights);
        QVERIFY(QTest::qWaitForWindowExposed(&f.view));
        QSignalSpy changed(&f.view, &ui::IndexedListView::visibleIndicesChanged);
        const int vh = f.vh();
        int total = 0;
        for (int h : heights)
            total += h;
        QCOMPARE(f.view.maxScrollOffset(), std::max(0, total - vh));

        for (int offset = 0; offset <= f.view.maxScrollOffset(); offset += 7) {
            f.view.setScrollOffset(offset);
            QCOMPARE(f.view.scrollOffset(), offset);
            int first = -1, last = -1, lower = 0;
            for (int i = 0; i < static_cast<int>(heights.size()); ++i) {
                const int upper = lower + heights[static_cast<size_t>(i)];
                if (heights[static_cast<size_t>(i)] > 0 && lower < offset + vh && upper > offset) {
                    if (first < 0)
                        first = i;
                    last = i;
                }
                if (heights[static_cast<size_t>(i)] > 0) {
                    // Row i's rectangle, measured from the viewport's top.
                    QCOMPARE(f.view.rowRect(i), QRect(0, vh - (upper - offset), f.view.viewport()->width(),
                                                      heights[static_cast<size_t>(i)]));
                }
                lower = upper;
            }
            QCOMPARE(f.view.visibleIndices().first, first);
            QCOMPARE(f.view.visibleIndices().last, last);
            if (!changed.isEmpty()) {
                QCOMPARE(changed.last().at(0).toInt(), first);
                QCOMPARE(changed.last().at(1).toInt(), last);
            }
            for (int y = 0; y < vh; y += 13) {
                const int index = f.view.indexAt(QPoint(10, y));
                if (index >= 0)
                    QVERIFY(f.view.rowRect(index).contains(QPoint(10, y)));
                else
                    QVERIFY(y < vh - total); // only the empty space above short content
            }
        }
    }

    // The lower edge of the row comes to rest at the fraction of the viewport
    // above its bottom, as far as the content allows; the animation ends on
    // the exact pixel.
    void scrollToIndexAligns_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<qreal>("alignment");
        QTest::addColumn<bool>("animated");
        QTest::addColumn<bool>("clamped");
        QTest::newRow("jump, at once") << 120 << 0.35 << false << false;
        QTest::newRow("jump, animated") << 120 << 0.35 << true << false;
        QTest::newRow("bottom edge") << 57 << 0.0 << true << false;
        QTest::newRow("newest row cannot rise") << 0 << 0.35 << true << true;
        QTest::newRow("oldest row cannot sink") << 399 << 0.0 << true << true;
    }
    void scrollToIndexAligns() {
        QFETCH(int, index);
        QFETCH(qreal, alignment);
        QFETCH(bool, animated);
        QFETCH(bool, clamped);
        Fixture f(variedHeights(400, false));
        QVERIFY(QTest::qWaitForWindowExposed(&f.view));
        f.view.setScrollOffset(f.view.maxScrollOffset() / 2);
        QSignalSpy finished(&f.view, &ui::IndexedListView::scrollFinished);
        QSignalSpy moved(&f.view, &ui::IndexedListView::rowsMoved);

        f.view.scrollToIndex(index, alignment, animated);
        if (animated) {
            QVERIFY(f.view.isScrollAnimating());
            QVERIFY(finished.wait(2000));
            QVERIFY(moved.count() > 3); // it did move in steps
        }
        QCOMPARE(finished.count(), animated ? 1 : 0);
        const int lowerEdgeAboveBottom = f.vh() - (f.view.rowRect(index).bottom() + 1);
        if (clamped)
            QVERIFY(f.view.scrollOffset() == 0 || f.view.scrollOffset() == f.view.maxScrollOffset());
        else
            QCOMPARE(lowerEdgeAboveBottom, qRound(alignment * f.vh()));
    }

    // Newer messages arriving (or deleted) during a jump shift every index;
    // the jump must still land on the row it was asked for.
    void scrollToIndexLandsOnItsRowWhenRowsChangeMeanwhile_data() {
        QTest::addColumn<bool>("insert");
        QTest::newRow("newer rows arrive") << true;
        QTest::newRow("newer rows are removed") << false;
    }
    void scrollToIndexLandsOnItsRowWhenRowsChangeMeanwhile() {
        QFETCH(bool, insert);
        Fixture f(variedHeights(400, false));
        QVERIFY(QTest::qWaitForWindowExposed(&f.view));
        const int targetId = f.rows.rows[200].id;
        QSignalSpy finished(&f.view, &ui::IndexedListView::scrollFinished);
        f.view.scrollToIndex(200, 0.35, true);
        QTest::qWait(60);
        if (insert) {
            f.rows.prepend({80, 90});
            f.view.rowsInsertedAtStart(2);
        } else {
            f.rows.rows.erase(f.rows.rows.begin(), f.rows.rows.begin() + 2);
            f.view.rowsRemoved(0, 2);
        }
        QVERIFY(finished.wait(2000));
        const int index = f.rows.indexOfId(targetId);
        QCOMPARE(index, insert ? 202 : 198);
        QCOMPARE(f.vh() - (f.view.rowRect(index).bottom() + 1), qRound(0.35 * f.vh()));
    }

    // At the bottom, newer rows come into view; scrolled up, the rows under
    // the eye do not move, whether rows arrive below or older pages above.
    // At the bottom, newer rows come into view; scrolled up, the rows under
    // the eye do not move, whatever changes below or above them.
    void readingPositionKept_data() {
        QTest::addColumn<bool>("scrolledUp");
        QTest::addColumn<QString>("change");
        for (const bool up : {false, true}) {
            const char* where = up ? "scrolled up, " : "bottom, ";
            for (const char* change :
                 {"newer rows", "newer rows, reset by key", "older page", "older page, reset by key",
                  "newer rows removed", "top row removed", "a row below grows"}) {
                const QLatin1String c(change);
                if (!up && (c == QLatin1String("newer rows removed") || c == QLatin1String("a row below grows")))
                    continue; // at the bottom these change the rows in view
                QTest::newRow(qPrintable(QLatin1String(where) + QLatin1String(change)))
                    << up << QString::fromLatin1(change);
            }
        }
    }
    void readingPositionKept() {
        QFETCH(bool, scrolledUp);
        QFETCH(QString, change);
        Fixture f(variedHeights(120, false));
        QVERIFY(QTest::qWaitForWindowExposed(&f.view));
        if (scrolledUp)
            f.view.scrollToIndex(40, 0.5, false);
        const ui::IndexedListView::Range before = f.view.visibleIndices();
        std::vector<std::pair<int, int>> idAndTop;
        for (int i = before.first; i <= before.last; ++i)
            idAndTop.emplace_back(f.rows.rows[static_cast<size_t>(i)].id, f.view.rowRect(i).top());

        const bool byKey = change.endsWith(QLatin1String("reset by key"));
        bool newerArrived = false;
        if (change.startsWith(QLatin1String("newer rows,")) || change == QLatin1String("newer rows")) {
            f.rows.prepend({60, 140, 33});
            byKey ? f.view.reset() : f.view.rowsInsertedAtStart(3);
            newerArrived = true;
        } else if (change.startsWith(QLatin1String("older page"))) {
            f.rows.append(variedHeights(40, false));
            byKey ? f.view.reset() : f.view.rowsAppended(40);
        } else if (change == QLatin1String("newer rows removed")) {
            f.rows.rows.erase(f.rows.rows.begin(), f.rows.rows.begin() + 2);
            f.view.rowsRemoved(0, 2);
        } else if (change == QLatin1String("top row removed")) { // the paging spinner goes
            f.rows.rows.pop_back();
            f.view.rowsRemoved(f.rows.count(), 1);
        } else if (change == QLatin1String("a row below grows")) {
            f.rows.rows[2].height = 300; // a picture arrived in a row out of view below
            f.view.rowChanged(2);
        }

        if (!scrolledUp && newerArrived) {
            QCOMPARE(f.view.scrollOffset(), 0);
            QCOMPARE(f.view.visibleIndices().first, 0);
            QCOMPARE(f.view.rowRect(0).bottom() + 1, f.vh());
            return;
        }
        for (const auto& [id, top] : idAndTop)
            QCOMPARE(f.view.rowRect(f.rows.indexOfId(id)).top(), top);
    }

    // A new width lays out the rows in view at once and the rest later; the
    // row at the bottom edge stays put throughout, and all heights end exact.
    void newWidthKeepsThePlace_data() {
        QTest::addColumn<bool>("scrolledUp");
        QTest::newRow("at the bottom") << false;
        QTest::newRow("scrolled up") << true;
    }
    void newWidthKeepsThePlace() {
        QFETCH(bool, scrolledUp);
        Fixture f(variedHeights(3000, false), true);
        QVERIFY(QTest::qWaitForWindowExposed(&f.view));
        if (scrolledUp)
            f.view.scrollToIndex(1500, 0.5, false);
        const int anchor = f.view.visibleIndices().first;
        const int bottom = f.view.rowRect(anchor).bottom();

        f.view.resize(kViewWidth - 120, kViewHeight);
        const int width = f.view.viewport()->width();
        QVERIFY(f.view.pendingLayoutCount() > 0);
        const ui::IndexedListView::Range in = f.view.visibleIndices();
        for (int i = in.first; i <= in.last; ++i)
            QCOMPARE(f.view.rowHeight(i), f.rows.heightAt(i, width));
        QCOMPARE(f.view.rowRect(anchor).bottom(), bottom);

        QTRY_COMPARE(f.view.pendingLayoutCount(), 0);
        QCOMPARE(f.view.rowRect(anchor).bottom(), bottom);
        int total = 0;
        for (int i = 0; i < f.rows.count(); ++i)
            total += f.rows.heightAt(i, width);
        QCOMPARE(f.view.contentHeight(), total);
        if (!scrolledUp)
            QCOMPARE(f.view.scrollOffset(), 0);

        // A jump into rows not yet laid out still lands exactly.
        f.view.resize(kViewWidth, kViewHeight);
        f.view.scrollToIndex(2900, 0.35, false);
        QCOMPARE(f.vh() - (f.view.rowRect(2900).bottom() + 1), qRound(0.35 * f.vh()));
    }

    // The scroll bar appears when an older page arrives and narrows the
    // viewport: the rows are laid out for the new width and nothing jumps.
    void scrollBarAppearing_data() {
        QTest::addColumn<bool>("scrolledUp");
        QTest::newRow("at the bottom") << false;
        QTest::newRow("scrolled up") << true;
    }
    void scrollBarAppearing() {
        QFETCH(bool, scrolledUp);
        Fixture f(std::vector<int>(5, 40), true);
        QVERIFY(QTest::qWaitForWindowExposed(&f.view));
        const int wide = f.view.viewport()->width();
        QCOMPARE(wide, kViewWidth);
        if (scrolledUp) { // a little content above the viewport, as after a first page
            f.rows.append(std::vector<int>(5, 40));
            f.view.rowsAppended(5);
            f.view.setScrollOffset(20);
        }
        const int id = f.rows.rows[0].id;
        const int bottom = f.view.rowRect(0).bottom();
        f.rows.append(std::vector<int>(200, 40));
        f.view.rowsAppended(200);
        QTRY_VERIFY(f.view.viewport()->width() < wide); // the bar is shown on a later turn
        QTRY_COMPARE(f.view.pendingLayoutCount(), 0);
        const int narrow = f.view.viewport()->width();
        QCOMPARE(f.view.rowRect(f.rows.indexOfId(id)).bottom(), bottom);
        QCOMPARE(f.view.rowHeight(0), f.rows.heightAt(0, narrow));
        QCOMPARE(f.view.verticalScrollBar()->value(), f.view.maxScrollOffset() - f.view.scrollOffset());
    }

    // Pictures of rows scrolled far away are dropped; the ones near the
    // viewport stay; painting itself reports nothing. Rows are painted where
    // rowRect() says, newest at the bottom.
    void farRowsAreReleased() {
        Fixture f(std::vector<int>(1000, 60));
        QVERIFY(QTest::qWaitForWindowExposed(&f.view));
        f.view.setScrollOffset(25);
        QSignalSpy changed(&f.view, &ui::IndexedListView::visibleIndicesChanged);
        const QImage frame = f.view.viewport()->grab().toImage();
        QCOMPARE(changed.count(), 0);
        QCOMPARE(frame.pixel(5, f.vh() - 1), TableRows::colorOf(0)); // row 0 shows its top 35 px
        QCOMPARE(frame.pixel(5, f.vh() - 36), TableRows::colorOf(1));
        for (int i = f.view.visibleIndices().first; i <= f.view.visibleIndices().last; ++i) {
            const QRect r = f.view.rowRect(i).intersected(f.view.viewport()->rect());
            QCOMPARE(frame.pixel(r.center()), TableRows::colorOf(i));
        }
        QVERIFY(f.rows.decoded.count(f.rows.rows[0].id));

        f.view.scrollToIndex(500, 0.5, false);
        f.view.viewport()->repaint();
        QVERIFY(!f.rows.decoded.count(f.rows.rows[0].id));
        QVERIFY(f.rows.decoded.count(f.rows.rows[500].id));
        // A small step keeps the neighbourhood.
        f.view.scrollBy(120, false);
        QVERIFY(f.rows.decoded.count(f.rows.rows[500].id));
        for (int id : f.rows.decoded)
            QVERIFY(std::abs(f.rows.indexOfId(id) - 500) < 40);
    }

    // Input reaches the row under the pointer with that row's rectangle; a row
    // that took the press keeps the moves and the release (text selection
    // dragged past its bubble).
    void inputReachesTheRowUnderThePointer() {
        Fixture f(std::vector<int>(100, 50));
        QVERIFY(QTest::qWaitForWindowExposed(&f.view));
        f.view.setScrollOffset(20);
        f.rows.input.clear(); // hover from wherever the pointer happens to be
        QWidget* vp = f.view.viewport();
        auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
            QMouseEvent event(type, at, vp->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                              buttons, Qt::NoModifier);
            QCoreApplication::sendEvent(vp, &event);
        };
        const QPoint overRow1(10, f.vh() - 75 + 20); // rows sit 20 px higher after the scroll
        const QPoint overRow0(10, f.vh() - 10);
        QCOMPARE(f.view.indexAt(overRow1), 1);
        send(QEvent::MouseButtonPress, overRow1, Qt::LeftButton);
        send(QEvent::MouseMove, overRow0, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, overRow0, Qt::NoButton);
        send(QEvent::MouseMove, overRow0, Qt::NoButton);
        QContextMenuEvent menu(QContextMenuEvent::Mouse, overRow1, vp->mapToGlobal(overRow1));
        QCoreApplication::sendEvent(vp, &menu);

        using In = TableRows::Input;
        const std::vector<In> expected{
            {1, QEvent::MouseButtonPress, f.view.rowRect(1)},   {1, QEvent::MouseMove, f.view.rowRect(1)},
            {1, QEvent::MouseButtonRelease, f.view.rowRect(1)}, {0, QEvent::HoverMove, {}},
            {0, QEvent::MouseMove, f.view.rowRect(0)},          {1, QEvent::ContextMenu, f.view.rowRect(1)}};
        QCOMPARE(f.rows.input.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
            QVERIFY2(f.rows.input[i] == expected[i], qPrintable(QString::number(i)));
    }

    void wheelAndKeysScroll_data() {
        QTest::addColumn<int>("angle");
        QTest::addColumn<int>("pixels");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("expected");
        QTest::newRow("wheel notch up") << 120 << 0 << 0 << 100;
        QTest::newRow("two notches accumulate") << 240 << 0 << 0 << 200;
        QTest::newRow("touchpad pixels") << 0 << 37 << 0 << 37;
        QTest::newRow("page up") << 0 << 0 << int(Qt::Key_PageUp) << qRound(kViewHeight * 0.9);
        QTest::newRow("end goes to the newest") << 0 << 0 << int(Qt::Key_End) << 0;
    }
    void wheelAndKeysScroll() {
        QFETCH(int, angle);
        QFETCH(int, pixels);
        QFETCH(int, key);
        QFETCH(int, expected);
        Fixture f(std::vector<int>(100, 50));
        QVERIFY(QTest::qWaitForWindowExposed(&f.view));
        const QPointF at(100, 100);
        if (angle > 0) {
            for (int sent = 0; sent < angle; sent += 120) {
                QWheelEvent wheel(at, f.view.viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                                  Qt::NoModifier, Qt::NoScrollPhase, false);
                QCoreApplication::sendEvent(f.view.viewport(), &wheel);
            }
        } else if (pixels > 0) {
            QWheelEvent wheel(at, f.view.viewport()->mapToGlobal(at), QPoint(0, pixels), QPoint(0, pixels),
                              Qt::NoButton, Qt::NoModifier, Qt::ScrollUpdate, false);
            QCoreApplication::sendEvent(f.view.viewport(), &wheel);
        } else {
            QTest::keyClick(&f.view, Qt::Key(key));
        }
        QTRY_VERIFY(!f.view.isScrollAnimating());
        QCOMPARE(f.view.scrollOffset(), expected);
    }
};

QTEST_MAIN(IndexedListViewTest)
#include "tst_indexed_list_view.moc"
