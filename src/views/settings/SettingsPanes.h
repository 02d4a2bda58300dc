#pragma once

#include <QWidget>

class ConnectorService;

// Makes the settings panes whose views live elsewhere, so that each is swapped in one place.
namespace settingspanes {
QWidget *makePersonality(QWidget *parent);
QWidget *makeMemory(QWidget *parent);
QWidget *makePastChats(QWidget *parent);
// The connectors pane: the Maton key (empty, hidden) and the iMessage switch.
QWidget *makeConnectors(ConnectorService &connectorService, QWidget *parent);
} // namespace settingspanes
