// vexora-icon-export OUT_DIR SIZE...: writes the program's logo, as compiled into it, as the menu
// icon in the given sizes (OUT_DIR/hicolor/NxN/apps/vexora.png). Run by the build; not installed.

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QList>

#include <cstdio>

namespace {
const char *const kLogo = ":/Image/image_resource/logo.ico";
const char *const kIconName = "vexora.png";
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QList<int> sizes;
    for (int i = 2; i < argc; ++i) {
        bool ok = false;
        const int size = QString::fromLocal8Bit(argv[i]).toInt(&ok);
        if (!ok || size < 1) {
            sizes.clear();
            break;
        }
        sizes << size;
    }
    if (sizes.isEmpty()) {
        std::fprintf(stderr, "usage: vexora-icon-export OUT_DIR SIZE...\n");
        return 2;
    }
    // The icon file carries a few sizes drawn for themselves; the others are scaled from the
    // smallest larger one, never up.
    QList<QImage> frames;
    QImageReader reader(QString::fromLatin1(kLogo));
    for (int i = 0; i < reader.imageCount(); ++i) {
        reader.jumpToImage(i);
        const QImage frame = reader.read();
        if (!frame.isNull())
            frames << frame.convertToFormat(QImage::Format_ARGB32);
    }
    if (frames.isEmpty()) {
        std::fprintf(stderr, "vexora-icon-export: cannot read %s: %s\n", kLogo,
                     qPrintable(reader.errorString()));
        return 1;
    }
    for (int size : std::as_const(sizes)) {
        const QImage *best = nullptr;
        for (const QImage &frame : frames)
            if (frame.width() >= size && (!best || frame.width() < best->width()))
                best = &frame;
        if (!best) {
            std::fprintf(stderr, "vexora-icon-export: %s has no image of %d px or more\n", kLogo, size);
            return 1;
        }
        const QImage icon = best->width() == size
                                ? *best
                                : best->scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const QString folder =
            QStringLiteral("%1/hicolor/%2x%2/apps").arg(QString::fromLocal8Bit(argv[1])).arg(size);
        if (!QDir().mkpath(folder) || !icon.save(QDir(folder).filePath(QLatin1String(kIconName)), "PNG")) {
            std::fprintf(stderr, "vexora-icon-export: cannot write %s\n", qPrintable(folder));
            return 1;
        }
    }
    return 0;
}
