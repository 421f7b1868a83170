/*
 * Drives a running mireo_desktop_e2e from outside. Free helpers read fields out of the JSON nodes
 * that the inspector's "tree" answer holds. Inspector sends one request line over a local socket
 * and blocks for one reply line; waitUntil repeats "tree" until a predicate holds. The x11
 * functions make real input by running xdotool or by sending a raw xcb client message. The /proc
 * readers report a process's memory and CPU time. The socket connects on the first ask and
 * reconnects on a later ask once dropped.
 */
#include "probe_client.h"

#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

#include <xcb/xcb.h>

namespace probe {

// Absent "rect" or coordinate keys read as 0, so such a node gives an empty rectangle at the
// origin.
QRect rectOf(const Node& node) {
    const auto r = node.value(QStringLiteral("rect")).toObject();
    return {r.value(QStringLiteral("x")).toInt(), r.value(QStringLiteral("y")).toInt(),
            r.value(QStringLiteral("w")).toInt(), r.value(QStringLiteral("h")).toInt()};
}

QString str(const Node& node, const char* key) {
    return node.value(QLatin1String(key)).toString();
}

Match byClass(const QString& cls) {
    return [cls](const Node& n) { return str(n, "class") == cls; };
}

Match byName(const QString& name) {
    return [name](const Node& n) { return str(n, "name") == name; };
}

Match byText(const QString& text) {
    return [text](const Node& n) { return str(n, "text") == text; };
}

// Collects the "rows" of every node that carries them, in tree order, so rows from more than one
// painted list would be concatenated.
QStringList threadRows(const Nodes& nodes) {
    QStringList rows;
    for (const auto& n : nodes) {
        if (!n.contains(QStringLiteral("rows")))
            continue;
        for (const auto& row : n.value(QStringLiteral("rows")).toArray())
            rows << row.toObject().value(QStringLiteral("text")).toString();
    }
    return rows;
}

// The first node with a "count" decides; with none the answer is 0, the same as an empty thread.
int threadCount(const Nodes& nodes) {
    for (const auto& n : nodes) {
        if (n.contains(QStringLiteral("count")))
            return n.value(QStringLiteral("count")).toInt();
    }
    return 0;
}

// SIGTERM first with up to 5 s to exit, then SIGKILL and 2 s more, so the process is normally gone
// before the QProcess is destroyed.
void Child::stop() {
    if (proc.state() == QProcess::NotRunning)
        return;
    proc.terminate();
    if (!proc.waitForFinished(5000)) {
        proc.kill();
        proc.waitForFinished(2000);
    }
}

// Returns an empty array when connecting takes over 200 ms or the connection drops mid-reply.
// After 10 s it returns whatever arrived, maybe without the newline, which fromJson then rejects.
QByteArray Inspector::ask(const QByteArray& request) {
    if (socket_.state() != QLocalSocket::ConnectedState) {
        socket_.connectToServer(path_);
        if (!socket_.waitForConnected(200))
            return {};
    }
    socket_.write(request + '\n');
    QByteArray line;
    QElapsedTimer t;
    t.start();
    while (!line.endsWith('\n') && t.elapsed() < 10000) {
        // Waits in 200 ms slices so a closed connection is noticed between them rather than only
        // at the 10 s limit.
        if (socket_.bytesAvailable() == 0 && !socket_.waitForReadyRead(200)) {
            if (socket_.state() != QLocalSocket::ConnectedState)
                return {};
            continue;
        }
        line += socket_.readAll();
    }
    return line;
}

Nodes Inspector::tree() {
    Nodes out;
    // An empty or partial answer parses to a null document, so this yields no nodes instead of
    // failing.
    const auto doc = QJsonDocument::fromJson(ask("tree"));
    for (const auto& v : doc.object().value(QStringLiteral("nodes")).toArray())
        out << v.toObject();
    return out;
}

QJsonObject Inspector::windows() {
    return QJsonDocument::fromJson(ask("windows")).object();
}

QStringList Inspector::opened() {
    QStringList out;
    for (const auto& v : QJsonDocument::fromJson(ask("opened")).array())
        out << v.toString();
    return out;
}

QJsonObject Inspector::marks() {
    return QJsonDocument::fromJson(ask("marks")).object();
}

double Inspector::mark(const QString& name) {
    return QJsonDocument::fromJson(ask("mark " + name.toUtf8())).object().value(QStringLiteral("at")).toDouble(-1);
}

void Inspector::watch(const QString& text) {
    (void)ask("watch " + text.toUtf8());
}

bool Inspector::grab(const QString& pngPath) {
    return QJsonDocument::fromJson(ask("grab " + pngPath.toUtf8())).object().value(QStringLiteral("ok")).toBool();
}

bool Inspector::waitUntil(const std::function<bool(const Nodes&)>& ready, int timeoutMs,
                          const std::function<bool()>& alive, Nodes* last) {
    QElapsedTimer t;
    t.start();
    Nodes nodes;
    bool ok = false;
    // The do-while fetches the tree at least once, even with a zero timeout or a dead child, and
    // `last` gets that final snapshot whether or not `ready` held.
    do {
        nodes = tree();
        ok = ready(nodes);
        if (!ok)
            QThread::msleep(50);
    } while (!ok && t.elapsed() < timeoutMs && alive());
    if (last)
        *last = nodes;
    return ok;
}

namespace x11 {

bool xdotool(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    // Counts as success only if xdotool exits normally with code 0 within 20 s; if it cannot
    // start, waitForFinished returns false.
    return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool focus(quint64 window) {
    return xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(window)});
}

bool type(const QString& text) {
    return xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), text});
}

bool key(const QString& keys) {
    return xdotool({QStringLiteral("key"), keys});
}

bool click(const Node& node) {
    // Moves to the centre of the node's screen rectangle, e.g. x 10, y 20, w 100, h 40 gives about
    // (59, 39), then left-clicks.
    const QPoint c = rectOf(node).center();
    return xdotool({QStringLiteral("mousemove"), QString::number(c.x()), QString::number(c.y()),
                    QStringLiteral("click"), QStringLiteral("1")});
}

bool requestClose(quint64 window) {
    // Opens a separate connection to the display named by DISPLAY on each call; a connection in
    // error still has to be freed, hence the disconnect.
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (!c || xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    auto atom = [c](const char* name) {
        auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(qstrlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply); // NOLINT(cppcoreguidelines-no-malloc): xcb replies come from malloc
        return a;
    };
    // An ICCCM WM_PROTOCOLS message: 32-bit data, the protocol atom in slot 0, the timestamp in
    // slot 1.
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = xcb_window_t(window);
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, xcb_window_t(window), XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    // Without the flush the buffered event could be discarded by the disconnect.
    xcb_flush(c);
    xcb_disconnect(c);
    return true;
}

} // namespace x11

double residentMiB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const auto& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

double cpuSeconds(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // Fields after the command name, which may hold spaces; utime and stime are 14 and 15.
    const auto fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    // /proc counts CPU time in clock ticks, and sysconf gives ticks per second.
    const double ticks = double(sysconf(_SC_CLK_TCK));
    return (fields[11].toDouble() + fields[12].toDouble()) / ticks;
}

} // namespace probe
