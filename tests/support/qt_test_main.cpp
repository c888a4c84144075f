#include <QApplication>
#include <gtest/gtest.h>

// Widget tests run offscreen unless told otherwise, with the window's pixels unscaled.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
#ifdef _WIN32
    // Offscreen on Windows, Qt takes its fonts from one directory, and Wine passes no QT_*
    // variable on from the host: the directory comes under a name of our own.
    if (qEnvironmentVariableIsEmpty("QT_QPA_FONTDIR") &&
        !qEnvironmentVariableIsEmpty("VELKOR_TEST_FONT_DIR")) {
        qputenv("QT_QPA_FONTDIR", qgetenv("VELKOR_TEST_FONT_DIR"));
    }
#endif
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
