// The whole program, measured from outside as a user meets it: cold starts,
// resident memory, delivery of a partner's message to a painted bubble (beside
// supabase-js on the same server), and CPU while idle. Runs mireo_desktop_e2e
// (the real host plus a read-only inspector that notes first paints) on the
// current X display against mireo_devserver; `./dev bench` runs it under Xvfb.
// The sign-in screen is measured against a floor in the same run: a bare Qt
// window with one label (mireo_floor_window), started the same way, so a busy
// machine slows both and their ratio stays fair.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <probe_client.h>

#include "bench_table.h"

using namespace probe;

namespace {

const QString kPin = QStringLiteral("1234");
const QByteArray kKey = MIREO_SUPABASE_KEY;

// Returns `fallback` when the variable is unset, not a number, zero or negative, so
// MIREO_BENCH_RUNS=0 still gives 7 runs.
int envInt(const char* name, int fallback) {
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok && v > 0 ? v : fallback;
}

/// Whether MIREO_BENCH_PARTS (a comma-separated list of sign-in, chat,
/// idle (with the deliveries before it), memory) names `part`; unset, every
/// part runs.
bool wanted(const char* part) {
    // Entries are compared exactly as written, without trimming, so each name must match one
    // comma-separated piece character for character.
    const QString parts = qEnvironmentVariable("MIREO_BENCH_PARTS");
    return parts.isEmpty() || parts.split(QLatin1Char(',')).contains(QLatin1String(part));
}

// Wall-clock milliseconds with a microsecond fraction, so they can be subtracted from the times
// the child processes report (inspector marks, the floor's first-frame line, the subscriber's
// arrivals).
double nowMs() {
    using namespace std::chrono;
    return double(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) / 1000.0;
}

// Takes a copy, so sorting leaves the caller's samples alone; returns -1 on no samples, and for an
// even count picks the upper middle value (four samples give index 2).
double median(std::vector<double> v) {
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

/// Resident memory from /proc/<pid>/smaps_rollup, in MiB, split into anonymous
/// memory (heap, stacks) and the rest: mapped files (libraries, fonts) and
/// shared memory (the X server's window images).
struct Resident {
    // -1 marks a field that was not found or a file that could not be opened; callers keep a run
    // only when total is above zero.
    double total = -1;
    double anonymous = -1;
    [[nodiscard]] double fileBacked() const { return total - anonymous; }
    [[nodiscard]] QByteArray split() const {
        return QStringLiteral("(anonymous %1, file-backed %2)")
            .arg(anonymous, 0, 'f', 1)
            .arg(fileBacked(), 0, 'f', 1)
            .toUtf8();
    }
};

// Each line looks like "Rss:   20480 kB": simplified() collapses the spaces, so fields[1] is the
// kB count, and dividing by 1024 gives MiB (20480 kB → 20.0). If the process is gone and the file
// cannot be opened, both fields stay -1.
Resident residentOf(qint64 pid) {
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    Resident out;
    if (!rollup.open(QIODevice::ReadOnly))
        return out;
    for (const auto& line : rollup.readAll().split('\n')) {
        const auto fields = line.simplified().split(' ');
        if (fields.size() < 2)
            continue;
        if (fields[0] == "Rss:")
            out.total = fields[1].toDouble() / 1024.0;
        else if (fields[0] == "Anonymous:")
            out.anonymous = fields[1].toDouble() / 1024.0;
    }
    return out;
}

/// The run whose total is the median (its split adds up, unlike medians of each part).
Resident medianResident(std::vector<Resident> v) {
    if (v.empty())
        return {};
    // Sorted by total only, so the returned run keeps its own anonymous figure; an even count
    // picks the upper middle run.
    std::sort(v.begin(), v.end(), [](const Resident& a, const Resident& b) { return a.total < b.total; });
    return v[v.size() / 2];
}

double loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // The first field of /proc/loadavg is the one-minute average; -1 when the file cannot be read.
    return file.readAll().split(' ').value(0).toDouble();
}

/// A fresh home (settings, keyring fallback, cache) in `home`, on the X display.
QProcessEnvironment freshHome(const QString& home) {
    // Each start gets its own config, data, cache and runtime directories, so no settings, session
    // or cache carry over from an earlier start.
    QDir dir(home);
    for (const char* sub : {"config", "data", "cache", "runtime"})
        dir.mkpath(QLatin1String(sub));
    // The runtime directory is made owner-only (0700), as the XDG base directory rules require of
    // XDG_RUNTIME_DIR.
    QFile::setPermissions(dir.filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("runtime")));
    // Forces the X platform even when the bench's own environment names another, so the child
    // draws on the current X display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return env;
}

