#pragma once

#include "views/settings/FileEditorPane.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class DirectoryWatcher;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

// One daily journal of the agent: a .md file directly in the workspace's memory folder.
struct MemoryFileEntry
{
    QString name; // the file name without its ".md"
    QString url;  // the file's path
    bool operator==(const MemoryFileEntry &other) const { return name == other.name; }
};

// The settings pane "Memory": MEMORY.md and the daily journals, listed on the left and edited
// on the right, following changes made by others to the workspace and journal folders.
class CyberMemoryView : public QWidget
{
    Q_OBJECT
public:
    explicit CyberMemoryView(QWidget *parent = nullptr);
    ~CyberMemoryView() override;

    // The journals of a folder, newest day first (names by code point, descending); none when
    // the folder cannot be listed.
    static std::optional<QList<MemoryFileEntry>> listJournals(const QString &memoryDir);

    QString workspaceDir() const { return m_workspaceDir; }
    QString memoryContent() const { return m_memoryContent; }
    const QList<MemoryFileEntry> &memoryFiles() const { return m_memoryFiles; }
    const std::optional<MemoryFileEntry> &selectedFile() const { return m_selectedFile; }
    // The stored texts (not the editor widget's, which normalises line breaks).
    QString editorContent() const { return m_editorContent; }
    QString originalContent() const { return m_originalContent; }
    QString saveStatus() const { return m_edit->status(); }
    bool hasChanges() const { return m_editorContent != m_originalContent; }
    bool isWatching() const { return m_workspaceWatcher || m_memoryDirWatcher; }

    void selectMemoryFile();
    void selectJournal(const MemoryFileEntry &entry);
    void cancel();
    void save();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void reload();
    void workspaceChanged();
    void memoryDirChanged();
    void setEditor(const QString &text, bool keepView = false);
    QStringList shownState() const;
    bool isOwnWriteEcho(const QStringList &before);
    void refresh();
    void rebuildList();

    QString m_memoryContent;
    QList<MemoryFileEntry> m_memoryFiles;
    std::optional<MemoryFileEntry> m_selectedFile;
    QString m_editorContent;
    QString m_originalContent;
    std::unique_ptr<DirectoryWatcher> m_workspaceWatcher;
    std::unique_ptr<DirectoryWatcher> m_memoryDirWatcher;
    const QString m_workspaceDir;

    QPushButton *m_memoryRow = nullptr;
    QLabel *m_memoryIcon = nullptr;
    QLabel *m_memoryLabel = nullptr;
    QLabel *m_noneYet = nullptr;
    QScrollArea *m_journalScroll = nullptr;
    QVBoxLayout *m_journalRows = nullptr;
    QLabel *m_header = nullptr;
    FileEditorPane *m_edit = nullptr;
};
