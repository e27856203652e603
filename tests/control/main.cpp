// The control's tests need a QApplication around GoogleTest. CTest runs them on the offscreen
// platform (ENVIRONMENT property); listing the tests for CTest happens without that property,
// so offscreen is also the default here.
#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
