/*
 * Lets end-to-end scripts question a running app over a local socket. Each request line gets one
 * reply line of compact JSON: the visible widget tree with global rectangles and list rows, the
 * shown native windows, a screenshot, the URLs the app tried to open, or timing marks. URLs are
 * captured by registering the inspector as the desktop handler for http, https and mailto. Marks
 * are wall-clock times kept once per name and set from an app-wide paint filter: "sign-in" when
 * the sign-in screen shows, "chat" once the list holds more than one row, and each watched text
 * when it first appears in a visible row.
 */
#include "inspector.h"

#include <algorithm>
#include <chrono>

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTextEdit>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <ui/indexed_list_view.h>

namespace {

// The same three schemes the link finder may open; every desktop open of them is diverted to
// noteOpened.
const QStringList kOpenedSchemes{QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("mailto")};

// Wall-clock milliseconds with microseconds: compared with other processes' clocks.
double probeNowMs() {
    using namespace std::chrono;
    // Microseconds divided by 1000 keep sub-millisecond precision in a double: 1,234,567 µs →
    // 1234.567 ms.
    return double(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) / 1000.0;
}

QJsonObject rectJson(const QRect& r) {
    return {{QStringLiteral("x"), r.x()},
            {QStringLiteral("y"), r.y()},
            {QStringLiteral("w"), r.width()},
            {QStringLiteral("h"), r.height()}};
}

// Returns the text of the widget kinds listed here and an empty string for any other.
QString textOf(const QWidget* w) {
    if (const auto* label = qobject_cast<const QLabel*>(w))
        return label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(w))
        return button->text();
    if (const auto* line = qobject_cast<const QLineEdit*>(w))
        return line->text();
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(w))
        return plain->toPlainText();
    if (const auto* rich = qobject_cast<const QTextEdit*>(w))
        return rich->toPlainText();
    return {};
}

// Appends nodes depth-first, each widget before its children.
void walk(QWidget* w, QJsonArray& out) {
    // A hidden widget is skipped with its whole subtree.
    if (!w->isVisible())
        return;
    // Global coordinates let clients compare widgets across windows and against a screen grab.
    const QRect global(w->mapToGlobal(QPoint(0, 0)), w->size());
    QJsonObject node{{QStringLiteral("class"), QString::fromLatin1(w->metaObject()->className())},
                     {QStringLiteral("object"), w->objectName()},
                     {QStringLiteral("name"), w->accessibleName()},
                     {QStringLiteral("text"), textOf(w)},
                     {QStringLiteral("tip"), w->toolTip()},
                     {QStringLiteral("focus"), w->hasFocus()},
                     {QStringLiteral("enabled"), w->isEnabled()},
                     {QStringLiteral("rect"), rectJson(global)}};
    if (w->isWindow()) {
        // Only top-level windows carry the native handle and whether a system tray is available.
        node.insert(QStringLiteral("wid"), static_cast<qint64>(w->winId()));
        node.insert(QStringLiteral("tray"), QSystemTrayIcon::isSystemTrayAvailable());
    }
    // Lists without a rows model are reported like any other widget.
    if (auto* list = qobject_cast<ui::IndexedListView*>(w); list && list->rows()) {
        QJsonArray rows;
        const auto range = list->visibleIndices();
        // The i >= 0 check skips the loop whenever the range starts at a negative index.
        for (int i = range.first; i >= 0 && i <= range.last; ++i) {
            const QRect r = list->rowRect(i);
            rows.append(QJsonObject{
                {QStringLiteral("index"), i},
                {QStringLiteral("text"), list->rows()->accessibleText(i)},
                {QStringLiteral("rect"), rectJson(QRect(list->viewport()->mapToGlobal(r.topLeft()), r.size()))}});
        }
        node.insert(QStringLiteral("rows"), rows);
        node.insert(QStringLiteral("count"), list->rows()->count());
    }
    out.append(node);
    // Direct children only, since the recursion reaches deeper descendants and a recursive search
    // would list them twice.
    for (auto* child : w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        walk(child, out);
}

} // namespace

