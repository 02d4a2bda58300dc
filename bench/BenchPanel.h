#pragma once
// The panel as the app builds it, for the benchmarks that watch it idle, and what they measure
// it with.
#include "models/AppState.h"
#include "services/AuthService.h"
#include "services/ChatService.h"
#include "services/OpenClawService.h"
#include "views/panel/ChatWindow.h"
#include "views/panel/WindowManager.h"

#include <QEventLoop>
#include <QTimer>

#include <sys/resource.h>

#include <memory>

namespace benchpanel {

inline double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

inline void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Each measured span: ZOQ_BENCH_IDLE_SECONDS, else the benchmark's own default.
inline int idleSeconds(int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue("ZOQ_BENCH_IDLE_SECONDS", &ok);
    return ok && value > 0 ? value : fallback;
}

// A chat service whose gateway is up, without one running.
class RunningChat : public ChatService
{
public:
    RunningChat() { setIsBackendRunning(true); }
};

// The panel's root as the app builds it (onboarding done, no account backend), expanded.
struct Panel
{
    Panel()
    {
        OpenClawService::shared().setStateForTesting(true, 9, QStringLiteral("tok"));
        chat = std::make_unique<RunningChat>();
        chat->setAppState(&state);
        state.setIsExpanded(true);
        windows = std::make_unique<WindowManager>(&AuthService::shared());
        view = std::make_unique<ChatWindow>(&state, &AuthService::shared(), chat.get(), windows.get(), true);
        view->resize(600, 720);
    }
    void reply(const QString &question, const QString &answer)
    {
        state.appendMessage(ChatMessage(ChatMessage::Role::user, question));
        state.appendMessage(ChatMessage(ChatMessage::Role::assistant, answer));
    }
    AppState state;
    std::unique_ptr<RunningChat> chat;
    std::unique_ptr<WindowManager> windows;
    std::unique_ptr<ChatWindow> view;
};

} // namespace benchpanel
