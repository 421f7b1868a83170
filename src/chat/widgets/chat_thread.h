#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include <QHash>
#include <QImage>
#include <QSet>
#include <QTimer>
#include <QVariantAnimation>

#include <ui/indexed_list_view.h>

#include "chat/chat_state.h"
#include "chat/stickers.h"
#include "chat/widgets/media_view.h"
#include "chat/widgets/picture_store.h"
#include "chat/widgets/shaped_text.h"
#include "chat/widgets/thread_pointer.h"

class MiMessageBubble;

/// The rows of the conversation thread over the conversation state: one per
/// message (with its day line above it) and a spinner on top while an older
/// page loads. Feeds the list the changes between two states so that it keeps
/// the reading position; holds the laid-out bubbles, the pictures near the
/// viewport and the highlighted message. The mouse over the rows is
/// MiThreadPointer's.
class MiChatThread : public ui::ListRows {
  public:
    using ReactRequest = MiThreadPointer::ReactRequest;

    MiChatThread(ui::IndexedListView* view, ReactRequest onReactRequest);

    struct Flags {
        const MiMessage* message = nullptr;
        bool mine = false;
        bool tail = false;
        bool read = false;
        bool dayLine = false;
        bool operator==(const Flags&) const = default;
    };

    [[nodiscard]] int messageCount() const { return static_cast<int>(messages_.size()); }
    [[nodiscard]] const QList<MiMessagePtr>& messages() const { return messages_; }

    void setAiName(const QString& name);
    /// The partner's name as the app shows it, for screen readers.
    void setPartnerName(const QString& name) { partnerName_ = name; }

    /// Moves to `next`, telling the view what changed.
    void apply(const MiChatState& next, const QString& myId);

    [[nodiscard]] const MiMessageBubble* bubble(int index);
    /// Row `index`'s bubble laid out for the row drawn in `rect`, and where
    /// the bubble's top left falls; no bubble past the messages.
    struct PlacedBubble {
        const MiMessageBubble* bubble = nullptr;
        QPoint origin;
    };
    [[nodiscard]] PlacedBubble placedBubble(int index, const QRect& rect);
    [[nodiscard]] std::optional<QString> dayLine(int index);

    void invalidateLayout();

    // ui::ListRows
    [[nodiscard]] int count() const override { return messageCount() + (loading_ ? 1 : 0); }

    [[nodiscard]] int heightForWidth(int index, int width) override;

    void paint(QPainter& p, int index, const QRect& rect) override;

    /// Storage paths of pictures in rows [first, last] not asked for yet;
    /// they count as asked for from now on.
    QStringList takeWantedPictures(int first, int last);

    /// The picture of a storage path arrived; a null image: it failed.
    void setPicture(const QString& path, const QImage& image);
    /// What the rows know of the picture of a storage path.
    [[nodiscard]] MiShotPicture picture(const QString& path) const;
    /// How far this client's upload of a storage path's picture is, if it is uploading.
    using UploadLookup = std::function<std::optional<qreal>(const QString& path)>;
    void setUploadLookup(UploadLookup lookup) { uploadLookup_ = std::move(lookup); }
    /// Repaints the rows in view that show a storage path's picture.
    void updatePicture(const QString& path);

    /// The catalog the sticker rows are drawn from (empty: every sticker is
    /// unknown and shows its placeholder).
    void setStickerPacks(const MiStickerPacks& packs);
    [[nodiscard]] bool hasStickerMessage() const;
    /// Picture URLs of known stickers in rows [first, last] not asked for
    /// yet; they count as asked for from now on.
    QStringList takeWantedStickers(int first, int last);
    /// A sticker picture arrived (a null image: it failed and the row keeps
    /// its empty square).
    void setStickerImage(const QString& url, const QImage& image);

    [[nodiscard]] int indexOf(const QString& id) const;

    void setHighlight(const std::optional<QString>& id);
    [[nodiscard]] std::optional<QString> highlight() const { return highlight_; }

    void releaseFarRows(int firstKeep, int lastKeep) override;

    [[nodiscard]] QString key(int index) const override;

    void contextMenu(int index, const QRect& rect, const QPoint& globalPos) override;
    void keyboardMenu(int index, const QRect& rect, const QPoint& globalPos) override;

    bool mouseEvent(int index, const QRect& rect, QMouseEvent& event) override;
    void hoverChanged(int previous, int current) override;

    /// Where a clicked link goes (the desktop's browser, or a test's recorder).
    void setLinkOpener(MiLinkClicks::Opener opener) { pointer_.setLinkOpener(std::move(opener)); }

    /// The row as a screen reader reads it (see miMessageAccessibleText()),
    /// after its day line if it has one; a folded text reads its shown start
    /// and tells how to open the rest.
    [[nodiscard]] QString accessibleText(int index) override;

    /// Opens the whole of a folded text (a click on "전체 보기", or Enter on
    /// the current row).
    using ShowAll = std::function<void(const QString& text)>;
    void setShowAll(ShowAll showAll) { showAll_ = std::move(showAll); }
    /// Opens row `index`'s whole text when it is folded; false otherwise.
    bool showAll(int index);

    /// The text selected in one bubble by dragging over it.
    [[nodiscard]] QString selectedText();

  private:
    struct Row {
        MiMessagePtr message;
        Flags flags;
        std::unique_ptr<MiMessageBubble> bubble;
        MiShapedText day; // the day line's label, when the row has one
        int width = -1;
        int height = 0;
    };

    [[nodiscard]] Flags _flagsAt(int i) const;

    Row& _rowAt(int index);
    void _fillRow(Row& row, int index, const Flags& f);

    [[nodiscard]] int _dayLineHeight() const;

    int _layoutRow(Row& row, int width);

    void _updateLitRow();
    void _syncSpinner();

    bool _applyRemoval(const QList<MiMessagePtr>& old, const std::vector<Flags>& oldFlags,
                       const QList<MiMessagePtr>& now);

    void _prune();

    [[nodiscard]] std::optional<MiSticker> _stickerOf(const MiMessage& message) const;
    /// Lays row `index` out again (its sticker changed) and lets the view re-measure it.
    void _relayoutRow(int index);

    ui::IndexedListView* view_;
    QList<MiMessagePtr> messages_;
    bool loading_ = false;
    std::optional<MiInstant> partnerReadAt_;
    QString myId_;
    QString aiName_ = QStringLiteral("비서");
    QString partnerName_;
    std::unordered_map<const MiMessage*, Row> cache_;
    // The rows the view keeps laid out, as it last said; measuring others keeps nothing.
    int keepFirst_ = 0;
    int keepLast_ = -1;
    std::optional<QString> highlight_;
    std::optional<QString> lit_; // drawn lit, also while fading out
    qreal litStrength_ = 0;
    QVariantAnimation litAnimation_;
    MiPictureStore pictures_; // by storage path
    UploadLookup uploadLookup_;
    MiStickerPacks stickerPacks_;
    MiShapedTextCache labels_; // times and status words of the rows
    MiPictureStore stickers_;  // by sticker URL
    QTimer spin_;
    MiThreadPointer pointer_;
    ShowAll showAll_;
    QString showAllPress_; // the key of the row whose "전체 보기" is pressed
};
