// The whole program on a real X server (Xvfb): mireo_desktop (with its
// read-only inspector) against mireo_devserver, the partner played by
// mireo_phone, and every keystroke and click sent as a real X event.
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>

#include <probe_client.h>

using namespace probe;

namespace {
const QString kPin = QStringLiteral("1234");
} // namespace

// Every private slot is one step of a single session that QTest runs in declaration order. The
// steps share the started processes, the inspector and the server state, so each step expects the
// screen and data that the step before it left behind.
class EndToEndTest : public QObject {
    Q_OBJECT

  private:
    // Serves as HOME, as the parent of the four XDG directories and the inspector socket, and as
    // the place for the generated PNG; QTemporaryDir removes it when the test object is destroyed.
    QTemporaryDir home_;
    QString artifactDir_ = qEnvironmentVariable("MIREO_ARTIFACTS"); // empty: no shots kept
    // Declared after artifactDir_ on purpose: members initialise in declaration order, so this
    // QDir is built from the string already read from the environment.
    QDir artifacts_{artifactDir_};
    // Set once in initTestCase from the build's backend URL; every request from the partner tool,
    // dev endpoints and REST calls is resolved against it.
    QUrl server_;
    Child devserver_;
    Child app_;
    // Optional because the socket path only exists once initTestCase has made the temporary home;
    // it is emplaced there, and every wait below dereferences it.
    std::optional<Inspector> inspector_;
    QString logPath_;
    // Set by cleanup after the first failed step and never cleared, so init skips every later
    // step.
    bool broken_ = false;
    // Numbers the screenshots so that sorting the artifact directory by name matches the order
    // they were taken in.
    int shot_ = 0;

    // Handed to the inspector's waits as a check of whether the desktop process is still up.
    [[nodiscard]] bool running() const { return app_.proc.state() == QProcess::Running; }

    // When `last` is given, it receives the tree the inspector last reported; callers use it to
    // pick the node out of that tree.
    bool waitUntil(const std::function<bool(const Nodes&)>& ready, int timeoutMs, Nodes* last = nullptr) {
        return inspector_->waitUntil(
            ready, timeoutMs, [this] { return running(); }, last);
    }

    // Returns the first node in the final tree that satisfies `match`, or nullopt when the time
    // runs out; the default gives 15 s.
    std::optional<Node> waitFor(const Match& match, int timeoutMs = 15000) {
        Nodes nodes;
        if (!waitUntil([&](const Nodes& ns) { return std::any_of(ns.begin(), ns.end(), match); }, timeoutMs, &nodes))
            return std::nullopt;
        // Relies on `nodes` being the tree on which the `any_of` above held, so the search finds
        // the node that ended the wait.
        return *std::find_if(nodes.begin(), nodes.end(), match);
    }

    // Matches on a substring of any row text, so a caller can wait for a unique part such as a
    // timestamp rather than the whole rendered row.
    bool waitForRow(const QString& part, int timeoutMs = 15000) {
        return waitUntil(
            [&](const Nodes& ns) {
                const auto rows = threadRows(ns);
                return std::any_of(rows.begin(), rows.end(), [&](const QString& r) { return r.contains(part); });
            },
            timeoutMs);
    }

    // The X window id is read from the `wid` field of the HostWindow node; it is nullopt if no
    // such node appears within the default 15 s.
    std::optional<quint64> window() {
        const auto node = waitFor([](const Node& n) { return str(n, "class") == QLatin1String("HostWindow"); });
        if (!node)
            return std::nullopt;
        return quint64(node->value(QStringLiteral("wid")).toInteger());
    }

    // Typed text and keys go to whichever window has focus, so steps call this before typing; it
    // is false when either finding or focusing the window fails.
    bool focusWindow() {
        const auto wid = window();
        return wid && x11::focus(*wid);
    }

