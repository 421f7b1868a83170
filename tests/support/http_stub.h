#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QColor>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSize>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

/// A loopback HTTP/1.1 server for tests that need a backend to say exactly
/// one thing. It records every request and answers from canned replies in
/// order, then from its handler; a request neither answers, or any while
/// `hold` is set, waits for release().
class MiHttpStub : public QObject {
    Q_OBJECT
  public:
    struct Request {
        QByteArray method;
        QByteArray target; ///< as sent: path and query, percent-encoded
        QList<std::pair<QByteArray, QByteArray>> headers;
        QByteArray body;
        [[nodiscard]] QByteArray header(const QByteArray& name) const;
        /// The target's path, without the query.
        [[nodiscard]] QString path() const;
    };
    struct Reply {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        /// Closes the connection after the reply, as a server that keeps none open.
        bool close = false;
    };
    /// The reply to a request; none leaves it waiting.
    using Handler = std::function<std::optional<Reply>(const Request&)>;

    explicit MiHttpStub(Handler handler = {});

    [[nodiscard]] QUrl url(const QString& pathAndQuery = {}) const;

    void reply(int status, QByteArray body);
    void setHandler(Handler handler) { handler_ = std::move(handler); }
    /// Answers the oldest request that is still waiting.
    void release(const Reply& reply);
    void release(int status, const QByteArray& body) { release(Reply{status, body}); }
    /// Ends `hold` and answers every waiting request through the handler.
    void release();

    /// A PNG of `size` filled with `colour`.
    [[nodiscard]] static QByteArray png(QSize size, QColor colour);
    /// Pictures by address: /img/<w>x<h>/<name> is a PNG of that size in `colour`.
    [[nodiscard]] static std::optional<Reply> picture(const Request& request, QColor colour);

    QList<Request> requests;
    bool hold = false;

  signals:
    void requested(const QString& path);

  private:
    void onRead(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const Request& request);
    static void write(QTcpSocket* socket, const Reply& reply);

    QTcpServer server_;
    Handler handler_;
    QList<Reply> replies_;
    QHash<QTcpSocket*, QByteArray> buffers_;
    QList<std::pair<QPointer<QTcpSocket>, Request>> held_;
};
