// The main of the Qt window's test programs: GoogleTest inside a
// QApplication set up as vmtr-config sets up its own (offscreen unless the
// environment names a platform).
#include <gtest/gtest.h>
#include <QApplication>
#include <cstdlib>

#include "qt/application.h"

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    vmtr::SetUpApplication(app);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
