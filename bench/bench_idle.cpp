// What the app costs when nobody uses it: CPU of the GUI thread's process while the home screen
// animates, while a conversation is shown and while the panel is hidden, and the memory of the
// panel with a plain reply shown. Runs on the X server in DISPLAY when there is one (the app's own
// platform), else offscreen. ZOQ_BENCH_IDLE_SECONDS sets the measured span (60 s by default).
// While shown, the animation's repaints are recorded and then played again, at the same times
// and over the same regions, on a bare widget that draws a picture and an image at an opacity:
// bare_cpu_percent is what those repaints alone cost this machine, app_to_bare the ratio.
#include "BenchPanel.h"
#include "MemoryFigures.h"

#include "models/AppState.h"
#include "platform/HeapTrim.h"
#include "platform/ui/DisplayConnection.h"
#include "services/ChatService.h"
#include "services/OpenClawService.h"
#include "services/AuthService.h"
#include "views/panel/AsciiBackdrop.h"
#include "views/panel/ChatWindow.h"
#include "views/panel/WindowManager.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <csignal>

#include <memory>

namespace {

using benchpanel::processCpuSeconds;
using benchpanel::spin;

// The panel with the plain reply it is shown with.
struct Panel : benchpanel::Panel
{
    void showReply()
    {
        reply(QStringLiteral("What is on today?"),
              QStringLiteral("Here is your day:\n\n- **10:00** stand-up\n- 14:00 review\n\nNothing else is planned."));
    }
};

// A repaint of the animation: when (ms into the span) and where, in the animated widget.
struct Repaint
{
    qint64 ms;
    QRegion region;
};

// Counts the window's repaints (one backing-store sync each) and the paint events they send
// to its widgets; records the animation's own.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget *window) : m_window(window)
    {
        m_clock.start();
        qApp->installEventFilter(this);
    }
    ~PaintCounter() override { qApp->removeEventFilter(this); }
    int syncs = 0;
    int paints = 0;
    QList<Repaint> animation;
    QRect animationGeometry; // in the window

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::UpdateRequest && watched == m_window)
            ++syncs;
        else if (event->type() == QEvent::Paint) {
            ++paints;
            if (auto *art = qobject_cast<AsciiBackdrop *>(watched)) {
                animation.append({m_clock.elapsed(), static_cast<QPaintEvent *>(event)->region()});
                animationGeometry = QRect(art->mapTo(m_window, QPoint(0, 0)), art->size());
            }
        }
        return false;
    }

private:
    QWidget *m_window;
    QElapsedTimer m_clock;
};

// An opaque picture and an image over it at an opacity, in each rectangle of a repaint: the
// least any animated art over a background draws.
class BareArt : public QWidget
{
public:
    explicit BareArt(QWidget *parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        m_picture = QImage(size(), QImage::Format_RGB32);
        m_picture.fill(QColor(12, 16, 24));
        m_art = QImage(size(), QImage::Format_ARGB32_Premultiplied);
        m_art.fill(QColor(0, 90, 45, 90));
    }
    void paintEvent(QPaintEvent *event) override
    {
        QPainter p(this);
        for (const QRect &r : event->region())
            p.drawImage(r, m_picture, r);
        p.setOpacity(0.7);
        for (const QRect &r : event->region())
            p.drawImage(r, m_art, r);
    }

private:
    QImage m_picture;
    QImage m_art;
};

// CPU in percent of a core while the repaints are played again at their times on a bare
// widget, in a window of the panel's size, translucent where the panel's is (with a compositor).
double bareReplayCpu(const PaintCounter &recorded, QSize windowSize, bool translucent, qint64 spanMs)
{
    QWidget window;
    window.setAttribute(Qt::WA_TranslucentBackground, translucent);
    window.setWindowFlag(Qt::FramelessWindowHint);
    window.resize(windowSize);
    auto *art = new BareArt(&window);
    art->setGeometry(recorded.animationGeometry);
    window.show();
    spin(1500);
    QElapsedTimer clock;
    qsizetype next = 0;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        while (next < recorded.animation.size() && recorded.animation[next].ms <= clock.elapsed())
            art->repaint(recorded.animation[next++].region);
        if (next < recorded.animation.size())
            timer.start(int(std::max<qint64>(0, recorded.animation[next].ms - clock.elapsed())));
    });
    const double cpu0 = processCpuSeconds();
    clock.start();
    timer.start(0);
    spin(int(spanMs));
    return 100.0 * (processCpuSeconds() - cpu0) / (double(clock.nsecsElapsed()) / 1e9);
}

