/*
 * Creates each pane's view under the given parent and returns it as a plain QWidget, so callers
 * need not know the view classes; with a null parent the caller owns the result.
 */
#include "views/SettingsPanes.h"

#include "views/ConnectorsView.h"
#include "views/CyberMemoryView.h"
#include "views/CyberPastChatsView.h"
#include "views/CyberPersonalityView.h"

namespace settingspanes {

QWidget *makePersonality(QWidget *parent)
{
    return new CyberPersonalityView(parent);
}

QWidget *makeMemory(QWidget *parent)
{
    return new CyberMemoryView(parent);
}

QWidget *makePastChats(QWidget *parent)
{
    return new CyberPastChatsView(parent);
}

QWidget *makeConnectors(ConnectorService &connectorService, QWidget *parent)
{
    return new ConnectorsView(&connectorService, parent);
}
} // namespace settingspanes
