#include "platform/desktop_entry.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace velko::platform {

namespace {

// Writes the whole file or nothing (a half-written entry would hide the program).
QString writeWhole(const QString& path, const QByteArray& bytes)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return QStringLiteral("cannot create the folder of ") + path;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return path + QStringLiteral(": ") + file.errorString();
    return {};
}

} // namespace

QString installDesktopEntry(const DesktopEntry& entry)
{
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (dataHome.isEmpty())
        return QStringLiteral("no folder for user data");
    const QString entryPath = dataHome + QStringLiteral("/applications/") + entry.id + QStringLiteral(".desktop");
    if (QFileInfo::exists(entryPath))
        return {};
    QString iconPath;
    if (!entry.iconPng.isEmpty()) {
        iconPath = dataHome + QStringLiteral("/icons/hicolor/256x256/apps/") + entry.id + QStringLiteral(".png");
        if (!QFileInfo::exists(iconPath) && !writeWhole(iconPath, entry.iconPng).isEmpty())
            iconPath.clear();
    }
    return writeWhole(entryPath, desktopEntryText(entry, iconPath).toUtf8());
}

} // namespace velko::platform
