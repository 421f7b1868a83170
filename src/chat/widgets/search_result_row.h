#pragma once

#include <functional>
#include <utility>

#include <QString>
#include <QTextCharFormat>
#include <QWidget>

#include "chat/models.h"

class QTextLayout;

/// One search result: the body with the query emphasised (at most two
/// lines) and the date as "M.d"; a click anywhere on it picks it.
class MiSearchResultRow : public QWidget {
    Q_OBJECT
  public:
    MiSearchResultRow(MiMessagePtr message, const QString& query, std::function<void()> onClick,
                      QWidget* parent = nullptr);

    [[nodiscard]] const MiMessagePtr& message() const { return message_; }
    [[nodiscard]] QString body() const { return body_; }
    /// The emphasised part of the body, in the body's own letter case.
    [[nodiscard]] QString emphasised() const;
    /// The format the emphasised part is drawn with.
    [[nodiscard]] QTextCharFormat emphasisFormat() const;
    [[nodiscard]] QString dateText() const { return date_; }
    /// Who wrote the message, as the app names them; read before the body.
    void setSender(const QString& sender);
    [[nodiscard]] QString sender() const { return sender_; }
    /// The row the keyboard is on (drawn as if hovered).
    void setCurrent(bool current);
    [[nodiscard]] bool isCurrent() const { return current_; }
    /// Picks the row as a click does.
    void activate();

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    /// The body laid out in `width`, cut to two lines with an ellipsis.
    void _layout(QTextLayout& layout, qreal width) const;
    [[nodiscard]] int _textWidth(int width) const;

    MiMessagePtr message_;
    QString body_;
    std::pair<qsizetype, qsizetype> emphasis_;
    QString date_;
    QString sender_;
    std::function<void()> onClick_;
    bool pressed_ = false;
    bool current_ = false;
};

/// The first case-insensitive occurrence of `query` in `body` as (start,
/// length), or (-1, 0) when it does not occur or `query` is empty.
[[nodiscard]] std::pair<qsizetype, qsizetype> miSearchEmphasis(const QString& body, const QString& query);
