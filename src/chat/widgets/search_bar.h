#pragma once

#include <functional>
#include <utility>

#include <QPointer>
#include <QString>
#include <QTextCharFormat>
#include <QWidget>

#include "chat/models.h"

namespace state {
class Container;
class WidgetWatcher;
} // namespace state
namespace ui {
class BusyIndicator;
}
class QAbstractButton;
class QLineEdit;
class QScrollArea;
class QTextLayout;
class QTimer;
class QVBoxLayout;
class MiText;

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
    std::function<void()> onClick_;
    bool pressed_ = false;
    bool current_ = false;
};

/// The first case-insensitive occurrence of `query` in `body` as (start,
/// length), or (-1, 0) when it does not occur or `query` is empty.
[[nodiscard]] std::pair<qsizetype, qsizetype> miSearchEmphasis(const QString& body, const QString& query);

/// Takes the place of the chat screen's top bar while the user searches the
/// conversation: a field whose edits start a server-side search 300 ms after
/// the last one, the results with the query emphasised, and a click on a
/// result handed to the screen's jump.
class MiChatSearchBar : public QWidget {
    Q_OBJECT
  public:
    using Jump = std::function<void(MiMessagePtr)>;
    using Close = std::function<void()>;

    static constexpr int kDebounceMs = 300;
    static constexpr int kLineHeight = 52;
    static inline const QString kHint = QStringLiteral("대화 검색");
    static inline const QString kCloseTip = QStringLiteral("닫기 (Esc)");
    static inline const QString kClearTip = QStringLiteral("지우기");
    static inline const QString kFailed = QStringLiteral("검색하지 못했어요");
    static inline const QString kNotFoundTail = QStringLiteral(" 를 찾지 못했어요");

    /// What the results area shows.
    enum class Results { hidden, loading, error, none, list };

    MiChatSearchBar(state::Container& container, Jump jump, Close close, QWidget* parent = nullptr);
    ~MiChatSearchBar() override;

    [[nodiscard]] QLineEdit* field() const;
    [[nodiscard]] QAbstractButton* clearButton() const { return clearButton_; }
    [[nodiscard]] QAbstractButton* closeButton() const { return closeButton_; }
    [[nodiscard]] Results results() const { return results_; }
    /// The error or not-found line while one is shown.
    [[nodiscard]] QString messageText() const;
    /// The result rows, newest first, while the list is shown.
    [[nodiscard]] QList<QWidget*> rows() const;
    [[nodiscard]] QScrollArea* list() const { return scroll_; }
    /// The trimmed text of the field, with the syllable an input method is
    /// still composing in it.
    [[nodiscard]] QString query() const;
    [[nodiscard]] bool searchPending() const;

    /// Stops a pending search; the screen calls it before it removes the bar.
    void cancelPending();

    void _onChanged(const QString& text);
    void _close();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    class IconButton;
    class Field;

    void _build(state::WidgetWatcher& w);
    void _clear();
    void _fitHeight();
    void _applyTheme();

    state::Container& container_;
    Jump jump_;
    Close close_;
    state::WidgetWatcher* watcher_ = nullptr;
    Field* field_ = nullptr;
    QAbstractButton* closeButton_ = nullptr;
    QAbstractButton* clearButton_ = nullptr;
    QTimer* debounce_ = nullptr;
    QString pendingText_;
    QWidget* area_ = nullptr;
    QWidget* spinnerBox_ = nullptr;
    ui::BusyIndicator* spinner_ = nullptr;
    MiText* message_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* rowsHost_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    QList<MiMessagePtr> shownHits_;
    QString shownQuery_;
    Results results_ = Results::hidden;
    QPointer<QObject> watchedWindow_;
};
