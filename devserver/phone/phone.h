#pragma once

#include <memory>

#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <QCoroTask>

#include <supabase/client.h>

/// The partner's phone: signs in through the development server's dev route
/// and acts on the couple's data through the Supabase client.
class MiPhone : public QObject {
    Q_OBJECT
  public:
    MiPhone(QUrl server, QString key, QObject* parent = nullptr);

    /// Signs in as "me" or "partner" (POST /_dev/session).
    QCoro::Task<> signIn(QString who);
    /// Runs one command; returns what to print (a created row's id, one a
    /// line for several, a list, or "ok").
    /// Throws supabase::Error or std::invalid_argument.
    QCoro::Task<QString> run(QStringList command);

  private:
    QCoro::Task<QString> _coupleId();
    QCoro::Task<QString> _insertMessage(QJsonObject row);
    QCoro::Task<QString> _photo(QString file);
    QCoro::Task<QString> _stickers();
    QCoro::Task<QString> _react(QString messageId, QString emoji);
    QCoro::Task<QString> _look(QStringList pairs);

    [[nodiscard]] QString _userId() const;

    std::unique_ptr<supabase::Client> client_;
};
