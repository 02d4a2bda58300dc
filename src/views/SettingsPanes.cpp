#include "views/SettingsPanes.h"

#include "views/ChatScreenPlaceholders.h"
#include "views/ConnectorsView.h"

namespace settingspanes {
namespace {
QWidget *placeholder(const QString &title, QWidget *parent)
{
    auto *pane = new ScreenPlaceholder(title, QStringLiteral("This pane is not available in this build yet."), parent);
    pane->setObjectName(QStringLiteral("settingsPanePlaceholder"));
    return pane;
}
} // namespace

QWidget *makePersonality(QWidget *parent)
{
    return placeholder(QStringLiteral("Personality"), parent);
}

QWidget *makeMemory(QWidget *parent)
{
    return placeholder(QStringLiteral("Memory"), parent);
}

QWidget *makePastChats(QWidget *parent)
{
    return placeholder(QStringLiteral("Past Chats"), parent);
}

QWidget *makeConnectors(ConnectorService &connectorService, QWidget *parent)
{
    return new ConnectorsView(&connectorService, parent);
}
} // namespace settingspanes
