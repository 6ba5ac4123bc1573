/*
 * Checks how a file name given by a peer becomes a local file name, and how save_download writes
 * bytes through the dispatcher. cleanFileName is checked against a table of given names and the
 * names they should become, then against a long name to check the byte cap. numberedName is
 * checked for where its counter goes. The command test points the services' download folder at a
 * temporary directory and registers the download commands. It then sends base64 data and checks
 * the returned path, the file contents, numbering instead of overwriting, and that refused
 * requests write nothing.
 */
#include "commands/download_commands.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

using namespace velko;

namespace {

// Returns a marker instead of an empty array when the file can't be opened, so a missing file
// never compares equal to content that was expected to be empty.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace

TEST(DownloadNames, APeerGivenNameBecomesAPlainFileName)
{
    struct Row {
        QString given;
        QString saved;
    };
    // Each row pairs a given name with the expected saved name. Directory parts in either slash
    // style are dropped, and leading dots and surrounding spaces or dots are trimmed. Control,
    // bidi-override, zero-width and lone-surrogate characters are removed. A name left empty
    // becomes download, while accented letters and emoji are kept.
    const Row rows[] = {
        {QStringLiteral("report.pdf"), QStringLiteral("report.pdf")},
        {QStringLiteral("../../.bashrc"), QStringLiteral("bashrc")},
        {QStringLiteral("/etc/passwd"), QStringLiteral("passwd")},
        {QStringLiteral("C:\\Users\\x\\evil.exe"), QStringLiteral("evil.exe")},
        {QStringLiteral("...hidden"), QStringLiteral("hidden")},
        {QStringLiteral(" . spaced .txt. "), QStringLiteral("spaced .txt")},
        {QStringLiteral("tab\there\nnew\x1bline.txt"), QStringLiteral("tabherenewline.txt")},
        {QStringLiteral("right\u202Eto-left\u200B.txt"), QStringLiteral("rightto-left.txt")},
        {QStringLiteral("lone") + QChar(0xD800) + QStringLiteral(".txt"), QStringLiteral("lone.txt")},
        {QStringLiteral("Grüße 🔒.png"), QStringLiteral("Grüße 🔒.png")},
        {QStringLiteral(""), QStringLiteral("download")},
        {QStringLiteral("../.."), QStringLiteral("download")},
        {QStringLiteral("dir/"), QStringLiteral("download")},
    };
    for (const auto& r : rows) {
        // Names the failing row, since otherwise the loop reports only the bare comparison.
        SCOPED_TRACE(r.given.toStdString());
        EXPECT_EQ(download::cleanFileName(r.given), r.saved);
    }

    // A long name is cut on a character boundary and keeps its extension.
    const QString longName = QString(300, QChar(0x00E9)) + QStringLiteral(".pdf");
    // Each é is two bytes in UTF-8, so this name is 604 bytes and must be shortened; isValidUtf16
    // catches a cut that leaves half of a surrogate pair.
    const QString cut = download::cleanFileName(longName);
    EXPECT_LE(cut.toUtf8().size(), download::kMaxNameBytes);
    EXPECT_TRUE(cut.endsWith(QStringLiteral(".pdf")));
    EXPECT_TRUE(cut.isValidUtf16());
}

TEST(DownloadNames, NumbersATakenNameBeforeItsExtension)
{
    // The counter goes before the last dot only, so archive.tar.gz keeps .tar in the stem, and a
    // name without a dot gets the counter at its end.
    EXPECT_EQ(download::numberedName(QStringLiteral("name.ext"), 1), QStringLiteral("name (1).ext"));
    EXPECT_EQ(download::numberedName(QStringLiteral("archive.tar.gz"), 2), QStringLiteral("archive.tar (2).gz"));
    EXPECT_EQ(download::numberedName(QStringLiteral("README"), 3), QStringLiteral("README (3)"));
}

TEST(DownloadCommand, SavesIntoTheDownloadFolderAndNeverOverwrites)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString folder = QDir(home.path()).filePath(QStringLiteral("Downloads"));
    CommandDispatcher dispatcher{qApp, QThreadPool::globalInstance()};
    CommandServices services;
    // Only the folder is provided, and Downloads does not exist yet under the temporary home, so
    // the first save succeeding means the command creates it.
    services.downloadDir = [folder] { return QString(folder); };
    addDownloadCommands(dispatcher, services);
    const auto save = [&dispatcher](const QString& name, const QByteArray& bytes) {
        // Starts as a failure so that a command which never answers before dispatch returns fails
        // the assertion below.
        CommandResult out = CommandResult::failure(QStringLiteral("no answer"));
        dispatcher.dispatch(QStringLiteral("save_download"),
                            QJsonObject{{QStringLiteral("name"), name},
                                        {QStringLiteral("data"), QString::fromLatin1(bytes.toBase64())}},
                            [&out](const CommandResult& r) { out = r; });
        return out;
    };

    const QByteArray pdf("%PDF-1.4 first");
    // The path part of ../report.pdf is dropped before joining, so the file lands inside the
    // folder as report.pdf.
    const CommandResult first = save(QStringLiteral("../report.pdf"), pdf);
    ASSERT_TRUE(first.ok) << first.error.toStdString();
    EXPECT_EQ(first.value.toString(), QDir(folder).filePath(QStringLiteral("report.pdf")));
    EXPECT_EQ(readAll(first.value.toString()), pdf);

    // Same name again: the test expects a numbered file and the first file's bytes left as they
    // were.
    const CommandResult second = save(QStringLiteral("report.pdf"), QByteArray("second"));
    ASSERT_TRUE(second.ok);
    EXPECT_EQ(second.value.toString(), QDir(folder).filePath(QStringLiteral("report (1).pdf")));
    EXPECT_EQ(readAll(first.value.toString()), pdf) << "the first file is untouched";
    EXPECT_EQ(readAll(second.value.toString()), QByteArray("second"));

    // Nothing was written outside the folder.
    EXPECT_FALSE(QFile::exists(QDir(home.path()).filePath(QStringLiteral("report.pdf"))));

    struct Refusal {
        QJsonObject args;
        const char* error;
    };
    // A run of 'A' characters uses only the base64 alphabet, so the second row is expected to fail
    // on its size, not its content.
    const Refusal refused[] = {
        {{{QStringLiteral("name"), QStringLiteral("x")}, {QStringLiteral("data"), QStringLiteral("not base64!")}},
         "data is not base64"},
        {{{QStringLiteral("name"), QStringLiteral("x")},
          {QStringLiteral("data"), QString(download::kMaxDataText + 4, QLatin1Char('A'))}},
         "file too large"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.error);
        // Starts as success so that a refusal which never answers shows up as ok being true.
        CommandResult out = CommandResult::success();
        dispatcher.dispatch(QStringLiteral("save_download"), r.args, [&out](const CommandResult& c) { out = c; });
        EXPECT_FALSE(out.ok);
        EXPECT_EQ(out.error.toStdString(), r.error);
    }
    // Exactly the two accepted saves are on disk; neither refused request wrote a file.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 2);
}
