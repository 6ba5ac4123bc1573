#include "platform/desktop_entry.h"

#include <gtest/gtest.h>

using namespace velko;

namespace {

struct ExecCase {
    const char* path;
    const char* written; // as it stands after "Exec=" in the file
};

class DesktopExecArgument : public ::testing::TestWithParam<ExecCase> { };

TEST_P(DesktopExecArgument, IsQuotedAndEscapedAsTheEntryRulesAsk)
{
    EXPECT_EQ(desktopExecArgument(QString::fromUtf8(GetParam().path)), QString::fromUtf8(GetParam().written));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DesktopExecArgument,
    ::testing::Values(ExecCase{"/opt/velko/velko", "/opt/velko/velko"},
                      ExecCase{"/home/ana/My Apps/velko", "\"/home/ana/My Apps/velko\""},
                      // Inside quotes ", `, $ and \ get a backslash; the file's own escaping doubles each backslash.
                      ExecCase{"/tmp/a\"b$c`d", "\"/tmp/a\\\\\"b\\\\$c\\\\`d\""},
                      ExecCase{"/tmp/back\\slash", "\"/tmp/back\\\\\\\\slash\""},
                      // "%" starts a field code: a literal one is doubled, quoted or not.
                      ExecCase{"/opt/100%/velko", "/opt/100%%/velko"},
                      ExecCase{"/opt/100% sure/velko", "\"/opt/100%% sure/velko\""},
                      ExecCase{"/home/zoë/velko", "/home/zoë/velko"}, ExecCase{"", "\"\""}));

TEST(DesktopEntryText, NamesTheProgramItsIconAndHowToStartIt)
{
    const DesktopEntry entry{QStringLiteral("dev.quenlark.app"),
                             QStringLiteral("Velko"),
                             QStringLiteral("Velko desktop client"),
                             QStringLiteral("/opt/Velko Apps/velko"),
                             {}};
    EXPECT_EQ(
        desktopEntryText(entry,
                         QStringLiteral("/home/ana/.local/share/icons/hicolor/256x256/apps/dev.quenlark.app.png")),
        QStringLiteral("[Desktop Entry]\nType=Application\nVersion=1.5\nName=Velko\nComment=Velko desktop client\n"
                       "Exec=\"/opt/Velko Apps/velko\"\n"
                       "Icon=/home/ana/.local/share/icons/hicolor/256x256/apps/dev.quenlark.app.png\n"
                       "Terminal=false\nCategories=Network;InstantMessaging;Chat;\n"));
    // Without an icon file the line is left out rather than naming a missing file.
    EXPECT_FALSE(desktopEntryText(entry, {}).contains(QStringLiteral("Icon=")));
}

} // namespace
