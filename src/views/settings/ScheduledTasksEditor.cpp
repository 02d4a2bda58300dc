/*
 * Shows the scheduled tasks as painted rows, keeps them in step with the task file, and writes
 * pausing, resuming and deleting back to it. reload() reads and sorts the store and hands the
 * result to the row list, which measures, paints and hit-tests it. A click travels back as a
 * signal with a copy of the task; the editor changes the store and reloads. While the editor is
 * shown, two watchers also call reload() when something else writes. Painting, hit testing and the
 * row rectangles share one cached layout, which ensureLayout() must bring to the current width
 * before it is read.
 */
#include "views/settings/ScheduledTasksEditor.h"

#include "utilities/DirectoryWatcher.h"
#include "utilities/Files.h"
#include "views/look/Palette.h"
#include "views/look/SettingsLook.h"

#include "views/look/ElidedText.h"
#include "views/settings/SettingsAccessible.h"

#include <QAccessible>
#include <QFile>
#include <QHash>
#include <QHideEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QShowEvent>
#include <QVBoxLayout>
#include <QtMath>

#include <sys/stat.h>

#include <algorithm>

using namespace settingslook;

namespace {
const QColor kGray(142, 142, 147);
const QColor kRed(255, 59, 48);
} // namespace

ScheduledTasksEditor::ScheduledTasksEditor(QWidget *parent) : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_empty = plainLabel(emptyStateText(), mono(10), palette::cyberDim, this);
    m_empty->setObjectName(QStringLiteral("emptyState"));
    m_empty->setWordWrap(true);
    m_empty->setContentsMargins(0, 6, 0, 6);
    column->addWidget(m_empty);
    m_list = new ScheduledTaskList(this);
    m_list->setObjectName(QStringLiteral("taskList"));
    m_list->hide();
    column->addWidget(m_list);
    connect(m_list, &ScheduledTaskList::toggleClicked, this, &ScheduledTasksEditor::togglePause);
    connect(m_list, &ScheduledTaskList::deleteClicked, this, &ScheduledTasksEditor::remove);
    // Each change to the file restarts this timer, so a burst of writes ends in one reload, 300 ms
    // after the last of them.
    m_fileDebounce.setSingleShot(true);
    m_fileDebounce.setInterval(300);
    connect(&m_fileDebounce, &QTimer::timeout, this, &ScheduledTasksEditor::reload);
}

ScheduledTasksEditor::~ScheduledTasksEditor() = default;

QString ScheduledTasksEditor::emptyStateText()
{
    return QStringLiteral("No scheduled tasks yet. Ask ZOQ to schedule something \u2014\n"
                          "e.g. \"every morning summarize my inbox\".");
}

QList<ScheduledTask> ScheduledTasksEditor::sorted(QList<ScheduledTask> tasks)
{
    std::stable_sort(tasks.begin(), tasks.end(), [](const ScheduledTask &a, const ScheduledTask &b) {
        if (a.enabled != b.enabled)
            return a.enabled;
        // The times are compared as text, which puts 09:00 before 10:00.
        return a.fireAt < b.fireAt;
    });
    return tasks;
}

void ScheduledTasksEditor::reload()
{
    m_tasks = sorted(ScheduledTaskStore::load());
    m_list->setTasks(m_tasks);
    m_empty->setVisible(m_tasks.isEmpty());
    m_list->setVisible(!m_tasks.isEmpty());
    // The file watcher exists only while the editor is shown. Every reload checks it again,
    // because the change that led here may have replaced the file.
    if (m_fileWatch)
        armFileWatch();
}

