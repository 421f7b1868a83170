// The message thread's list: one painted frame and a relayout at a new width,
// with 10,000 rows of wrapped text of varied length.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QRandomGenerator>
#include <QTextLayout>

#include <ui/indexed_list_view.h>

#include "bench_table.h"

#ifdef MIREO_HAVE_GBENCH
#include <benchmark/benchmark.h>
#endif

namespace {

constexpr int kRows = 10000;
constexpr QSize kFrame(420, 760);
constexpr int kPadX = 16;
constexpr int kPadY = 10;
constexpr int kGap = 8;
constexpr qreal kRadius = 24;

// Stands in for message bubbles: each row lays its text out once per width.
class BubbleRows : public ui::ListRows {
  public:
    BubbleRows() {
        const QStringList words =
            QStringLiteral("오늘 저녁 뭐 먹을까 우리 주말에 바다 보러 갈래 사진 예쁘다 보고 싶어 "
                           "ok see you soon 퇴근했어 조심히 와 ❤️ 고마워 ㅋㅋㅋ 내일 아침 일찍 "
                           "일어나야 해")
                .split(QLatin1Char(' '));
        QRandomGenerator random(42);
        for (int i = 0; i < kRows; ++i) {
            QString text;
            const int n = 1 + static_cast<int>(random.bounded(40));
            for (int w = 0; w < n; ++w)
                text += words.at(static_cast<int>(random.bounded(words.size()))) + QLatin1Char(' ');
            Row row;
            row.mine = random.bounded(2) == 0;
            row.layout = std::make_unique<QTextLayout>(text.trimmed(), font_);
            rows_.push_back(std::move(row));
        }
    }

    int count() const override { return kRows; }
    QString key(int index) const override { return QString::number(index); }

    int heightForWidth(int index, int width) override {
        Row& row = rows_[static_cast<size_t>(index)];
        if (row.width != width) {
            const qreal maxText = width * 0.72 - 2 * kPadX;
            QTextLayout& layout = *row.layout;
            layout.beginLayout();
            qreal y = 0;
            qreal widest = 0;
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(maxText);
                line.setPosition(QPointF(0, y));
                y += line.height();
                widest = std::max(widest, line.naturalTextWidth());
            }
            layout.endLayout();
            row.width = width;
            row.text = QSizeF(widest, y).toSize();
        }
        return row.text.height() + 2 * kPadY + kGap;
    }

    void paint(QPainter& p, int index, const QRect& rect) override {
        const Row& row = rows_[static_cast<size_t>(index)];
        const QSize bubble(row.text.width() + 2 * kPadX, row.text.height() + 2 * kPadY);
        const int x = row.mine ? rect.right() - 12 - bubble.width() : 12;
        const QRect box(QPoint(x, rect.top()), bubble);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(row.mine ? QColor(0xff, 0x8a, 0x80) : QColor(0xf1, 0xf1, 0xf4));
        p.drawRoundedRect(box, kRadius, kRadius);
        p.setPen(row.mine ? Qt::white : QColor(0x22, 0x22, 0x22));
        row.layout->draw(&p, box.topLeft() + QPoint(kPadX, kPadY));
    }

  private:
    struct Row {
        std::unique_ptr<QTextLayout> layout;
        int width = -1;
        QSize text;
        bool mine = false;
    };
    QFont font_{QStringLiteral("Noto Sans CJK KR"), 11};
    std::vector<Row> rows_;
};

struct Case {
    const char* name;
    double goalMs;
    std::function<void()> run;
    int iterations;
    double medianMs = -1;
    double cpuMs = -1; // differs from the wall time when the machine is busy
};

#ifndef MIREO_HAVE_GBENCH
double medianOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}
#else
class Collector : public benchmark::ConsoleReporter {
  public:
    explicit Collector(std::vector<Case>& cases) : cases_(cases) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.aggregate_name == "median")
                for (Case& c : cases_)
                    if (run.run_name.function_name == c.name) {
                        c.medianMs = run.GetAdjustedRealTime();
                        c.cpuMs = run.GetAdjustedCPUTime();
                    }
    }

  private:
    std::vector<Case>& cases_;
};
#endif

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    BubbleRows rows;
    ui::IndexedListView view;
    view.resize(kFrame);
    view.setRows(&rows);
    view.show();
    QCoreApplication::processEvents();
    view.scrollToIndex(kRows / 2, 0.35, false);

    QImage frame(kFrame, QImage::Format_ARGB32_Premultiplied);
    int step = 0;
    int width = kFrame.width();
    std::vector<Case> cases;
    cases.push_back({"paint one frame (10,000 rows, 420x760)", 4.0,
                     [&] {
                         // A one-pixel scroll, then the frame, as while scrolling.
                         view.setScrollOffset(view.scrollOffset() + ((++step & 1) ? 1 : -1));
                         frame.fill(Qt::white);
                         view.viewport()->render(&frame);
                     },
                     400});
    cases.push_back({"rows rebuilt: reset() finds its place by key", 4.0, [&] { view.reset(); }, 100});
    auto newWidth = [&] {
        width = width == kFrame.width() ? kFrame.width() - 30 : kFrame.width();
        view.resize(width, kFrame.height());
    };
    cases.push_back({"new width: rows in view laid out, frame painted", 16.0,
                     [&] {
                         newWidth();
                         frame.fill(Qt::white);
                         view.viewport()->render(&frame);
                     },
                     100});
    cases.push_back({"new width: all 10,000 rows laid out", 0,
                     [&] {
                         newWidth();
                         view.layoutPendingRows();
                     },
                     5});

#ifdef MIREO_HAVE_GBENCH
    benchmark::Initialize(&argc, argv);
    for (Case& c : cases) {
        benchmark::RegisterBenchmark(c.name,
                                     [&c](benchmark::State& state) {
                                         for (auto _ : state)
                                             c.run();
                                     })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(c.iterations)
            ->Repetitions(5)
            ->ReportAggregatesOnly(true);
    }
    Collector collector(cases);
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
#else
    for (Case& c : cases) {
        c.run(); // warm-up
        std::vector<double> times;
        for (int i = 0; i < c.iterations * 5; ++i) {
            QElapsedTimer timer;
            timer.start();
            c.run();
            times.push_back(timer.nsecsElapsed() / 1e6);
        }
        c.medianMs = medianOf(times);
    }
#endif

    for (const Case& c : cases)
        benchRow(c.name, c.medianMs, "ms", c.goalMs > 0 ? c.goalMs : -1);
    return 0;
}
