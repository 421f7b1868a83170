/*
 * Lays out and paints one message's media inside a bubble without child widgets. formOf picks one
 * of four forms from the media list and the message type, once per view. layout then computes the
 * geometry for that form within a width, and paint draws it at an origin, so layout must run
 * before paint. Shot sizes follow the recorded aspect ratio within a clamped height, expired items
 * are skipped in the shot layout and in picturePaths, and pictures come from the caller's lookup
 * at paint time.
 */
#include "media_view.h"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "chat/widgets/media_icons.h"
#include "chat/widgets/upload_progress.h"
#include "theme/mi_typography.h"

namespace {
// A ratio from a bad record must not make a bubble taller than any screen
// nor a sliver nobody sees.
constexpr int kMinShotHeight = 24;
// 960 pixels, four times the shot width.
constexpr int kMaxShotHeight = 4 * MiMediaView::kShotWidth;
constexpr int kNoticePadH = 12;
constexpr int kNoticePadV = 8;

bool expired(const MiMedia& media) {
    // Any recorded expiry counts; its date is not looked at.
    return media.expiredAt.has_value();
}

/// The part of `image` that covers a box of `box` size, centred.
QRectF coverSource(const QSize& image, const QSizeF& box) {
    // The larger ratio makes the picture cover the box, and the overflow is cropped evenly on both
    // sides. Example: a 400 by 200 image in a 240 by 240 box: scale = max(0.6, 1.2) = 1.2, source
    // part 200 by 200 at (100, 0).
    const qreal scale = std::max(box.width() / image.width(), box.height() / image.height());
    const QSizeF part(box.width() / scale, box.height() / scale);
    return {QPointF((image.width() - part.width()) / 2, (image.height() - part.height()) / 2), part};
}
} // namespace

QSize MiMediaView::Shot::sizeFor(const MiMedia& media) {
    // Example: 1000 by 500 gives 240 by 120; 100 by 1000 asks for 2400 and is clamped to 960.
    if (media.width && media.height && *media.width > 0 && *media.height > 0) {
        const double height = kShotWidth * static_cast<double>(*media.height) / static_cast<double>(*media.width);
        return {kShotWidth, std::clamp(static_cast<int>(std::lround(height)), kMinShotHeight, kMaxShotHeight)};
    }
    return {kShotWidth, kShotWidth};
}

QString MiMediaView::Shot::pathFor(const MiMedia& media, MiMessageType type) {
    if (media.thumbPath && !media.thumbPath->isEmpty())
        return *media.thumbPath;
    // An empty path tells picturePaths to skip the item and leaves the cell without a fetched
    // picture.
    return type == MiMessageType::video ? QString() : media.storagePath;
}

