#pragma once

#include <functional>

#include <QCoroTask>
#include <QPlainTextEdit>
#include <QWidget>

#include "chat/photo_prep.h"

namespace state {
class Container;
class WidgetWatcher;
} // namespace state
class QAbstractButton;
class QLabel;
class MiTrioBar;
class MiTrioButton;

/// The input strip under the thread: sticker and picture buttons, three-way
/// toggle, a text field of one to six lines and the send button. It hands
/// finished texts, chosen stickers and prepared pictures to the chat screen;
/// it never talks to the backend.
class MiComposer : public QWidget {
    Q_OBJECT
  public:
    using SendCallback = std::function<void(const QString& text, bool withAssistant)>;
    using StickerCallback = std::function<void(const QString& stickerId)>;
    using PhotosCallback = std::function<void(QList<MiPreparedPhoto> photos)>;
    /// Why nothing can be sent now (shown above the field), or empty.
    using SendCheck = std::function<QString()>;

    static constexpr int kMaxLines = 6;
    static inline const QString kHint = QStringLiteral("메시지 보내기");
    static inline const QString kTrioHint = QStringLiteral("셋이서 얘기하는 중");
    static inline const QString kPictureTip = QStringLiteral("사진 보내기");
    static inline const QString kPreparing = QStringLiteral("앞의 사진을 준비하고 있어요. 잠시 뒤 다시 보내 주세요.");

    MiComposer(state::Container& container, SendCallback onSend, StickerCallback onSticker, QWidget* parent = nullptr);

    /// Asked before every send; a refused send keeps the field's text.
    void setSendCheck(SendCheck check) { sendCheck_ = std::move(check); }
    void setPhotosCallback(PhotosCallback callback) { onPhotos_ = std::move(callback); }
    /// What turns the given pictures into prepared ones; MiPhotoPrep::prepareAll
    /// unless replaced (a test's decoder that fails in its own way).
    using PhotoPreparer = std::function<QCoro::Task<MiPhotoBatch>(QList<MiPhotoSource> sources)>;
    void setPhotoPreparer(PhotoPreparer preparer) { preparer_ = std::move(preparer); }

    /// Reads and prepares pictures (dropped, pasted or chosen) off the UI
    /// thread and hands them to the photos callback; a refusal is shown above
    /// the field and nothing is sent. The picture button comes back however
    /// the preparing ends, a thrown error included.
    QCoro::Task<> sendPhotos(QList<MiPhotoSource> sources);
    [[nodiscard]] bool preparingPhotos() const { return preparing_; }

    /// Sends the field's trimmed text; a blank field stays as it is.
    void _send();
    /// Opens the sticker drawer; the chosen id goes to the sticker callback,
    /// and the focus comes back to the field.
    QCoro::Task<> _openStickers();
    /// Opens the platform's file dialog for pictures; the chosen ones are sent.
    void _openPictures();

    [[nodiscard]] QPlainTextEdit* field() const;
    [[nodiscard]] QAbstractButton* sendButton() const;
    [[nodiscard]] QAbstractButton* stickerButton() const;
    [[nodiscard]] QAbstractButton* pictureButton() const;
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

    void _build(state::WidgetWatcher& w);
    void _setTrio(bool on);
    void _fitField();
    /// The refusal, or empty when a send may start.
    [[nodiscard]] QString _refusal();
    [[nodiscard]] QString _userId() const;

    SendCallback onSend_;
    StickerCallback onSticker_;
    PhotosCallback onPhotos_;
    PhotoPreparer preparer_ = &MiPhotoPrep::prepareAll;
    SendCheck sendCheck_;
    state::Container& container_;
    QLabel* notice_;
    state::WidgetWatcher* watcher_;
    Field* field_;
    IconButton* stickerButton_;
    IconButton* pictureButton_;
    IconButton* sendButton_;
    MiTrioButton* trioButton_;
    MiTrioBar* trioBar_;
    bool trio_ = false;
    bool unavailable_ = true;
    bool focusedOnce_ = false;
    bool stickersOpen_ = false;
    bool preparing_ = false;
    int visibleLines_ = 1;
    QString aiName_;
};
