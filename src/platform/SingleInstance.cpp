// Placeholder until the URL hand-over lands: every process is the primary.
#include "platform/SingleInstance.h"

SingleInstance::SingleInstance(QObject *parent) : QObject(parent) {}
SingleInstance::~SingleInstance() = default;

bool SingleInstance::tryBecomePrimary()
{
    return true;
}

bool SingleInstance::sendToPrimary(const QString &)
{
    return false;
}
