#include "commands/audio_apps.h"

#include <gtest/gtest.h>

using namespace velko;

TEST(AudioApps, OneEntryPerNameActiveFirstWithoutOwnTreeOrProcessZero)
{
    // Own process 100 with a tree five deep: 100 → 101 → 102 → 103 → 104 → 105.
    const std::map<std::uint32_t, std::uint32_t> parents{{105, 104}, {101, 100}, {104, 103}, {102, 101},
                                                         {103, 102}, {200, 1},   {201, 200}};
    const auto own = processTree(parents, 100);
    EXPECT_EQ(own, (std::set<std::uint32_t>{100, 101, 102, 103, 104, 105}));

    const std::vector<AudioSession> sessions{
        {300, "Beta", false},
        {200, "Browser", false},
        {201, "Browser", true}, // a second stream of one program that plays: its pid wins
        {202, "Browser", true}, // already active: the first playing pid stays
        {105, "Velko", true},   // the program's own tree, five deep
        {0, "System sounds", true},
        {400, "alpha-bin", true},
        {401, "", true}, // no name
        {500, "Ångström", false},
        {501, "apple", false},
    };
    EXPECT_EQ(audioApps(sessions, own),
              (std::vector<AudioApp>{
                  {400, "alpha-bin", true},
                  {201, "Browser", true},
                  {501, "apple", false},
                  {300, "Beta", false},
                  {500, "Ångström", false},
              }));
}

TEST(AudioApps, NamesStartWithACapital)
{
    EXPECT_EQ(audioAppName("alpha"), "Alpha");
    EXPECT_EQ(audioAppName("élan"), "Élan");
    EXPECT_EQ(audioAppName("Beta"), "Beta");
    EXPECT_EQ(audioAppName(""), "");
}
