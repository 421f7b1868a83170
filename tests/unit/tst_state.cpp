#include <QCoroTimer>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <state/state.h>
#include <state/widget_watcher.h>

using namespace std::chrono_literals;

namespace {

// A small graph: a counter notifier, a value derived from it, and a value
// derived from both (a diamond), each counting its computations.
struct Counts {
    int doubled = 0;
    int sum = 0;
};
Counts counts;
QStringList events;

class CounterNotifier : public state::Notifier<int> {
  public:
    int build(state::Ref) override {
        ++builds;
        return 0;
    }
    void set(int v) { setState(v); }
    int builds = 0;
};

const state::NotifierProvider<CounterNotifier> counterProvider{"counter"};
const state::Provider<int> doubledProvider{"doubled", [](const state::Ref& ref) {
                                               ++counts.doubled;
                                               return ref.watch(counterProvider) * 2;
                                           }};
const state::Provider<int> sumProvider{"sum", [](const state::Ref& ref) {
                                           ++counts.sum;
                                           return ref.watch(counterProvider) + ref.watch(doubledProvider);
                                       }};
const state::Provider<int> parityProvider{"parity",
                                          [](const state::Ref& ref) { return ref.watch(counterProvider) % 2; }};
const state::Provider<QString> parityTextProvider{"parityText", [](const state::Ref& ref) {
                                                      events << QStringLiteral("parityText");
                                                      return ref.watch(parityProvider) ? QStringLiteral("odd")
                                                                                       : QStringLiteral("even");
                                                  }};
const state::Provider<int> disposingProvider{
    "disposing", [](const state::Ref& ref) {
        const int v = ref.watch(counterProvider);
        events << QStringLiteral("build %1").arg(v);
        ref.onDispose([v] { events << QStringLiteral("dispose-a %1").arg(v); });
        ref.onDispose([v] { events << QStringLiteral("dispose-b %1").arg(v); });
        return v;
    }};

// Each computation waits as long as the counter says, then answers it.
const state::FutureProvider<int> slowEchoProvider{"slowEcho", [](state::Ref ref) -> QCoro::Task<int> {
                                                      const int v = ref.watch(counterProvider);
                                                      if (v < 0)
                                                          throw std::runtime_error("negative");
                                                      QTimer timer;
                                                      timer.setSingleShot(true);
                                                      timer.start(std::chrono::milliseconds(v));
                                                      co_await timer;
                                                      co_return v;
                                                  }};

struct Feed {
    std::function<void(int)> push;
    int subscriptions = 0;
    int cancellations = 0;
};
Feed feed;
const state::StreamProvider<int> streamProvider{"stream", [](const state::StreamRef<int>& ref) {
                                                    ++feed.subscriptions;
                                                    feed.push = [ref](int v) { ref.push(v); };
                                                    ref.onDispose([] { ++feed.cancellations; });
                                                }};

class LoaderNotifier : public state::AsyncNotifier<QStringList> {
  public:
    QCoro::Task<QStringList> build(state::Ref ref) override {
        const int n = ref.watch(counterProvider);
        co_await QCoro::sleepFor(5ms);
        co_return QStringList(n, QStringLiteral("x"));
    }
    void append(const QString& item) {
        auto list = state().value();
        list.append(item);
        setState(state::AsyncValue<QStringList>::data(list));
    }
};
const state::NotifierProvider<LoaderNotifier> loaderProvider{"loader"};

} // namespace

class StateTest : public QObject {
    Q_OBJECT
  private slots:
    void init() {
        counts = {};
        events.clear();
        feed = {};
    }

    void recomputesAChainOnceThroughADiamond() {
        state::Container c;
        QCOMPARE(c.read(sumProvider), 0);
        QCOMPARE(counts.doubled, 1);
        QCOMPARE(counts.sum, 1);

        c.notifier(counterProvider).set(3);
        QCOMPARE(c.read(sumProvider), 9);
        QCOMPARE(counts.doubled, 2);
        QCOMPARE(counts.sum, 2); // not once per path
    }

    void anEqualValueNotifiesNobody() {
        state::Container c;
        QCOMPARE(c.read(parityTextProvider), QStringLiteral("even"));
        int notified = 0;
        auto sub = c.subscribe(counterProvider, [&](int) { ++notified; });

        c.notifier(counterProvider).set(2); // parity stays 0
        QCOMPARE(events, QStringList{QStringLiteral("parityText")});
        c.notifier(counterProvider).set(2); // counter itself unchanged
        QCOMPARE(notified, 1);
        c.notifier(counterProvider).set(3);
        QCOMPARE(c.read(parityTextProvider), QStringLiteral("odd"));
        QCOMPARE(events.size(), 2);
    }

    void recomputeRunsTheOldValuesCleanUpsFirstInOrder() {
        state::Container c;
        QCOMPARE(c.read(disposingProvider), 0);
        c.notifier(counterProvider).set(1);
        QCOMPARE(events, (QStringList{QStringLiteral("build 0"), QStringLiteral("dispose-a 0"),
                                      QStringLiteral("dispose-b 0"), QStringLiteral("build 1")}));
    }

