/*
 * Checks withShellEngineFlags, which adds AudioServiceOutOfProcess to the engine's disabled
 * features wherever the engine reads its flags. Each row gives the program arguments and an
 * optional environment value, followed by the arguments and environment value expected afterwards.
 */
#include "core/engine_args.h"

#include <gtest/gtest.h>

using namespace velko;

namespace {

using Args = std::vector<std::string>;

TEST(EngineArgs, AudioServiceRunsInTheBrowserProcessWhereverTheEngineReadsItsFlags)
{
    struct Row {
        const char* name;
        Args args;
        std::optional<std::string> env;
        Args expectedArgs;
        std::optional<std::string> expectedEnv;
    };
    // The flag expected when the engine's part has no --disable-features of its own.
    const std::string off = "--disable-features=AudioServiceOutOfProcess";
    // Arguments before --webEngineArgs are the shell's and stay untouched; if the marker is
    // absent, it is appended along with the flag. When the environment value is set, even to
    // empty, only that value changes and runs of spaces in it collapse to one.
    const Row rows[] = {
        {"no engine flags", {"velko"}, std::nullopt, {"velko", "--webEngineArgs", off}, std::nullopt},
        {"flags after the marker",
         {"velko", "--minimized", "--webEngineArgs", "--host-resolver-rules=MAP a 127.0.0.1"},
         std::nullopt,
         {"velko", "--minimized", "--webEngineArgs", "--host-resolver-rules=MAP a 127.0.0.1", off},
         std::nullopt},
        {"a disabled feature given: merged, the last one kept",
         {"velko", "--webEngineArgs", "--disable-features=A", "--disable-features=B"},
         std::nullopt,
         {"velko", "--webEngineArgs", "--disable-features=A", "--disable-features=B,AudioServiceOutOfProcess"},
         std::nullopt},
        {"already disabled",
         {"velko", "--webEngineArgs", off},
         std::nullopt,
         {"velko", "--webEngineArgs", off},
         std::nullopt},
        {"the shell's own argument before the marker is not the engine's",
         {"velko", "--disable-features=X"},
         std::nullopt,
         {"velko", "--disable-features=X", "--webEngineArgs", off},
         std::nullopt},
        {"the variable set: the engine reads only it",
         {"velko", "--webEngineArgs", "--foo"},
         std::string("--disable-gpu  --disable-features=Y"),
         {"velko", "--webEngineArgs", "--foo"},
         std::string("--disable-gpu --disable-features=Y,AudioServiceOutOfProcess")},
        {"the variable set but empty", {"velko"}, std::string(""), {"velko"}, off},
    };
    for (const auto& row : rows) {
        // Both the argument list and the environment value are compared, because a row expects
        // exactly one of them to carry the flag.
        const EngineCommandLine got = withShellEngineFlags(row.args, row.env);
        EXPECT_EQ(got.args, row.expectedArgs) << row.name;
        EXPECT_EQ(got.envFlags, row.expectedEnv) << row.name;
    }
}

} // namespace
