/*
 * Lists the stored scheduled tasks as rows and writes pause, resume and delete back to the store.
 * Data runs one way: reload() reads the store into m_tasks, and rebuild() throws away the old rows
 * and makes new ones from m_tasks. The row buttons change the store first and then call reload(),
 * so the rows show what was stored and are never edited in place. A folder watcher that exists
 * only between a show and a hide calls the same reload().
 */
#include "views/ScheduledTasksEditor.h"

#include "utilities/DirectoryWatcher.h"
#include "utilities/Files.h"
#include "views/Palette.h"
#include "views/SettingsLook.h"

#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

using namespace settingslook;

namespace {
const QColor kGray(142, 142, 147);
const QColor kRed(255, 59, 48);
} // namespace

ScheduledTasksEditor::ScheduledTasksEditor(QWidget *parent) : QWidget(parent)
{
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(6);
    m_column->setAlignment(Qt::AlignTop);
    // m_tasks is still empty here, so this puts up the empty-state text; the file is first read in
    // showEvent.
    rebuild();
}

// Defined here because destroying the unique_ptr needs the full DirectoryWatcher type, which the
// header only forward declares.
ScheduledTasksEditor::~ScheduledTasksEditor() = default;

QString ScheduledTasksEditor::emptyStateText()
{
    return QStringLiteral("No scheduled tasks yet. Ask ZOQ to schedule something \u2014\n"
                          "e.g. \"every morning summarize my inbox\".");
}

QList<ScheduledTask> ScheduledTasksEditor::sorted(QList<ScheduledTask> tasks)
{
    // fireAt is compared as text, which matches time order only when the hours are padded alike:
    // "09:30" sorts before "10:00", but "9:30" would sort after it. A paused task at "07:00" still
    // comes after an enabled one at "22:00".
    std::stable_sort(tasks.begin(), tasks.end(), [](const ScheduledTask &a, const ScheduledTask &b) {
        if (a.enabled != b.enabled)
            return a.enabled;
        return a.fireAt < b.fireAt;
    });
    return tasks;
}

void ScheduledTasksEditor::reload()
{
    m_tasks = sorted(ScheduledTaskStore::load());
    rebuild();
}

void ScheduledTasksEditor::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, for example when a minimised window is
    // restored. The matching hide was skipped as well, so the watcher is still running.
    if (event->spontaneous())
        return;
    reload();
    m_watcher = std::make_unique<DirectoryWatcher>(files::zoqHome(), 0.3, [this] { reload(); });
}

void ScheduledTasksEditor::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (event->spontaneous())
        return;
    // The watcher's callback captures this view, so it is stopped before it is dropped; the reset
    // also makes isWatching() false.
    if (m_watcher)
        m_watcher->stop();
    m_watcher.reset();
}

void ScheduledTasksEditor::togglePause(const ScheduledTask &task)
{
    // Start from the entry as the file holds it now, so that a row older than the file does not
    // roll back what the dispatcher or the agent wrote since.
    ScheduledTask copy = task;
    for (const ScheduledTask &stored : ScheduledTaskStore::load()) {
        if (stored.id == task.id) {
            copy = stored;
            break;
        }
    }
    // Flips the state the row showed, not the stored one, so the click does what its button
    // offered. If the row showed an enabled task that was paused in the file meanwhile, a click on
    // pause leaves it paused.
    copy.enabled = !task.enabled;
    // Resuming clears the last fired date, so the rebuilt row has no "last fired" line; pausing
    // keeps it.
    if (copy.enabled)
        copy.lastFiredDate.reset();
    ScheduledTaskStore::upsert(copy);
    reload();
}

void ScheduledTasksEditor::remove(const ScheduledTask &task)
{
    ScheduledTaskStore::remove(task.id);
    reload();
}

void ScheduledTasksEditor::rebuild()
{
    // takeAt hands over the layout item but not the widget, so the two are freed separately; the
    // loop ends when takeAt returns null.
    while (QLayoutItem *item = m_column->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // Hidden at once because the deletion comes later. It has to come later: rebuild() can
            // run inside the click handler of a button in this very row, and that button and the
            // task its handler captured must outlive the call.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    if (m_tasks.isEmpty()) {
        auto *empty = plainLabel(emptyStateText(), mono(10), palette::cyberDim, this);
        empty->setObjectName(QStringLiteral("emptyState"));
        empty->setWordWrap(true);
        empty->setContentsMargins(0, 6, 0, 6);
        m_column->addWidget(empty);
        return;
    }
    for (const ScheduledTask &task : m_tasks)
        m_column->addWidget(taskRow(task));
}

