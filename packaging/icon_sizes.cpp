// mireo_icon_sizes SOURCE SIZE=PATH…: the app icon at each size the desktop
// and the macOS icon set ask for, scaled from the one shipped mark so the
// repository keeps a single picture.
#include <cstdio>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QStringList>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: mireo_icon_sizes SOURCE SIZE=PATH...\n");
        return 2;
    }
    const QImage source(QString::fromLocal8Bit(argv[1]));
    if (source.isNull()) {
        std::fprintf(stderr, "mireo_icon_sizes: cannot read %s\n", argv[1]);
        return 1;
    }
    for (int i = 2; i < argc; ++i) {
        const QString spec = QString::fromLocal8Bit(argv[i]);
        const auto eq = spec.indexOf(QLatin1Char('='));
        bool ok = false;
        const int size = spec.left(eq).toInt(&ok);
        if (eq < 0 || !ok || size <= 0 || size > source.width()) {
            std::fprintf(stderr, "mireo_icon_sizes: bad size in %s\n", argv[i]);
            return 2;
        }
        const QString path = spec.mid(eq + 1);
        QDir().mkpath(QFileInfo(path).absolutePath());
        const QImage scaled = source.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        if (!scaled.save(path, "PNG")) {
            std::fprintf(stderr, "mireo_icon_sizes: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
