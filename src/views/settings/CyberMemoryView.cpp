/*
 * Shows one text at a time, MEMORY.md or a journal, and keeps it in step with the files on disk.
 * An unset m_selectedFile means MEMORY.md. The pane compares two texts, the one last taken from or
 * given to the file (m_originalContent) and the one in the editor (m_editorContent); their
 * difference is what counts as unsaved changes. Selecting, saving, cancelling and reloading move
 * these texts, then call refresh() to bring the widgets in line, with rebuildList() before it
 * where the journal rows or their highlight may differ. Two directory watchers live while the pane
 * is shown and lead to reload(), which spares edited text.
 */
#include "views/settings/CyberMemoryView.h"

#include "services/OpenClawService.h"
#include "utilities/DirectoryWatcher.h"
#include "utilities/Files.h"
#include "views/look/Palette.h"
#include "views/settings/PaneStyle.h"
#include "views/settings/WorkspaceText.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>

using panestyle::css;
using panestyle::mono;

namespace {
QLabel *plainLabel(const QString &text, const QFont &font, const QString &colour, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // Journal names come from the disk, so a name that looks like markup must be shown literally.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color:%1;background:transparent;").arg(colour));
    return label;
}
} // namespace

std::optional<QList<MemoryFileEntry>> CyberMemoryView::listJournals(const QString &memoryDir)
{
    const QDir dir(memoryDir);
    // No value is different from an empty list: reload() keeps the journals it has when the folder
    // cannot be listed, but clears them when the folder is really empty.
    if (!dir.exists() || !dir.isReadable())
        return std::nullopt;
    QList<MemoryFileEntry> out;
    const QStringList names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &fileName : names) {
        // ".md" alone is a hidden file without an extension.
        if (!fileName.endsWith(QLatin1String(".md")) || fileName.size() <= 3)
            continue;
        out.append({fileName.left(fileName.size() - 3), dir.filePath(fileName)});
    }
    // By code point, not UTF-16 unit, and without locale rules.
    std::sort(out.begin(), out.end(), [](const MemoryFileEntry &a, const MemoryFileEntry &b) {
        // The arguments are swapped to sort descending, so "2024-05-02" comes before "2024-05-01".
        // Code points matter beyond the basic plane: U+1F600 is stored as D83D DE00 and would rank
        // below U+FF01 by UTF-16 unit, though its code point is higher.
        const auto ua = a.name.toUcs4();
        const auto ub = b.name.toUcs4();
        return std::lexicographical_compare(ub.begin(), ub.end(), ua.begin(), ua.end());
    });
    return out;
}