double percentile95(std::vector<double> v) {
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    // The index is size*95/100, capped at the last element: 30 samples give index 28 of 0..29,
    // while 7 samples give index 6, the maximum.
    return v[std::min(v.size() - 1, v.size() * 95 / 100)];
}

// A blocking JSON client for the development server; every call waits for its reply before the
// bench moves on.
class Api {
  public:
    explicit Api(QUrl base) : base_(std::move(base)) {}

    // The path is resolved against the server URL. A body that is neither an array nor an object
    // is sent empty. A reply that is not JSON yields an empty object.
    QJsonValue send(const QByteArray& method, const QString& path, const QJsonValue& body = {},
                    const QString& token = {}) {
        QNetworkRequest request(base_.resolved(QUrl(path)));
        request.setRawHeader("apikey", kKey);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        if (!token.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        const QByteArray bytes = body.isArray()    ? QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact)
                                 : body.isObject() ? QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact)
                                                   : QByteArray();
        QNetworkReply* reply = nam_.sendCustomRequest(request, method, bytes);
        // An event loop, not qWaitFor: its 10 ms naps would delay the request itself.
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        // A reply can already be finished here; its finished signal has then already fired, and
        // exec() would wait the full 60 s for nothing.
        if (!reply->isFinished())
            loop.exec();
        const auto doc = QJsonDocument::fromJson(reply->readAll());
        reply->deleteLater();
        return doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
    }

    // Asks the development server for a session for `who`; an empty string when the reply has no
    // access_token.
    QString token(const QString& who) {
        return send("POST", QStringLiteral("/_dev/session"), QJsonObject{{QStringLiteral("user"), who}})
            .toObject()
            .value(QStringLiteral("access_token"))
            .toString();
    }

  private:
    QUrl base_;
    QNetworkAccessManager nam_;
};

/// One start of the program with its own home (settings, keyring fallback, cache).
class App {
  public:
    // The inspector and the child agree on one socket path inside the home, passed to the child as
    // MIREO_E2E_SOCKET. startedAt_ is taken just before start(), so each mark is measured from the
    // launch request.
    explicit App(const QString& home) : home_(home), inspector_(QDir(home).filePath(QStringLiteral("inspector"))) {
        auto env = freshHome(home);
        env.insert(QStringLiteral("MIREO_E2E_SOCKET"), QDir(home).filePath(QStringLiteral("inspector")));
        child_.proc.setProcessEnvironment(env);
        // Its notes (Xvfb has no keyring) are not figures.
        child_.proc.setProcessChannelMode(QProcess::MergedChannels);
        // With the channels merged, this discards both stdout and stderr.
        child_.proc.setStandardOutputFile(QProcess::nullDevice());
        startedAt_ = nowMs();
        child_.proc.start(QStringLiteral(MIREO_DESKTOP_E2E), {});
        // The result is not checked; a start that failed shows up later as running() being false,
        // which ends every wait early.
        child_.proc.waitForStarted(10000);
    }

    [[nodiscard]] bool running() const { return child_.proc.state() == QProcess::Running; }
    [[nodiscard]] qint64 pid() const { return child_.proc.processId(); }
    [[nodiscard]] double startedAt() const { return startedAt_; }
    Inspector& inspector() { return inspector_; }

    bool waitUntil(const std::function<bool(const Nodes&)>& ready, int timeoutMs) {
        // The running() check ends the wait as soon as the program exits, rather than after the
        // full time-out.
        return inspector_.waitUntil(ready, timeoutMs, [this] { return running(); });
    }

