#include "views/onboarding/OnboardingView.h"

#include "views/onboarding/OnboardingState.h"
#include "views/onboarding/OnboardingViewParts.h"
#include "views/look/Palette.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

using namespace onboardingview;

QWidget *OnboardingView::stepFeatures()
{
    QVBoxLayout *layout = nullptr;
    QWidget *box = headedStep(
        QStringLiteral("How to talk to ZOQ"),
        QStringLiteral("Beyond typing, here are a few ways to interact."), &layout);
    layout->addWidget(
        featureCard(QStringLiteral("mic.fill"), QStringLiteral("Voice"), palette::cyberCyan,
                    {QStringLiteral("Say **\"Hey ZOQ\"** to start talking hands-free"),
                     QStringLiteral("ZOQ stays in conversation mode \u2014 no need to repeat the wake word"),
                     QStringLiteral("Say **\"Thank you, that's enough\"** or **\"Stop listening\"** to end")}));
    layout->addWidget(featureCard(QStringLiteral("eye.fill"), QStringLiteral("Screen context"), palette::cyberPurple,
                                  {QStringLiteral("Toggle the **eye icon** in the chat bar"),
                                   QStringLiteral("ZOQ captures your screen with each message"),
                                   QStringLiteral("Great for: \"What's this error?\" or \"Fix this design\"")}));
    layout->addWidget(featureCard(QStringLiteral("photo.on.rectangle"), QStringLiteral("Images"), palette::cyberGreen,
                                  {QStringLiteral("Drag and drop or paste images into the chat"),
                                   QStringLiteral("ZOQ can analyze photos, documents, screenshots")}));
    layout->addWidget(continueRow());
    layout->addStretch(1);
    return box;
}

QWidget *OnboardingView::stepAboutYou()
{
    QVBoxLayout *layout = nullptr;
    QWidget *box = headedStep(
        QStringLiteral("Tell ZOQ about yourself"),
        QStringLiteral("This helps ZOQ be useful from the start. She'll learn more as you chat."), &layout);
    layout->addWidget(inputField(QStringLiteral("Your name"), QStringLiteral("What should ZOQ call you?"),
                                 &m_state->userName, QStringLiteral("userName")));
    layout->addWidget(inputField(QStringLiteral("What you do"), QStringLiteral("e.g. Founder, Student, Engineer"),
                                 &m_state->userRole, QStringLiteral("userRole")));
    layout->addWidget(inputField(QStringLiteral("How you'll use ZOQ"),
                                 QStringLiteral("e.g. Email triage, daily planning, research"), &m_state->userGoal,
                                 QStringLiteral("userGoal")));
    // Return in these fields does nothing of the wizard's: the answers are read when Continue saves.
    layout->addWidget(continueRow());
    layout->addStretch(1);
    m_focusTarget[6] = box->findChild<QLineEdit *>(QStringLiteral("userName"));
    return box;
}