E2eInspector::E2eInspector(const QString& socketPath, QWidget* window)
    : QObject(window), server_(new QLocalServer(this)), window_(window) {
    // Only the current user may connect to the socket.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // Removes a leftover socket file of the same name, which would otherwise make listen fail.
    QLocalServer::removeServer(socketPath);
    // Without the socket the scripts cannot reach the app, so qFatal ends the process.
    if (!server_->listen(socketPath))
        qFatal("e2e inspector: cannot listen on %s", qPrintable(socketPath));
    connect(server_, &QLocalServer::newConnection, this, &E2eInspector::onConnection);
    // On qApp, so the paints of every widget pass through eventFilter.
    qApp->installEventFilter(this);
    // noteOpened is named as a string, so it must stay invokable under that name for the handler
    // to be called.
    for (const auto& scheme : kOpenedSchemes)
        QDesktopServices::setUrlHandler(scheme, this, "noteOpened");
}

E2eInspector::~E2eInspector() {
    // Unregisters the handlers so QDesktopServices keeps no pointer to this object after it is
    // destroyed.
    for (const auto& scheme : kOpenedSchemes)
        QDesktopServices::unsetUrlHandler(scheme);
}

void E2eInspector::noteOpened(const QUrl& url) {
    // Stored fully encoded, so clients compare the exact URL text.
    opened_ << url.toString(QUrl::FullyEncoded);
}

bool E2eInspector::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Paint || event->type() == QEvent::UpdateRequest)
        notePaint(watched);
    // Returns false so every event still reaches its widget.
    return false;
}

void E2eInspector::mark(const QString& name) {
    // Only the first time of a name is kept; later calls change nothing.
    if (!marks_.contains(name))
        marks_.insert(name, probeNowMs());
}

void E2eInspector::markAfterThisFrame(const QString& name) {
    // pending_ stops a second timer being queued for a name while the first has not yet run.
    if (marks_.contains(name) || pending_.contains(name))
        return;
    pending_ << name;
    // Posted, so it runs once the frame being painted now has been flushed.
    QTimer::singleShot(0, this, [this, name] {
        pending_.removeAll(name);
        mark(name);
    });
}

void E2eInspector::notePaint(QObject* painted) {
    if (!window_)
        return;
    // Until the list is found, every paint searches the window for it.
    if (!list_) {
        // Only until the chat is built: after that no paint walks the widgets.
        list_ = window_->findChild<ui::IndexedListView*>();
        // The search for a visible sign-in screen stops once "sign-in" is marked or the list
        // exists.
        if (!list_ && !marks_.contains(QStringLiteral("sign-in"))) {
            const auto children = window_->findChildren<QWidget*>();
            if (std::any_of(children.begin(), children.end(),
                            [](QWidget* w) { return w->inherits("MiSignInScreen") && w->isVisible(); }))
                markAfterThisFrame(QStringLiteral("sign-in"));
        }
    }
    // Also returns while the list has no rows model or is hidden.
    auto* list = list_.data();
    if (!list || !list->rows() || !list->isVisible())
        return;
    // A frame with the conversation loaded, also when the lock screen covers it.
    if (list->rows()->count() > 1)
        markAfterThisFrame(QStringLiteral("chat"));
    // Watched texts are matched only on paints of the list's viewport, when its rows may have
    // changed.
    if (watched_.isEmpty() || painted != list->viewport())
        return;
    const auto range = list->visibleIndices();
    // Only the rows visible in this frame are searched.
    for (int i = range.first; i >= 0 && i <= range.last; ++i) {
        const QString text = list->rows()->accessibleText(i);
        // A matched text is marked and erased in the same pass, so it is checked no more after its
        // first appearance.
        for (auto it = watched_.begin(); it != watched_.end();) {
            if (text.contains(*it)) {
                mark(*it);
                it = watched_.erase(it);
            } else {
                ++it;
            }
        }
    }
}