// CPU per second of wall time, in percent of one core, over the idle span; with the repaints
// per second and the widgets each one paints.
void measureIdle(benchmark::State &state, Panel &panel, bool shown)
{
    if (shown)
        panel.view->show();
    spin(1500); // first layout, art loaded, caches warm
    for (auto _ : state) {
        PaintCounter counter(panel.view->window());
        const double cpu0 = processCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        spin(benchpanel::idleSeconds(60) * 1000);
        const double cpu = processCpuSeconds() - cpu0;
        const double seconds = double(wall.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        state.counters["cpu_percent"] = 100.0 * cpu / seconds;
        state.counters["repaints_per_s"] = double(counter.syncs) / seconds;
        state.counters["widgets_per_repaint"] = counter.syncs ? double(counter.paints) / counter.syncs : 0;
        if (!counter.animation.isEmpty()) {
            const QSize windowSize = panel.view->window()->size();
            const bool translucent = panel.view->window()->testAttribute(Qt::WA_TranslucentBackground);
            panel.view->hide();
            const double bare = bareReplayCpu(counter, windowSize, translucent, qint64(seconds * 1000));
            state.counters["bare_cpu_percent"] = bare;
            state.counters["app_to_bare"] = bare > 0 ? 100.0 * cpu / seconds / bare : 0;
        }
    }
}

void BM_IdleHomeScreen(benchmark::State &state)
{
    Panel panel;
    measureIdle(state, panel, true);
}

void BM_IdleConversation(benchmark::State &state)
{
    Panel panel;
    panel.showReply();
    measureIdle(state, panel, true);
}

void BM_IdleHidden(benchmark::State &state)
{
    Panel panel;
    panel.showReply();
    panel.view->show();
    spin(500);
    panel.view->hide();
    measureIdle(state, panel, false);
}

// Memory of the panel with a plain reply shown, as the app holds it a while later (the heap
// trimmed after the reply, as the app does); nothing is paged out. See MemoryFigures.h for the
// figures; heap_trim_gain_mb is what the trim gave back, heap_trim_ms what it took.
void BM_IdleMemoryWithReply(benchmark::State &state)
{
    for (auto _ : state) {
        // As the app is used: the panel opens on the home screen, then a reply comes.
        Panel panel;
        HeapTrim trim;
        QObject::connect(&panel.state, &AppState::isLoadingChanged, &trim,
                         [&] { trim.loadingChanged(panel.state.isLoading()); });
        panel.view->show();
        spin(500);
        panel.state.setIsLoading(true);
        panel.showReply();
        panel.state.setIsLoading(false);
        spin(1500);
        const benchmemory::Figures untrimmed = benchmemory::read();
        QEventLoop trimmed;
        QObject::connect(&trim, &HeapTrim::trimmed, &trimmed, &QEventLoop::quit);
        QTimer::singleShot(HeapTrim::kDelayMs + 5000, &trimmed, &QEventLoop::quit);
        QElapsedTimer clock;
        clock.start();
        trimmed.exec();
        spin(5000); // the animations run on
        const benchmemory::Figures f = benchmemory::read();
        state.counters["private_mb"] = f.privateMb;
        state.counters["private_dirty_mb"] = f.privateDirtyMb;
        state.counters["anonymous_mb"] = f.anonymousMb;
        state.counters["pss_mb"] = f.pssMb;
        state.counters["private_before_heap_trim_mb"] = untrimmed.privateMb;
        QElapsedTimer trimClock;
        trimClock.start();
        heaptrim::release();
        state.counters["heap_trim_ms"] = double(trimClock.nsecsElapsed()) / 1e6;
        state.counters["heap_trim_gain_mb"] = f.privateMb - benchmemory::read().privateMb;
        // With ZOQ_BENCH_STOP set the process stops here, to be looked at from outside (per
        // mapping, per page) until it is sent SIGCONT.
        if (qEnvironmentVariableIsSet("ZOQ_BENCH_STOP"))
            raise(SIGSTOP);
    }
}

} // namespace

BENCHMARK(BM_IdleMemoryWithReply)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleHomeScreen)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_IdleConversation)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_IdleHidden)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsSet("DISPLAY") ? "xcb" : "offscreen");
    displayconnection::prepare(); // as the app starts
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    QApplication app(argc, argv);
    displayconnection::connected();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
