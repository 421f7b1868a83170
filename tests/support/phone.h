#pragma once

#include <QImage>
#include <QJsonObject>
#include <QString>

class MiServerFixture;

/// One of the couple's phones against the development server: it writes the
/// rows its owner's phone app would, with that owner's token.
class MiPhone {
  public:
    MiPhone(MiServerFixture& server, QString userId, QString coupleId, QString token);

    /// A message now; its id. An "image" message carries no pictures until they are added.
    QString say(const QString& text, const QString& type = QStringLiteral("text"));
    // Each is true when the server took it.
    bool react(const QString& messageId, const QString& emoji);
    /// The read mark, set to `readAt` (ISO 8601).
    bool read(const QString& readAt);
    /// `picture` stored at `path` in the chat's bucket and sent as a photo
    /// message; its id, or none when the server refused a step.
    QString sendPhoto(const QString& path, const QImage& picture);

    [[nodiscard]] const QString& userId() const { return userId_; }
    [[nodiscard]] const QString& token() const { return token_; }

  private:
    QString insert(QJsonObject row);

    MiServerFixture& server_;
    QString userId_;
    QString coupleId_;
    QString token_;
};
