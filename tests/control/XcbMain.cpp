// For the tests that need a real X clipboard: a private Xvfb of the process's own, and the
// control on Qt's xcb platform there, so that other X programs (xclip) can copy and paste with
// it. Listing the tests (CTest's discovery) needs neither.

#include "XvfbDisplay.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

int main(int argc, char** argv)
{
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;
    std::unique_ptr<XvfbDisplay> display;
    if (listing) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else {
        display = std::make_unique<XvfbDisplay>();
        qputenv("DISPLAY", QByteArray::fromStdString(display->display()));
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    int result = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    return result;
}
