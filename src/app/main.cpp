#include "config/Environment.h"
#include "models/AppState.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("ZOQ"));
    QApplication::setApplicationName(QStringLiteral("ZOQ"));
    QApplication::setQuitOnLastWindowClosed(false);
    AppState appState;
    Environment::env();
    return app.exec();
}
