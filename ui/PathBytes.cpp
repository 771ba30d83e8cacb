#include "PathBytes.h"

#include <QFile>
#include <QUrl>
#include <dirent.h>

#include "UpdateCheck.h"

namespace tessaly::ui {

QByteArray JoinArguments(const QList<QByteArray>& arguments) {
    QByteArray joined;
    for (const QByteArray& argument : arguments) joined += ' ' + argument;
    return TrimControls(joined);
}

QList<QByteArray> EncodeArguments(const QStringList& arguments) {
    QList<QByteArray> encoded;
    for (const QString& argument : arguments) encoded.append(QFile::encodeName(argument));
    return encoded;
}

QByteArray FileSystemBytes(const QString& path) {
    const QByteArray plain = QFile::encodeName(path);
    if (!path.startsWith(QLatin1Char('/')) || !path.contains(QChar::ReplacementCharacter)) return plain;
    QByteArray resolved;
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        QByteArray entry = QFile::encodeName(part);
        if (part.contains(QChar::ReplacementCharacter)) {
            DIR* folder = opendir(resolved.isEmpty() ? "/" : resolved.constData());
            if (!folder) return plain;
            int matches = 0;
            while (const dirent* found = readdir(folder)) {
                if (QFile::decodeName(found->d_name) != part) continue;
                entry = found->d_name;
                ++matches;
            }
            closedir(folder);
            if (matches != 1) return plain;
        }
        resolved += '/' + entry;
    }
    return resolved;
}

QByteArray DroppedPathBytes(const QUrl& url) {
    return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
}

}  // namespace tessaly::ui
