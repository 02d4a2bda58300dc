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
QWidget *rule(const QColor &colour, double opacity, QWidget *parent)
{
    auto *line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setAttribute(Qt::WA_StyledBackground);
    line->setStyleSheet(QStringLiteral("background:%1;").arg(css(colour, opacity)));
    return line;
}

// The configuration follows saved workspace files; it runs after the action that asked for it,
// also when the pane has gone by then.
void regenerateConfigLater()
{
    QTimer::singleShot(0, qApp, [] { OpenClawService::shared().generateConfig(); });
}
} // namespace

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
    default:
        return QStringLiteral("USER.md");
    }
}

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
    column->addWidget(rule(palette::cyberGreen, 0.15, this));

    // Editor.
    m_editor = new QPlainTextEdit(this);
    m_editor->setObjectName(QStringLiteral("editor"));
    m_editor->setFont(mono(12));
    m_editor->setFrameShape(QFrame::NoFrame);
    m_editor->setStyleSheet(QStringLiteral("QPlainTextEdit{background:%1;color:%2;border:none;padding:8px;}")
                                .arg(css(palette::pureBlack), css(palette::cyberGreen, 0.85)));
    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] {
        if (m_settingEditor)
            return;
        // Only the region the user changed is taken from the widget; the rest stays the file's.
        textRef(m_selectedSubTab) = m_editorText.edited(m_editor);
        refresh();
    });
    column->addWidget(m_editor, 1);

    // Action bar.
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("actionBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(QStringLiteral("#actionBar{background:%1;}").arg(css(palette::darkBg)));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(10);
    m_status = new QLabel(bar);
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setFont(mono(10));
    m_status->setStyleSheet(QStringLiteral("color:%1;").arg(css(palette::cyberCyan)));
    row->addWidget(m_status);
    row->addStretch(1);

    m_revertButton = new QPushButton(QStringLiteral("REVERT TO ORIGINAL"), bar);
    m_revertButton->setObjectName(QStringLiteral("revertButton"));
    m_revertButton->setFont(mono(9, QFont::Bold));
    m_revertButton->setStyleSheet(
        QStringLiteral("QPushButton{color:%1;background:transparent;border:1px solid %2;border-radius:3px;padding:5px 10px;}")
            .arg(css(panestyle::red, 0.8), css(panestyle::red, 0.3)));
    connect(m_revertButton, &QPushButton::clicked, this, &CyberPersonalityView::askToRevert);
    row->addWidget(m_revertButton);

    m_cancelButton = panestyle::cancelButton(bar);
    connect(m_cancelButton, &QPushButton::clicked, this, &CyberPersonalityView::cancel);
    row->addWidget(m_cancelButton);

    m_saveButton = panestyle::saveButton(bar);
    connect(m_saveButton, &QPushButton::clicked, this, &CyberPersonalityView::save);
    row->addWidget(m_saveButton);
    column->addWidget(bar);

    refresh();
}

CyberPersonalityView::~CyberPersonalityView() = default;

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
    return const_cast<CyberPersonalityView *>(this)->textRef(index);
}
QString CyberPersonalityView::original(int index) const
{
    return const_cast<CyberPersonalityView *>(this)->originalRef(index);
}

bool CyberPersonalityView::hasChanges() const
{
    return m_soulContent != m_originalSoul || m_agentsContent != m_originalAgents || m_userContent != m_originalUser;
}

void CyberPersonalityView::setSelectedSubTab(int index)
{
    m_selectedSubTab = index;
    showCurrentText();
    refresh();
}

void CyberPersonalityView::showCurrentText(bool keepView)
{
    m_settingEditor = true;
    m_editorText.load(m_editor, textRef(m_selectedSubTab), keepView);
    m_settingEditor = false;
}

void CyberPersonalityView::refresh()
{
    for (int i = 0; i < m_tabButtons.size(); ++i) {
        const bool on = i == m_selectedSubTab;
        m_tabButtons[i]->setStyleSheet(
            QStringLiteral("QPushButton{color:%1;background:transparent;border:none;padding:8px 14px;border-bottom:1px solid %2;}")
                .arg(on ? css(palette::cyberGreen) : css(panestyle::gray, 0.5), on ? css(palette::cyberGreen) : QStringLiteral("transparent")));
    }
    const bool changes = hasChanges();
    m_cancelButton->setEnabled(changes);
    m_saveButton->setEnabled(changes);
    m_status->setText(m_saveStatus);
    m_status->setVisible(!m_saveStatus.isEmpty());
}

