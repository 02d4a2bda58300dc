#pragma once

#include "views/settings/FileEditorPane.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

class DirectoryWatcher;
class QMessageBox;
class QPushButton;

// The settings pane "Personality": the agent's SOUL.md, AGENTS.md and USER.md in one editor
// with three sub-tabs, saved, cancelled or reset to defaults.
class CyberPersonalityView : public QWidget
{
    Q_OBJECT
public:
    explicit CyberPersonalityView(QWidget *parent = nullptr);
    ~CyberPersonalityView() override;

    static const QStringList &tabs();
    static QString fileForTab(int index);

    int selectedSubTab() const { return m_selectedSubTab; }
    void setSelectedSubTab(int index);
    // The stored texts (not the editor widget's, which normalises line breaks).
    QString text(int index) const;
    QString original(int index) const;
    bool hasChanges() const;
    QString saveStatus() const { return m_edit->status(); }
    QString workspaceDir() const { return m_workspaceDir; }
    bool isWatching() const { return m_watcher != nullptr; }

    void loadAll();
    void save();
    void cancel();
    // Shows the reset confirmation; its "Revert" runs revertToOriginal().
    void askToRevert();
    QMessageBox *revertAlert() const { return m_revertAlert; }
    void revertToOriginal();

    static QByteArray memoryResetText();
    static QByteArray userResetText();
    static QByteArray selfImprovingMemoryText();
    static QByteArray correctionsText();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QString &textRef(int index);
    QString &originalRef(int index);
    void workspaceChanged();
    void refresh();
    void showCurrentText(bool keepView = false);

    int m_selectedSubTab = 0;
    QString m_soulContent, m_agentsContent, m_userContent;
    QString m_originalSoul, m_originalAgents, m_originalUser;
    std::unique_ptr<DirectoryWatcher> m_watcher;
    const QString m_workspaceDir;

    QList<QPushButton *> m_tabButtons;
    FileEditorPane *m_edit = nullptr;
    QPushButton *m_revertButton = nullptr;
    QMessageBox *m_revertAlert = nullptr;
};