    std::optional<Node> waitFor(const Match& match, int timeoutMs = 20000) {
        Nodes nodes;
        if (!inspector_.waitUntil([&](const Nodes& ns) { return std::any_of(ns.begin(), ns.end(), match); }, timeoutMs,
                                  [this] { return running(); }, &nodes))
            return std::nullopt;
        // `nodes` holds the snapshot that satisfied the wait, so find_if finds the same node
        // any_of saw.
        return *std::find_if(nodes.begin(), nodes.end(), match);
    }

    /// Milliseconds from the process start to the first paint named `mark`; -1 on time-out.
    double waitForMark(const QString& mark, int timeoutMs = 30000) {
        QElapsedTimer t;
        t.start();
        // Polls every 10 ms. mark() stays negative until the named paint has happened; its time is
        // on the nowMs() clock, so subtracting startedAt_ gives milliseconds since launch.
        while (t.elapsed() < timeoutMs && running()) {
            const double at = inspector_.mark(mark);
            if (at >= 0)
                return at - startedAt_;
            QThread::msleep(10);
        }
        return -1;
    }

    bool focus() {
        const auto window = waitFor(byClass(QStringLiteral("HostWindow")));
        // The window id comes from the HostWindow node's "wid" value; false when no such window
        // appears within 20 s.
        return window && x11::focus(quint64(window->value(QStringLiteral("wid")).toInteger()));
    }

    /// Closes the window as a user does; without a tray that ends the program.
    void close() {
        // Waits up to 5 s for the window and up to 10 s for the exit; if the program is still
        // running after that, child_.stop() ends it.
        if (const auto window = waitFor(byClass(QStringLiteral("HostWindow")), 5000))
            x11::requestClose(quint64(window->value(QStringLiteral("wid")).toInteger()));
        if (!child_.proc.waitForFinished(10000))
            child_.stop();
    }

    bool unlock() {
        // If the PIN prompt has not appeared within 10 s, the app is taken as unlocked and the
        // call succeeds.
        if (!waitFor(byText(QStringLiteral("비밀번호를 입력하세요")), 10000))
            return true; // not locked
        return focus() && x11::type(kPin) &&
               waitUntil(
                   [](const Nodes& ns) {
                       return std::none_of(ns.begin(), ns.end(), byText(QStringLiteral("비밀번호를 입력하세요")));
                   },
                   10000);
    }

    /// Pages back to the oldest message; the number of rows the thread then holds.
    int loadEverything(int expected) {
        // The thread is found as the first node that reports a "count".
        const auto list = waitFor([](const Node& n) { return n.contains(QStringLiteral("count")); });
        if (!list)
            return 0;
        x11::click(*list); // the thread takes the keyboard focus
        int count = 0;
        int still = 0;
        // Stops once `expected` rows are held, or after three Home presses in a row brought no new
        // rows, each waited on for up to 3 s. The predicate stores the latest count even when the
        // wait times out.
        while (still < 3 && count < expected) {
            x11::key(QStringLiteral("Home"));
            const int before = count;
            waitUntil([&](const Nodes& ns) { return (count = threadCount(ns)) > before; }, 3000);
            still = count > before ? 0 : still + 1;
        }
        return count;
    }

  private:
    QString home_;
    Child child_;
    Inspector inspector_;
    // The wall-clock time, from nowMs(), at which start() was called.
    double startedAt_ = 0;
};

/// The floor: a bare Qt window with one label, started as App starts the program.
class Floor {
  public:
    explicit Floor(const QString& home) {
        child_.proc.setProcessEnvironment(freshHome(home));
        // stdout stays a pipe because the floor reports its first frame there; stderr is
        // discarded.
        child_.proc.setProcessChannelMode(QProcess::SeparateChannels);
        child_.proc.setStandardErrorFile(QProcess::nullDevice());
        startedAt_ = nowMs();
        child_.proc.start(QStringLiteral(MIREO_FLOOR_WINDOW), {});
        child_.proc.waitForStarted(10000);
    }

    [[nodiscard]] qint64 pid() const { return child_.proc.processId(); }

