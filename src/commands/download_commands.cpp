/*
 * Implements save_download. The page's Base64 data is size-checked and decoded. cleanFileName
 * reduces the peer-given name to a plain file name, with isControl and cutUtf8 helping it.
 * saveWithoutOverwriting then creates a new file under that name or the first free numbered
 * variant, so an existing file is never opened for writing.
 */
#include "commands/download_commands.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace velko {

namespace download {

namespace {

bool isControl(QChar c)
{
    const char16_t u = c.unicode();
    // Control characters below 0x20, DEL and the C1 range 0x7f to 0x9f count, as do Unicode format
    // characters such as zero-width joiners.
    return u < 0x20 || (u >= 0x7f && u < 0xa0) || c.category() == QChar::Other_Format;
}

// Cuts text to at most maxBytes of UTF-8 without splitting a character.
QString cutUtf8(const QString& text, int maxBytes)
{
    QString out;
    int bytes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A high surrogate at the very end has no partner and is taken alone.
        const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size();
        const QString ch = pair ? text.mid(i, 2) : text.mid(i, 1);
        const int n = int(ch.toUtf8().size());
        // Stops at the first character that would overflow. Example: with maxBytes 4, "aé€" gives
        // "aé" (1 + 2 bytes), because "€" needs 3 more.
        if (bytes + n > maxBytes)
            break;
        out += ch;
        bytes += n;
        if (pair)
            ++i;
    }
    return out;
}

} // namespace

QString cleanFileName(const QString& given)
{
    QString name = given;
    // Both separators are cut on every platform, so "a/b\c.txt" becomes "c.txt".
    const qsizetype cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    if (cut >= 0)
        name = name.mid(cut + 1);
    // Control and format characters go, and so does a lone surrogate (not a character).
    QString kept;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        // A valid pair is copied whole and its low half skipped; any other surrogate is dropped.
        if (c.isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate()) {
            kept += c;
            kept += name.at(++i);
        } else if (!c.isSurrogate() && !isControl(c)) {
            kept += c;
        }
    }
    name = kept;
    // With leading dots stripped, no result can be "." or ".." or begin with a dot.
    while (!name.isEmpty() && (name.front() == QLatin1Char('.') || name.front().isSpace()))
        name.remove(0, 1);
    while (!name.isEmpty() && (name.back() == QLatin1Char('.') || name.back().isSpace()))
        name.chop(1);
    if (name.toUtf8().size() > kMaxNameBytes) {
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        // The extension is kept only when its dot is not the first character and the extension,
        // dot included, is at most 16 characters; otherwise the whole name is cut.
        const QString ext = dot > 0 && name.size() - dot <= 16 ? name.mid(dot) : QString();
        // Example: a 250-byte ASCII name ending ".pdf" keeps its first 196 bytes plus ".pdf", 200
        // bytes in all.
        name = cutUtf8(name.left(name.size() - ext.size()), kMaxNameBytes - int(ext.toUtf8().size())) + ext;
    }
    return name.isEmpty() ? QStringLiteral("download") : name;
}

QString numberedName(const QString& name, int n)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot at index 0 counts as no extension, so ".bashrc" becomes ".bashrc (1)". Only the last
    // dot splits, so "a.tar.gz" becomes "a.tar (1).gz".
    const bool hasExt = dot > 0;
    const QString base = hasExt ? name.left(dot) : name;
    const QString ext = hasExt ? name.mid(dot) : QString();
    return QStringLiteral("%1 (%2)%3").arg(base).arg(n).arg(ext);
}

SaveOutcome saveWithoutOverwriting(const QString& dir, const QString& name, const QByteArray& bytes)
{
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(dir))
        return {{}, QStringLiteral("The download folder cannot be created")};
    // Tries the name itself first, then " (1)" through " (9999)".
    for (int n = 0; n < 10000; ++n) {
        const QString path = QDir(dir).filePath(n == 0 ? name : numberedName(name, n));
        QFile file(path);
        // NewOnly fails when the name exists, so two saves never race onto one file.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            // Only a name that already exists moves on to the next number; any other open failure
            // ends the save with Qt's error text.
            if (QFileInfo::exists(path))
                continue;
            return {{}, QStringLiteral("The file could not be saved: %1").arg(file.errorString())};
        }
        if (file.write(bytes) != bytes.size() || !file.flush()) {
            const QString error = file.errorString();
            file.close();
            // After a short write or a failed flush the partial file is removed, so no truncated
            // download stays under the name.
            file.remove();
            return {{}, QStringLiteral("The file could not be saved: %1").arg(error)};
        }
        return {path, {}};
    }
    return {{}, QStringLiteral("The file could not be saved: too many files of that name")};
}

} // namespace download

void addDownloadCommands(CommandDispatcher& commands, const CommandServices& services)
{
    if (!services.downloadDir)
        throw std::logic_error("the download command needs the download folder");
    commands.add(QStringLiteral("save_download"),
                 {{QStringLiteral("name"), ArgType::String}, {QStringLiteral("data"), ArgType::String}},
                 [dirOf = services.downloadDir](const DecodedArgs& args, const Responder& respond) {
                     const QString text = args.string(QStringLiteral("data"));
                     if (text.size() > download::kMaxDataText)
                         return respond(CommandResult::failure(QStringLiteral("file too large")));
                     const auto decoded =
                         QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
                     if (!decoded)
                         return respond(CommandResult::failure(QStringLiteral("data is not base64")));
                     // The folder is asked for on every call, so a changed download folder takes
                     // effect at once; an empty answer is refused.
                     const QString dir = dirOf();
                     if (dir.isEmpty())
                         return respond(CommandResult::failure(QStringLiteral("There is no download folder")));
                     const auto outcome = download::saveWithoutOverwriting(
                         dir, download::cleanFileName(args.string(QStringLiteral("name"))), *decoded);
                     if (!outcome.error.isEmpty())
                         return respond(CommandResult::failure(outcome.error));
                     respond(CommandResult::success(outcome.path));
                 });
}

} // namespace velko