// Keeps the watch on the file that is at the path now. The device and inode numbers identify it;
// an empty node means there is no file, and then nothing is watched until a later reload finds
// one.
void ScheduledTasksEditor::armFileWatch()
{
    // A file replaced by a rename is a new node: the watch moves to it.
    const QString path = ScheduledTaskStore::fileURL();
    QByteArray node;
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) == 0)
        node = QByteArray::number(qulonglong(info.st_dev)) + ':' + QByteArray::number(qulonglong(info.st_ino));
    // An unchanged node is not enough: QFileSystemWatcher drops a path once its file is removed,
    // and a new file may get the same inode number. The path must still be in its list, unless
    // there is no file to watch.
    if (node == m_watchedNode && (node.isEmpty() || m_fileWatch->files().contains(path)))
        return;
    // The old entry goes first, because addPath() ignores a path that is already listed and the
    // watch would stay on the replaced file.
    if (!m_fileWatch->files().isEmpty())
        m_fileWatch->removePaths(m_fileWatch->files());
    m_watchedNode = node;
    if (!node.isEmpty())
        m_fileWatch->addPath(path);
}

void ScheduledTasksEditor::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, for example when a minimised window is
    // restored. The watchers were left running for those, so there is nothing to set up.
    if (event->spontaneous())
        return;
    // The watcher must exist before reload(), which arms it only when it is there. The cleared
    // node keeps a node from an earlier showing from counting as already watched.
    m_fileWatch = std::make_unique<QFileSystemWatcher>();
    m_watchedNode.clear();
    connect(m_fileWatch.get(), &QFileSystemWatcher::fileChanged, this, [this] { m_fileDebounce.start(); });
    reload();
    m_watcher = std::make_unique<DirectoryWatcher>(files::zoqHome(), 0.3, [this] { reload(); });
}

void ScheduledTasksEditor::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (event->spontaneous())
        return;
    if (m_watcher)
        m_watcher->stop();
    m_watcher.reset();
    // A reload still waiting from the last file change is dropped, so none runs on a hidden
    // editor.
    m_fileDebounce.stop();
    m_fileWatch.reset();
    m_watchedNode.clear();
}

// Stores the task with its enabled state flipped. If the file has no entry with this id, the row's
// own copy is what gets stored.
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
    // The new state is the opposite of what the clicked row showed, not of what the file holds.
    // Pressing pause on an outdated row therefore still pauses a task that was already paused
    // elsewhere.
    copy.enabled = !task.enabled;
    // Resuming forgets the last firing, so the row's last fired line disappears with it. Pausing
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


// ---- The drawn rows -------------------------------------------------------------------------