// Builds one row: status dot, then the texts, then the two buttons. The row is a snapshot of the
// task, so a change shows only after the next rebuild.
QWidget *ScheduledTasksEditor::taskRow(const ScheduledTask &task)
{
    const bool on = task.enabled;
    auto *row = new QFrame(this);
    row->setObjectName(QStringLiteral("taskRow"));
    row->setProperty("taskId", task.id);
    row->setProperty("paused", !on);
    // The #taskRow selector keeps the background and border off the child widgets. A paused row's
    // border alpha is 0.3 * 0.6 = 0.18 of kGray.
    row->setStyleSheet(QStringLiteral("#taskRow { background: %1; border: 1px solid %2; border-radius: 4px; }")
                           .arg(css(withAlpha(palette::pureBlack, on ? 0.6 : 0.3)),
                                css(on ? withAlpha(palette::cyberDim, 0.6) : withAlpha(kGray, 0.3 * 0.6))));
    // A paused row is dimmed as a whole, while only an enabled row has the glow on its dot, so the
    // two graphics effects are never nested.
    if (!on) {
        auto *dim = new QGraphicsOpacityEffect(row);
        dim->setOpacity(0.55);
        row->setGraphicsEffect(dim);
    }
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);

    auto *dotBox = new QWidget(row);
    dotBox->setFixedWidth(6);
    auto *dotLayout = new QVBoxLayout(dotBox);
    // The top margin of 5 lowers the dot from the row's top edge towards the middle of the header
    // line; the stretch below keeps it there however tall the row grows.
    dotLayout->setContentsMargins(0, 5, 0, 0);
    auto *dot = new QFrame(dotBox);
    dot->setObjectName(QStringLiteral("statusDot"));
    dot->setFixedSize(6, 6);
    dot->setStyleSheet(QStringLiteral("QFrame { background: %1; border: none; border-radius: 3px; }")
                           .arg(css(on ? palette::cyberGreen : withAlpha(kGray, 0.4))));
    if (on) {
        auto *glow = new QGraphicsDropShadowEffect(dot);
        glow->setBlurRadius(6);
        glow->setOffset(0, 0);
        glow->setColor(palette::cyberGreen);
        dot->setGraphicsEffect(glow);
    }
    dotLayout->addWidget(dot);
    dotLayout->addStretch(1);
    layout->addWidget(dotBox, 0, Qt::AlignTop);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto *header = new QHBoxLayout;
    header->setSpacing(6);
    // The label is optional, and an empty one is treated like a missing one, so that no blank item
    // adds spacing before the time.
    if (task.label && !task.label->isEmpty()) {
        auto *label = plainLabel(task.label->toUpper(), mono(10, QFont::Bold), on ? palette::cyberGreen : kGray, row);
        label->setObjectName(QStringLiteral("taskLabel"));
        header->addWidget(label, 0, Qt::AlignVCenter);
    }
    auto *time = plainLabel(task.fireAt, mono(9, QFont::DemiBold), withAlpha(palette::cyberCyan, 0.9), row);
    time->setObjectName(QStringLiteral("taskTime"));
    header->addWidget(time, 0, Qt::AlignVCenter);
    auto *badge = plainLabel(ScheduledTask::recurrenceRaw(task.recurrence).toUpper(), mono(8, QFont::Bold),
                             withAlpha(palette::cyberPurple, 0.9), row);
    badge->setObjectName(QStringLiteral("taskRecurrence"));
    // Appended to the existing sheet, since replacing it would lose the text colour that
    // plainLabel() set there.
    badge->setStyleSheet(badge->styleSheet()
                         + QStringLiteral("QLabel { border: 0.5px solid %1; border-radius: 2px; padding: 1px 4px; }")
                               .arg(css(withAlpha(palette::cyberPurple, 0.4))));
    header->addWidget(badge, 0, Qt::AlignVCenter);
    header->addStretch(1);
    texts->addLayout(header);

    // Long prompts are limited to three lines; the full text stays in the task.
    auto *prompt = new ElidedTextLabel(task.prompt, mono(10), palette::cyberDim, 3, row);
    prompt->setObjectName(QStringLiteral("taskPrompt"));
    texts->addWidget(prompt);
    if (task.lastFiredDate) {
        auto *fired = plainLabel(QStringLiteral("last fired: ") + *task.lastFiredDate, mono(8), withAlpha(kGray, 0.5), row);
        fired->setObjectName(QStringLiteral("taskLastFired"));
        texts->addWidget(fired);
    }
    layout->addLayout(texts, 1);

    auto *toggle = new QToolButton(row);
    toggle->setObjectName(QStringLiteral("pauseButton"));
    // The icon shows what a click will do, not the current state: pause on an enabled task, play
    // on a paused one. The name is kept as a property and read back for the icon, so the two
    // agree.
    toggle->setProperty("symbol", on ? QStringLiteral("pause.circle") : QStringLiteral("play.circle"));
    toggle->setIcon(symbol(toggle->property("symbol").toString(), 13, on ? palette::cyberDim : palette::cyberGreen));
    toggle->setIconSize(QSize(13, 13));
    toggle->setAutoRaise(true);
    toggle->setCursor(Qt::PointingHandCursor);
    toggle->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    auto *remove = new QToolButton(row);
    remove->setObjectName(QStringLiteral("deleteButton"));
    remove->setIcon(symbol(QStringLiteral("xmark"), 9, withAlpha(kRed, 0.6)));
    remove->setIconSize(QSize(9, 9));
    remove->setAutoRaise(true);
    remove->setCursor(Qt::PointingHandCursor);
    remove->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 3px; }"));
    layout->addWidget(toggle, 0, Qt::AlignTop);
    layout->addWidget(remove, 0, Qt::AlignTop);

    // The task is captured by value, because reload() replaces m_tasks while the handler is still
    // running and a reference into the list would dangle.
    connect(toggle, &QToolButton::clicked, this, [this, task] { togglePause(task); });
    // this-> is needed: a plain remove would name the local button declared above.
    connect(remove, &QToolButton::clicked, this, [this, task] { this->remove(task); });
    return row;
}
