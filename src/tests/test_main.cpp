#include <QGuiApplication>

#include <gtest/gtest.h>

// The dispatcher posts task answers to the main thread's event loop, so the
// tests run with an application object; a GUI one, off screen, because the
// window icons are pixmaps.
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
