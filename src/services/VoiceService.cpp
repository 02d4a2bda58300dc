// Placeholder until voice commands land.
#include "services/VoiceService.h"

#include "models/AppState.h"

VoiceService::VoiceService(QObject *parent) : QObject(parent) {}
VoiceService::~VoiceService() = default;

void VoiceService::bind(AppState *appState)
{
    m_boundAppState = appState;
}
