#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class AuthService;
class GoodMorningEditor;
class QLabel;

// The settings window's General pane: the quick-prompt editor and read-only information rows.
class CyberGeneralView : public QWidget
{
    Q_OBJECT
public:
    explicit CyberGeneralView(AuthService *authService, QWidget *parent = nullptr);

    static QString hotkeyKey() { return QStringLiteral("globalHotkey"); }
    // No hotkey: ZOQ is reached from its tray icon.
    static QString hotkeyDefault() { return QStringLiteral("Tray"); }

    // The value shown in a row ("HOTKEY", "EMAIL", "VERSION", "RUNTIME").
    QString rowValue(const QString &label) const;
    GoodMorningEditor *editor() const { return m_editor; }

    static QWidget *sectionHeader(const QString &caption, QWidget *parent = nullptr);
    static QWidget *infoRow(const QString &label, const QString &value, QWidget *parent = nullptr);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    QString globalHotkey() const;
    QString email() const;

    QPointer<AuthService> m_authService;
    GoodMorningEditor *m_editor = nullptr;
    QWidget *m_hotkeyRow = nullptr;
    QWidget *m_emailRow = nullptr;
    QWidget *m_versionRow = nullptr;
    QWidget *m_runtimeRow = nullptr;
};