void E2eInspector::onConnection() {
    // Takes every pending connection, since one newConnection signal can announce several.
    while (auto* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        // Each socket is deleted once its client disconnects.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void E2eInspector::onReadyRead(QLocalSocket* socket) {
    // Requests are framed by newlines: a partial line waits in the buffer, and each full line gets
    // one reply, in order.
    while (socket->canReadLine()) {
        const QByteArray request = socket->readLine().trimmed();
        socket->write(answer(request) + '\n');
    }
}

QByteArray E2eInspector::answer(const QByteArray& request) {
    // "watch <text>" adds a text to look for in visible rows; its mark is read later with "mark
    // <text>".
    if (request.startsWith("watch ")) {
        watched_ << QString::fromUtf8(request.mid(6));
        return R"({"ok":true})";
    }
    if (request.startsWith("mark ")) {
        const QString name = QString::fromUtf8(request.mid(5));
        // Unknown names answer -1.
        return QJsonDocument(QJsonObject{{QStringLiteral("at"), marks_.value(name, -1)}})
            .toJson(QJsonDocument::Compact);
    }
    if (request == "marks") {
        QJsonObject out;
        for (auto it = marks_.cbegin(); it != marks_.cend(); ++it)
            out.insert(it.key(), it.value());
        return QJsonDocument(out).toJson(QJsonDocument::Compact);
    }
    // URLs appear in the order they were opened.
    if (request == "opened")
        return QJsonDocument(QJsonArray::fromStringList(opened_)).toJson(QJsonDocument::Compact);
    if (request == "tree")
        return QJsonDocument(QJsonObject{{QStringLiteral("nodes"), tree()}}).toJson(QJsonDocument::Compact);
    if (request == "windows") {
        // Every shown native window; a program quits when the last one closes.
        QJsonArray out;
        for (auto* w : QGuiApplication::topLevelWindows()) {
            if (w->isVisible())
                out.append(QJsonObject{{QStringLiteral("class"), QString::fromLatin1(w->metaObject()->className())},
                                       {QStringLiteral("object"), w->objectName()},
                                       {QStringLiteral("title"), w->title()},
                                       {QStringLiteral("flags"), int(w->flags())}});
        }
        // Modal is reported as its title and class name, popup as its class name; each is an empty
        // string when absent.
        auto* modal = QGuiApplication::modalWindow();
        auto* popup = QApplication::activePopupWidget();
        return QJsonDocument(QJsonObject{{QStringLiteral("windows"), out},
                                         {QStringLiteral("modal"),
                                          modal ? modal->title() + QLatin1Char(' ') +
                                                      QString::fromLatin1(modal->metaObject()->className())
                                                : QString()},
                                         {QStringLiteral("popup"),
                                          popup ? QString::fromLatin1(popup->metaObject()->className()) : QString()}})
            .toJson(QJsonDocument::Compact);
    }
    if (request.startsWith("grab ")) {
        auto* screen = QGuiApplication::primaryScreen();
        // grabWindow(0) captures the whole primary screen; ok is false with no screen or when the
        // PNG cannot be saved to the given path.
        const bool ok = screen && screen->grabWindow(0).save(QString::fromUtf8(request.mid(5)), "PNG");
        return QJsonDocument(QJsonObject{{QStringLiteral("ok"), ok}}).toJson(QJsonDocument::Compact);
    }
    // Unrecognised requests still get one reply line, so the client never waits for a reply that
    // does not come.
    return R"({"error":"unknown request"})";
}

QJsonArray E2eInspector::tree() {
    QJsonArray out;
    // Hidden top-level widgets are included here, and walk drops them.
    for (auto* w : QApplication::topLevelWidgets())
        walk(w, out);
    return out;
}
