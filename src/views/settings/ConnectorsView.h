#pragma once

#include <QCoroTask>

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>

class ConnectorService;
class QAbstractButton;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

// The "Abilities" pane of the settings: the Maton key and the iMessage switch. It keeps only the
// text being typed and whether it is shown; everything else is read back from the connector
// store (and the configuration's MATON_API_KEY) whenever the store changes.
class ConnectorsView : public QWidget
{
    Q_OBJECT
public:
    explicit ConnectorsView(ConnectorService *connectorService, QWidget *parent = nullptr);

    QString matonKeyInput() const;
    bool showMatonKey() const { return m_showMatonKey; }

    // The pane's parts, for tests.
    QLineEdit *matonKeyField() const { return m_keyField; }
    QToolButton *revealButton() const { return m_revealButton; }
    QPushButton *saveButton() const { return m_saveButton; }
    QPushButton *keyLink() const { return m_keyLink; }
    QWidget *keyEntry() const { return m_entryBox; }
    QWidget *statusRow() const { return m_connectedBox; }
    QPushButton *disconnectButton() const { return m_disconnectButton; }
    QPushButton *manageLink() const { return m_manageLink; }
    QLabel *imessageStatus() const { return m_imessageStatus; }
    QAbstractButton *imessageSwitch() const { return m_imessageSwitch; }

    using UrlOpener = std::function<void(const QUrl &)>;
    static void setUrlOpenerForTesting(UrlOpener opener);

protected:
    void showEvent(QShowEvent *event) override;

private:
    // The appear task: load the store, then fill the key field from the configuration.
    static QCoro::Task<> appear(QPointer<ConnectorsView> self);
    bool hasMaton() const;
    void refresh();
    void setShowMatonKey(bool show);
    void save();
    void disconnectMaton();
    void toggleIMessage();
    static void open(const QUrl &url);

    ConnectorService *m_service;
    bool m_showMatonKey = false;

    QWidget *m_entryBox = nullptr;
    QLineEdit *m_keyField = nullptr;
    QToolButton *m_revealButton = nullptr;
    QPushButton *m_saveButton = nullptr;
    QPushButton *m_keyLink = nullptr;
    QWidget *m_connectedBox = nullptr;
    QPushButton *m_disconnectButton = nullptr;
    QPushButton *m_manageLink = nullptr;
    QLabel *m_imessageStatus = nullptr;
    QAbstractButton *m_imessageSwitch = nullptr;
};
