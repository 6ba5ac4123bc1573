#include "core/window_state.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velko;

namespace {

const QSize kMinimum(940, 560);

TEST(WindowState, RoundTripsThroughTheFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("sub/.window-state.json"); // the folder is created on first save
    const WindowState states[] = {
        {QRect(320, 140, 1280, 800), false, true, false, false}, // normal
        {QRect(10, 20, 1000, 700), true, true, false, false},    // maximized keeps its normal rectangle
        {QRect(-1900, 0, 1280, 800), false, true, false, true},  // fullscreen, on a screen left of the primary
        {QRect(0, 0, 940, 560), false, false, true, false},      // hidden in the tray, decorated
    };
    for (const auto& s : states) {
        WindowStateFile file(path, "main");
        file.saveInBackground(s);
        file.saveNow(s); // waits for the background write, then writes again
        EXPECT_EQ(WindowStateFile(path, "main").load(), s);
    }
}

TEST(WindowState, CorruptOrForeignFilesFallBackToDefaults)
{
    const char* texts[] = {
        "",
        "{",
        "[]",
        R"({"other":{"x":0,"y":0,"width":1,"height":1,"maximized":false,"visible":true,"decorations":false,"fullscreen":false}})",
        R"({"main":{"x":0,"y":0,"width":1280,"maximized":false,"visible":true,"decorations":false,"fullscreen":false}})",
        R"({"main":{"x":0,"y":0,"width":0,"height":800,"maximized":false,"visible":true,"decorations":false,"fullscreen":false}})",
        R"({"main":{"x":0.5,"y":0,"width":1280,"height":800,"maximized":false,"visible":true,"decorations":false,"fullscreen":false}})",
        R"({"main":{"x":0,"y":0,"width":1280,"height":800,"maximized":"no","visible":true,"decorations":false,"fullscreen":false}})",
        R"({"main":{"x":1e300,"y":0,"width":1280,"height":800,"maximized":false,"visible":true,"decorations":false,"fullscreen":false}})",
    };
    for (const char* t : texts) {
        SCOPED_TRACE(t);
        EXPECT_FALSE(windowstate::parse(t, "main").has_value());
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(".window-state.json");
    EXPECT_FALSE(WindowStateFile(path, "main").load().has_value()); // no file
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("\x00\xff garbage", 10);
    f.close();
    EXPECT_FALSE(WindowStateFile(path, "main").load().has_value());

    const WindowState d = windowstate::centred(QSize(1280, 800), QRect(0, 0, 1920, 1080), false);
    EXPECT_EQ(d.geometry, QRect(320, 140, 1280, 800));
    EXPECT_TRUE(d.visible);
    EXPECT_FALSE(d.maximized || d.fullscreen || d.decorations);
}

TEST(WindowState, PositionsOffEveryScreenComeBack)
{
    const QList<QRect> two{QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
    struct Row {
        QRect saved;
        QRect expected;
    };
    const Row rows[] = {
        {QRect(100, 100, 1280, 800), QRect(100, 100, 1280, 800)},     // on screen: kept
        {QRect(1800, 100, 1280, 800), QRect(1800, 100, 1280, 800)},   // across both screens: kept
        {QRect(1800, 1040, 1280, 800), QRect(1800, 1040, 1280, 800)}, // a grabbable corner shows: kept
        {QRect(5000, 300, 1280, 800), QRect(1920, 224, 1280, 800)},   // right of everything: onto the second screen
        {QRect(-3000, -2000, 1280, 800), QRect(0, 0, 1280, 800)},     // a removed screen up-left
        {QRect(200, 1075, 1280, 800), QRect(200, 280, 1280, 800)},    // only a 5px strip shows
        {QRect(4000, 0, 3000, 2000), QRect(1920, 0, 1280, 1024)},     // larger than the nearest screen: shrunk
        {QRect(100, 100, 400, 300), QRect(100, 100, 940, 560)},       // never below the minimum size
        {QRect(0, 0, 1000000, 1000000), QRect(0, 0, 1920, 1080)},     // larger than the screen it shows on: cut to it
        {QRect(1950, 10, 1280, 1500),
         QRect(1920, 0, 1280, 1024)}, // too tall for the second screen: cut and moved onto it
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(QString("%1,%2").arg(r.saved.x()).arg(r.saved.y()).toStdString());
        EXPECT_EQ(windowstate::placeOnScreens(r.saved, two, kMinimum), r.expected);
    }
    // No screen information at all: leave it alone.
    EXPECT_EQ(windowstate::placeOnScreens(QRect(5000, 5000, 1280, 800), {}, kMinimum), QRect(5000, 5000, 1280, 800));
}

} // namespace
