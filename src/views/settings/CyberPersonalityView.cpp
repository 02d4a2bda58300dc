/*
 * Edits three workspace Markdown files in one shared editor and can reset the stored memory and
 * user context. For each tab the view keeps the text being edited and the text last read or saved;
 * comparing the two tells whether there are changes. Showing the pane reads the files and starts a
 * folder watcher, and hiding it drops the watcher. Edits go into the current tab's text, save
 * writes the changed files, cancel copies the saved texts back, and an outside change is taken
 * over only while nothing is unsaved. After a save or a reset the configuration is generated
 * again.
 */
#include "views/settings/CyberPersonalityView.h"

#include "services/OpenClawService.h"
#include "utilities/DirectoryWatcher.h"
#include "views/look/Palette.h"
#include "views/settings/PaneStyle.h"
#include "views/settings/WorkspaceText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

using panestyle::css;
using panestyle::mono;

namespace {
// The configuration follows saved workspace files; it runs after the action that asked for it,
// also when the pane has gone by then.
void regenerateConfigLater()
{
    // The zero timer queues the call on the event loop, so the save or reset that asked for it
    // finishes first.
    QTimer::singleShot(0, qApp, [] { OpenClawService::shared().generateConfig(); });
}
} // namespace

// The position in this list is the tab index used by fileForTab, textRef and originalRef and by
// the loops that run to 3; a new tab has to be added to all of them.
const QStringList &CyberPersonalityView::tabs()
{
    static const QStringList labels{QStringLiteral("SOUL"), QStringLiteral("BEHAVIOR"), QStringLiteral("ABOUT YOU")};
    return labels;
}

QString CyberPersonalityView::fileForTab(int index)
{
    switch (index) {
    case 0:
        return QStringLiteral("SOUL.md");
    case 1:
        return QStringLiteral("AGENTS.md");
    // Any index other than 0 and 1 falls to the last file, just as textRef and originalRef fall to
    // the user text, so name and text stay paired.
    default:
        return QStringLiteral("USER.md");
    }
}

// This and the three texts below are what revertToOriginal writes over the old contents.
QByteArray CyberPersonalityView::memoryResetText()
{
    return QByteArrayLiteral("# MEMORY.md - Long-Term Memory\n");
}
QByteArray CyberPersonalityView::userResetText()
{
    return QByteArrayLiteral("# User Context\n\n(Add personal context, preferences, and background here)");
}
QByteArray CyberPersonalityView::selfImprovingMemoryText()
{
    return QByteArrayLiteral("# Memory (HOT Tier)\n\n## Preferences\n\n## Patterns\n\n## Rules\n");
}
QByteArray CyberPersonalityView::correctionsText()
{
    return QByteArrayLiteral("# Corrections Log\n\n| Date | What I Got Wrong | Correct Answer | Status |\n"
                             "|------|-----------------|----------------|--------|\n");
}

// Only builds the widgets. All texts are still empty here, so nothing counts as changed; the files
// are first read in showEvent.
CyberPersonalityView::CyberPersonalityView(QWidget *parent)
    : QWidget(parent), m_workspaceDir(OpenClawService::dataDir() + QStringLiteral("/workspace"))
{
    setAttribute(Qt::WA_StyledBackground);
    setObjectName(QStringLiteral("CyberPersonalityView"));
    setStyleSheet(QStringLiteral("#CyberPersonalityView{background:%1;}").arg(css(palette::pureBlack)));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Sub-tab bar.
    auto *tabBar = new QWidget(this);
    tabBar->setObjectName(QStringLiteral("subTabBar"));
    tabBar->setAttribute(Qt::WA_StyledBackground);
    tabBar->setStyleSheet(QStringLiteral("#subTabBar{background:%1;}").arg(css(palette::darkBg)));
    auto *tabRow = new QHBoxLayout(tabBar);
    tabRow->setContentsMargins(0, 0, 0, 0);
    tabRow->setSpacing(0);
    for (int i = 0; i < tabs().size(); ++i) {
        auto *button = new QPushButton(tabs().at(i), tabBar);
        button->setObjectName(QStringLiteral("subTab%1").arg(i));
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setFont(mono(10, QFont::Bold));
        connect(button, &QPushButton::clicked, this, [this, i] { setSelectedSubTab(i); });
        tabRow->addWidget(button);
        m_tabButtons.append(button);
    }
    tabRow->addStretch(1);
    column->addWidget(tabBar);
    column->addWidget(panestyle::rule(Qt::Horizontal, 0.15, this));

    // Editor and action bar.
    m_edit = new FileEditorPane(this);
    // Keeps the current tab's text in step with every edit. It calls only refresh: showCurrentText
    // would load the editor again while the user is typing in it.
    connect(m_edit, &FileEditorPane::edited, this, [this](const QString &fileText) {
        textRef(m_selectedSubTab) = fileText;
        refresh();
    });
    connect(m_edit, &FileEditorPane::cancelClicked, this, &CyberPersonalityView::cancel);
    connect(m_edit, &FileEditorPane::saveClicked, this, &CyberPersonalityView::save);
    m_revertButton = new QPushButton(QStringLiteral("REVERT TO ORIGINAL"));
    m_revertButton->setObjectName(QStringLiteral("revertButton"));
    m_revertButton->setFont(mono(9, QFont::Bold));
    m_revertButton->setStyleSheet(
        QStringLiteral("QPushButton{color:%1;background:transparent;border:1px solid %2;border-radius:3px;padding:5px 10px;}")
            .arg(css(panestyle::red, 0.8), css(panestyle::red, 0.3)));
    connect(m_revertButton, &QPushButton::clicked, this, &CyberPersonalityView::askToRevert);
    m_edit->addButton(m_revertButton);
    column->addWidget(m_edit, 1);

    refresh();
}

