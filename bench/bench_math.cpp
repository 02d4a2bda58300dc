// What a math reply costs once it is shown, against a plain reply in the same panel, in one run:
// the process's CPU while the panel idles (its backdrop animating) with a plain reply and then
// with a math reply at rest; the memory of the first math reply while it is typeset, of each
// further one, and after the minute without a live page (the page and its renderer ended). Memory
// is this process's private memory (dirty and anonymous pages, what it really holds) with PSS
// beside it; the renderer process's PSS is reported on its own. Runs on the X server in DISPLAY
// (the app's own platform). ZOQ_BENCH_IDLE_SECONDS sets each CPU span (20 s by default);
// ZOQ_BENCH_SHOTS=<folder> saves the panel with the math reply in each theme.
#include "BenchPanel.h"

#include "models/AppState.h"
#include "platform/ui/DisplayConnection.h"
#include "services/AuthService.h"
#include "services/ChatService.h"
#include "services/OpenClawService.h"
#include "utilities/Clock.h"
#include "views/conversation/KaTeXBubble.h"
#include "views/panel/ChatWindow.h"
#include "views/panel/WindowManager.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <csignal>

#include <memory>

namespace {

using benchpanel::processCpuSeconds;
using benchpanel::spin;

// Fields of a process's memory summary, in MB.
struct Memory
{
    double pss = 0;
    double privateDirty = 0;
    double anonymous = 0;
    double held() const { return privateDirty; }
};

Memory memoryOf(const QString &pid)
{
    Memory m;
    QFile file(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return m;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const auto value = [&](const char *field) { return line.mid(qstrlen(field) + 1).trimmed().split(' ').value(0).toDouble() / 1024.0; };
        if (line.startsWith("Pss:"))
            m.pss = value("Pss");
        else if (line.startsWith("Private_Dirty:"))
            m.privateDirty = value("Private_Dirty");
        else if (line.startsWith("Anonymous:"))
            m.anonymous = value("Anonymous");
    }
    return m;
}

bool spinUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        spin(20);
    }
    return true;
}

// The panel with the math replies it is given.
struct Panel : benchpanel::Panel
{
    void reply(const QString &text) { benchpanel::Panel::reply(QStringLiteral("And then?"), text); }
    QList<KaTeXBubble *> mathBubbles() const { return view->window()->findChildren<KaTeXBubble *>(); }
    bool allTypeset(int count) const
    {
        const QList<KaTeXBubble *> bubbles = mathBubbles();
        if (bubbles.size() < count)
            return false;
        for (KaTeXBubble *b : bubbles)
            if (!b->hasPicture() || b->isLive())
                return false;
        return MathStage::shared().owner() == nullptr;
    }
};

double idleCpuPercent()
{
    const double cpu0 = processCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    spin(benchpanel::idleSeconds(20) * 1000);
    return 100.0 * (processCpuSeconds() - cpu0) / (double(wall.nsecsElapsed()) / 1e9);
}

const QString kMathReply = QStringLiteral("The sum of the first *n* numbers:\n\n$$\\sum_{i=1}^{n} i = \\frac{n(n+1)}{2}$$\n\n"
                                          "so for \\(n = 10\\) it is **55**.");

