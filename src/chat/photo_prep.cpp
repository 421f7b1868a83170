#include "photo_prep.h"

#include <QBuffer>
#include <QColorSpace>
#include <QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QMimeData>
#include <QPainter>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

namespace MiPhotoPrep {

namespace {
// Raster formats only: a vector or container format (SVG, PDF, icons) is no photo.
const QList<QByteArray> kFormats = {"jpeg", "png", "gif", "webp", "bmp", "tiff"};
const QList<QByteArray> kPastedTypes = {"image/png",  "image/jpeg", "image/gif",
                                        "image/webp", "image/bmp",  "image/tiff"};
// Pictures decoded at once: each may take up to kMaxSide² pixels, so the
// memory they hold together is bounded by this, not by the number of cores.
constexpr int kConcurrentDecodes = 2;

QSize fitLongSide(QSize size, int longSide) {
    if (std::max(size.width(), size.height()) <= longSide)
        return size;
    return size.scaled(longSide, longSide, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

bool tooLarge(QSize size) {
    return size.width() > kMaxSide || size.height() > kMaxSide;
}

std::variant<QImage, QString> decode(QIODevice& device, const QString& name) {
    QImageReader reader(&device);
    if (!kFormats.contains(reader.format()))
        return kNotImage.arg(name);
    const QSize size = reader.size();
    if (!size.isValid())
        return kNotImage.arg(name);
    // Refused from the header, before anything is allocated. The decoder
    // allocates by this same header size, within the process-wide limit set
    // at start-up (QImageReader's limit is shared by every decode, so it is
    // never changed per picture).
    if (tooLarge(size))
        return kTooLarge.arg(name);
    reader.setAutoTransform(true);
    // JPEG decodes straight at the smaller size; the rest are scaled after.
    if (reader.supportsOption(QImageIOHandler::ScaledSize))
        reader.setScaledSize(fitLongSide(size, kLongSide));
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return kUnreadable.arg(name);
    return image;
}

std::variant<QImage, QString> load(const MiPhotoSource& source, const QString& name) {
    if (!source.image.isNull()) {
        if (tooLarge(source.image.size()))
            return kTooLarge.arg(name);
        return source.image;
    }
    if (source.filePath.isEmpty()) {
        if (source.data.size() > kMaxBytes)
            return kTooBig.arg(name);
        QBuffer buffer;
        buffer.setData(source.data);
        buffer.open(QIODevice::ReadOnly);
        return decode(buffer, name);
    }
    const QFileInfo info(source.filePath);
    if (!info.isFile())
        return kUnreadable.arg(name);
    if (info.size() > kMaxBytes)
        return kTooBig.arg(name);
    QFile file(source.filePath);
    if (!file.open(QIODevice::ReadOnly))
        return kUnreadable.arg(name);
    return decode(file, name);
}
} // namespace

std::variant<MiPreparedPhoto, QString> prepare(const MiPhotoSource& source) {
    const QString name = source.filePath.isEmpty() ? kPastedName : QFileInfo(source.filePath).fileName();
    auto loaded = load(source, name);
    if (auto* refusal = std::get_if<QString>(&loaded))
        return *refusal;
    QImage image = std::get<QImage>(std::move(loaded));
    // The profile is dropped with the rest of the metadata, so its colours
    // are brought to what a viewer assumes without one.
    if (image.colorSpace().isValid() && image.colorSpace() != QColorSpace(QColorSpace::SRgb))
        image.convertToColorSpace(QColorSpace(QColorSpace::SRgb));
    const QSize size = fitLongSide(image.size(), kLongSide);
    if (size != image.size())
        image = image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

    // Drawn into a fresh image: text chunks, comments and the colour profile
    // stay behind, and transparency lands on white as the phone shows it.
    QImage clean(size, QImage::Format_RGB32);
    clean.fill(Qt::white);
    {
        QPainter painter(&clean);
        painter.drawImage(0, 0, image);
    }
    image = QImage();

    MiPreparedPhoto photo;
    QBuffer out(&photo.jpeg);
    out.open(QIODevice::WriteOnly);
    QImageWriter writer(&out, "jpeg");
    writer.setQuality(kQuality);
    writer.setOptimizedWrite(true);
    if (!writer.write(clean))
        return kUnreadable.arg(name);
    photo.size = size;
    photo.preview = clean.scaled(fitLongSide(size, kPreviewSide), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return photo;
}

namespace {
// A decode that throws (out of memory, a broken plug-in) is one more picture
// that could not be read, never an exception in the window's coroutine.
std::variant<MiPreparedPhoto, QString> prepareOrRefuse(const MiPhotoSource& source) {
    try {
        return prepare(source);
    } catch (...) {
        return kUnreadable.arg(source.filePath.isEmpty() ? kPastedName : QFileInfo(source.filePath).fileName());
    }
}
} // namespace

QCoro::Task<MiPhotoBatch> prepareAll(QList<MiPhotoSource> sources) {
    if (sources.size() > kMaxPhotos)
        co_return kTooMany;
    QList<QFuture<std::variant<MiPreparedPhoto, QString>>> work;
    work.reserve(sources.size());
    auto startNext = [&] {
        if (work.size() < sources.size())
            work.append(QtConcurrent::run(&prepareOrRefuse, sources.at(work.size())));
    };
    for (int i = 0; i < kConcurrentDecodes; ++i)
        startNext();
    QList<MiPreparedPhoto> photos;
    photos.reserve(sources.size());
    for (qsizetype i = 0; i < sources.size(); ++i) {
        auto result = co_await work[i];
        if (auto* refusal = std::get_if<QString>(&result))
            co_return *refusal;
        photos.append(std::get<MiPreparedPhoto>(std::move(result)));
        startNext();
    }
    co_return photos;
}

QList<MiPhotoSource> sourcesOf(const QMimeData* data) {
    if (!data)
        return {};
    QList<MiPhotoSource> out;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            out.append(MiPhotoSource::file(url.toLocalFile()));
    if (!out.isEmpty())
        return out;
    // Copied cells or a web page come with a picture of themselves: the
    // text is what was meant.
    if (!data->text().trimmed().isEmpty())
        return {};
    // The encoded bytes first: reading them is bounded, while the platform's
    // own decode of a pasted image is not.
    for (const auto& type : kPastedTypes) {
        const QString mime = QString::fromLatin1(type);
        if (!data->hasFormat(mime))
            continue;
        const QByteArray bytes = data->data(mime);
        if (!bytes.isEmpty())
            return {MiPhotoSource::bytes(bytes)};
    }
    if (data->hasImage()) {
        const auto image = qvariant_cast<QImage>(data->imageData());
        if (!image.isNull())
            return {MiPhotoSource::decoded(image)};
    }
    return {};
}

bool carriesPhotos(const QMimeData* data) {
    if (!data)
        return false;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            return true;
    if (!data->text().trimmed().isEmpty())
        return false;
    if (data->hasImage())
        return true;
    for (const auto& type : kPastedTypes)
        if (data->hasFormat(QString::fromLatin1(type)))
            return true;
    return false;
}

} // namespace MiPhotoPrep
