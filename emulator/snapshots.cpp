#include "snapshots.h"

#include <render.h>

#include <QDir>
#include <QFileInfo>
#include <QImageWriter>
#include <QSaveFile>

namespace emulator {

namespace {
constexpr int kNumberDigits = 6;
}

bool Snapshots::open(const QString &dir, QString *error)
{
    QDir folder(dir);
    if (!folder.exists() && !QDir().mkpath(dir)) {
        *error = QStringLiteral("cannot make the snapshot folder %1").arg(QDir::toNativeSeparators(dir));
        return false;
    }
    if (!QFileInfo(dir).isWritable()) {
        *error =
            QStringLiteral("cannot write into the snapshot folder %1").arg(QDir::toNativeSeparators(dir));
        return false;
    }
    const QString prefix = QLatin1String(kSnapshotPrefix);
    const QStringList taken =
        folder.entryList({prefix + QLatin1Char('*') + QLatin1String(kSnapshotSuffix)}, QDir::Files);
    for (const QString &name : taken) {
        bool ok = false;
        const int n =
            name.mid(prefix.size(), name.size() - prefix.size() - int(qstrlen(kSnapshotSuffix))).toInt(&ok);
        if (ok && n >= m_next)
            m_next = n + 1;
    }
    m_dir = folder.absolutePath();
    return true;
}

QString Snapshots::save(const QImage &frame, QString *error)
{
    if (frame.isNull()) {
        *error = QStringLiteral("no frame on the panel to save");
        return QString();
    }
    const QString path = QDir(m_dir).filePath(QStringLiteral("%1%2%3")
                                                  .arg(QLatin1String(kSnapshotPrefix))
                                                  .arg(m_next, kNumberDigits, 10, QLatin1Char('0'))
                                                  .arg(QLatin1String(kSnapshotSuffix)));
    // Written whole or not at all: a reader never finds half a file.
    QSaveFile file(path);
    QImageWriter writer(&file, "png");
    QImage gray = frame.convertToFormat(QImage::Format_Grayscale8);
    // Qt's resolution would follow the screen (or its absence): one fixed value instead.
    gray.setDotsPerMeterX(Patterns::kPanelPngDotsPerMeter);
    gray.setDotsPerMeterY(Patterns::kPanelPngDotsPerMeter);
    if (!file.open(QIODevice::WriteOnly) || !writer.write(gray) || !file.commit()) {
        *error = QStringLiteral("cannot write %1: %2")
                     .arg(QDir::toNativeSeparators(path), writer.error() != QImageWriter::UnknownError
                                                              ? writer.errorString()
                                                              : file.errorString());
        return QString();
    }
    ++m_next;
    return path;
}

} // namespace emulator
