/*
 * Ties a microphone button to the application state and the voice service. A click only flips the
 * state's flag; the button's look is set separately by show, which a caller can run from the
 * refresh callback that follow invokes on changes.
 */
#include "views/panel/VoiceSwitch.h"

#include "models/AppState.h"
#include "services/VoiceService.h"
#include "views/look/TooltipButton.h"

#include <QPointer>

#include <memory>

namespace voiceswitch {

TooltipButton *makeButton(AppState *appState, TooltipEdge tooltipEdge, QWidget *parent)
{
    // The button may outlive the state; the guarded pointer then turns a click into a no-op.
    QPointer<AppState> state(appState);
    return new TooltipButton(QStringLiteral("mic"), QStringLiteral("mic.fill"), false, QString(), tooltipEdge,
                             [state] {
                                 if (state)
                                     state->setIsMicEnabled(!state->isMicEnabled());
                             },
                             parent);
}

void show(TooltipButton *button, const AppState *appState, const QString &enableText, const QString &disableText)
{
    const bool on = appState && appState->isMicEnabled();
    const VoiceService *voice = VoiceService::boundTo(appState);
    // With a service bound, the switch must be on and the service listening. If it is on but not
    // listening, the button stays unlit while its tooltip still offers to disable.
    button->setIsActive(voice ? on && voice->isListening() : on);
    if (on)
        button->setTooltip(disableText);
    else if (voice && !voice->unavailableReason().isEmpty())
        button->setTooltip(QStringLiteral("Voice off: ") + voice->unavailableReason());
    else
        button->setTooltip(enableText);
}

void follow(QObject *context, AppState *appState, std::function<void()> refresh)
{
    if (!appState)
        return;
    // The service may be bound after the bar is made; listening starts only with the switch on,
    // so the first change of the switch is early enough to follow it.
    auto followed = std::make_shared<QPointer<VoiceService>>();
    // The lambda is copied into the connection below, so the record of the followed service is
    // shared between the copies; otherwise the same service would be connected twice and refresh
    // would run twice.
    auto followService = [context, appState, followed, refresh] {
        VoiceService *voice = VoiceService::boundTo(appState);
        if (!voice || *followed == voice)
            return;
        *followed = voice;
        QObject::connect(voice, &VoiceService::isListeningChanged, context, refresh);
        QObject::connect(voice, &VoiceService::unavailableReasonChanged, context, refresh);
    };
    // Covers a service that is already bound. Refresh is not called here, so the first display is
    // left to the caller.
    followService();
    QObject::connect(appState, &AppState::isMicEnabledChanged, context, [followService, refresh] {
        followService();
        refresh();
    });
}

} // namespace voiceswitch
