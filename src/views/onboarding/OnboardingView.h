#pragma once

#include <QColor>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>

class AuthService;
class ConnectorService;
class OnboardingState;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace onboardingkit {
class Button;
class Spinner;
class TextView;
} // namespace onboardingkit

// The first-run wizard shown in the chat panel until onboarding is done: eight steps, one at a
// time, under a top bar with the step counter and a progress bar.
class OnboardingView : public QWidget
{
    Q_OBJECT
public:
    OnboardingView(ConnectorService *connectorService, AuthService *authService, std::function<void()> onComplete,
                   QWidget *parent = nullptr);
    ~OnboardingView() override;

    OnboardingState *state() const { return m_state; }
    int step() const;
    // The page of the step on screen.
    QWidget *currentStepWidget() const;
    // The progress bar's drawn fill, 0 to 1, while it animates too.
    double progressFraction() const;

    // Tests see the address instead of a browser opening it.
    using UrlOpener = std::function<void(const QUrl &)>;
    static void setUrlOpenerForTesting(UrlOpener opener);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    // One step's footer and how it learns its label and state.
    struct Footer
    {
        QWidget *row = nullptr;
        onboardingkit::Spinner *spinner = nullptr;
        onboardingkit::Button *primary = nullptr;
        std::function<std::optional<QString>()> primaryLabel;
        std::function<bool()> primaryEnabled;
    };

    QWidget *header(const QString &title, const QString &subtitle);
    QWidget *navRow(bool showSkip, std::function<std::optional<QString>()> primaryLabel,
                    std::function<bool()> primaryEnabled, std::function<void()> action);
    // A step's column as the step switch lays it out, opened by the step's header.
    QWidget *headedStep(const QString &title, const QString &subtitle, QVBoxLayout **layout);
    // The footer of a step that only moves on: "Skip" and an always enabled "Continue".
    QWidget *continueRow();
    QWidget *welcomePoint(const QString &icon, const QString &text);
    QWidget *featureCard(const QString &icon, const QString &title, const QColor &color, const QStringList &lines);
    QWidget *inputField(const QString &label, const QString &placeholder, QString *text, const QString &name);
    QWidget *powerFeature(const QString &icon, const QString &title, const QColor &color, const QString &what,
                          const QStringList &examples, const QString &note);

    QWidget *stepWelcome();
    QWidget *stepLogin();
    QWidget *stepPersonality();
    QWidget *stepMaton();
    QWidget *stepFeatures();
    QWidget *stepAboutYou();
    QWidget *stepHomeMessages();
    QWidget *stepScheduling();

    QWidget *page(int step);
    // A page's outer column: margins and spacing as the step switch gives them.
    QWidget *column(int left, int top, int right, int bottom, int spacing, QVBoxLayout **layout);
    void showStep(bool animated);
    void focusStep();
    void refresh();
    void rebuildPromptRows();
    static void open(const QUrl &url);

    OnboardingState *m_state;
    QWidget *m_topBar = nullptr;
    onboardingkit::TextView *m_counter = nullptr;
    QWidget *m_progress = nullptr;
    QScrollArea *m_scroll = nullptr;
    QVBoxLayout *m_pages = nullptr;
    std::array<QWidget *, 9> m_page{};
    QList<Footer> m_footers;
    bool m_appeared = false;
    bool m_leftScreen = false;

    // Widgets that follow the state.
    QWidget *m_signedInPanel = nullptr;
    onboardingkit::TextView *m_signedInEmail = nullptr;
    QWidget *m_signInBox = nullptr;
    QWidget *m_noBackendPanel = nullptr;
    QList<QWidget *> m_personalityCards;
    QWidget *m_matonConnected = nullptr;
    QWidget *m_matonCard = nullptr;
    QLineEdit *m_matonField = nullptr;
    onboardingkit::Button *m_matonPrimary = nullptr;
    QVBoxLayout *m_promptRows = nullptr;
    QLineEdit *m_newEmoji = nullptr;
    QLineEdit *m_newLabel = nullptr;
    QLineEdit *m_newPrompt = nullptr;
    QPointer<QWidget> m_focusTarget[9];
};
