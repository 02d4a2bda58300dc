#pragma once

#include "models/GoodMorningMessages.h"

#include <QCoroTask>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class AuthService;
class ConnectorService;

// One card of the personality step.
struct Personality
{
    QString id;
    QString name;
    QString emoji;
    QString desc;
    QString soulSnippet;
};

// What the first-run wizard holds and does, without its widgets: the step, the answers typed so
// far, the footer's actions and the writers that store the answers.
class OnboardingState : public QObject
{
    Q_OBJECT
public:
    static constexpr int stepCount = 8;

    OnboardingState(ConnectorService *connectorService, AuthService *authService, std::function<void()> onComplete,
                    QObject *parent = nullptr);

    static const QList<Personality> &personalities();
    // The wizard's own five quick prompts (not the store's fallback list).
    static const QList<QuickPrompt> &defaultPrompts();

    int step() const { return m_step; }
    bool isLoggedIn() const;
    // Without an account backend nobody can sign in: the sign-in step may be left at once.
    bool isBackendConfigured() const;
    bool isMatonConnected() const;
    bool savingKey() const { return m_savingKey; }
    bool finished() const { return m_finished; }
    std::optional<QString> signedInEmail() const;

    QString selectedPersonality() const { return m_selectedPersonality; }
    void setSelectedPersonality(const QString &id);

    QString matonKeyInput;
    QString userName;
    QString userRole;
    QString userGoal;

    const QList<QuickPrompt> &editablePrompts() const { return m_editablePrompts; }
    QString newEmoji() const { return m_newEmoji; }
    QString newLabel() const { return m_newLabel; }
    QString newPrompt() const { return m_newPrompt; }
    void setNewEmoji(const QString &text) { m_newEmoji = text; }
    void setNewLabel(const QString &text) { m_newLabel = text; }
    void setNewPrompt(const QString &text) { m_newPrompt = text; }
    // The add form's plus button: appends the trimmed row when label and prompt are given.
    void addPrompt();
    // A row's remove button; a position no longer in the list is ignored.
    void removePrompt(int index);

    // The wizard came on screen: the quick prompts start again from the five defaults.
    void appear();

    // One step forward, or on the last step the finish.
    void next();
    // Stores the quick prompts and the completed flag, then hands over; runs once.
    void finish();

    // The footer of the current step (steps 2 to 7).
    std::optional<QString> primaryLabel() const;
    bool primaryEnabled() const;
    void primary();
    void skip();

    void savePersonality();
    void saveUserProfile();
    void saveHomeMessages();
    // Starts storing the typed key as the Maton connector; advances when that is done.
    void saveMatonKey();

    static QString completedKey() { return QStringLiteral("zoq_onboarding_completed"); }
    static QString personalityKey() { return QStringLiteral("zoq_personality"); }
    static QString soulPath();
    static QString userPath();

Q_SIGNALS:
    void stepChanged();
    void sessionChanged();
    void savingKeyChanged();
    void connectorsChanged();
    void selectedPersonalityChanged();
    void editablePromptsChanged();
    // The add form was emptied after an add.
    void addFormChanged();

private:
    void onSessionChanged();
    void setSavingKey(bool saving);
    QCoro::Task<> storeMatonKey(QString key);

    QPointer<ConnectorService> m_connectorService;
    QPointer<AuthService> m_authService;
    std::function<void()> m_onComplete;
    int m_step = 1;
    QString m_selectedPersonality = QStringLiteral("balanced");
    bool m_savingKey = false;
    bool m_finished = false;
    QList<QuickPrompt> m_editablePrompts;
    QString m_newEmoji;
    QString m_newLabel;
    QString m_newPrompt;
    std::optional<QString> m_token;
};
