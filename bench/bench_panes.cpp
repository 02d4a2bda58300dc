// The Features pane with a long task list: showing it, and reloading it after the task file was
// rewritten while it is on screen (what the agent or the dispatcher does). Each run lays out and
// paints the pane as a window would.
#include "models/ScheduledTask.h"
#include "views/settings/CyberScheduledTasksPane.h"
#include "views/settings/ScheduledTasksEditor.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

const char *const kRecurrences[] = {"once", "daily", "weekdays", "weekends"};

// count tasks with prompts of one to five lines' worth of words; `variant` changes one of them,
// or all of them when `everyPrompt`.
QByteArray taskFile(int count, int variant, bool everyPrompt = false)
{
    QByteArray json = "[";
    for (int i = 0; i < count; ++i) {
        QByteArray prompt = "Check my inbox and calendar, then summarize what matters for task " + QByteArray::number(i);
        for (int w = 0; w < i % 5; ++w)
            prompt += " and also look through the shared drive for anything new since yesterday";
        if (i == 7 || everyPrompt)
            prompt += " (" + QByteArray::number(variant) + ")";
        json += (i ? "," : "") + QByteArray("{\"id\":\"t") + QByteArray::number(i) + "\",\"prompt\":\"" + prompt
                + "\",\"fireAt\":\"" + QByteArray::number(6 + i % 14).rightJustified(2, '0') + (i % 2 ? ":30" : ":00")
                + "\",\"recurrence\":\"" + kRecurrences[i % 4] + "\",\"enabled\":" + (i % 9 ? "true" : "false")
                + (i % 3 ? ",\"label\":\"Task " + QByteArray::number(i) + "\"" : "")
                + (i % 4 ? ",\"lastFiredDate\":\"2026-12-20\"" : "") + ",\"createdAt\":\"2026-12-01T07:00:00.123+00:00\"}";
    }
    return json + "]";
}

void writeTasks(int count, int variant, bool everyPrompt = false)
{
    QDir().mkpath(QFileInfo(ScheduledTaskStore::fileURL()).absolutePath());
    QFile file(ScheduledTaskStore::fileURL());
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(taskFile(count, variant, everyPrompt));
}

// Runs the posted layout work and paints what is on screen.
void settle(QWidget &window)
{
    QApplication::processEvents();
    window.repaint();
    QApplication::processEvents();
}

// Every showing meets texts never laid out before, as the first one after launch does.
void BM_TaskListShow(benchmark::State &state)
{
    int variant = 0;
    for (auto _ : state) {
        state.PauseTiming();
        writeTasks(int(state.range(0)), ++variant, true);
        state.ResumeTiming();
        auto pane = std::make_unique<CyberScheduledTasksPane>();
        pane->resize(640, 560);
        pane->show();
        settle(*pane);
        state.PauseTiming();
        pane.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_TaskListShow)->Arg(0)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();

// One task of the file changed, as the dispatcher's or the agent's write does.
void BM_TaskListReload(benchmark::State &state)
{
    writeTasks(int(state.range(0)), 0);
    CyberScheduledTasksPane pane;
    pane.resize(640, 560);
    pane.show();
    settle(pane);
    auto *list = pane.findChild<ScheduledTasksEditor *>();
    int variant = 0;
    for (auto _ : state) {
        state.PauseTiming();
        writeTasks(int(state.range(0)), ++variant);
        state.ResumeTiming();
        list->reload();
        settle(pane);
    }
}
BENCHMARK(BM_TaskListReload)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // A private home for the task file.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