    // Does nothing unless MIREO_ARTIFACTS is set. For example, with shot_ at 2 a call named "sent"
    // writes "03-sent.png", because the counter is pre-incremented and padded to two digits with
    // '0'.
    void screenshot(const QString& name) {
        if (artifactDir_.isEmpty())
            return;
        // Taken from outside, as any screenshot tool does: what the X server shows.
        const QString file =
            artifacts_.filePath(QStringLiteral("%1-%2.png").arg(++shot_, 2, 10, QLatin1Char('0')).arg(name));
        // The exit code is ignored, so a missing `import` tool loses a picture but fails no step.
        QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), file});
    }

    // ---- the partner and the server ----

    bool phone(const QStringList& args) {
        QProcess p;
        // The server URL always comes first, so callers pass only the subcommand and its
        // arguments, e.g. {"say", text}.
        p.start(QStringLiteral(MIREO_PHONE), QStringList{QStringLiteral("--server"), server_.toString()} + args);
        // Success needs all three: the process finishes within 20 s, it was not killed or crashed,
        // and it exits with code 0.
        const bool ok = p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        if (!ok)
            qWarning().noquote() << "mireo_phone" << args << "failed:" << p.readAllStandardError();
        return ok;
    }

    // GET against the dev server with the apikey header. The manager is local and no event loop
    // runs during a test slot, so the loop is pumped by hand for up to 5 s.
    QJsonValue devGet(const QString& path) {
        QNetworkAccessManager nam;
        QNetworkRequest request(server_.resolved(QUrl(path)));
        request.setRawHeader("apikey", MIREO_SUPABASE_KEY);
        auto* reply = nam.get(request);
        QElapsedTimer t;
        t.start();
        while (!reply->isFinished() && t.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // Reads whatever arrived even after a timeout; an empty or non-JSON body gives a null
        // document, which comes back as an empty object.
        const auto doc = QJsonDocument::fromJson(reply->readAll());
        reply->deleteLater();
        // An empty object turns into an empty array under toArray, so waitForLinkCode reads a
        // failed request as "no codes yet".
        return doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
    }

    // The bodies of the couple's messages as the server holds them, read
    // with the partner's session.
    QStringList serverBodies() {
        QNetworkAccessManager nam;
        QNetworkRequest login(server_.resolved(QUrl(QStringLiteral("/_dev/session"))));
        login.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        login.setRawHeader("apikey", MIREO_SUPABASE_KEY);
        auto wait = [](QNetworkReply* reply) {
            QElapsedTimer t;
            t.start();
            while (!reply->isFinished() && t.elapsed() < 5000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            // deleteLater takes effect only when the event loop next runs, so reading the reply on
            // the following line still reaches a live object.
            reply->deleteLater();
            return QJsonDocument::fromJson(reply->readAll());
        };
        const QString token =
            wait(nam.post(login, R"({"user":"partner"})")).object().value(QStringLiteral("access_token")).toString();
        // The placeholder entry makes the caller's `contains(draft)` check fail instead of passing
        // on an empty list.
        if (token.isEmpty())
            return {QStringLiteral("(no partner session)")};
        QNetworkRequest request(
            server_.resolved(QUrl(QStringLiteral("/rest/v1/messages?select=body&order=created_at.desc&limit=100"))));
        request.setRawHeader("apikey", MIREO_SUPABASE_KEY);
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        QStringList bodies;
        for (const auto& row : wait(nam.get(request)).array())
            bodies << row.toObject().value(QStringLiteral("body")).toString();
        return bodies;
    }

    // One GET with the partner's session: what the server holds, not what the app shows.
    QJsonValue partnerGet(const QString& pathAndQuery) {
        QNetworkAccessManager nam;
        auto wait = [](QNetworkReply* reply) {
            QElapsedTimer t;
            t.start();
            while (!reply->isFinished() && t.elapsed() < 5000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            reply->deleteLater();
            return QJsonDocument::fromJson(reply->readAll());
        };
        QNetworkRequest login(server_.resolved(QUrl(QStringLiteral("/_dev/session"))));
        login.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        login.setRawHeader("apikey", MIREO_SUPABASE_KEY);
        const QString token =
            wait(nam.post(login, R"({"user":"partner"})")).object().value(QStringLiteral("access_token")).toString();
        QNetworkRequest request(server_.resolved(QUrl(pathAndQuery)));
        request.setRawHeader("apikey", MIREO_SUPABASE_KEY);
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        const auto doc = wait(nam.get(request));
        return doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
    }

    // The newest image message on the server, with its media.
    QJsonObject newestPhoto() {
        // Embeds message_media in the row. If no image message exists, `first()` of the empty
        // array turns into an empty object, whose id then reads as an empty string.
        return partnerGet(QStringLiteral("/rest/v1/messages?select=id,type,message_media(storage_path,mime_type,width,"
                                         "height)&type=eq.image&order=created_at.desc&limit=1"))
            .toArray()
            .first()
            .toObject();
    }

    // Finds the focused QPlainTextEdit, so it serves both to fetch the composer's text and to
    // check that the composer holds the focus.
    std::optional<Node> composer() {
        return waitFor([](const Node& n) {
            return str(n, "class") == QLatin1String("QPlainTextEdit") && n.value(QStringLiteral("focus")).toBool();
        });
    }

    // Polls the dev server every 200 ms for up to 20 s and returns the first code not yet
    // confirmed, meaning the one the sign-in screen is showing; it returns an empty string on
    // timeout.
    QString waitForLinkCode() {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 20000) {
            for (const auto& v : devGet(QStringLiteral("/_dev/link-codes")).toArray()) {
                const auto code = v.toObject();
                if (!code.value(QStringLiteral("confirmed")).toBool())
                    return code.value(QStringLiteral("code")).toString();
            }
            QThread::msleep(200);
        }
        return {};
    }

  private slots:
    // Each step builds on the one before: after a failure the rest would only fail too.
    void init() {
        if (broken_)
            QSKIP("an earlier step failed");
    }
    // Runs after each step. A QSKIP does not count as a failure, so the skip in closesAndQuits
    // does not mark the run broken.
    void cleanup() { broken_ = broken_ || QTest::currentTestFailed(); }

    // Prepares a private dev server and a clean user profile, then launches the desktop with the
    // inspector socket; every later step depends on what is set up here.
    void initTestCase() {
        QVERIFY(home_.isValid());
        if (!artifactDir_.isEmpty()) {
            // Clears the shots of an earlier run, then recreates the directory empty.
            artifacts_.removeRecursively(); // the shots of an earlier run
            QVERIFY(artifacts_.mkpath(QStringLiteral(".")));
        }
        server_ = QUrl(QStringLiteral(MIREO_SUPABASE_URL));
        // Only a loopback URL means the build targets a local development server that this test
        // can start itself.
        if (server_.host() != QLatin1String("127.0.0.1"))
            QSKIP("the build points at a hosted backend; the end-to-end test needs the development server");
        QTcpServer portCheck;
        // If the port cannot be bound here, another server already holds it; the probe socket is
        // closed before the dev server starts, so the port is free for it.
        if (!portCheck.listen(QHostAddress::LocalHost, quint16(server_.port())))
            QSKIP("the development server's port is taken (is `./dev run` running?)");
        portCheck.close();

        devserver_.proc.setProcessChannelMode(QProcess::MergedChannels);
        // `--memory` and `--demo` are passed so each run starts from the same data; the history
        // step later expects at least five rows from it.
        devserver_.proc.start(QStringLiteral(MIREO_DEVSERVER),
                              {QStringLiteral("--port"), QString::number(server_.port()), QStringLiteral("--memory"),
                               QStringLiteral("--demo")});
        QByteArray said;
        // readAll consumes what it returns, so each poll appends to `said`. The wait ends on the
        // ready line or on an early exit, and gives up after 15 s.
        QTRY_VERIFY_WITH_TIMEOUT((said += devserver_.proc.readAll()).contains("listening on") ||
                                     devserver_.proc.state() == QProcess::NotRunning,
                                 15000);
        // Tells a server that exited during startup apart from one that announced it was
        // listening.
        QCOMPARE(devserver_.proc.state(), QProcess::Running);

        // A first run: nothing of a developer's own settings, keyring or cache.
        QDir home(home_.path());
        for (const char* dir : {"config", "data", "cache", "runtime"})
            QVERIFY(home.mkpath(QLatin1String(dir)));
        // Sets the runtime directory to owner-only access, as the XDG base directory rules require
        // of XDG_RUNTIME_DIR.
        QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString socketPath = home.filePath(QStringLiteral("inspector"));
        // The same path goes to the app through MIREO_E2E_SOCKET, so the desktop and the inspector
        // meet on it.
        inspector_.emplace(socketPath);
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home_.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
        // Forces the X11 backend, so the synthetic X events and window ids refer to the app's real
        // windows.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("MIREO_E2E_SOCKET"), socketPath);
        env.remove(QStringLiteral("QT_LOGGING_RULES"));
        // Makes each log line start with "type category: "; the allowed prefixes checked in
        // closesAndQuits are written in exactly this form.
        env.insert(QStringLiteral("QT_MESSAGE_PATTERN"), QStringLiteral("%{type} %{category}: %{message}"));
        app_.proc.setProcessEnvironment(env);
        // To a file: a pipe nobody drains while the test sleeps could stall the program.
        logPath_ = artifactDir_.isEmpty() ? home.filePath(QStringLiteral("mireo_desktop.log"))
                                          : artifacts_.filePath(QStringLiteral("mireo_desktop.log"));
        app_.proc.setProcessChannelMode(QProcess::MergedChannels);
        app_.proc.setStandardOutputFile(logPath_);
        // Started once for the whole run; every later step talks to this single process.
        app_.proc.start(QStringLiteral(MIREO_DESKTOP_E2E), {});
        QVERIFY(app_.proc.waitForStarted(10000));
    }

    // The desktop is stopped before the server it talks to.
    void cleanupTestCase() {
        app_.stop();
        devserver_.stop();
    }

    // The link code is read from the dev server rather than from the screen, then redeemed by the
    // partner tool as a phone would do it.
    void linksWithTheShownCode() {
        QVERIFY2(waitFor(byClass(QStringLiteral("MiSignInScreen")), 20000), "no sign-in screen");
        const QString code = waitForLinkCode();
        QVERIFY2(!code.isEmpty(), "the desktop asked for no link code");
        screenshot(QStringLiteral("sign-in"));
        QVERIFY(phone({QStringLiteral("link"), code}));
        // The PIN setup prompt appearing proves the link went through.
        QVERIFY2(waitFor(byText(QStringLiteral("새 비밀번호 넉 자를 정하세요"))), "no PIN setup after linking");
    }

    void setsAPinWithTheKeyboard() {
        screenshot(QStringLiteral("pin-setup"));
        QVERIFY(focusWindow());
        // The same PIN goes in twice: first to set it, then to confirm it after the second prompt.
        QVERIFY(x11::type(kPin));
        QVERIFY(waitFor(byText(QStringLiteral("한 번 더 입력하세요"))));
        QVERIFY(x11::type(kPin));
        QVERIFY2(waitFor(byClass(QStringLiteral("MiChatScreen"))), "no chat after the PIN");
    }

    void showsTheDemoHistory() {
        Nodes nodes;
        // Five rows is the least the demo history is expected to show; `nodes` receives the final
        // tree.
        QVERIFY2(waitUntil([](const Nodes& ns) { return threadRows(ns).size() >= 5; }, 15000, &nodes),
                 "the thread shows no history");
        screenshot(QStringLiteral("chat"));
    }

    void receivesAPartnerMessageLive() {
        // The millisecond timestamp makes the text unique, so no earlier row can satisfy the wait.
        const QString text = QStringLiteral("데스크톱에서 보여? %1").arg(QDateTime::currentMSecsSinceEpoch());
        QVERIFY(phone({QStringLiteral("say"), text}));
        QVERIFY2(waitForRow(text, 10000), "the partner's message did not arrive");
        screenshot(QStringLiteral("live"));
    }

    void sendsATextAndSeesItConfirmed() {
        QVERIFY(focusWindow());
        const QString text = QStringLiteral("hello from the desktop");
        QVERIFY(x11::type(text));
        QVERIFY(x11::key(QStringLiteral("Return")));
        // Confirmed means a row holds the text and shows neither the in-progress marker nor the
        // failure marker.
        QVERIFY2(waitUntil(
                     [&](const Nodes& ns) {
                         const auto rows = threadRows(ns);
                         return std::any_of(rows.begin(), rows.end(), [&](const QString& r) {
                             return r.contains(text) && !r.contains(QStringLiteral("보내는 중")) &&
                                    !r.contains(QStringLiteral("실패"));
                         });
                     },
                     15000),
                 "the sent text was not confirmed");
        screenshot(QStringLiteral("sent"));
    }

    // Pastes an image through the real X clipboard and checks two things: what the server stored,
    // and that the thread settles without pending or failed rows.
    void pastesAScreenshotAndSeesItConfirmed() {
        QVERIFY2(composer(), "the composer has not kept the focus");
        // The newest image id from before the paste; the loop below waits for a different id.
        const QString before = newestPhoto().value(QStringLiteral("id")).toString();
        // A screenshot on the X clipboard, offered as image/png the way
        // screenshot tools offer it; xclip keeps serving it in the background.
        const QString png = home_.filePath(QStringLiteral("screenshot.png"));
        // ImageMagick builds a solid 320x200 PNG; its size is checked again on the server side.
        QCOMPARE(
            QProcess::execute(QStringLiteral("convert"), {QStringLiteral("-size"), QStringLiteral("320x200"),
                                                          QStringLiteral("xc:#3080ff"), QStringLiteral("png:") + png}),
            0);
        QProcess xclip;
        // Output goes to the null device so that xclip's background server holds none of this
        // process's pipes, which lets the finish wait below return.
        xclip.setStandardOutputFile(QProcess::nullDevice());
        xclip.setStandardErrorFile(QProcess::nullDevice());
        xclip.start(QStringLiteral("xclip"),
                    {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                     QStringLiteral("image/png"), QStringLiteral("-i"), png});
        QVERIFY(xclip.waitForFinished(5000) && xclip.exitCode() == 0);

        QVERIFY(x11::key(QStringLiteral("ctrl+v")));
        QJsonObject stored;
        QElapsedTimer t;
        t.start();
        // Polls every 200 ms for up to 15 s until a new image message exists with its media row
        // attached.
        while (t.elapsed() < 15000) {
            stored = newestPhoto();
            if (stored.value(QStringLiteral("id")).toString() != before &&
                !stored.value(QStringLiteral("message_media")).toArray().isEmpty())
                break;
            QThread::msleep(200);
        }
        const auto media = stored.value(QStringLiteral("message_media")).toArray();
        QVERIFY2(stored.value(QStringLiteral("id")).toString() != before && media.size() == 1,
                 "the pasted picture did not reach the server");
        const auto m = media.first().toObject();
        // The clipboard offered PNG, yet the stored media is expected as JPEG at the original
        // 320x200, so the app converts the format and keeps the size.
        QCOMPARE(m.value(QStringLiteral("mime_type")).toString(), QStringLiteral("image/jpeg"));
        QCOMPARE(m.value(QStringLiteral("width")).toInt(), 320);
        QCOMPARE(m.value(QStringLiteral("height")).toInt(), 200);
        QVERIFY2(waitUntil(
                     [](const Nodes& ns) {
                         const auto rows = threadRows(ns);
                         // Every row is checked, not just one, because the photo row carries no
                         // text to search for.
                         return !rows.isEmpty() && std::none_of(rows.begin(), rows.end(), [](const QString& r) {
                             return r.contains(QStringLiteral("보내는 중")) || r.contains(QStringLiteral("실패"));
                         });
                     },
                     15000),
                 "the picture's message was not confirmed in the thread");
        screenshot(QStringLiteral("photo"));
    }

    // Ctrl+F must move the focus into a QLineEdit before any typing; otherwise the query would go
    // into the composer.
    void searchesAndJumpsToAnOldMessage() {
        QVERIFY(x11::key(QStringLiteral("ctrl+f")));
        QVERIFY2(waitFor([](const Node& n) {
                     return str(n, "class") == QLatin1String("QLineEdit") && n.value(QStringLiteral("focus")).toBool();
                 }),
                 "the search field did not take the focus");
        // xdotool types Hangul by remapping a spare key for each syllable, which
        // now and then loses one; the field is checked and typed again if so.
        const QString query = QStringLiteral("강릉");
        auto fieldHolds = [&](const Node& n) {
            return str(n, "class") == QLatin1String("QLineEdit") && str(n, "text") == query;
        };
        bool typed = false;
        // Up to three attempts. Each one clears the field with Ctrl+A and Backspace before typing,
        // so a half-typed query is never appended to, and each waits 3 s for the exact text.
        for (int attempt = 0; attempt < 3 && !typed; ++attempt) {
            QVERIFY(x11::key(QStringLiteral("ctrl+a")) && x11::key(QStringLiteral("BackSpace")));
            QVERIFY(x11::type(query));
            typed = waitFor(fieldHolds, 3000).has_value();
        }
        QVERIFY2(typed, "the query did not reach the search field");
        const auto hit = waitFor(byClass(QStringLiteral("MiSearchResultRow")));
        QVERIFY2(hit, "no search result");
        screenshot(QStringLiteral("search"));
        // Clicks the first result row found, at its on-screen position as reported by the
        // inspector.
        QVERIFY(x11::click(*hit));
        // 20 s because the jump may have to load older history before the row can be shown.
        QVERIFY2(waitForRow(QStringLiteral("강릉"), 20000), "the jump did not bring the message into view");
        screenshot(QStringLiteral("jump"));
        // Closes the search so that the later steps start from the plain thread.
        QVERIFY(x11::key(QStringLiteral("Escape")));
    }

    // Locked, the keyboard reaches the PIN screen and nothing under it: focus
    // moves, the search shortcut, text and Enter neither send nor edit.
    void locksFromTheTopBarAndUnlocksWithTheKeyboard() {
        // The draft must survive the lock. The leak text is typed only while locked and must never
        // reach the server.
        const QString draft = QStringLiteral("a draft kept under the lock");
        const QString leak = QStringLiteral("typed while locked");
        QVERIFY(focusWindow());
        QVERIFY2(composer(), "the composer does not have the focus");
        QVERIFY(x11::type(draft));
        QVERIFY(waitFor([&](const Node& n) {
            return str(n, "class") == QLatin1String("QPlainTextEdit") && str(n, "text") == draft;
        }));

        // The lock button is found by its accessible name, not its class.
        const auto lock = waitFor(byName(QStringLiteral("미레온 잠그기")));
        QVERIFY(lock);
        QVERIFY(x11::click(*lock));
        QVERIFY2(waitFor(byText(QStringLiteral("비밀번호를 입력하세요"))), "the lock screen did not appear");
        screenshot(QStringLiteral("locked"));
        QVERIFY(focusWindow());
        // Tab moves the focus both ways, then Ctrl+F tries the search shortcut; none of these may
        // take the focus off the PIN screen.
        for (const char* keys : {"Tab", "shift+Tab", "Tab", "Tab", "ctrl+f"})
            QVERIFY(x11::key(QLatin1String(keys)));
        QVERIFY(x11::type(leak));
        QVERIFY(x11::key(QStringLiteral("Return")));
        QVERIFY(x11::key(QStringLiteral("Escape")));
        // Takes the first node that reports focus; anything other than the PIN screen fails, and
        // the message names the class that took it.
        const auto focused = waitFor([](const Node& n) { return n.value(QStringLiteral("focus")).toBool(); });
        QVERIFY2(focused && str(*focused, "class") == QLatin1String("MiPinScreen"),
                 qPrintable(QStringLiteral("the focus left the PIN screen for ") +
                            (focused ? str(*focused, "class") : QStringLiteral("nothing"))));
        // A single snapshot is enough here: the keys were sent before the focus check, so a search
        // bar they opened would already be in the tree.
        const Nodes locked = inspector_->tree();
        QVERIFY2(std::none_of(locked.begin(), locked.end(), byClass(QStringLiteral("MiChatSearchBar"))),
                 "the search bar opened under the lock");
        screenshot(QStringLiteral("locked-typed"));
        QVERIFY(x11::type(kPin));
        QVERIFY2(waitUntil(
                     [](const Nodes& ns) {
                         // Unlocked means the lock prompt is gone and the thread shows its rows
                         // again.
                         return std::none_of(ns.begin(), ns.end(), byText(QStringLiteral("비밀번호를 입력하세요"))) &&
                                threadRows(ns).size() >= 5;
                     },
                     10000),
                 "the PIN did not unlock");
        screenshot(QStringLiteral("unlocked"));

        // The draft is as it was, with the focus back in it; sending it now
        // proves the composer alive and orders the check below after any send
        // the locked Enter could have started.
        const auto field = composer();
        QVERIFY2(field, "the focus did not come back to the composer");
        QCOMPARE(str(*field, "text"), draft);
        // This send completes only after any send the locked Enter could have queued, so the
        // server check below cannot miss an earlier leak.
        QVERIFY(x11::key(QStringLiteral("Return")));
        QVERIFY2(waitUntil(
                     [&](const Nodes& ns) {
                         const auto rows = threadRows(ns);
                         return std::any_of(rows.begin(), rows.end(), [&](const QString& r) {
                             return r.contains(draft) && !r.contains(QStringLiteral("보내는 중"));
                         });
                     },
                     15000),
                 "the draft was not sent after unlocking");
        // Asked of the server rather than the screen: a leaked message could reach the server
        // without being shown.
        const QStringList bodies = serverBodies();
        QVERIFY(bodies.contains(draft));
        QVERIFY2(std::none_of(bodies.begin(), bodies.end(), [&](const QString& b) { return b.contains(leak); }),
                 "a message typed while locked reached the server");
    }

    // A click on an address the partner sent opens it, as shown, with the
    // desktop's browser (here the inspector, which notes it instead).
    void opensALinkThePartnerSent() {
        // Long enough to wrap over several lines, so the middle of its row is on it.
        const QString url = QStringLiteral("https://example.com/mireon/e2e?t=%1&note=%2")
                                .arg(QDateTime::currentMSecsSinceEpoch())
                                .arg(QString(160, QLatin1Char('a')));
        QVERIFY(phone({QStringLiteral("say"), url}));
        // After the search's jump the thread may rest a little above the
        // bottom; the wheel brings the newest row in, as a user would.
        auto rowOfUrl = [&]() -> std::optional<QRect> {
            for (const auto& n : inspector_->tree()) {
                const QRect list = rectOf(n);
                for (const auto& r : n.value(QStringLiteral("rows")).toArray())
                    if (r.toObject().value(QStringLiteral("text")).toString().contains(url) &&
                        list.contains(rectOf(r.toObject()).center()))
                        return rectOf(r.toObject());
            }
            return std::nullopt;
        };
        std::optional<QRect> row;
        // Up to 20 attempts 250 ms apart. From the fifth attempt on, the pointer moves to the
        // thread's centre and sends three clicks of X button 5, the wheel-down button.
        for (int attempt = 0; attempt < 20 && !(row = rowOfUrl()); ++attempt) {
            if (const auto list = waitFor(byClass(QStringLiteral("MiThreadView")), 2000); list && attempt >= 4) {
                const QPoint c = rectOf(*list).center();
                x11::xdotool({QStringLiteral("mousemove"), QString::number(c.x()), QString::number(c.y()),
                              QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("3"),
                              QStringLiteral("5")});
            }
            QThread::msleep(250);
        }
        QThread::msleep(300); // a wheel scroll animates a little longer
        // Read again after the wait, so that the click uses the row's resting position.
        row = rowOfUrl();
        screenshot(QStringLiteral("link"));
        QVERIFY2(row, "the partner's link did not come into view");
        // The partner's bubble starts at the left; its text a little further in.
        QVERIFY(x11::xdotool({QStringLiteral("mousemove"), QString::number(row->left() + 80),
                              QString::number(row->center().y()), QStringLiteral("click"), QStringLiteral("1")}));
        QElapsedTimer t;
        t.start();
        QStringList opened;
        // Polls every 50 ms for up to 5 s for what the inspector recorded as opened; exactly one
        // URL, equal to the one sent, must appear.
        while (t.elapsed() < 5000 && (opened = inspector_->opened()).isEmpty())
            QThread::msleep(50);
        QCOMPARE(opened, QStringList{url});
    }

    // Closes the window the way a window manager asks for it, then requires a clean exit and a log
    // that holds nothing beyond the known lines.
    void closesAndQuits() {
        const auto wid = window();
        QVERIFY(wid);
        // Read before the close request, since with a tray the window leaves the tree once it
        // hides.
        const bool tray = waitFor(byClass(QStringLiteral("HostWindow")))->value(QStringLiteral("tray")).toBool();
        QVERIFY(x11::requestClose(*wid));
        if (tray) {
            // With a tray the close button hides the window; quitting is the tray menu's.
            QVERIFY(waitUntil(
                [](const Nodes& ns) {
                    return std::none_of(ns.begin(), ns.end(), byClass(QStringLiteral("HostWindow")));
                },
                5000));
            QSKIP("quitting from the tray's menu is not driven here");
        }
        // A user clicks the close button again when nothing happens; so does the test.
        for (int attempt = 0; attempt < 3 && !app_.proc.waitForFinished(3000); ++attempt)
            x11::requestClose(*wid);
        // One last 3 s wait. After that, the failure lists the classes of every window node plus
        // the inspector's raw window data.
        if (app_.proc.state() != QProcess::NotRunning && !app_.proc.waitForFinished(3000)) {
            screenshot(QStringLiteral("not-closed"));
            QStringList shown;
            for (const auto& n : inspector_->tree())
                if (n.contains(QStringLiteral("wid")))
                    shown << str(n, "class");
            QFAIL(qPrintable(QStringLiteral("the program did not end after the close request; windows shown: ") +
                             shown.join(QStringLiteral(", ")) + QLatin1Char(' ') +
                             QString::fromUtf8(QJsonDocument(inspector_->windows()).toJson(QJsonDocument::Compact))));
        }
        // Exit code 0 and a normal exit together rule out a crash and a nonzero exit.
        QCOMPARE(app_.proc.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app_.proc.exitCode(), 0);
        QFile log(logPath_);
        QVERIFY(log.open(QIODevice::ReadOnly));
        // Xvfb has no keyring: the client says once that it keeps the session in
        // the preferences instead; nor a notification service: the app says once
        // that the tray carries them. Anything else in the terminal is a fault.
        const QStringList allowed{
            QStringLiteral("warning mireo.supabase.auth: secure store unavailable"),
            QStringLiteral("warning mireo.supabase.auth: secure store refused the session"),
            QStringLiteral("info mireo.notifications: no notification service on the session bus")};
        QStringList unexpected;
        // Each non-empty log line must start with one of the allowed prefixes; every other line is
        // collected and reported in full.
        for (const auto& line : QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            if (std::none_of(allowed.begin(), allowed.end(), [&](const QString& a) { return line.startsWith(a); }))
                unexpected << line;
        }
        QVERIFY2(unexpected.isEmpty(), qPrintable(QStringLiteral("the program wrote to the terminal:\n") +
                                                  unexpected.join(QLatin1Char('\n'))));
    }
};

// A core application is enough: the test draws nothing itself, and only pumps events for its
// network replies.
QTEST_GUILESS_MAIN(EndToEndTest)
#include "tst_e2e.moc"