    /// Milliseconds from the process start to its first frame; -1 on time-out.
    double waitForFirstFrame(int timeoutMs = 30000) {
        QElapsedTimer t;
        t.start();
        // Reads line by line, waiting 50 ms when no full line is ready. "first-frame 1234.5" gives
        // mid(12) = "1234.5", the prefix being 12 characters, from which the start time is
        // subtracted.
        while (t.elapsed() < timeoutMs && child_.proc.state() == QProcess::Running) {
            if (!child_.proc.canReadLine()) {
                child_.proc.waitForReadyRead(50);
                continue;
            }
            const QByteArray line = child_.proc.readLine().trimmed();
            if (line.startsWith("first-frame "))
                return line.mid(12).toDouble() - startedAt_;
        }
        return -1;
    }

  private:
    Child child_;
    double startedAt_ = 0;
};

// Shared state for every part. startServer() must succeed first, since couple, partner and
// partnerToken come from its seeding and every later call uses them.
struct Bench {
    QUrl server{QStringLiteral(MIREO_SUPABASE_URL)};
    Api api{server};
    Child devserver;
    QString couple;
    QString partner;
    QString partnerToken;
    int runs = envInt("MIREO_BENCH_RUNS", 7);
    // A shown window's memory once its start-up work has settled.
    static constexpr int kSettleMs = 1500;

    bool startServer() {
        devserver.proc.setProcessChannelMode(QProcess::MergedChannels);
        // The server takes the port from the build's URL, so the app, the phone tool and the
        // subscriber reach it at the same address.
        devserver.proc.start(QStringLiteral(MIREO_DEVSERVER),
                             {QStringLiteral("--port"), QString::number(server.port()), QStringLiteral("--memory"),
                              QStringLiteral("--dev-api")});
        // Ready only when the server's first line starts with "listening on"; a different first
        // line or no output within 10 s counts as failure.
        if (!devserver.proc.waitForStarted(10000) || !devserver.proc.waitForReadyRead(10000) ||
            !devserver.proc.readLine().startsWith("listening on"))
            return false;
        const auto ids = api.send("POST", QStringLiteral("/_dev/seed")).toObject();
        couple = ids.value(QStringLiteral("couple_id")).toString();
        partner = ids.value(QStringLiteral("partner")).toString();
        partnerToken = api.token(QStringLiteral("partner"));
        // Failure is an empty couple id or partner token, which means the seed or the session
        // request returned nothing usable.
        return !couple.isEmpty() && !partnerToken.isEmpty();
    }

    int messageCount() {
        // Selects only ids, with the partner's token; the count is the length of the returned
        // array.
        return int(
            api.send("GET", QStringLiteral("/rest/v1/messages?select=id&couple_id=eq.") + couple, {}, partnerToken)
                .toArray()
                .size());
    }

    void topUpTo(int total) {
        // The count is read once and then advanced locally. Rows are posted in batches of up to
        // 500: from 0 to 1000 that is two posts, and nothing is sent when `total` is already
        // reached.
        for (int have = messageCount(); have < total;) {
            QJsonArray rows;
            for (int i = 0; i < 500 && have < total; ++i, ++have)
                rows.append(QJsonObject{{QStringLiteral("couple_id"), couple},
                                        {QStringLiteral("sender_id"), partner},
                                        {QStringLiteral("type"), QStringLiteral("text")},
                                        {QStringLiteral("body"), QStringLiteral("벤치 메시지 %1").arg(have)}});
            api.send("POST", QStringLiteral("/rest/v1/messages"), rows, partnerToken);
        }
    }

    QString linkCodeOtherThan(const QSet<QString>& seen) {
        QElapsedTimer t;
        t.start();
        // Polls every 100 ms for up to 20 s for an unconfirmed code not in `seen`; empty on
        // time-out.
        while (t.elapsed() < 20000) {
            for (const auto& v : api.send("GET", QStringLiteral("/_dev/link-codes")).toArray()) {
                const QString code = v.toObject().value(QStringLiteral("code")).toString();
                if (!seen.contains(code) && !v.toObject().value(QStringLiteral("confirmed")).toBool())
                    return code;
            }
            QThread::msleep(100);
        }
        return {};
    }

    QSet<QString> linkCodes() {
        QSet<QString> out;
        for (const auto& v : api.send("GET", QStringLiteral("/_dev/link-codes")).toArray())
            out << v.toObject().value(QStringLiteral("code")).toString();
        return out;
    }

