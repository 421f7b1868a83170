/*
 * Frames HTTP/1.1 requests on one socket as a state machine. _read runs the step for the current
 * state until a step must wait; each step peeks or reads and moves state_ from Head through Body
 * or the chunked states to Answering. _deliver emits requestReady, and nothing more is read until
 * reply() writes the answer. reply() then returns to Head, or closes when keep-alive is off. Bad
 * or oversized input goes through _refuse, which answers, drains while Draining and disconnects
 * after kLingerMs.
 */
#include "http_connection.h"

#include "body_limit.h"
#include "http_head.h"

#include <QJsonObject>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {
// How long a refused connection is drained before it is cut: a client that is
// still sending reads the refusal instead of a reset.
constexpr int kLingerMs = 2000;
// A chunk-size line longer than this is not a chunk size.
constexpr qsizetype kMaxChunkLine = 1024;

// Unlisted codes get a generic phrase by class, e.g. 302 gives OK and 418 gives Error.
QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 406:
        return "Not Acceptable";
    case 409:
        return "Conflict";
    case 413:
        return "Payload Too Large";
    case 416:
        return "Range Not Satisfiable";
    case 422:
        return "Unprocessable Entity";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return status < 400 ? "OK" : "Error";
    }
}

// Used when a request line, chunk size or chunk terminator does not parse.
MiHttpReply malformed() {
    return MiHttpReply::json(400, QJsonObject{{u"message"_s, u"Malformed request"_s}});
}
} // namespace

// As a child of the socket, this object is deleted along with the socket after the peer
// disconnects.
MiHttpConnection::MiHttpConnection(QTcpSocket* socket) : QObject(socket), socket_(socket) {
    connect(socket, &QTcpSocket::readyRead, this, &MiHttpConnection::_read);
    connect(socket, &QTcpSocket::disconnected, this, [this] { socket_->deleteLater(); });
    // Bytes may have come before the signal was connected.
    QTimer::singleShot(0, this, &MiHttpConnection::_read);
}

void MiHttpConnection::reply(const MiHttpReply& reply) {
    if (state_ != State::Answering)
        return;
    // A Connection: close header is written exactly when keep-alive is off.
    _write(reply, !keepAlive_);
    if (!keepAlive_) {
        state_ = State::Closed;
        socket_->disconnectFromHost();
        return;
    }
    // Back to Head, so a pipelined request already buffered is read next.
    state_ = State::Head;
    // A reply given while a request is handed out is picked up by the loop in _read.
    if (!reading_)
        QTimer::singleShot(0, this, &MiHttpConnection::_read);
}

// Closed stops the loop in _read when this is called from an upgradeRequested handler.
// Disconnecting the signals also drops the deleteLater on disconnect, so the caller now decides
// the socket's lifetime.
QTcpSocket* MiHttpConnection::handOver() {
    state_ = State::Closed;
    disconnect(socket_, nullptr, this, nullptr);
    deleteLater();
    return socket_;
}

// reading_ blocks re-entry, so a handler that calls reply() cannot start a second loop over the
// same bytes.
void MiHttpConnection::_read() {
    if (reading_)
        return;
    reading_ = true;
    // Each step returns true when it consumed input or changed state. The loop stops when a step
    // needs more bytes or a handler holds the request.
    for (bool more = true; more;) {
        switch (state_) {
        case State::Head:
            more = _readHead();
            break;
        case State::Body:
        case State::ChunkData:
            more = _readBody();
            break;
        case State::ChunkSize:
            more = _readChunkSize();
            break;
        case State::ChunkEnd:
            more = _readChunkEnd();
            break;
        case State::Trailer:
            more = _readTrailer();
            break;
        case State::Draining:
            // While draining, new bytes are discarded so the buffer does not grow before the
            // linger timer closes the socket.
            socket_->skip(socket_->bytesAvailable());
            more = false;
            break;
        case State::Answering:
        case State::Closed:
            more = false;
            break;
        }
    }
    reading_ = false;
}

