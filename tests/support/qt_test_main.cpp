#include <QApplication>
#include <gtest/gtest.h>

// Widget tests run offscreen unless told otherwise, scaled as the program is scaled: by
// QT_SCALE_FACTOR when it is set, else not at all.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
#ifdef _WIN32
    // Offscreen on Windows, Qt takes its fonts from one directory, and Wine passes no QT_*
    // variable on from the host: the directory and the scale come under names of our own.
    if (qEnvironmentVariableIsEmpty("QT_QPA_FONTDIR") &&
        !qEnvironmentVariableIsEmpty("VELKOR_TEST_FONT_DIR")) {
        qputenv("QT_QPA_FONTDIR", qgetenv("VELKOR_TEST_FONT_DIR"));
    }
    if (qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR") &&
        !qEnvironmentVariableIsEmpty("VELKOR_TEST_SCALE_FACTOR")) {
        qputenv("QT_SCALE_FACTOR", qgetenv("VELKOR_TEST_SCALE_FACTOR"));
    }
#endif
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
