/*
 * Registers three page commands on a dispatcher. app_info answers the version with the OS and CPU
 * names in the page's spelling. idle_seconds passes on an idle clock's reading or its error text.
 * set_close_to_tray stores a flag that the main window shares. The two name helpers rename a few
 * of Qt's spellings and pass every other value through unchanged.
 */
#include "commands/app_commands.h"

#include <QJsonObject>
#include <QSysInfo>

#include <stdexcept>

namespace velko {

QString operatingSystemName()
{
    QString kernel = QSysInfo::kernelType();
    // Qt's kernel type is "winnt" on Windows and "darwin" on macOS; only these two are renamed.
    if (kernel == QLatin1String("winnt"))
        return QStringLiteral("windows");
    if (kernel == QLatin1String("darwin"))
        return QStringLiteral("macos");
    return kernel; // "linux", "freebsd", ...
}

QString architectureName()
{
    QString arch = QSysInfo::currentCpuArchitecture();
    // Qt names 64-bit ARM "arm64" and 32-bit x86 "i386", while the page expects "aarch64" and
    // "x86".
    if (arch == QLatin1String("arm64"))
        return QStringLiteral("aarch64");
    if (arch == QLatin1String("i386"))
        return QStringLiteral("x86");
    return arch; // "x86_64", "riscv64", ...
}

void addAppCommands(CommandDispatcher& commands, const CommandServices& services)
{
    // Checked once at registration, because the handlers below dereference both pointers without
    // checking again.
    if (!services.idleClock || !services.closeToTray)
        throw std::logic_error("the app commands need an idle clock and the close-to-tray flag");
    commands.add(QStringLiteral("app_info"), {},
                 [version = services.version](const DecodedArgs&, const Responder& respond) {
                     respond(CommandResult::success(QJsonObject{
                         {QStringLiteral("version"), version},
                         {QStringLiteral("os"), operatingSystemName()},
                         {QStringLiteral("arch"), architectureName()},
                     }));
                 });

    commands.add(QStringLiteral("idle_seconds"), {},
                 [idle = services.idleClock](const DecodedArgs&, const Responder& respond) {
                     auto answer = idle->idleSeconds();
                     if (auto* err = std::get_if<QString>(&answer))
                         return respond(CommandResult::failure(*err));
                     // The count travels as a JSON number, hence the double; any uint32 fits in it
                     // exactly.
                     respond(CommandResult::success(static_cast<double>(std::get<std::uint32_t>(answer))));
                 });

    commands.add(QStringLiteral("set_close_to_tray"), {{QStringLiteral("enabled"), ArgType::Bool}},
                 [flag = services.closeToTray](const DecodedArgs& args, const Responder& respond) {
                     // An atomic store, since the main window reads this same shared flag.
                     flag->store(args.boolean(QStringLiteral("enabled")));
                     respond(CommandResult::success());
                 });
}

} // namespace velko
