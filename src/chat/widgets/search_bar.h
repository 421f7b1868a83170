#pragma once

#include <functional>
#include <utility>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "chat/models.h"
#include "chat/widgets/search_result_row.h"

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
class QTimer;
class QVBoxLayout;
class MiSearchField;
class MiText;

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
    void _build(state::WidgetWatcher& w);
    void _clear();
    void _fitHeight();
    void _applyTheme();

    state::Container& container_;
    Jump jump_;
    Close close_;
    state::WidgetWatcher* watcher_ = nullptr;
    MiSearchField* field_ = nullptr;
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