    /// Links a fresh home as "me" and sets the PIN; false when any step fails.
    bool link(const QString& home) {
        // The snapshot is taken before the app starts, so the code the new app requests is the one
        // not in it.
        const auto before = linkCodes();
        App app(home);
        const QString code = linkCodeOtherThan(before);
        if (code.isEmpty())
            return false;
        QProcess phone;
        // The phone tool confirms the code against the server; linking fails unless it exits with
        // status 0 within 20 s.
        phone.start(QStringLiteral(MIREO_PHONE),
                    {QStringLiteral("--server"), server.toString(), QStringLiteral("link"), code});
        if (!phone.waitForFinished(20000) || phone.exitCode() != 0)
            return false;
        // After linking, the app asks for a new PIN and then for the same PIN again; the chat
        // screen appearing is the sign that both were accepted.
        if (!app.waitFor(byText(QStringLiteral("새 비밀번호 넉 자를 정하세요"))) || !app.focus() || !x11::type(kPin) ||
            !app.waitFor(byText(QStringLiteral("한 번 더 입력하세요"))) || !x11::type(kPin) ||
            !app.waitFor(byClass(QStringLiteral("MiChatScreen"))))
            return false;
        QThread::msleep(1000); // the session and the PIN are written
        app.close();
        return true;
    }

    /// The sign-in screen's first frame and memory beside the floor's, each run
    /// starting both (in turns first) so that both meet the same load.
    void signInAgainstFloor() {
        std::vector<double> floorMs;
        std::vector<double> appMs;
        std::vector<double> ratios;
        std::vector<Resident> floorMem;
        std::vector<Resident> appMem;
        std::vector<double> above;
        // Recorded once before the loop, so the rows can be read against how busy the machine was.
        benchRow("machine: load average (1 min) as the sign-in runs start", loadAverage(), "", -1);
        for (int i = 0; i < runs; ++i) {
            double floorRun = -1;
            double appRun = -1;
            Resident floorRes;
            Resident appRes;
            auto floor = [&] {
                // Each side gets a fresh temporary home that is removed when the lambda returns,
                // so every run is a cold start.
                QTemporaryDir home;
                Floor window(home.path());
                floorRun = window.waitForFirstFrame();
                QThread::msleep(kSettleMs);
                floorRes = residentOf(window.pid());
            };
            auto app = [&] {
                QTemporaryDir home;
                App window(home.path());
                appRun = window.waitForMark(QStringLiteral("sign-in"));
                QThread::msleep(kSettleMs);
                appRes = residentOf(window.pid());
                window.close();
            };
            // Even runs start the floor first and odd runs the app first, so neither side always
            // meets the machine straight after the other.
            if (i % 2 == 0) {
                floor();
                app();
            } else {
                app();
                floor();
            }
            // A run counts only when both sides produced a figure, which keeps the samples paired
            // so each ratio compares one run's two starts.
            if (floorRun > 0 && appRun > 0) {
                floorMs.push_back(floorRun);
                appMs.push_back(appRun);
                ratios.push_back(appRun / floorRun);
            }
            if (floorRes.total > 0 && appRes.total > 0) {
                floorMem.push_back(floorRes);
                appMem.push_back(appRes);
                above.push_back(appRes.total - floorRes.total);
            }
        }
        const QByteArray floorNote = QStringLiteral("(floor %1 ms)").arg(median(floorMs), 0, 'f', 1).toUtf8();
        benchRow("floor: bare Qt window's first frame", median(floorMs), "ms", -1);
        benchRow("app: cold start to the sign-in screen's first frame", median(appMs), "ms", -1, floorNote.constData());
        // The median of each run's ratio, not a ratio of medians: with times 60/50 and 90/60, the
        // ratios are 1.2 and 1.5.
        benchRow("app: sign-in first frame ÷ floor (median of each run's ratio)", median(ratios), "×", 1.3);
        const Resident floorRes = medianResident(floorMem);
        const Resident appRes = medianResident(appMem);
        benchRow("floor: resident memory", floorRes.total, "MB", -1, floorRes.split().constData());
        benchRow("app: resident memory, sign-in screen", appRes.total, "MB", -1, appRes.split().constData());
        // Like the ratio, a median of each run's difference (app total minus floor total), not a
        // difference of medians.
        benchRow("app: resident memory above the floor, sign-in screen (median of each run's)", median(above), "MB",
                 12);
    }

