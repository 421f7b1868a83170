#pragma once

#include <stdexcept>

#include <QByteArray>
#include <QJsonValue>
#include <QString>

namespace supabase {

/// The one failure every call of the client raises.
class Error : public std::runtime_error {
  public:
    enum class Kind {
        Network,        ///< no reply: connection refused, reset, aborted
        Http,           ///< a reply with an error status; see status() and the body fields
        Timeout,        ///< the caller's time-out passed before the reply
        Decode,         ///< a reply that is not what the call expects
        SessionMissing, ///< the call needs a session and the client has none
        Refused,        ///< an argument the call will not put into a request; nothing was sent
    };

    Error(Kind kind, QString message, int status = 0);

    /// An error reply: reads PostgREST's {code, message, details, hint}, the
    /// auth server's {code|error_code, msg|message|error_description|error}
    /// and storage's {statusCode, error, message}.
    static Error fromReply(int status, const QByteArray& body);

    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] int status() const { return status_; }
    [[nodiscard]] const QString& code() const { return code_; }
    [[nodiscard]] const QString& message() const { return message_; }
    [[nodiscard]] const QString& details() const { return details_; }
    [[nodiscard]] const QString& hint() const { return hint_; }
    /// The decoded error body; undefined when it was not JSON.
    [[nodiscard]] const QJsonValue& body() const { return body_; }

    /// Network failures, 5xx and 520–530, and replies that are not JSON may
    /// pass if tried again; auth keeps the session after them.
    [[nodiscard]] bool isRetryable() const;

  private:
    Kind kind_;
    int status_;
    QString code_;
    QString message_;
    QString details_;
    QString hint_;
    QJsonValue body_;
};

} // namespace supabase
