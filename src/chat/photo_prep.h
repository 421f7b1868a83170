#pragma once

#include <variant>

#include <QByteArray>
#include <QCoroTask>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

class QMimeData;

/// One picture the user handed over, as it came: a file, the encoded bytes
/// of a pasted image, or an image the platform decoded already.
struct MiPhotoSource {
    QString filePath;
    QByteArray data;
    QImage image;

    [[nodiscard]] static MiPhotoSource file(const QString& path) { return {path, {}, {}}; }
    [[nodiscard]] static MiPhotoSource bytes(const QByteArray& data) { return {{}, data, {}}; }
    [[nodiscard]] static MiPhotoSource decoded(const QImage& image) { return {{}, {}, image}; }
};

/// A picture ready to go: an upright JPEG without metadata, its size, and a
/// small copy for the bubble while it uploads.
struct MiPreparedPhoto {
    QByteArray jpeg;
    QSize size;
    QImage preview;
};

/// What the pictures of one message became: all of them prepared, or the
/// Korean reason the first one that could not be was refused (then none is sent).
using MiPhotoBatch = std::variant<QList<MiPreparedPhoto>, QString>;

/// Reads pictures safely and turns them into what the phone sends: a file
/// that is too big or too large is refused before it is decoded, from its
/// header, and what is decoded is bounded to the size that header gave.
namespace MiPhotoPrep {
inline constexpr int kMaxPhotos = 10;
inline constexpr qint64 kMaxBytes = 50LL * 1024 * 1024;
inline constexpr int kMaxSide = 12000;
inline constexpr int kLongSide = 2560;
inline constexpr int kQuality = 85;
inline constexpr int kPreviewSide = 720;
inline const QString kMimeType = QStringLiteral("image/jpeg");

inline const QString kTooMany = QStringLiteral("사진은 한 번에 10장까지 보낼 수 있어요.");
/// The refusals name the picture: "%1" is its file name or "붙여 넣은 사진".
inline const QString kTooBig = QStringLiteral("%1: 50MB보다 큰 파일은 보낼 수 없어요.");
inline const QString kTooLarge = QStringLiteral("%1: 가로나 세로가 12,000픽셀을 넘는 사진은 보낼 수 없어요.");
inline const QString kNotImage =
    QStringLiteral("%1: 사진 파일이 아니에요. JPEG, PNG, GIF, WebP, BMP, TIFF 를 보낼 수 있어요.");
inline const QString kUnreadable = QStringLiteral("%1: 파일을 읽지 못했어요.");
inline const QString kPastedName = QStringLiteral("붙여 넣은 사진");

/// One picture, on the calling thread: the photo, or why it was refused.
std::variant<MiPreparedPhoto, QString> prepare(const MiPhotoSource& source);
/// Every picture, on worker threads (two at a time) so the window never
/// waits for a decode; more than kMaxPhotos is refused without reading any.
/// A decode that throws is refused like an unreadable file.
QCoro::Task<MiPhotoBatch> prepareAll(QList<MiPhotoSource> sources);

/// The pictures that dropped or pasted data carries: its local files, else
/// (when it carries no text, which wins) its encoded image bytes, else the
/// image the platform decoded. Empty when it carries none.
QList<MiPhotoSource> sourcesOf(const QMimeData* data);
/// Whether sourcesOf would find any, without reading the image bytes.
bool carriesPhotos(const QMimeData* data);
} // namespace MiPhotoPrep
