#pragma once

#include <array>
#include <functional>

#include <QColor>
#include <QDate>
#include <QImage>
#include <QPainterPath>
#include <QRect>
#include <QStringList>
#include <QTextLayout>

#include "chat/models.h"
#include "chat/text_links.h"
#include "chat/widgets/media_view.h"
#include "chat/widgets/react_picker.h" // where the picker used to live; its users include this
#include "chat/widgets/shaped_text.h"
#include "theme/mi_colors.h"
#include "theme/mi_theme.h"
#include "widgets/mi_assistant_mark.h" // the card and its neighbours paint the mark

class QPainter;

/// "오전 12:05" / "오후 1:07" for the local time of `instant`.
[[nodiscard]] QString miTimeLabel(const MiInstant& instant);
/// "2024년 3월 5일 화요일".
[[nodiscard]] QString miDayLabel(const QDate& date);
/// One label per emoji, counted in the order each emoji first occurs ("❤️ 2").
[[nodiscard]] QStringList miReactionChips(const QList<MiReaction>& reactions);

/// Corner radii of a bubble: top-left, top-right, bottom-right, bottom-left.
struct MiBubbleCorners {
    qreal topLeft = 24, topRight = 24, bottomRight = 24, bottomLeft = 24;
    bool operator==(const MiBubbleCorners&) const = default;
};
/// The bottom corner on the sender's side turns to 10 on the tail of a group.
[[nodiscard]] MiBubbleCorners miBubbleRadius(bool mine, bool tail);

/// One message of the thread, laid out and painted without a widget: the
/// bubble, the assistant card, the sticker, or the mark of a deleted message,
/// with its time and status and its reaction chips. The layout is kept until
/// the width changes.
class MiMessageBubble {
  public:
    enum class Form { deleted, assistant, sticker, bubble };

    static constexpr int kMaxWidth = 520;
    static constexpr int kPadH = 16;
    static constexpr int kPadV = 10;
    static constexpr int kTailGap = 8;
    static constexpr int kGroupGap = 2;
    static constexpr int kStickerSide = 128;
    /// A text longer than this is folded: the bubble lays out its start, up
    /// to a word boundary, and offers "전체 보기" for the rest.
    static constexpr int kFoldChars = 4000;
    static inline const QString kShowAll = QStringLiteral("전체 보기");
    /// The start of `text` a folded bubble shows: at most kFoldChars, cut at
    /// the last word boundary (else the last character boundary) before it.
    [[nodiscard]] static QString foldedText(const QString& text);

    MiMessageBubble(MiMessagePtr message, bool mine, bool tail, bool showTime, bool read);

    [[nodiscard]] static Form formOf(const MiMessage& message);

    /// What the sticker form draws: a known sticker's picture (null while it
    /// loads or when it failed, leaving an empty square), or, for an id that
    /// no active pack holds, the "이모티콘" box. Set before layout.
    struct StickerArt {
        bool known = false;
        QImage image;
    };
    void setStickerArt(StickerArt art);
    [[nodiscard]] const StickerArt& stickerArt() const { return stickerArt_; }
    /// The sticker id a sticker message carries, if any.
    [[nodiscard]] static std::optional<QString> stickerIdOf(const MiMessage& message);

    /// Lays the row out for `width` (the whole row) and returns its height.
    /// Labels shared with other rows come from `labels` when given.
    int layout(int width, const MiTheme& theme, const QString& aiName, MiShapedTextCache* labels = nullptr);
    /// Paints the laid-out row with its top-left corner at `origin`.
    /// `picture` tells what is known of a media item's picture.
    using PictureLookup = MiMediaView::PictureLookup;
    /// `selection` is a range [first, second) of the text drawn selected.
    void paint(QPainter& painter, QPoint origin, const MiColors& colors, const PictureLookup& picture = {},
               std::pair<int, int> selection = {}) const;
    /// The text position under `pos` (row coordinates), or -1 off the text;
    /// with `clamp`, positions above or below the text give its start or end.
    [[nodiscard]] int textPositionAt(QPointF pos, bool clamp) const;
    /// The text between two positions of the shown text; a range that
    /// reaches the end of a folded text runs on to the end of the whole text.
    [[nodiscard]] QString textBetween(int from, int to) const;
    /// Whether the text is folded, and the whole of it.
    [[nodiscard]] bool folded() const { return folded_; }
    [[nodiscard]] QString fullText() const { return message_->body.value_or(QString()); }
    /// The "전체 보기" control of a folded text (row coordinates); empty otherwise.
    [[nodiscard]] QRect showAllRect() const { return showAllRect_; }
    /// The link drawn under `pos` (row coordinates), or null.
    [[nodiscard]] const MiTextLink* linkAt(QPointF pos) const;
    [[nodiscard]] const QList<MiTextLink>& links() const { return links_; }

