#pragma once

#include "commands/commands.h"

#include <QString>

#include <functional>

namespace velko {

namespace download {

// Base64 text of at most this many characters (about 96 MiB of file).
inline constexpr qsizetype kMaxDataText = qsizetype(128) * 1024 * 1024;
// A saved name keeps at most this many UTF-8 bytes (the usual file-system limit is 255).
inline constexpr int kMaxNameBytes = 200;

// The peer-given name reduced to a plain file name: its last path component,
// without control characters, leading dots or spaces, trailing dots or
// spaces, cut to kMaxNameBytes keeping the extension; "download" when
// nothing is left.
QString cleanFileName(const QString& given);

// "<base> (<n>).<ext>" for the n-th alternative of a taken name (n ≥ 1).
QString numberedName(const QString& name, int n);

// Writes the bytes into dir under name, or under the first numbered
// alternative that does not exist yet; never replaces a file. Answers the
// path written, or an error text.
struct SaveOutcome {
    QString path;
    QString error;
};
SaveOutcome saveWithoutOverwriting(const QString& dir, const QString& name, const QByteArray& bytes);

} // namespace download

// save_download {name, data: Base64}: saves a file the page decrypted into the
// user's download folder (services.downloadDir) under a cleaned name that never
// overwrites; answers the saved path.
void addDownloadCommands(CommandDispatcher& commands, const CommandServices& services);

} // namespace velko
