#pragma once

#include "views/settings/EditorText.h"

#include <QDeadlineTimer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

class DirectoryWatcher;
class QLabel;
class QMessageBox;
class QPlainTextEdit;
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
    QString saveStatus() const { return m_saveStatus; }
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
    void setStatus(const QString &status, int clearAfterMs);
    void refresh();
    void showCurrentText(bool keepView = false);

    int m_selectedSubTab = 0;
    QString m_soulContent, m_agentsContent, m_userContent;
    QString m_originalSoul, m_originalAgents, m_originalUser;
    QString m_saveStatus;
    std::unique_ptr<DirectoryWatcher> m_watcher;
    const QString m_workspaceDir;

    QList<QPushButton *> m_tabButtons;
    QPlainTextEdit *m_editor = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_revertButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QPushButton *m_saveButton = nullptr;
    QMessageBox *m_revertAlert = nullptr;
    EditorText m_editorText;
    bool m_settingEditor = false;
    // How long after its own writes a folder report is taken as their echo.
    static constexpr int kOwnWriteEchoMs = 1000;
    QDeadlineTimer m_ownWriteEcho{0};
};
