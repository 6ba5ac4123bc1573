#include <QCoreApplication>

#include <gtest/gtest.h>

// The dispatcher posts task answers to the main thread's event loop, so the
// tests run with a core application object.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