bool MiHttpConnection::_readHead() {
    headOnly_ = false;
    http10_ = false;
    // Peeking leaves an incomplete head in the socket to be peeked whole on the next readyRead.
    // One extra byte tells a too-long head from one exactly at the limit.
    const QByteArray data = socket_->peek(kMaxHeaderBytes + 1);
    // Blank lines between requests are allowed.
    const auto blank = std::find_if(data.begin(), data.end(), [](char c) { return c != '\r' && c != '\n'; });
    if (blank != data.begin()) {
        socket_->skip(blank - data.begin());
        // Goes on only if non-blank bytes remain, e.g. "\r\nGET ..." skips two bytes, then parses
        // the GET.
        return blank != data.end();
    }
    const qsizetype end = MiHttpHead::end(data);
    // Once the end is found, only the head's length counts. Without an end, more than
    // kMaxHeaderBytes buffered already proves the head too long: 70000 bytes with no blank line
    // give 431, while 300 bytes wait.
    if (end < 0 ? data.size() > kMaxHeaderBytes : end > kMaxHeaderBytes) {
        _refuse(MiHttpReply::json(431, QJsonObject{{u"message"_s, u"Request header fields too large"_s}}));
        return false;
    }
    if (end < 0)
        return false;
    auto head = MiHttpHead::parse(QByteArrayView(data).first(end));
    if (!head) {
        _refuse(malformed());
        return false;
    }
    http10_ = head->http10;
    keepAlive_ = head->keepAlive();
    headOnly_ = head->request.method == "HEAD";
    const bool chunked = head->chunked();
    const qint64 length = chunked ? 0 : head->contentLength();
    const bool upgrade = head->websocketUpgrade();
    const bool expectsContinue = head->expectsContinue();
    request_ = std::move(head->request);

    if (!chunked && length <= 0 && upgrade) {
        state_ = State::Answering;
        Q_EMIT upgradeRequested(std::exchange(request_, {}));
        // If the handler replied with keep-alive, the head is skipped here and reading goes on
        // with the next request.
        if (state_ == State::Closed)
            return false; // handed over, or answered with a close
        socket_->skip(end);
        return true;
    }
    socket_->skip(end);
    limit_ = MiBodyLimit::forPath(request_.path);
    // contentLength gives the largest qint64 for an invalid field, so a malformed length is
    // refused here as too large.
    if (length > limit_) {
        _refuse(MiBodyLimit::tooLarge(request_.path));
        return false;
    }
    // With no body, the request goes out at once; state is then Answering, so the loop stops.
    if (!chunked && length <= 0) {
        _deliver();
        return true;
    }
    state_ = chunked ? State::ChunkSize : State::Body;
    remaining_ = length;
    // 100 Continue is sent only when no body bytes have arrived yet, so a client that sent its
    // body anyway gets no stray interim response.
    if (expectsContinue && socket_->bytesAvailable() == 0)
        socket_->write("HTTP/1.1 100 Continue\r\n\r\n");
    return true;
}

bool MiHttpConnection::_readBody() {
    // Shared by plain bodies and chunk data; remaining_ is what is left of the body or of the
    // current chunk.
    const qint64 take = std::min(remaining_, socket_->bytesAvailable());
    if (take <= 0)
        return false;
    request_.body += socket_->read(take);
    remaining_ -= take;
    if (remaining_ > 0)
        return true;
    if (state_ == State::ChunkData)
        state_ = State::ChunkEnd;
    else
        _deliver();
    return true;
}

