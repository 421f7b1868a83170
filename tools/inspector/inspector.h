#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QObject>
#include <QPointer>
#include <QStringList>

namespace ui {
class IndexedListView;
}
class QLocalServer;
class QUrl;
class QWidget;
class QLocalSocket;

/// Answers the end-to-end test's questions about what is on screen, over a
/// local socket, one JSON line per request line:
///   "tree"        → every visible widget: class, accessible name, text, screen
///                   rectangle, focus; painted lists add their visible rows;
///   "grab PATH"   → saves a shot of the whole screen as PNG;
///   "watch TEXT"  → notes when a thread row containing TEXT is first painted;
///   "marks"       → wall-clock times (ms since the epoch, µs resolution) of
///                   the first frames showing "sign-in", "chat" (the thread's
///                   rows loaded, under the lock screen too) and every watched text;
///   "opened"      → the http, https and mailto addresses the program asked the
///                   desktop to open: they are noted here, no browser starts.
/// It only reads: every input comes from the test as real X events.
class E2eInspector : public QObject {
    Q_OBJECT
  public:
    /// Lives as long as `window`, the program's main window.
    E2eInspector(const QString& socketPath, QWidget* window);
    ~E2eInspector() override;

    /// The desktop's handler for the web and mail schemes while the inspector lives.
    Q_INVOKABLE void noteOpened(const QUrl& url);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void onConnection();
    void onReadyRead(QLocalSocket* socket);
    [[nodiscard]] QByteArray answer(const QByteArray& request);
    [[nodiscard]] static QJsonArray tree();
    void notePaint(QObject* painted);
    void mark(const QString& name);
    void markAfterThisFrame(const QString& name);

    QLocalServer* server_;
    QHash<QString, double> marks_;
    QPointer<QWidget> window_;
    QStringList watched_;
    QStringList pending_;
    QStringList opened_;
    QPointer<ui::IndexedListView> list_; // the thread, once there is one
};
