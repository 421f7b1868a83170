#pragma once

#include <functional>
#include <optional>

#include <QImage>
#include <QList>
#include <QRect>
#include <QSize>
#include <QStringList>

#include "chat/models.h"
#include "theme/mi_colors.h"

class QPainter;

/// What a bubble has of one picture: the decoded image once it arrived, or
/// that it could not be loaded. Neither: no address yet (or none), or loading.
struct MiShotPicture {
    // Spelled out so that {image, failed} still builds one.
    MiShotPicture(QImage image_ = {}, bool failed_ = false,
                  std::optional<qreal> upload_ = std::nullopt) // NOLINT(google-explicit-constructor)
        : image(std::move(image_)), failed(failed_), upload(upload_) {}

    QImage image;
    bool failed = false;
    std::optional<qreal> upload; ///< while this client uploads it: how far, 0 to 1
};

/// The media of one message inside its bubble: its pictures at a fixed
/// width, a voice note as its length, or the notice that the media have
/// expired. The thread is painted, so this is a layout kept by the bubble and
/// painted with it; the pictures come from the thread through a lookup.
class MiMediaView {
  public:
    enum class Form { none, expired, voice, shots };

    static constexpr int kShotWidth = 240;
    static constexpr int kShotGap = 4;
    static constexpr int kBodyGap = 8;
    static constexpr qreal kRadius = 14;
    static constexpr int kVoiceIcon = 18;
    static constexpr int kVoiceGap = 6;
    static inline const QString kExpiredText = QStringLiteral("30일이 지나 사라진 사진이에요");
    static inline const QString kFailedText = QStringLiteral("사진을 못 불러왔어요");

    /// One picture of the bubble: a box of fixed width, the picture covering it.
    struct Shot {
        qsizetype media = 0; ///< index in the message's media
        QRect rect;          ///< relative to the view's top-left corner

        /// 240 wide; as tall as the recorded ratio asks, square without one.
        [[nodiscard]] static QSize sizeFor(const MiMedia& media);
        /// The stored picture a shot shows: the thumbnail, else the file
        /// itself; none for a video without thumbnail, whose file is no picture.
        [[nodiscard]] static QString pathFor(const MiMedia& media, MiMessageType type);
    };
    /// A voice note: an icon and its length, without playback.
    struct Voice {
        /// "음성 1:05": whole seconds, halves rounded away from zero.
        [[nodiscard]] static QString textFor(const MiMedia& media);
    };

    /// The picture of `media`, as far as it is known.
    using PictureLookup = std::function<MiShotPicture(const MiMedia&)>;

    explicit MiMediaView(MiMessagePtr message);

    [[nodiscard]] static Form formOf(const MiMessage& message);
    /// The storage paths of the pictures `message` shows, in order.
    [[nodiscard]] static QStringList picturePaths(const MiMessage& message);

    /// Lays the media out within `maxWidth`; returns the size they take,
    /// including the gap above a body that follows them.
    QSize layout(int maxWidth, const QStringList& families);
    void paint(QPainter& painter, QPoint origin, const MiColors& colors, const PictureLookup& picture) const;

    [[nodiscard]] Form form() const { return form_; }
    [[nodiscard]] const QList<Shot>& shots() const { return shots_; }
    /// The notice box or the voice row (relative to the view).
    [[nodiscard]] QRect box() const { return box_; }
    [[nodiscard]] QSize size() const { return size_; }

  private:
    void _paintShot(QPainter& p, const Shot& shot, QPoint origin, const MiColors& colors,
                    const PictureLookup& picture) const;
    void _paintVoice(QPainter& p, QPoint origin, const MiColors& colors) const;
    void _paintExpired(QPainter& p, QPoint origin, const MiColors& colors) const;

    MiMessagePtr message_;
    Form form_;
    QStringList families_;
    QList<Shot> shots_;
    QRect box_;
    QSize size_;
};