namespace {
constexpr int kInset = 8;
constexpr int kGap = 8;
constexpr int kDot = 6;
constexpr int kToggle = 13;
// The 9 pixel cross plus 3 pixels on each side: the clickable square is 15 wide, and painting
// insets the icon by the same 3.
constexpr int kDelete = 9 + 2 * 3;
constexpr int kRowSpacing = 6;
constexpr int kPromptLines = 3;

struct RowFonts
{
    QFont label = mono(10, QFont::Bold);
    QFont time = mono(9, QFont::DemiBold);
    QFont badge = mono(8, QFont::Bold);
    QFont prompt = mono(10);
    QFont fired = mono(8);
    int headerHeight = 0;
    int promptLine = 0;
    int firedHeight = 0;
};
// Built on the first call rather than at program start, since font metrics need a running
// QGuiApplication. The header is as tall as its tallest text, counting the badge's frame, and the
// prompt line is rounded up so that whole-pixel steps never overlap lines.
const RowFonts &fonts()
{
    static const RowFonts f = [] {
        RowFonts r;
        r.headerHeight = std::max({QFontMetrics(r.label).height(), QFontMetrics(r.time).height(),
                                   QFontMetrics(r.badge).height() + 2 + 1});
        r.promptLine = qCeil(QFontMetricsF(r.prompt).lineSpacing());
        r.firedHeight = QFontMetrics(r.fired).height();
        return r;
    }();
    return f;
}

// The symbols drawn on the rows, made once.
const QIcon &rowIcon(const QString &name, const QColor &color)
{
    static QHash<QString, QIcon> icons;
    // The colour's name includes its alpha, so one symbol at two opacities gets two entries.
    const QString key = name + color.name(QColor::HexArgb);
    auto it = icons.find(key);
    if (it == icons.end())
        it = icons.insert(key, symbol(name, name == QLatin1String("xmark") ? 9 : kToggle, color));
    // The reference points into the hash and may dangle after the next insertion, so use it at
    // once instead of holding on to it.
    return *it;
}

int textLeft()
{
    return kInset + kDot + kGap;
}
// The buttons are placed from the right edge inwards. At a width of 400 the toggle starts at 400 -
// 8 - 15 - 8 - 13 = 356; text starts at 22 and has 356 - 8 - 22 = 326 pixels.
int toggleLeft(int width)
{
    return width - kInset - kDelete - kGap - kToggle;
}
int textWidth(int width)
{
    // At least one pixel, so that text layout never gets a zero or negative width in a very narrow
    // list.
    return std::max(1, toggleLeft(width) - kGap - textLeft());
}
QString labelOf(const ScheduledTask &task)
{
    return task.label && !task.label->isEmpty() ? task.label->toUpper() : QString();
}
QString badgeOf(const ScheduledTask &task)
{
    return ScheduledTask::recurrenceRaw(task.recurrence).toUpper();
}
// The fields a row shows; others (the creation time, catch-up) change nothing on screen.
bool sameRow(const ScheduledTask &a, const ScheduledTask &b)
{
    return a.id == b.id && a.prompt == b.prompt && a.fireAt == b.fireAt && a.recurrence == b.recurrence
           && a.lastFiredDate == b.lastFiredDate && a.enabled == b.enabled && a.label == b.label;
}
} // namespace

ScheduledTaskList::ScheduledTaskList(QWidget *parent) : QWidget(parent)
{
    settingsaccessible::install();
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without this flag the surrounding layout would not ask heightForWidth(), and wrapped prompts
    // would not get their height.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Move events must arrive with no button held, or the hand cursor could not follow the pointer
    // over the buttons.
    setMouseTracking(true);
}

void ScheduledTaskList::setTasks(const QList<ScheduledTask> &tasks)
{
    const bool same = std::equal(tasks.begin(), tasks.end(), m_tasks.begin(), m_tasks.end(), sameRow);
    // The list is replaced even when nothing visible changed, because the signals hand out these
    // tasks and should carry the fields that are not drawn as well. The layout stays valid in that
    // case, as equal rows have equal heights.
    m_tasks = tasks;
    if (same)
        return;
    // No real width is -1, so the next ensureLayout() measures again. The press is forgotten too,
    // since its index may now belong to another task.
    m_layoutWidth = -1;
    m_pressed = {-1, Part::none};
    updateGeometry();
    update();
    // The rows are not widgets, so assistive tools have to be told that the set of rows has
    // changed.
    QAccessibleEvent reorder(this, QAccessible::ObjectReorder);
    QAccessible::updateAccessibility(&reorder);
}

QString ScheduledTaskList::spokenRow(int index) const
{
    if (index < 0 || index >= m_tasks.size())
        return {};
    const ScheduledTask &task = m_tasks.at(index);
    // The words as written: the capitals of the drawing are its style, not something to spell.
    QStringList parts;
    if (task.label && !task.label->isEmpty())
        parts << *task.label;
    parts << task.fireAt << ScheduledTask::recurrenceRaw(task.recurrence) << task.prompt;
    if (task.lastFiredDate)
        parts << QStringLiteral("last fired: ") + *task.lastFiredDate;
    if (!task.enabled)
        parts << QStringLiteral("paused");
    return parts.join(QStringLiteral(", "));
}

bool ScheduledTaskList::isRowEnabled(int index) const
{
    return index >= 0 && index < m_tasks.size() && m_tasks.at(index).enabled;
}

