#include "commands/app_commands.h"

#include <QJsonObject>
#include <QSysInfo>

namespace velko {

std::atomic<bool>& closeToTray()
{
    static std::atomic<bool> flag{true};
    return flag;
}

QString operatingSystemName()
{
    const QString kernel = QSysInfo::kernelType();
    if (kernel == QLatin1String("winnt"))
        return QStringLiteral("windows");
    if (kernel == QLatin1String("darwin"))
        return QStringLiteral("macos");
    return kernel; // "linux", "freebsd", ...
}

QString architectureName()
{
    const QString arch = QSysInfo::currentCpuArchitecture();
    if (arch == QLatin1String("arm64"))
        return QStringLiteral("aarch64");
    if (arch == QLatin1String("i386"))
        return QStringLiteral("x86");
    return arch; // "x86_64", "riscv64", ...
}

void registerShellCommands(CommandDispatcher& dispatcher, QString version, std::shared_ptr<IdleClock> idle)
{
    dispatcher.add({QStringLiteral("app_info"), {}, RunMode::AtOnce, [version](const DecodedArgs&, Responder respond) {
                        respond(CommandResult::success(QJsonObject{
                            {QStringLiteral("version"), version},
                            {QStringLiteral("os"), operatingSystemName()},
                            {QStringLiteral("arch"), architectureName()},
                        }));
                    }});

    dispatcher.add({QStringLiteral("idle_seconds"), {}, RunMode::AtOnce, [idle](const DecodedArgs&, Responder respond) {
                        auto answer = idle->idleSeconds();
                        if (auto* err = std::get_if<QString>(&answer))
                            return respond(CommandResult::failure(*err));
                        respond(CommandResult::success(static_cast<double>(std::get<std::uint32_t>(answer))));
                    }});

    dispatcher.add({QStringLiteral("set_close_to_tray"),
                    {{QStringLiteral("enabled"), ArgType::Bool}},
                    RunMode::AtOnce,
                    [](const DecodedArgs& args, Responder respond) {
                        closeToTray().exchange(args.boolean(QStringLiteral("enabled")));
                        respond(CommandResult::success());
                    }});
}

} // namespace velko
