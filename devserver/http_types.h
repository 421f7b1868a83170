#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>

// A request as read off the connection, owned by value, so that handlers and
// delayed replies never depend on the connection still being there.
struct MiHttpRequest {
    QByteArray method;
    QString path; // percent-decoded
    QByteArray rawPath;
    QByteArray rawQuery;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    [[nodiscard]] QByteArray header(const QByteArray& name) const;
    [[nodiscard]] QString queryValue(const QString& name) const;
    [[nodiscard]] QString bearer() const;
};

struct MiHttpReply {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    static MiHttpReply json(int status, const QJsonValue& value);
    static MiHttpReply empty(int status);
    MiHttpReply& withHeader(const QByteArray& name, const QByteArray& value);
};