    // Reuses the linked home, so every start finds a stored session; runs where the chat mark
    // never came are dropped.
    void coldStartToChat(const QString& home) {
        std::vector<double> starts;
        for (int i = 0; i < runs; ++i) {
            App app(home);
            const double ms = app.waitForMark(QStringLiteral("chat"));
            if (ms >= 0)
                starts.push_back(ms);
            app.close();
        }
        benchRow("app: cold start to the chat (stored session, 1,000 messages)", median(starts), "ms", 100);
    }

    void deliveryAndIdle(const QString& home) {
        App app(home);
        // Needs the chat open and unlocked before messages are sent, or no bubble could be
        // painted.
        if (app.waitForMark(QStringLiteral("chat")) < 0 || !app.unlock()) {
            benchMissing("app: partner insert to bubble painted", "the chat did not open");
            return;
        }
        Child js;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("MIREO_INTEROP_DIR"), QStringLiteral(MIREO_INTEROP_DIR));
        env.insert(QStringLiteral("MIREO_URL"), server.toString());
        env.insert(QStringLiteral("MIREO_KEY"), QString::fromLatin1(kKey));
        env.insert(QStringLiteral("MIREO_TOKEN"), api.token(QStringLiteral("me")));
        env.insert(QStringLiteral("MIREO_COUPLE"), couple);
        js.proc.setProcessEnvironment(env);
        // The subscriber gets the server, key, a token for "me" and the couple through its
        // environment, and counts as ready once it prints a line containing SUBSCRIBED within 15
        // s.
        js.proc.start(QStringLiteral("node"), {QStringLiteral(MIREO_JS_SUBSCRIBER)});
        const bool jsReady =
            js.proc.waitForStarted(10000) &&
            QTest::qWaitFor([&] { return js.proc.canReadLine() && js.proc.readLine().contains("SUBSCRIBED"); }, 15000);
        QHash<QString, double> jsArrivals;
        // Each JSON line with a "body" maps that body to its "at" time, which is later subtracted
        // from a nowMs() value.
        auto readJs = [&] {
            while (js.proc.canReadLine()) {
                const auto o = QJsonDocument::fromJson(js.proc.readLine()).object();
                if (o.contains(QStringLiteral("body")))
                    jsArrivals.insert(o.value(QStringLiteral("body")).toString(),
                                      o.value(QStringLiteral("at")).toDouble());
            }
        };
        QThread::msleep(1000);

