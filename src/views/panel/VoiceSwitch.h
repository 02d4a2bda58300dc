#pragma once

#include <QString>

#include <functional>

class AppState;
class QObject;
class QWidget;
class TooltipButton;
enum class TooltipEdge;

// The bars' voice switch: lit only while the voice service really listens, and when listening
// could not start, off with a tooltip that says why. Without a voice service (a bar on its own)
// it shows the switch itself.
namespace voiceswitch {

// The switch itself: turns the state's microphone on and off.
TooltipButton *makeButton(AppState *appState, TooltipEdge tooltipEdge, QWidget *parent);
void show(TooltipButton *button, const AppState *appState, const QString &enableText, const QString &disableText);
// Calls refresh, in context, whenever what show() shows may have changed.
void follow(QObject *context, AppState *appState, std::function<void()> refresh);

} // namespace voiceswitch
