// The file system's bytes behind a path the window got as text or as arguments: a path need not
// be text, and Qt hands most of them over as QString.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class QUrl;

namespace tessaly::ui {

// Arguments as the process received them, joined with single blanks (a path with blanks that
// arrived without quotes comes back whole), bytes up to 0x20 trimmed at both ends.
QByteArray JoinArguments(const QList<QByteArray>& arguments);
// Arguments given as text, in the file system's encoding.
QList<QByteArray> EncodeArguments(const QStringList& arguments);

// A path the file dialog handed back: a name that is not UTF-8 has lost its bytes there (shown
// with U+FFFD). Each such component is looked up among its folder's entries; only a single entry
// that shows as exactly that text counts, anything else keeps the plain encoding.
QByteArray FileSystemBytes(const QString& path);

// A dropped local file's path, for a file URL without a host: its percent-encoded path keeps the
// file system's bytes, also those that are no UTF-8.
QByteArray DroppedPathBytes(const QUrl& url);

}  // namespace tessaly::ui