        std::vector<double> app_ms;
        std::vector<double> js_ms;
        for (int i = 0; i < envInt("MIREO_BENCH_DELIVERIES", 30); ++i) {
            // The index and the current milliseconds make each body distinct, so marks and
            // arrivals, keyed by body, cannot be confused between inserts.
            const QString body = QStringLiteral("전달 측정 %1 %2").arg(i).arg(qint64(nowMs()));
            // Watched before the insert, so a paint that comes quickly is still noted.
            app.inspector().watch(body);
            const double sent = nowMs();
            api.send("POST", QStringLiteral("/rest/v1/messages"),
                     QJsonObject{{QStringLiteral("couple_id"), couple},
                                 {QStringLiteral("sender_id"), partner},
                                 {QStringLiteral("type"), QStringLiteral("text")},
                                 {QStringLiteral("body"), body}},
                     partnerToken);
            QElapsedTimer t;
            t.start();
            double painted = -1;
            // Spins in 5 ms slices until the bubble is painted and, when the subscriber is ready,
            // it has seen the insert too, or until 5 s pass; a missed side just leaves out that
            // sample.
            while (t.elapsed() < 5000 && (painted < 0 || (jsReady && !jsArrivals.contains(body)))) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                readJs();
                if (painted < 0)
                    painted = app.inspector().mark(body);
            }
            if (painted >= 0)
                app_ms.push_back(painted - sent);
            if (jsArrivals.contains(body))
                js_ms.push_back(jsArrivals.value(body) - sent);
            // A 150 ms gap keeps one insert's work from overlapping the next.
            QThread::msleep(150);
        }
        // The goal: at most 1.5 ms behind supabase-js on the same inserts.
        benchRow("app: partner insert to bubble painted (median)", median(app_ms), "ms",
                 js_ms.empty() ? 15 : median(js_ms) + 1.5);
        benchRow("app: partner insert to bubble painted (95th percentile)", percentile95(app_ms), "ms", -1);
        if (jsReady) {
            benchRow("supabase-js: same insert to event (median)", median(js_ms), "ms", -1);
            benchRow("supabase-js: same insert to event (95th percentile)", percentile95(js_ms), "ms", -1);
        } else {
            benchMissing("supabase-js: same insert to event", "node or the npm packages are missing");
        }
        js.stop();

        const int idleSeconds = envInt("MIREO_BENCH_IDLE_S", 60);
        // A 2 s pause before the first reading, so the work after the deliveries ends before
        // idling is measured.
        QThread::msleep(2000);
        const double before = cpuSeconds(app.pid());
        QThread::sleep(idleSeconds);
        const double used = cpuSeconds(app.pid()) - before;
        // Percent of one core: 0.06 CPU seconds over 60 s gives 100 × 0.06 / 60 = 0.1 %, against a
        // goal of 0.2 %.
        benchRow(qPrintable(QStringLiteral("app: CPU while idle with the chat open (%1 s)").arg(idleSeconds)),
                 100.0 * used / idleSeconds, "%", 0.2);
        app.close();
    }

    void memoryWithEverythingLoaded(const QString& home, int messages, double goal) {
        // The top-up runs before the app starts, so the stored messages are already there when the
        // chat opens.
        topUpTo(messages);
        App app(home);
        if (app.waitForMark(QStringLiteral("chat")) < 0 || !app.unlock()) {
            benchMissing("app: resident memory with the chat loaded", "the chat did not open");
            return;
        }
        const int loaded = app.loadEverything(messages);
        QThread::msleep(1500);
        // The figure names the rows actually loaded, which can differ from `messages` when paging
        // stopped early.
        const QString figure = QStringLiteral("app: resident memory, chat with %1 messages loaded").arg(loaded);
        benchRow(qPrintable(figure), residentMiB(app.pid()), "MB", goal);
        app.close();
    }
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // rows as they are measured
    Bench bench;
    // Only a server on this machine is measured; a build aimed elsewhere reports the app part as
    // missing and exits with success.
    if (bench.server.host() != QLatin1String("127.0.0.1")) {
        benchMissing("app", "the build points at a hosted backend");
        return 0;
    }
    QTcpServer portCheck;
    // Binding the port and releasing it shows that nothing else holds it before the development
    // server tries to.
    if (!portCheck.listen(QHostAddress::LocalHost, quint16(bench.server.port()))) {
        std::fprintf(stderr, "bench_app: port %d is taken (is `./dev run` running?)\n", bench.server.port());
        return 1;
    }
    portCheck.close();
    if (!bench.startServer()) {
        std::fprintf(stderr, "bench_app: the development server did not start\n");
        return 1;
    }
    // One linked home serves the chat, idle and memory parts; they run in that order on the same
    // stored session.
    QTemporaryDir linked;
    if (wanted("sign-in"))
        bench.signInAgainstFloor();
    // Linking is needed only by the parts after the sign-in screen, so it is skipped when none of
    // them is wanted.
    if (!wanted("chat") && !wanted("idle") && !wanted("memory"))
        return 0;
    if (!bench.link(linked.path())) {
        std::fprintf(stderr, "bench_app: linking the desktop failed\n");
        return 1;
    }
    // Brings the thread to 1,000 messages, as the cold-start row's label states.
    bench.topUpTo(1000);
    if (wanted("chat"))
        bench.coldStartToChat(linked.path());
    if (wanted("idle"))
        bench.deliveryAndIdle(linked.path());
    if (wanted("memory")) {
        // After the idle part's deliveries the count already exceeds 1,000, so this top-up adds
        // nothing; the next call tops up to 10,000.
        bench.memoryWithEverythingLoaded(linked.path(), 1000, 55);
        bench.memoryWithEverythingLoaded(linked.path(), 10000, 65);
    }
    return 0;
}