    void theContainersEndRunsEveryCleanUp() {
        {
            state::Container c;
            (void)c.read(disposingProvider);
        }
        QCOMPARE(events.last(), QStringLiteral("dispose-b 0"));
    }

    void invalidationRecomputesEvenWithoutAChange() {
        state::Container c;
        (void)c.read(disposingProvider);
        c.invalidate(disposingProvider);
        QCOMPARE(events, (QStringList{QStringLiteral("build 0"), QStringLiteral("dispose-a 0"),
                                      QStringLiteral("dispose-b 0"), QStringLiteral("build 0")}));
    }

    void listenersSeeEachChangeAndEndWithTheirContext() {
        state::Container c;
        QList<int> seen;
        auto* context = new QObject;
        c.listen(
            doubledProvider, context, [&](int v) { seen << v; }, true);
        c.notifier(counterProvider).set(1);
        delete context;
        c.notifier(counterProvider).set(2);
        QCOMPARE(seen, (QList<int>{0, 2}));

        auto sub = c.subscribe(doubledProvider, [&](int v) { seen << v; });
        sub.reset();
        c.notifier(counterProvider).set(5);
        QCOMPARE(seen.size(), 2);
    }

    void aFutureKeepsItsDataWhileReloadingAndFailing() {
        state::Container c;
        c.notifier(counterProvider).set(1);
        QVERIFY(c.read(slowEchoProvider).isLoading());
        QTRY_VERIFY(c.read(slowEchoProvider).isData());
        QCOMPARE(c.read(slowEchoProvider).value(), 1);

        c.notifier(counterProvider).set(2);
        auto reloading = c.read(slowEchoProvider);
        QVERIFY(reloading.isLoading());
        QCOMPARE(*reloading.valueOrNull(), 1);
        QTRY_COMPARE(c.read(slowEchoProvider).value(), 2);

        c.notifier(counterProvider).set(-1);
        QTRY_VERIFY(c.read(slowEchoProvider).hasError());
        QCOMPARE(c.read(slowEchoProvider).value(), 2);
        QCOMPARE(c.read(slowEchoProvider).errorText(), QStringLiteral("negative"));
    }

    void aSupersededComputationsResultIsDropped() {
        state::Container c;
        QList<int> seen;
        c.notifier(counterProvider).set(80); // slow
        auto sub = c.subscribe(slowEchoProvider, [&](const state::AsyncValue<int>& v) {
            if (v.isData())
                seen << v.value();
        });
        c.notifier(counterProvider).set(5); // fast, overtakes the first
        QTest::qWait(150);
        QCOMPARE(seen, QList<int>{5});
        QCOMPARE(c.read(slowEchoProvider).value(), 5);
    }

    void aStreamDeliversItsLatestEventAndResubscribesOnRecompute() {
        state::Container c;
        QVERIFY(c.read(streamProvider).isLoading());
        feed.push(7);
        QCOMPARE(c.read(streamProvider).value(), 7);
        const auto oldPush = feed.push;
        c.invalidate(streamProvider);
        QCOMPARE(feed.cancellations, 1);
        QCOMPARE(feed.subscriptions, 2);
        oldPush(99); // the old subscription is gone
        QCOMPARE(*c.read(streamProvider).valueOrNull(), 7);
        feed.push(8);
        QCOMPARE(c.read(streamProvider).value(), 8);
    }

    void aNotifierSurvivesRebuildsOfItsState() {
        state::Container c;
        QTRY_VERIFY(c.read(loaderProvider).isData());
        auto* first = &c.notifier(loaderProvider);
        first->append(QStringLiteral("y"));
        QCOMPARE(c.read(loaderProvider).value(), QStringList{QStringLiteral("y")});

        c.notifier(counterProvider).set(2);
        QCOMPARE(&c.notifier(loaderProvider), first);
        QCOMPARE(*c.read(loaderProvider).valueOrNull(), QStringList{QStringLiteral("y")}); // kept while loading
        QTRY_COMPARE(c.read(loaderProvider).value().size(), 2);
    }

    void overridesReplaceTheRecipe() {
        state::Container c({doubledProvider.overrideWithValue(42),
                            slowEchoProvider.overrideWithValue(state::AsyncValue<int>::data(3))});
        QCOMPARE(c.read(sumProvider), 42);
        QCOMPARE(c.read(slowEchoProvider).value(), 3);
    }

    void aWidgetWatcherRebuildsOncePerTurnAndEndsWithItsOwner() {
        state::Container c;
        auto* owner = new QObject;
        int builds = 0;
        int last = -1;
        auto* watcher = new state::WidgetWatcher(c, owner, [&](state::WidgetWatcher& w) {
            ++builds;
            last = w.watch(doubledProvider);
        });
        watcher->rebuild();
        c.notifier(counterProvider).set(1);
        c.notifier(counterProvider).set(2);
        QCOMPARE(builds, 1);
        QTRY_COMPARE(builds, 2);
        QCOMPARE(last, 4);

        delete owner;
        c.notifier(counterProvider).set(3);
        QTest::qWait(10);
        QCOMPARE(builds, 2);
    }
};

QTEST_GUILESS_MAIN(StateTest)
#include "tst_state.moc"