bool MiHttpConnection::_readChunkSize() {
    const QByteArray data = socket_->peek(kMaxChunkLine);
    const qsizetype newline = data.indexOf('\n');
    if (newline < 0) {
        if (data.size() >= kMaxChunkLine)
            _refuse(malformed());
        return false;
    }
    // Extensions after ';' are allowed and ignored.
    QByteArray digits = data.first(newline).trimmed();
    digits.truncate(digits.indexOf(';') < 0 ? digits.size() : digits.indexOf(';'));
    digits = digits.trimmed();
    // At most 15 hex digits keep the value below 2^60, so adding it to the body size cannot
    // overflow.
    bool ok = !digits.isEmpty() && digits.size() <= 15 && std::all_of(digits.begin(), digits.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
    const qint64 size = ok ? digits.toLongLong(&ok, 16) : 0;
    if (!ok) {
        _refuse(malformed());
        return false;
    }
    // The limit covers the body so far plus this chunk, so many small chunks cannot exceed it
    // either.
    if (request_.body.size() + size > limit_) {
        _refuse(MiBodyLimit::tooLarge(request_.path));
        return false;
    }
    socket_->skip(newline + 1);
    if (size == 0) {
        // The zero chunk opens the trailer, which may use at most kMaxHeaderBytes in all.
        state_ = State::Trailer;
        remaining_ = kMaxHeaderBytes;
    } else {
        state_ = State::ChunkData;
        remaining_ = size;
    }
    return true;
}

bool MiHttpConnection::_readChunkEnd() {
    const QByteArray data = socket_->peek(2);
    // Accepts CRLF or a bare LF after chunk data. An empty peek or a lone CR waits for more;
    // anything else is malformed.
    if (data.startsWith('\n') || data == "\r\n") {
        socket_->skip(data.startsWith('\n') ? 1 : 2);
        state_ = State::ChunkSize;
        return true;
    }
    if (data.isEmpty() || data == "\r")
        return false;
    _refuse(malformed());
    return false;
}

bool MiHttpConnection::_readTrailer() {
    // Trailer fields carry nothing this server uses: they are read and dropped.
    const QByteArray data = socket_->peek(remaining_ + 1);
    // Peeking one byte past the allowance shows when a line would exceed it.
    const qsizetype newline = data.indexOf('\n');
    if (newline < 0) {
        if (data.size() > remaining_)
            _refuse(MiHttpReply::json(431, QJsonObject{{u"message"_s, u"Request header fields too large"_s}}));
        return false;
    }
    socket_->skip(newline + 1);
    remaining_ -= newline + 1;
    const QByteArrayView line = QByteArrayView(data).first(newline);
    // A blank line ends the trailer, and the request goes out with all chunks joined in its body.
    if (line.isEmpty() || line == "\r")
        _deliver();
    return true;
}

void MiHttpConnection::_deliver() {
    state_ = State::Answering;
    Q_EMIT requestReady(std::exchange(request_, {}));
}

void MiHttpConnection::_refuse(const MiHttpReply& reply) {
    state_ = State::Draining;
    // Buffered input is discarded now, and later input is discarded while Draining, so a client
    // still sending can read the refusal.
    socket_->skip(socket_->bytesAvailable());
    MiHttpReply refusal = reply;
    // The CORS header lets a browser script read the error status.
    refusal.headers.emplaceBack("Access-Control-Allow-Origin", "*");
    _write(refusal, true);
    QTimer::singleShot(kLingerMs, this, [this] {
        state_ = State::Closed;
        socket_->disconnectFromHost();
    });
}

// Content-Length is the body's size even for HEAD, where the body itself is left out. 204 and 304
// carry neither.
void MiHttpConnection::_write(const MiHttpReply& reply, bool close) {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    for (const auto& [k, v] : reply.headers)
        out += k + ": " + v + "\r\n";
    if (close)
        out += "Connection: close\r\n";
    else if (http10_)
        out += "Connection: keep-alive\r\n";
    const bool bodiless = reply.status == 204 || reply.status == 304;
    if (!bodiless)
        out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    out += "\r\n";
    if (!bodiless && !headOnly_)
        out += reply.body;
    socket_->write(out);
}