void ScheduledTaskList::pressToggle(int index)
{
    if (index < 0 || index >= m_tasks.size())
        return;
    // A copy: the handler reloads the rows.
    const ScheduledTask task = m_tasks.at(index);
    Q_EMIT toggleClicked(task);
}

void ScheduledTaskList::pressDelete(int index)
{
    if (index < 0 || index >= m_tasks.size())
        return;
    const ScheduledTask task = m_tasks.at(index);
    Q_EMIT deleteClicked(task);
}

// These steps must match the vertical steps in paintEvent(): header, a gap of 3, the prompt lines,
// then another 3 and the last fired line if there is one. An empty prompt still takes one line,
// and the row is never lower than the delete button.
int ScheduledTaskList::rowHeight(const ScheduledTask &task, int width) const
{
    const RowFonts &f = fonts();
    const int lines = std::max<int>(1, elidedtext::lines(task.prompt, f.prompt, textWidth(width), kPromptLines).size());
    int content = f.headerHeight + 3 + lines * f.promptLine;
    if (task.lastFiredDate)
        content += 3 + f.firedHeight;
    return 2 * kInset + std::max(content, kDelete);
}

// Fills one more top than there are rows; the last is where a further row would start, so every
// row's height is the difference to the next top less the spacing. Rows of 50 and 60 give tops 0,
// 56 and 122 and a total of 116, without the spacing after the last row.
void ScheduledTaskList::ensureLayout(int width) const
{
    if (width == m_layoutWidth)
        return;
    m_layoutWidth = width;
    m_tops.resize(m_tasks.size() + 1);
    int y = 0;
    for (qsizetype i = 0; i < m_tasks.size(); ++i) {
        m_tops[i] = y;
        y += rowHeight(m_tasks.at(i), width) + kRowSpacing;
    }
    m_tops[m_tasks.size()] = y;
    m_total = m_tasks.isEmpty() ? 0 : y - kRowSpacing;
}

int ScheduledTaskList::heightForWidth(int width) const
{
    // The cache holds a single width. Asking about another one replaces it, and the next use at
    // the widget's own width measures again.
    ensureLayout(width);
    return m_total;
}

QSize ScheduledTaskList::sizeHint() const
{
    // The layout asks for the height at the real width; the hint itself lays nothing out.
    if (m_layoutWidth > 0)
        return QSize(m_layoutWidth, m_total);
    const RowFonts &f = fonts();
    // Before the first layout each row is guessed as one prompt line without a last fired line.
    const int row = 2 * kInset + f.headerHeight + 3 + f.promptLine;
    return QSize(400, int(m_tasks.size()) * (row + kRowSpacing));
}

QSize ScheduledTaskList::minimumSizeHint() const
{
    // Comes to 102 pixels, which leaves 28 for text. The height is left at 0, as the real one
    // depends on the width.
    return QSize(textLeft() + kToggle + kDelete + 3 * kGap + kInset + 20, 0);
}

QRect ScheduledTaskList::rowRect(int index) const
{
    if (index < 0 || index >= m_tasks.size())
        return {};
    ensureLayout(width());
    return QRect(0, m_tops[index], width(), m_tops[index + 1] - m_tops[index] - kRowSpacing);
}

QRect ScheduledTaskList::toggleRect(int index) const
{
    const QRect row = rowRect(index);
    // A bad index gives a null row, which is passed on as a null rectangle that contains no point.
    return row.isNull() ? QRect() : QRect(toggleLeft(row.width()), row.top() + kInset, kToggle, kToggle);
}

QRect ScheduledTaskList::deleteRect(int index) const
{
    const QRect row = rowRect(index);
    return row.isNull() ? QRect() : QRect(row.width() - kInset - kDelete, row.top() + kInset, kDelete, kDelete);
}

