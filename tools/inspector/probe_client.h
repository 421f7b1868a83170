#pragma once

// The driving side of mireo_desktop_e2e, shared by the end-to-end test and the
// whole-program benchmarks: the inspector's socket, real X input (xdotool, and
// a window manager's close request), and child processes that always end.
#include <functional>
#include <optional>

#include <QJsonObject>
#include <QList>
#include <QLocalSocket>
#include <QProcess>
#include <QRect>
#include <QStringList>

namespace probe {

using Node = QJsonObject;
using Nodes = QList<Node>;
using Match = std::function<bool(const Node&)>;

[[nodiscard]] QRect rectOf(const Node& node);
[[nodiscard]] QString str(const Node& node, const char* key);
[[nodiscard]] Match byClass(const QString& cls);
[[nodiscard]] Match byName(const QString& name);
[[nodiscard]] Match byText(const QString& text);
/// The texts of the conversation thread's visible rows.
[[nodiscard]] QStringList threadRows(const Nodes& nodes);
/// The number of rows the thread holds (messages, plus a spinner while paging).
[[nodiscard]] int threadCount(const Nodes& nodes);

/// A child process that is ended when this goes.
class Child {
  public:
    Child() = default;
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    QProcess proc;
    void stop();
};

/// Talks to the inspector of a running mireo_desktop_e2e.
class Inspector {
  public:
    explicit Inspector(QString socketPath) : path_(std::move(socketPath)) {}

    [[nodiscard]] Nodes tree();
    [[nodiscard]] QJsonObject marks();
    /// When the mark `name` was noted (ms since the epoch), or -1: a small
    /// answer, for polling while the program is being timed.
    [[nodiscard]] double mark(const QString& name);
    /// The shown native windows, the modal one and the open popup.
    [[nodiscard]] QJsonObject windows();
    void watch(const QString& text);
    /// The addresses the program asked the desktop to open, in order.
    [[nodiscard]] QStringList opened();
    bool grab(const QString& pngPath);

    /// Polls the screen every 50 ms until `ready` holds or `alive` fails.
    bool waitUntil(const std::function<bool(const Nodes&)>& ready, int timeoutMs, const std::function<bool()>& alive,
                   Nodes* last = nullptr);

  private:
    QByteArray ask(const QByteArray& request);
    QString path_;
    QLocalSocket socket_;
};

/// Real input through the X server.
namespace x11 {
bool xdotool(const QStringList& args);
bool focus(quint64 window);
bool type(const QString& text);
bool key(const QString& keys);
bool click(const Node& node);
/// Asks the window to close as a window manager does (WM_DELETE_WINDOW).
bool requestClose(quint64 window);
} // namespace x11

/// Resident memory of a process, in MiB; -1 when unknown.
[[nodiscard]] double residentMiB(qint64 pid);
/// User plus system CPU time of a process, in seconds; -1 when unknown.
[[nodiscard]] double cpuSeconds(qint64 pid);

} // namespace probe
