// Shared main of every test executable: a Qt application on the offscreen platform unless the
// test's environment asks for a real display, and a private home folder for the whole process.
#include "support/TempHome.h"
#include "utilities/Keychain.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

#include <unistd.h>

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    testsupport::TempHome::installProcessHome();
    // Never read or write the user's real configuration items from a test.
    Keychain::setServiceForTesting(QStringLiteral("zoq.env.test.%1").arg(::getpid()));
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("ZOQ"));
    QApplication::setApplicationName(QStringLiteral("ZOQ"));
    QApplication::setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