    [[nodiscard]] const MiMessagePtr& message() const { return message_; }
    [[nodiscard]] Form form() const { return form_; }
    [[nodiscard]] bool mine() const { return mine_; }
    [[nodiscard]] bool tail() const { return tail_; }
    [[nodiscard]] bool showTime() const { return showTime_; }
    [[nodiscard]] bool read() const { return read_; }
    /// The area that opens the reaction picker (row coordinates); empty for a
    /// deleted message.
    [[nodiscard]] QRect reactRect() const { return form_ == Form::deleted ? QRect() : targetRect_; }
    /// The time and status column (row coordinates); empty when not shown.
    [[nodiscard]] QRect metaRect() const { return metaRect_; }
    /// The bubble, card, sticker or pill itself (row coordinates).
    [[nodiscard]] QRect bodyRect() const { return bodyRect_; }
    /// The status line of the meta column: "보내는 중", "실패", "읽음" or empty.
    [[nodiscard]] QString statusText() const;
    [[nodiscard]] QString timeText() const;
    [[nodiscard]] bool showsMeta() const;
    [[nodiscard]] QStringList chips() const { return chips_; }
    [[nodiscard]] bool showsText() const { return form_ != Form::deleted && !text_.isEmpty(); }
    [[nodiscard]] int gapBelow() const;
    [[nodiscard]] int laidOutWidth() const { return width_; }
    /// The laid-out media of the bubble, or null (no media, another form).
    [[nodiscard]] const MiMediaView* media() const { return media_ ? &*media_ : nullptr; }
    /// Where the media sit (row coordinates).
    [[nodiscard]] QPoint mediaPos() const { return mediaPos_; }

  private:
    struct Chip {
        QRectF rect;
        MiShapedText label;
    };

    static void _layoutText(QTextLayout& layout, const QString& text, const QFont& font, qreal lineSpacing,
                            int maxWidth, qreal& used, qreal& height,
                            const QList<QTextLayout::FormatRange>& formats = {});
    int _layoutChips(int originX, int top, int maxWidth, bool alignRight);
    void _paintMeta(QPainter& painter, QPoint origin, const MiColors& colors) const;
    void _paintChips(QPainter& painter, QPoint origin, const MiColors& colors) const;
    void _paintShowAll(QPainter& painter, QPoint origin, const QColor& color) const;
    void _drawText(QPainter& painter, QPointF at, const QColor& color, const QColor& selectionColor,
                   std::pair<int, int> selection) const;

    MiMessagePtr message_;
    bool mine_;
    bool tail_;
    bool showTime_;
    bool read_;
    Form form_;
    QString text_; // what is laid out: the whole text, or its folded start
    bool folded_ = false;
    QList<MiTextLink> links_; // of text_ only, so a long text costs no more than its fold
    QStringList chips_;

    int width_ = -1;
    int height_ = 0;
    QString aiName_;
    QStringList families_;
    QColor linkColor_;
    QTextLayout textLayout_;
    // Shaped at layout or at the first paint, so that later paints shape nothing.
    MiShapedTextCache* labels_ = nullptr; // the thread's, which outlives its rows
    mutable MiShapedText statusLine_;     // from labels_ when first painted
    mutable MiShapedText timeLine_;
    MiShapedText editedLine_;
    MiShapedText trioLine_;
    MiShapedText aiNameLine_;
    QPainterPath outline_;
    qreal textLineSpacing_ = 0;
    QPointF textPos_;
    QRect bodyRect_;
    QRect targetRect_;
    std::optional<MiMediaView> media_;
    QPoint mediaPos_;
    QPointF trioPos_;
    QPointF editedPos_;
    MiShapedText showAllLine_;
    QRect showAllRect_;
    QPointF aiNamePos_;
    QRectF aiMarkRect_;
    QRect metaRect_;
    QList<Chip> chipRects_;
    StickerArt stickerArt_;
};