void CyberPersonalityView::setStatus(const QString &status, int clearAfterMs)
{
    m_saveStatus = status;
    refresh();
    // Each status schedules its own clearing, which empties whatever shows by then.
    QTimer::singleShot(clearAfterMs, Qt::PreciseTimer, this, [this] {
        m_saveStatus.clear();
        refresh();
    });
}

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
        if (textRef(i) != originalRef(i))
            workspacetext::write(m_workspaceDir + QLatin1Char('/') + fileForTab(i), textRef(i));
    }
    m_ownWriteEcho = QDeadlineTimer(kOwnWriteEchoMs);
    regenerateConfigLater();
    for (int i = 0; i < 3; ++i)
        originalRef(i) = textRef(i);
    setStatus(QStringLiteral("SAVED"), 2000);
}

void CyberPersonalityView::cancel()
{
    if (!hasChanges())
        return;
    for (int i = 0; i < 3; ++i)
        textRef(i) = originalRef(i);
    showCurrentText();
    setStatus(QStringLiteral("REVERTED"), 2000);
}

void CyberPersonalityView::askToRevert()
{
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
    m_revertAlert->setDefaultButton(cancel);
    m_revertAlert->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_revertAlert, &QMessageBox::buttonClicked, this, [this, revert](QAbstractButton *button) {
        m_revertAlert = nullptr;
        if (button == revert)
            revertToOriginal();
    });
    connect(m_revertAlert, &QObject::destroyed, this, [this] { m_revertAlert = nullptr; });
    m_revertAlert->setWindowModality(Qt::WindowModal);
    m_revertAlert->open();
}

void CyberPersonalityView::revertToOriginal()
{
    // The journals go, folders and hidden entries included; the folder itself stays.
    const QDir memory(m_workspaceDir + QStringLiteral("/memory"));
    if (memory.exists()) {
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
    const QString selfImproving = QDir::homePath() + QStringLiteral("/self-improving");
    workspacetext::write(selfImproving + QStringLiteral("/memory.md"), selfImprovingMemoryText());
    workspacetext::write(selfImproving + QStringLiteral("/corrections.md"), correctionsText());
    m_ownWriteEcho = QDeadlineTimer(kOwnWriteEchoMs);
    loadAll();
    regenerateConfigLater();
    setStatus(QStringLiteral("REVERTED TO ORIGINAL"), 3000);
}

void CyberPersonalityView::workspaceChanged()
{
    if (hasChanges())
        return;
    // Only a file whose text changed is reloaded: the others keep cursor, scroll and undo.
    bool changed = false;
    for (int i = 0; i < 3; ++i) {
        const QString now = workspacetext::read(m_workspaceDir + QLatin1Char('/') + fileForTab(i));
        if (now == originalRef(i))
            continue;
        changed = true;
        textRef(i) = originalRef(i) = now;
        if (i == m_selectedSubTab)
            showCurrentText(true);
    }
    refresh();
    // The pane's own atomic writes come back as a change of the folder: they do not replace
    // "SAVED" with a claim that someone else changed the files.
    const bool ownWrite = !m_ownWriteEcho.hasExpired();
    m_ownWriteEcho = QDeadlineTimer(0);
    if (ownWrite && !changed)
        return;
    setStatus(QStringLiteral("UPDATED BY ZOQ"), 2000);
}

void CyberPersonalityView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A window coming back from the task bar is no new appearance of the pane.
    if (event->spontaneous() || m_watcher)
        return;
    loadAll();
    m_watcher = std::make_unique<DirectoryWatcher>(m_workspaceDir, 0.3, [this] { workspaceChanged(); });
}

void CyberPersonalityView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (event->spontaneous())
        return;
    if (m_watcher) {
        m_watcher->stop();
        m_watcher.reset();
    }
}
