// The conversation thread as the chat screen runs it (real bubbles, day lines,
// read marks) with 10,000 messages: one frame, a page of 40 older messages
// appended above and one new message merged below, each while scrolled up so
// the reading position must hold.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>

#include <ui/indexed_list_view.h>

#include "bench_table.h"
#include "chat/widgets/chat_thread.h"
#include "chat/widgets/message_bubble.h"
#include "theme/mi_font.h"

namespace {

constexpr int kMessages = 10'000;
constexpr QSize kFrame(420, 760);
const QString kMe = QStringLiteral("me");

const QStringList kLines = {
    QStringLiteral("오늘 저녁 뭐 먹을까?"),
    QStringLiteral("주말에 바다 보러 갈래? 날씨 좋대"),
    QStringLiteral("사진 예쁘다 ❤️"),
    QStringLiteral("퇴근했어! 조심히 와"),
    QStringLiteral("내일 아침 일찍 일어나야 해서 먼저 잘게. 잘 자 좋은 꿈 꿔"),
    QStringLiteral("ok see you soon"),
};

MiMessagePtr message(int n) {
    auto m = std::make_shared<MiMessage>();
    m->id = QStringLiteral("m%1").arg(n);
    m->senderId = n % 3 == 0 ? kMe : QStringLiteral("partner");
    m->createdAt = MiInstant::fromDateTime(QDateTime(QDate(2025, 1, 1), QTime(9, 0)).addSecs(qint64(n) * 97));
    m->body = kLines[((n % kLines.size()) + kLines.size()) % kLines.size()];
    return m;
}

/// Messages [from, to), newest first, as the state keeps them.
QList<MiMessagePtr> range(int from, int to) {
    QList<MiMessagePtr> out;
    for (int n = to - 1; n >= from; --n)
        out.append(message(n));
    return out;
}

double medianOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

double timed(const std::function<void()>& prepare, const std::function<void()>& work, int runs) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        prepare();
        QElapsedTimer t;
        t.start();
        work();
        times.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    return medianOf(times);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    MiFont::loadShipped(); // the app's own fonts, as the chat screen draws with them

    ui::IndexedListView view;
    view.resize(kFrame);
    MiChatThread thread(&view, [](int, const QPoint&) {});
    view.setRows(&thread);
    view.show();

    MiChatState state;
    state.messages = range(0, kMessages);
    state.hasMore = true;
    thread.apply(state, kMe);
    QCoreApplication::processEvents();
    view.scrollToIndex(kMessages / 2, 0.35, false);
    QCoreApplication::processEvents();

    QImage frame(kFrame, QImage::Format_ARGB32_Premultiplied);
    int step = 0;
    const double paint = timed([&] { view.setScrollOffset(view.scrollOffset() + ((++step & 1) ? 1 : -1)); },
                               [&] {
                                   frame.fill(Qt::white);
                                   view.viewport()->render(&frame);
                               },
                               400);

    // Older pages appended above and new messages merged below, each timed
    // alone; the row under the eye must not move.
    const int oldest = 0;
    const int newest = kMessages;
    bool held = true;
    auto change = [&](const std::function<void()>& edit, int runs) {
        std::vector<double> times;
        for (int i = 0; i < runs; ++i) {
            const int first = view.visibleIndices().first;
            const QString id = thread.messages().at(first)->id;
            const int top = view.rowRect(first).top();
            QElapsedTimer t;
            t.start();
            edit();
            thread.apply(state, kMe);
            times.push_back(double(t.nsecsElapsed()) / 1e6);
            held = held && view.rowRect(thread.indexOf(id)).top() == top;
        }
        return medianOf(times);
    };
    // The messages are made before the clock starts: what is timed is the thread's work.
    std::vector<QList<MiMessagePtr>> pages;
    for (int i = 0; i < 40; ++i)
        pages.push_back(range(oldest - 40 * (i + 1), oldest - 40 * i));
    std::vector<MiMessagePtr> arrivals;
    for (int i = 0; i < 100; ++i)
        arrivals.push_back(message(newest + i));
    std::size_t next = 0;
    const double append = change([&] { state.messages.append(pages[next++]); }, int(pages.size()));
    next = 0;
    const double merge = change([&] { state.messages.prepend(arrivals[next++]); }, int(arrivals.size()));

    benchRow("thread: one frame with 10,000 messages (420x760)", paint, "ms", 2.5);
    benchRow("thread: a page of 40 appended above, position kept", append, "ms", 3);
    benchRow("thread: one new message merged below, position kept", merge, "ms", -1);
    if (!held)
        benchMissing("thread: reading position", "MOVED while rows were added");
    return 0;
}