ScheduledTaskList::RowLook ScheduledTaskList::look(int index) const
{
    RowLook out;
    if (index < 0 || index >= m_tasks.size())
        return out;
    const ScheduledTask &task = m_tasks.at(index);
    const RowFonts &f = fonts();
    const int column = textWidth(width());
    out.time = task.fireAt;
    out.badge = badgeOf(task);
    // Time and badge keep their full width: a gap of 6 between them and 4 pixels of padding on
    // each side of the badge text. With 326 pixels of column, a time of 30 and a badge of 40 this
    // is 84, and the label gets 326 - 84 - 6 = 236.
    const int fixed = QFontMetrics(f.time).horizontalAdvance(out.time) + 6 + QFontMetrics(f.badge).horizontalAdvance(out.badge) + 8;
    // A label too long for the line gives way to the time and the badge.
    if (const QString label = labelOf(task); !label.isEmpty())
        out.label = QFontMetrics(f.label).elidedText(label, Qt::ElideRight, std::max(0, column - fixed - 6));
    // The same font, width and line limit as in rowHeight(), so the lines drawn fit the height
    // that was reserved.
    out.prompt = elidedtext::lines(task.prompt, f.prompt, column, kPromptLines);
    if (task.lastFiredDate)
        out.lastFired = QStringLiteral("last fired: ") + *task.lastFiredDate;
    out.toggleSymbol = task.enabled ? QStringLiteral("pause.circle") : QStringLiteral("play.circle");
    out.opacity = task.enabled ? 1.0 : 0.55;
    return out;
}