QString MiMediaView::Voice::textFor(const MiMedia& media) {
    // llround takes halves away from zero: 59,500 ms reads 1:00.
    const qint64 seconds =
        media.durationMs ? std::max<qint64>(0, std::llround(static_cast<double>(*media.durationMs) / 1000.0)) : 0;
    // 65 seconds gives "음성 1:05"; a negative duration shows as 0:00.
    return QStringLiteral("음성 %1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// form_ is computed from message_, which is declared first and so already holds the moved pointer.
MiMediaView::MiMediaView(MiMessagePtr message) : message_(std::move(message)), form_(formOf(*message_)) {}

MiMediaView::Form MiMediaView::formOf(const MiMessage& message) {
    if (message.media.isEmpty())
        return Form::none;
    // all_of is true on an empty list, which is why the empty check comes first; a mix of expired
    // and live media stays shots and skips the expired ones.
    if (std::all_of(message.media.cbegin(), message.media.cend(), expired))
        return Form::expired;
    if (message.type == MiMessageType::audio)
        return Form::voice;
    return Form::shots;
}

QStringList MiMediaView::picturePaths(const MiMessage& message) {
    QStringList out;
    if (formOf(message) != Form::shots)
        return out;
    for (const auto& media : message.media) {
        if (expired(media))
            continue;
        const QString path = Shot::pathFor(media, message.type);
        if (!path.isEmpty())
            out.append(path);
    }
    return out;
}

QSize MiMediaView::layout(int maxWidth, const QStringList& families) {
    families_ = families;
    shots_.clear();
    box_ = {};
    // At least 1, so even a collapsed width gives each shot a positive size.
    maxWidth = std::max(1, maxWidth);
    const auto caption = MiType::caption();
    const QFontMetricsF metrics(caption.toFont(families_));
    const int captionLine = static_cast<int>(std::ceil(caption.lineSpacing()));

    switch (form_) {
    case Form::none:
        size_ = {};
        break;
    case Form::expired: {
        const int w = static_cast<int>(std::ceil(metrics.horizontalAdvance(kExpiredText))) + 2 * kNoticePadH;
        // The notice is capped at maxWidth even if its text is wider.
        box_ = QRect(0, 0, std::min(w, maxWidth), captionLine + 2 * kNoticePadV);
        size_ = box_.size();
        break;
    }
    case Form::voice: {
        const int textW =
            static_cast<int>(std::ceil(metrics.horizontalAdvance(Voice::textFor(message_->media.first()))));
        // Only the first media item is described; the row is as tall as the icon or a caption
        // line, whichever is larger.
        box_ = QRect(0, 0, std::min(kVoiceIcon + kVoiceGap + textW, maxWidth), std::max(kVoiceIcon, captionLine));
        size_ = box_.size();
        break;
    }
    case Form::shots: {
        // Left to right, wrapping; a line is as tall as its tallest picture.
        int x = 0;
        int y = 0;
        int lineH = 0;
        int usedW = 0;
        for (qsizetype i = 0; i < message_->media.size(); ++i) {
            const MiMedia& media = message_->media[i];
            if (expired(media))
                continue;
            QSize s = Shot::sizeFor(media);
            if (s.width() > maxWidth) // a window narrower than one picture
                s = QSize(maxWidth, std::max(1, s.height() * maxWidth / s.width()));
            // The x > 0 test keeps a picture on an empty line instead of wrapping forever. With
            // maxWidth 500, two 240-wide shots fit (0 and 244), and the third, at 488, moves to a
            // new line.
            if (x > 0 && x + s.width() > maxWidth) {
                y += lineH + kShotGap;
                x = 0;
                lineH = 0;
            }
            shots_.append(Shot{i, QRect(QPoint(x, y), s)});
            x += s.width() + kShotGap;
            lineH = std::max(lineH, s.height());
            // Measured before the gap is added to the right of the last picture.
            usedW = std::max(usedW, x - kShotGap);
        }
        const bool body = message_->body && !message_->body->isEmpty();
        // The gap below the pictures is added only when a non-empty body follows.
        size_ = QSize(usedW, y + lineH + (body ? kBodyGap : 0));
        break;
    }
    }
    return size_;
}

void MiMediaView::paint(QPainter& p, QPoint origin, const MiColors& colors, const PictureLookup& picture) const {
    switch (form_) {
    case Form::none:
        return;
    case Form::expired:
        _paintExpired(p, origin, colors);
        return;
    case Form::voice:
        _paintVoice(p, origin, colors);
        return;
    case Form::shots:
        for (const auto& shot : shots_)
            _paintShot(p, shot, origin, colors, picture);
        return;
    }
}

void MiMediaView::_paintShot(QPainter& p, const Shot& shot, QPoint origin, const MiColors& colors,
                             const PictureLookup& picture) const {
    const QRectF r = QRectF(shot.rect).translated(origin);
    // Without a lookup each shot paints as a plain square, not as failed.
    const MiShotPicture pic = picture ? picture(message_->media[shot.media]) : MiShotPicture{};
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(r, kRadius, kRadius);
    if (!pic.image.isNull()) {
        // Intersecting keeps any clip the caller already set while rounding the corners.
        p.setClipPath(box, Qt::IntersectClip);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(r, pic.image, coverSource(pic.image.size(), r.size()));
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(colors.fill.toQColor());
        p.drawPath(box);
        // The failure text appears only when no image is at hand.
        if (pic.failed) {
            p.setFont(MiType::micro().toFont(families_));
            p.setPen(colors.inkFaint.toQColor());
            p.drawText(r, Qt::AlignCenter | Qt::TextWordWrap, kFailedText);
        }
    }
    // Upload progress is drawn over both the picture and the plain square.
    if (pic.upload)
        miPaintUploadProgress(p, box, *pic.upload, colors);
    p.restore();
}

void MiMediaView::_paintVoice(QPainter& p, QPoint origin, const MiColors& colors) const {
    const QRectF r = QRectF(box_).translated(origin);
    const QColor color = colors.inkSoft.toQColor();
    // The icon is centred vertically in the row, and the text starts after the icon and gap.
    miPaintSoundWave(p, QRectF(r.left(), r.center().y() - kVoiceIcon / 2.0, kVoiceIcon, kVoiceIcon), color);
    p.save();
    p.setFont(MiType::caption().toFont(families_));
    p.setPen(color);
    p.drawText(r.adjusted(kVoiceIcon + kVoiceGap, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
               Voice::textFor(message_->media.first()));
    p.restore();
}

void MiMediaView::_paintExpired(QPainter& p, QPoint origin, const MiColors& colors) const {
    const QRectF r = QRectF(box_).translated(origin);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colors.line.toQColor(), 1));
    p.setBrush(Qt::NoBrush);
    // The half-pixel inset puts the 1-pixel border exactly on pixel rows instead of blurring it
    // over two.
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    p.setFont(MiType::caption().toFont(families_));
    p.setPen(colors.inkFaint.toQColor());
    p.drawText(r, Qt::AlignCenter, kExpiredText);
    p.restore();
}
