#pragma once

#include <functional>

#include <QCoroTask>
#include <QPlainTextEdit>
#include <QWidget>

namespace state {
class Container;
class WidgetWatcher;
} // namespace state
class QAbstractButton;
class QLabel;

/// The input strip under the thread: sticker button, three-way toggle, a
/// text field of one to six lines and the send button. It hands finished
/// texts and chosen stickers to the chat screen; it never talks to the backend.
class MiComposer : public QWidget {
    Q_OBJECT
  public:
    using SendCallback = std::function<void(const QString& text, bool withAssistant)>;
    using StickerCallback = std::function<void(const QString& stickerId)>;
    /// Why nothing can be sent now (shown above the field), or empty.
    using SendCheck = std::function<QString()>;

    static constexpr int kMaxLines = 6;
    static inline const QString kHint = QStringLiteral("메시지 보내기");
    static inline const QString kTrioHint = QStringLiteral("셋이서 얘기하는 중");

    MiComposer(state::Container& container, SendCallback onSend, StickerCallback onSticker, QWidget* parent = nullptr);

    /// Asked before every send; a refused send keeps the field's text.
    void setSendCheck(SendCheck check) { sendCheck_ = std::move(check); }

    /// Sends the field's trimmed text; a blank field stays as it is.
    void _send();
    /// Opens the sticker drawer; the chosen id goes to the sticker callback,
    /// and the focus comes back to the field.
    QCoro::Task<> _openStickers();

    [[nodiscard]] QPlainTextEdit* field() const;
    [[nodiscard]] QAbstractButton* sendButton() const;
    [[nodiscard]] QAbstractButton* stickerButton() const;
    [[nodiscard]] QAbstractButton* trioButton() const;
    [[nodiscard]] QWidget* trioBar() const;
    /// Why the last send was refused; empty once the text changes.
    [[nodiscard]] QString notice() const;
    /// Says above the field why something could not be sent.
    void showNotice(const QString& text);
    [[nodiscard]] bool trio() const { return trio_; }
    [[nodiscard]] bool trioUnavailable() const { return unavailable_; }
    [[nodiscard]] QString assistantName() const { return aiName_; }
    /// The number of text lines the field is currently sized for (1 … 6).
    [[nodiscard]] int visibleLines() const { return visibleLines_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    class Field;
    class FieldFrame;
    class IconButton;
    class TrioButton;
    class TrioBar;

    void _build(state::WidgetWatcher& w);
    void _setTrio(bool on);
    void _fitField();
    /// The refusal, or empty when a send may start.
    [[nodiscard]] QString _refusal();
    [[nodiscard]] QString _userId() const;

    SendCallback onSend_;
    StickerCallback onSticker_;
    SendCheck sendCheck_;
    state::Container& container_;
    QLabel* notice_;
    state::WidgetWatcher* watcher_;
    Field* field_;
    IconButton* stickerButton_;
    IconButton* sendButton_;
    TrioButton* trioButton_;
    TrioBar* trioBar_;
    bool trio_ = false;
    bool unavailable_ = true;
    bool focusedOnce_ = false;
    bool stickersOpen_ = false;
    int visibleLines_ = 1;
    QString aiName_;
};