CyberPersonalityView::~CyberPersonalityView() = default;

// Hands out the member itself, so callers can assign through it; saving and loading loop over the
// tabs this way.
QString &CyberPersonalityView::textRef(int index)
{
    return index == 0 ? m_soulContent : index == 1 ? m_agentsContent : m_userContent;
}
QString &CyberPersonalityView::originalRef(int index)
{
    return index == 0 ? m_originalSoul : index == 1 ? m_originalAgents : m_originalUser;
}
QString CyberPersonalityView::text(int index) const
{
    // The cast only reuses the index lookup. The text is returned as a copy, so nothing can be
    // changed through this const method.
    return const_cast<CyberPersonalityView *>(this)->textRef(index);
}
QString CyberPersonalityView::original(int index) const
{
    return const_cast<CyberPersonalityView *>(this)->originalRef(index);
}

// Covers all three tabs, not just the visible one: an edit in SOUL still counts while ABOUT YOU is
// open, and save and cancel act on all of them.
bool CyberPersonalityView::hasChanges() const
{
    return m_soulContent != m_originalSoul || m_agentsContent != m_originalAgents || m_userContent != m_originalUser;
}

void CyberPersonalityView::setSelectedSubTab(int index)
{
    // Unsaved text of the tab being left is not lost, because each edit was already stored under
    // its own index. The index must change before the two calls that read it.
    m_selectedSubTab = index;
    showCurrentText();
    refresh();
}

void CyberPersonalityView::showCurrentText(bool keepView)
{
    m_edit->load(textRef(m_selectedSubTab), keepView);
    m_edit->editor()->setAccessibleName(fileForTab(m_selectedSubTab));
}

void CyberPersonalityView::refresh()
{
    for (int i = 0; i < m_tabButtons.size(); ++i) {
        const bool on = i == m_selectedSubTab;
        m_tabButtons[i]->setStyleSheet(
            QStringLiteral("QPushButton{color:%1;background:transparent;border:none;padding:8px 14px;border-bottom:1px solid %2;}")
                .arg(on ? css(palette::cyberGreen) : css(panestyle::gray, 0.5), on ? css(palette::cyberGreen) : QStringLiteral("transparent")));
    }
    m_edit->setHasChanges(hasChanges());
}

// Replaces the texts of all tabs with what is on disk, dropping unsaved edits, and makes that the
// new baseline for hasChanges.
void CyberPersonalityView::loadAll()
{
    for (int i = 0; i < 3; ++i) {
        textRef(i) = workspacetext::read(m_workspaceDir + QLatin1Char('/') + fileForTab(i));
        originalRef(i) = textRef(i);
    }
    showCurrentText();
    refresh();
}

void CyberPersonalityView::save()
{
    if (!hasChanges())
        return;
    for (int i = 0; i < 3; ++i) {
        // Unchanged files are not rewritten, so saving one tab leaves the other two files alone.
        if (textRef(i) != originalRef(i))
            workspacetext::write(m_workspaceDir + QLatin1Char('/') + fileForTab(i), textRef(i));
    }
    // Tells the editor pane that the coming folder change is its own doing; workspaceChanged asks
    // for this before it reports an update.
    m_edit->noteOwnWrite();
    regenerateConfigLater();
    // The saved texts become the baseline before refresh, which would otherwise still find
    // changes.
    for (int i = 0; i < 3; ++i)
        originalRef(i) = textRef(i);
    refresh();
    m_edit->setStatus(QStringLiteral("SAVED"), 2000);
}

// Works in memory only and undoes the edits of every tab, back to the last load or save and not to
// the disk's present state.
void CyberPersonalityView::cancel()
{
    if (!hasChanges())
        return;
    for (int i = 0; i < 3; ++i)
        textRef(i) = originalRef(i);
    showCurrentText();
    refresh();
    m_edit->setStatus(QStringLiteral("REVERTED"), 2000);
}