void saveThemes(Panel &panel)
{
    const QString folder = qEnvironmentVariable("ZOQ_BENCH_SHOTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    const AppTheme original = panel.state.theme();
    const std::pair<AppTheme, const char *> themes[] = {
        {AppTheme::cyber, "cyber"}, {AppTheme::midnight, "midnight"}, {AppTheme::dark, "dark"}, {AppTheme::light, "light"}, {AppTheme::system, "system"}};
    for (const auto &[theme, name] : themes) {
        panel.state.setTheme(theme);
        spin(800);
        panel.view->window()->grab().toImage().save(
            QStringLiteral("%1/math-reply-%2-x%3.png").arg(folder, QString::fromLatin1(name)).arg(panel.view->devicePixelRatioF()));
    }
    panel.state.setTheme(original);
    spin(500);
}

void BM_MathReplyAtRest(benchmark::State &state)
{
    for (auto _ : state) {
        Clock::setFixedForTesting(QDateTime::currentDateTimeUtc());
        const QString self = QString::number(QCoreApplication::applicationPid());
        Panel panel;
        panel.view->show();
        spin(500);
        panel.reply(QStringLiteral("Here is your day:\n\n- **10:00** stand-up\n- 14:00 review\n\nNothing else is planned."));
        spin(2000);
        const Memory plain = memoryOf(self);
        const double plainCpu = idleCpuPercent();

        // The first math reply: the web engine and the page come in.
        panel.reply(kMathReply);
        Memory peak = memoryOf(self);
        qint64 renderer = 0;
        double rendererPss = 0;
        spinUntil([&] {
            const Memory now = memoryOf(self);
            peak.privateDirty = std::max(peak.privateDirty, now.privateDirty);
            peak.pss = std::max(peak.pss, now.pss);
            peak.anonymous = std::max(peak.anonymous, now.anonymous);
            if (!renderer)
                renderer = MathStage::shared().rendererPid();
            if (renderer)
                rendererPss = std::max(rendererPss, memoryOf(QString::number(renderer)).pss);
            return panel.allTypeset(1);
        }, 60000);
        if (!panel.allTypeset(1)) {
            state.SkipWithError("the math reply was not typeset");
            return;
        }
        spin(1500);
        const Memory first = memoryOf(self);
        saveThemes(panel);
        const double mathCpu = idleCpuPercent();

        // Five more math replies, typeset one after the other by the same page.
        constexpr int further = 5;
        for (int i = 0; i < further; ++i)
            panel.state.appendMessage(ChatMessage(ChatMessage::Role::assistant, kMathReply + QStringLiteral("\n\nAnd \\(x_%1\\).").arg(i)));
        spinUntil([&] { return panel.allTypeset(1 + further); }, 120000);
        spin(1500);
        const Memory more = memoryOf(self);

        // The minute without a live page: the page and its renderer end.
        Clock::advanceForTesting(MathStage::idleMs + 1000);
        MathStage::shared().checkIdle();
        spin(3000);
        const Memory after = memoryOf(self);
        // With ZOQ_BENCH_STOP set the process stops here, to be looked at from outside until it
        // is sent SIGCONT.
        if (qEnvironmentVariableIsSet("ZOQ_BENCH_STOP"))
            raise(SIGSTOP);

        state.SetIterationTime(1);
        state.counters["plain_cpu_percent"] = plainCpu;
        state.counters["math_cpu_percent"] = mathCpu;
        state.counters["math_minus_plain_cpu_percent"] = mathCpu - plainCpu;
        state.counters["plain_private_dirty_mb"] = plain.privateDirty;
        state.counters["plain_anonymous_mb"] = plain.anonymous;
        state.counters["plain_pss_mb"] = plain.pss;
        state.counters["first_math_private_dirty_mb"] = peak.privateDirty - plain.privateDirty;
        state.counters["first_math_anonymous_mb"] = peak.anonymous - plain.anonymous;
        state.counters["first_math_pss_mb"] = peak.pss - plain.pss;
        state.counters["first_math_at_rest_private_dirty_mb"] = first.privateDirty - plain.privateDirty;
        state.counters["renderer_pss_mb"] = rendererPss;
        state.counters["further_math_private_dirty_mb"] = (more.privateDirty - first.privateDirty) / further;
        state.counters["further_math_pss_mb"] = (more.pss - first.pss) / further;
        state.counters["after_minute_private_dirty_mb"] = after.privateDirty - plain.privateDirty;
        state.counters["after_minute_anonymous_mb"] = after.anonymous - plain.anonymous;
        state.counters["after_minute_pss_mb"] = after.pss - plain.pss;
        state.counters["renderer_ended"] = renderer && !QFile::exists(QStringLiteral("/proc/%1/smaps_rollup").arg(renderer));
        Clock::resetForTesting();
    }
}

} // namespace

BENCHMARK(BM_MathReplyAtRest)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsSet("DISPLAY") ? "xcb" : "offscreen");
    displayconnection::prepare();
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    QApplication app(argc, argv);
    displayconnection::connected();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    MathStage::shared().endPage();
    return 0;
}