void ScheduledTaskList::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const RowFonts &f = fonts();
    const QRect exposed = event->rect();
    ensureLayout(width());
    // Only the rows in the exposed band: the first one found by its top.
    const auto first = std::upper_bound(m_tops.begin(), m_tops.end() - 1, exposed.top()) - m_tops.begin() - 1;
    // upper_bound finds the first top below the exposed edge, and the row before it is the one
    // that reaches the edge. With tops 0, 56 and 122 and an edge at 60 it starts at row 1. The
    // extra last top is left out of the search, and an edge above the first row is raised to row
    // 0.
    for (qsizetype i = std::max<qsizetype>(0, first); i < m_tasks.size() && m_tops[i] <= exposed.bottom(); ++i) {
        const ScheduledTask &task = m_tasks.at(i);
        const bool on = task.enabled;
        const QRect row = rowRect(int(i));
        const RowLook shown = look(int(i));
        // Opacity and clipping are set per row; without the matching restore they would carry over
        // to the next one.
        p.save();
        p.setOpacity(shown.opacity);

        QPainterPath frame;
        // Half a pixel inwards puts the one pixel outline on whole pixels and inside the row.
        frame.addRoundedRect(QRectF(row).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        p.fillPath(frame, withAlpha(palette::pureBlack, on ? 0.6 : 0.3));
        p.setPen(QPen(on ? withAlpha(palette::cyberDim, 0.6) : withAlpha(kGray, 0.3 * 0.6), 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(frame);
        p.setClipPath(frame);

        const QRectF dot(row.left() + kInset, row.top() + kInset + 5, kDot, kDot);
        p.setPen(Qt::NoPen);
        if (on) {
            // The glow has a radius of 6 around a dot of radius 3. It holds its colour up to 2.4
            // pixels, under the dot, and fades out from there.
            QRadialGradient glow(dot.center(), kDot / 2.0 + 3);
            glow.setColorAt(0.4, withAlpha(palette::cyberGreen, 0.7));
            glow.setColorAt(1, withAlpha(palette::cyberGreen, 0));
            p.setBrush(glow);
            p.drawEllipse(dot.center(), kDot / 2.0 + 3, kDot / 2.0 + 3);
        }
        p.setBrush(on ? palette::cyberGreen : withAlpha(kGray, 0.4));
        p.drawEllipse(dot);

        // Header: label, time and badge, centred on one line.
        int x = row.left() + textLeft();
        const int top = row.top() + kInset;
        // Draws at x and then moves x past the text and a gap of 6, so the order of the calls is
        // the order on screen. drawText() takes the baseline, hence the added ascent.
        auto drawCentred = [&](const QString &text, const QFont &font, const QColor &color) {
            const QFontMetrics m(font);
            p.setFont(font);
            p.setPen(color);
            p.drawText(x, top + (f.headerHeight - m.height()) / 2 + m.ascent(), text);
            x += m.horizontalAdvance(text) + 6;
        };
        if (!shown.label.isEmpty())
            drawCentred(shown.label, f.label, on ? palette::cyberGreen : kGray);
        drawCentred(shown.time, f.time, withAlpha(palette::cyberCyan, 0.9));
        {
            const QFontMetrics m(f.badge);
            const QRectF badge(x, top + (f.headerHeight - (m.height() + 2)) / 2.0, m.horizontalAdvance(shown.badge) + 8, m.height() + 2);
            p.setPen(QPen(withAlpha(palette::cyberPurple, 0.4), 0.5));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(badge.adjusted(0.25, 0.25, -0.25, -0.25), 2, 2);
            p.setFont(f.badge);
            p.setPen(withAlpha(palette::cyberPurple, 0.9));
            p.drawText(QPointF(badge.left() + 4, badge.top() + 1 + m.ascent()), shown.badge);
        }

        const QFontMetrics promptMetrics(f.prompt);
        int y = top + f.headerHeight + 3;
        p.setFont(f.prompt);
        p.setPen(palette::cyberDim);
        for (const QString &line : shown.prompt) {
            p.drawText(row.left() + textLeft(), y + promptMetrics.ascent(), line);
            y += f.promptLine;
        }
        if (!shown.lastFired.isEmpty()) {
            y += 3;
            p.setFont(f.fired);
            p.setPen(withAlpha(kGray, 0.5));
            p.drawText(row.left() + textLeft(), y + QFontMetrics(f.fired).ascent(), shown.lastFired);
        }

        rowIcon(shown.toggleSymbol, on ? palette::cyberDim : palette::cyberGreen).paint(&p, toggleRect(int(i)));
        rowIcon(QStringLiteral("xmark"), withAlpha(kRed, 0.6)).paint(&p, deleteRect(int(i)).adjusted(3, 3, -3, -3));
        p.restore();
    }
}

// Finds the row by its top, as painting does, and then the button within it. A point on the text
// or in the spacing below a row gives that row with no part; a point above the first row gives -1.
std::pair<int, ScheduledTaskList::Part> ScheduledTaskList::hit(const QPoint &pos) const
{
    ensureLayout(width());
    const auto i = std::upper_bound(m_tops.begin(), m_tops.end() - 1, pos.y()) - m_tops.begin() - 1;
    if (i < 0 || i >= m_tasks.size())
        return {-1, Part::none};
    if (toggleRect(int(i)).contains(pos))
        return {int(i), Part::toggle};
    if (deleteRect(int(i)).contains(pos))
        return {int(i), Part::remove};
    return {int(i), Part::none};
}

void ScheduledTaskList::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton ? hit(event->position().toPoint()) : std::pair{-1, Part::none};
    event->accept();
}

void ScheduledTaskList::mouseReleaseEvent(QMouseEvent *event)
{
    const auto pressed = m_pressed;
    // Cleared before the button acts, because its handler can replace the rows. The button acts
    // only if the release lands on the same part of the same row as the press, so dragging off it
    // cancels.
    m_pressed = {-1, Part::none};
    if (event->button() != Qt::LeftButton || pressed.second == Part::none || hit(event->position().toPoint()) != pressed)
        return;
    if (pressed.second == Part::toggle)
        pressToggle(pressed.first);
    else
        pressDelete(pressed.first);
}

void ScheduledTaskList::mouseMoveEvent(QMouseEvent *event)
{
    if (hit(event->position().toPoint()).second != Part::none)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
    QWidget::mouseMoveEvent(event);
}

void ScheduledTaskList::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    update();
}