void CyberPersonalityView::askToRevert()
{
    // One alert at a time: a second click on the button while it is open does nothing.
    if (m_revertAlert)
        return;
    m_revertAlert = new QMessageBox(QMessageBox::Warning, QStringLiteral("Revert to Original?"),
                                    QStringLiteral("This will clear all memory and reset user context to its default. "
                                                   "Personality and behavior stay as they are. This cannot be undone."),
                                    QMessageBox::NoButton, this);
    m_revertAlert->setObjectName(QStringLiteral("revertAlert"));
    m_revertAlert->setTextFormat(Qt::PlainText);
    QPushButton *cancel = m_revertAlert->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("alertCancel"));
    QPushButton *revert = m_revertAlert->addButton(QStringLiteral("Revert"), QMessageBox::DestructiveRole);
    revert->setObjectName(QStringLiteral("alertRevert"));
    // Cancel is the default, so pressing Enter without reading does not start a reset that cannot
    // be undone.
    m_revertAlert->setDefaultButton(cancel);
    m_revertAlert->setAttribute(Qt::WA_DeleteOnClose);
    // The pointer is cleared first, so the button can raise a new alert later whichever answer was
    // given. Only the Revert button itself starts the reset.
    connect(m_revertAlert, &QMessageBox::buttonClicked, this, [this, revert](QAbstractButton *button) {
        m_revertAlert = nullptr;
        if (button == revert)
            revertToOriginal();
    });
    // Covers an alert that goes away without a button click.
    connect(m_revertAlert, &QObject::destroyed, this, [this] { m_revertAlert = nullptr; });
    m_revertAlert->setWindowModality(Qt::WindowModal);
    // Returns at once and does not wait for an answer; the result arrives through the connections
    // above.
    m_revertAlert->open();
}

void CyberPersonalityView::revertToOriginal()
{
    // The journals go, folders and hidden entries included; the folder itself stays.
    const QDir memory(m_workspaceDir + QStringLiteral("/memory"));
    if (memory.exists()) {
        // The System flag also lists links whose target no longer exists, which would otherwise
        // stay behind in the folder.
        const QFileInfoList entries =
            memory.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo &entry : entries) {
            // A link goes as a link: what it points at is not the workspace's to delete.
            if (entry.isDir() && !entry.isSymLink())
                QDir(entry.filePath()).removeRecursively();
            else
                QFile::remove(entry.filePath());
        }
    }
    workspacetext::write(m_workspaceDir + QStringLiteral("/MEMORY.md"), memoryResetText());
    workspacetext::write(m_workspaceDir + QStringLiteral("/USER.md"), userResetText());
    // These two files lie in the home folder, outside the workspace.
    const QString selfImproving = QDir::homePath() + QStringLiteral("/self-improving");
    workspacetext::write(selfImproving + QStringLiteral("/memory.md"), selfImprovingMemoryText());
    workspacetext::write(selfImproving + QStringLiteral("/corrections.md"), correctionsText());
    m_edit->noteOwnWrite();
    // Comes after the writes, so the USER.md tab shows the reset text and it becomes the baseline.
    loadAll();
    regenerateConfigLater();
    m_edit->setStatus(QStringLiteral("REVERTED TO ORIGINAL"), 3000);
}

void CyberPersonalityView::workspaceChanged()
{
    // Unsaved text in any tab wins: taking over the files now would replace what the user is
    // typing.
    if (hasChanges())
        return;
    // Only a file whose text changed is reloaded: the others keep cursor, scroll and undo.
    bool changed = false;
    for (int i = 0; i < 3; ++i) {
        const QString now = workspacetext::read(m_workspaceDir + QLatin1Char('/') + fileForTab(i));
        if (now == originalRef(i))
            continue;
        changed = true;
        // Text and baseline are set together, so an outside change does not look like an edit made
        // here.
        textRef(i) = originalRef(i) = now;
        if (i == m_selectedSubTab)
            showCurrentText(true);
    }
    refresh();
    // The pane's own atomic writes come back as a change of the folder: they do not replace
    // "SAVED" with a claim that someone else changed the files.
    if (m_edit->takeOwnWriteEcho() && !changed)
        return;
    // Also reached when none of the three texts differs, for instance after a change to some other
    // file in the folder, unless the event was the echo of the pane's own write.
    m_edit->setStatus(QStringLiteral("UPDATED BY ZOQ"), 2000);
}

void CyberPersonalityView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A window coming back from the task bar is no new appearance of the pane.
    if (event->spontaneous() || m_watcher)
        return;
    // The files are read before the watcher starts, so its callback has a real baseline to compare
    // with. A watcher that already exists means the pane is set up, and showing it again reloads
    // nothing.
    loadAll();
    m_watcher = std::make_unique<DirectoryWatcher>(m_workspaceDir, 0.3, [this] { workspaceChanged(); });
}

void CyberPersonalityView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Minimizing the window keeps the watcher and the unsaved text.
    if (event->spontaneous())
        return;
    // The callback holds a bare pointer to the pane, so the watcher is owned here and stopped
    // before it is released. Without it the next showEvent reads the files anew, replacing the
    // texts in memory.
    if (m_watcher) {
        m_watcher->stop();
        m_watcher.reset();
    }
}