CyberMemoryView::CyberMemoryView(QWidget *parent)
    : QWidget(parent), m_workspaceDir(OpenClawService::dataDir() + QStringLiteral("/workspace"))
{
    setObjectName(QStringLiteral("CyberMemoryView"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#CyberMemoryView{background:%1;}").arg(css(palette::pureBlack)));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    // List column.
    auto *list = new QWidget(this);
    list->setObjectName(QStringLiteral("listColumn"));
    list->setFixedWidth(150);
    list->setAttribute(Qt::WA_StyledBackground);
    list->setStyleSheet(QStringLiteral("#listColumn{background:%1;}").arg(css(palette::sidebarBg)));
    auto *listColumn = new QVBoxLayout(list);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(0);

    m_memoryRow = new QPushButton(list);
    m_memoryRow->setObjectName(QStringLiteral("memoryRow"));
    m_memoryRow->setAccessibleName(QStringLiteral("MEMORY.md"));
    m_memoryRow->setFlat(true);
    m_memoryRow->setCursor(Qt::PointingHandCursor);
    auto *memoryRowLayout = new QHBoxLayout(m_memoryRow);
    memoryRowLayout->setContentsMargins(8, 6, 8, 6);
    memoryRowLayout->setSpacing(6);
    m_memoryIcon = plainLabel({}, mono(10), {}, m_memoryRow);
    m_memoryIcon->setFixedSize(10, 10);
    m_memoryLabel = plainLabel(QStringLiteral("MEMORY.md"), mono(11, QFont::Medium), {}, m_memoryRow);
    // The labels lie on top of the button, so they must let the mouse through for a click on the
    // text or icon to reach it.
    m_memoryIcon->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_memoryLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    memoryRowLayout->addWidget(m_memoryIcon);
    memoryRowLayout->addWidget(m_memoryLabel);
    memoryRowLayout->addStretch(1);
    m_memoryRow->setMinimumHeight(m_memoryRow->sizeHint().height());
    connect(m_memoryRow, &QPushButton::clicked, this, &CyberMemoryView::selectMemoryFile);
    auto *memoryRowBox = new QVBoxLayout;
    memoryRowBox->setContentsMargins(4, 8, 4, 0);
    memoryRowBox->addWidget(m_memoryRow);
    listColumn->addLayout(memoryRowBox);

    listColumn->addSpacing(6);
    listColumn->addWidget(panestyle::rule(Qt::Horizontal, 0.10, list));
    listColumn->addSpacing(6);

    auto *heading = plainLabel(QStringLiteral("JOURNALS"), mono(8, QFont::Bold), css(palette::cyberDim), list);
    heading->setContentsMargins(12, 0, 12, 0);
    listColumn->addWidget(heading);

    m_noneYet = plainLabel(QStringLiteral("none yet"), mono(10), css(panestyle::gray, 0.4), list);
    m_noneYet->setObjectName(QStringLiteral("noneYet"));
    m_noneYet->setContentsMargins(12, 4, 12, 0);
    listColumn->addWidget(m_noneYet);

    m_journalScroll = new QScrollArea(list);
    m_journalScroll->setObjectName(QStringLiteral("journalList"));
    m_journalScroll->setWidgetResizable(true);
    m_journalScroll->setFrameShape(QFrame::NoFrame);
    m_journalScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_journalScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_journalScroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
    auto *rows = new QWidget;
    rows->setObjectName(QStringLiteral("journalRows"));
    rows->setAttribute(Qt::WA_StyledBackground);
    rows->setStyleSheet(QStringLiteral("#journalRows{background:%1;}").arg(css(palette::sidebarBg)));
    m_journalRows = new QVBoxLayout(rows);
    m_journalRows->setContentsMargins(0, 0, 0, 0);
    m_journalRows->setSpacing(2);
    // This stretch keeps the rows at the top and must stay the last item: rebuildList() counts on
    // it when it clears and refills the layout.
    m_journalRows->addStretch(1);
    m_journalScroll->setWidget(rows);
    listColumn->addWidget(m_journalScroll, 1);
    // With no journals the scroll area is hidden, and this spacer takes up the free height in its
    // place, so that the heading and "none yet" stay at the top.
    listColumn->addStretch(0);
    row->addWidget(list);

    row->addWidget(panestyle::rule(Qt::Vertical, 0.15, this));

    // Editor column.
    auto *editorColumnWidget = new QWidget(this);
    editorColumnWidget->setObjectName(QStringLiteral("editorColumn"));
    editorColumnWidget->setAttribute(Qt::WA_StyledBackground);
    editorColumnWidget->setStyleSheet(QStringLiteral("#editorColumn{background:%1;}").arg(css(palette::pureBlack)));
    auto *editorColumn = new QVBoxLayout(editorColumnWidget);
    editorColumn->setContentsMargins(0, 0, 0, 0);
    editorColumn->setSpacing(0);

    m_header = new QLabel(editorColumnWidget);
    m_header->setObjectName(QStringLiteral("header"));
    m_header->setTextFormat(Qt::PlainText);
    m_header->setFont(mono(9, QFont::Bold));
    m_header->setStyleSheet(QStringLiteral("color:%1;background:%2;padding:6px 12px;").arg(css(palette::cyberDim), css(palette::darkBg)));
    editorColumn->addWidget(m_header);
    editorColumn->addWidget(panestyle::rule(Qt::Horizontal, 0.10, editorColumnWidget));

    m_edit = new FileEditorPane(editorColumnWidget);
    connect(m_edit, &FileEditorPane::edited, this, [this](const QString &fileText) {
        // The stored text has to change before refresh(), which compares it with the original to
        // set the editor's changed state.
        m_editorContent = fileText;
        refresh();
    });
    connect(m_edit, &FileEditorPane::cancelClicked, this, &CyberMemoryView::cancel);
    connect(m_edit, &FileEditorPane::saveClicked, this, &CyberMemoryView::save);
    editorColumn->addWidget(m_edit, 1);
    row->addWidget(editorColumnWidget, 1);

    // No file has been read yet: the pane starts with MEMORY.md selected and empty texts, and the
    // first show event loads the contents.
    rebuildList();
    refresh();
}

// Defined here, where DirectoryWatcher is a complete type; the header only declares it, and the
// unique_ptr members need the full type to delete it.
CyberMemoryView::~CyberMemoryView() = default;

// Sets the stored text and the widget together, but not m_originalContent. Callers that load a
// file's text must set that too, or the fresh text counts as an unsaved change. keepView is passed
// as true where the same entry stays open, and left false when another is selected.
void CyberMemoryView::setEditor(const QString &text, bool keepView)
{
    m_editorContent = text;
    m_edit->load(text, keepView);
}

// Brings the texts and the journal list up to date from disk without losing what is being typed.
// If the editor holds "ax" over an original "a" and the file now says "b", the editor keeps "ax"
// and the original becomes "b", so cancel() then leads to "b". An unedited "a" would simply turn
// into "b".
void CyberMemoryView::reload()
{
    m_memoryContent = workspacetext::read(m_workspaceDir + QStringLiteral("/MEMORY.md"));
    const QString current = m_selectedFile ? workspacetext::read(m_selectedFile->url) : m_memoryContent;
    // An unedited editor takes the file's text only when it changed, so that a change of some
    // other entry leaves cursor, scroll and undo alone.
    if (!hasChanges() && current != m_originalContent)
        setEditor(current, true);
    // This must follow the test above, which needs the old original to tell whether the user has
    // edited anything. If the file now holds just what was typed, the pane counts as unchanged
    // from here on.
    m_originalContent = current;
    if (const auto journals = listJournals(m_workspaceDir + QStringLiteral("/memory"))) {
        m_memoryFiles = *journals;
        rebuildList();
    }
    refresh();
}

void CyberMemoryView::selectMemoryFile()
{
    m_selectedFile.reset();
    // Taken from the copy that reload() and save() keep current, without reading the file;
    // selectJournal() has no such copy and reads from disk.
    setEditor(m_memoryContent);
    m_originalContent = m_memoryContent;
    rebuildList();
    refresh();
}

void CyberMemoryView::selectJournal(const MemoryFileEntry &entry)
{
    m_selectedFile = entry;
    const QString text = workspacetext::read(entry.url);
    setEditor(text);
    m_originalContent = text;
    // The rows carry their highlight in their style sheets, so a new selection means building them
    // again.
    rebuildList();
    refresh();
}

void CyberMemoryView::cancel()
{
    if (!hasChanges())
        return;
    // Goes back to the text that the last selection, reload or save recorded, not to a new read of
    // the file.
    setEditor(m_originalContent, true);
    refresh();
}

void CyberMemoryView::save()
{
    if (!hasChanges())
        return;
    const QString target = m_selectedFile ? m_selectedFile->url : m_workspaceDir + QStringLiteral("/MEMORY.md");
    workspacetext::write(target, m_editorContent);
    // Only MEMORY.md has a cached copy. Without this step, choosing a journal and then MEMORY.md
    // again would bring back the text from before the save.
    if (!m_selectedFile)
        m_memoryContent = m_editorContent;
    m_originalContent = m_editorContent;
    // The write is noted here so that isOwnWriteEcho() can tell the folder change it causes from
    // one made by others.
    m_edit->noteOwnWrite();
    refresh();
    m_edit->setStatus(QStringLiteral("SAVED"), 2000);
}

// A snapshot for comparing the pane before and after a reload: three texts, then the journal names
// in list order, so two journals give five strings. Journals count by name only; a new text in a
// journal that is not open does not show here.
QStringList CyberMemoryView::shownState() const
{
    QStringList state{m_memoryContent, m_originalContent, m_editorContent};
    for (const MemoryFileEntry &entry : m_memoryFiles)
        state << entry.name;
    return state;
}

bool CyberMemoryView::isOwnWriteEcho(const QStringList &before)
{
    // The pane's own atomic save comes back as a change of its folder: when nothing the pane
    // shows changed with it, it is no news from outside.
    return m_edit->takeOwnWriteEcho() && before == shownState();
}

void CyberMemoryView::workspaceChanged()
{
    // The snapshot has to be taken before reload(), which overwrites the very members it records.
    const QStringList before = shownState();
    reload();
    if (isOwnWriteEcho(before))
        return;
    // This folder's report is announced only over an unedited MEMORY.md. With a journal open or
    // edits pending, the reload has still happened, but no message appears.
    if (!m_selectedFile && !hasChanges())
        m_edit->setStatus(QStringLiteral("UPDATED BY ZOQ"), 2000);
}

void CyberMemoryView::memoryDirChanged()
{
    const QStringList before = shownState();
    reload();
    if (isOwnWriteEcho(before))
        return;
    // Unlike in workspaceChanged(), the selection plays no part: a change among the journals is
    // announced over MEMORY.md too, as long as nothing is being edited.
    if (!hasChanges())
        m_edit->setStatus(QStringLiteral("UPDATED BY ZOQ"), 2000);
}

void CyberMemoryView::rebuildList()
{
    // The last item is the stretch, so it stays: with three journals the count is 4 and three rows
    // go. takeAt() hands over ownership of the layout item but does not delete its widget, so both
    // are deleted.
    while (m_journalRows->count() > 1) {
        QLayoutItem *item = m_journalRows->takeAt(0);
        delete item->widget();
        delete item;
    }
    for (int i = 0; i < m_memoryFiles.size(); ++i) {
        const MemoryFileEntry entry = m_memoryFiles.at(i);
        // Matched by name, since the entries are made anew at every listing.
        const bool selected = m_selectedFile && m_selectedFile->name == entry.name;
        auto *button = new QPushButton(m_journalRows->parentWidget());
        button->setObjectName(QStringLiteral("journalRow"));
        button->setProperty("journal", entry.name);
        // The button has no text of its own, so assistive tools need the name from here.
        button->setAccessibleName(entry.name);
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setFont(mono(10));
        // The name goes in a plain-text label: a button's own text would take "&" as a shortcut.
        auto *label = plainLabel(entry.name, mono(10), selected ? css(palette::cyberCyan) : css(panestyle::gray), button);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto *inner = new QHBoxLayout(button);
        inner->setContentsMargins(12, 3, 12, 3);
        inner->addWidget(label);
        // The 6 is the layout's 3 above plus 3 below: a label 14 high gives a row of at least 20.
        button->setMinimumHeight(label->sizeHint().height() + 6);
        button->setStyleSheet(QStringLiteral("QPushButton{background:%1;border:none;border-radius:3px;}")
                                  .arg(selected ? css(palette::cyberCyan, 0.06) : QStringLiteral("transparent")));
        // The entry is captured by value, because m_memoryFiles may be replaced while the button
        // exists.
        connect(button, &QPushButton::clicked, this, [this, entry] { selectJournal(entry); });
        // Index i keeps the order of the list and puts each row ahead of the stretch.
        m_journalRows->insertWidget(i, button);
    }
}

// Derives the look of the widgets from the selection, the journal list and the two texts. It reads
// no files and leaves the journal rows alone, so it can run on every edit.
void CyberMemoryView::refresh()
{
    const bool memorySelected = !m_selectedFile;
    // Drawn again only when its colour changes, not on every keystroke.
    if (m_memoryIcon->property("selected") != QVariant(memorySelected)) {
        m_memoryIcon->setProperty("selected", memorySelected);
        m_memoryIcon->setPixmap(settingslook::symbol(QStringLiteral("brain.fill"), 10,
                                                     memorySelected ? palette::cyberPurple : palette::cyberDim)
                                    .pixmap(10, 10));
    }
    m_memoryLabel->setStyleSheet(
        QStringLiteral("color:%1;background:transparent;").arg(memorySelected ? css(palette::cyberGreen) : css(panestyle::gray)));
    m_memoryRow->setStyleSheet(QStringLiteral("QPushButton{background:%1;border:none;border-radius:4px;}")
                                   .arg(memorySelected ? css(palette::cyberGreen, 0.06) : QStringLiteral("transparent")));
    // Exactly one of the two is set visible: the "none yet" note or the list.
    m_noneYet->setVisible(m_memoryFiles.isEmpty());
    m_journalScroll->setVisible(!m_memoryFiles.isEmpty());
    m_header->setText(m_selectedFile ? m_selectedFile->name : QStringLiteral("MEMORY.md"));
    m_edit->editor()->setAccessibleName(m_header->text());
    m_edit->setHasChanges(hasChanges());
}

void CyberMemoryView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A window coming back from the task bar is no new appearance of the pane.
    if (event->spontaneous() || isWatching())
        return;
    // Edits left in the pane when it was hidden survive this, as reload() leaves an edited text in
    // place.
    reload();
    // The folder is made before the watchers start, so that the second one has something to watch
    // and its creation is not reported by the first.
    files::ensurePrivateDir(m_workspaceDir + QStringLiteral("/memory"));
    m_workspaceWatcher = std::make_unique<DirectoryWatcher>(m_workspaceDir, 0.3, [this] { workspaceChanged(); });
    m_memoryDirWatcher =
        std::make_unique<DirectoryWatcher>(m_workspaceDir + QStringLiteral("/memory"), 0.3, [this] { memoryDirChanged(); });
}

void CyberMemoryView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Mirrors showEvent(): a minimised window keeps its watchers, so files are still followed
    // while it is in the task bar.
    if (event->spontaneous())
        return;
    if (m_workspaceWatcher) {
        m_workspaceWatcher->stop();
        m_workspaceWatcher.reset();
    }
    if (m_memoryDirWatcher) {
        m_memoryDirWatcher->stop();
        // With both pointers empty isWatching() is false again, which lets the next show event
        // reload and start new watchers.
        m_memoryDirWatcher.reset();
    }
}
