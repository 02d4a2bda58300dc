/*
 * Makes four of the settings panes and returns them as plain QWidget pointers, so that callers
 * need none of the view headers.
 */
#include "views/settings/SettingsPanes.h"

#include "views/settings/ConnectorsView.h"
#include "views/settings/CyberMemoryView.h"
#include "views/settings/CyberPastChatsView.h"
#include "views/settings/CyberPersonalityView.h"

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

// The reference makes a service mandatory, so the caller settles any fallback first; the view
// takes its address.
QWidget *makeConnectors(ConnectorService &connectorService, QWidget *parent)
{
    return new ConnectorsView(&connectorService, parent);
}
} // namespace settingspanes
