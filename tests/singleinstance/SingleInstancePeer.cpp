// Behaves like `zoq [zoq:URL]` at start: a later process hands its URL to the first and exits
// with 0 (or 1 when the hand-over failed). The first prints what it receives, one line each,
// until it is terminated.
#include "platform/SingleInstance.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    SingleInstance instance;
    if (!instance.tryBecomePrimary())
        return SingleInstance::sendToPrimary(SingleInstance::urlFromArguments(app.arguments())) ? 0 : 1;
    QObject::connect(&instance, &SingleInstance::urlReceived, [](const QString &url) {
        std::printf("URL %s\n", url.toUtf8().constData());
        std::fflush(stdout);
    });
    QObject::connect(&instance, &SingleInstance::activationRequested, [] {
        std::printf("ACTIVATE\n");
        std::fflush(stdout);
    });
    const QString first = SingleInstance::urlFromArguments(app.arguments());
    std::printf("PRIMARY %s\n", first.toUtf8().constData());
    std::fflush(stdout);
    return app.exec();
}
