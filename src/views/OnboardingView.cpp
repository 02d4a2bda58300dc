/*
 * Shows one centred button that ends onboarding: a click stores the completed flag in the
 * settings, then calls the completion callback.
 */
#include "views/OnboardingView.h"

#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

OnboardingView::OnboardingView(ConnectorService *connectorService, AuthService *authService,
                               std::function<void()> onComplete, QWidget *parent)
    : QWidget(parent), m_connectorService(connectorService), m_authService(authService),
      m_onComplete(std::move(onComplete))
{
    auto *layout = new QVBoxLayout(this);
    auto *finish = new QPushButton(QStringLiteral("Start using ZOQ →"), this);
    finish->setObjectName(QStringLiteral("onboardingFinish"));
    layout->addStretch();
    layout->addWidget(finish, 0, Qt::AlignCenter);
    layout->addStretch();
    connect(finish, &QPushButton::clicked, this, [this] {
        // The flag is written before the callback runs, so code the callback reaches that reads
        // this key already finds true.
        QSettings(QStringLiteral("ZOQ"), QStringLiteral("ZOQ")).setValue(QStringLiteral("zoq_onboarding_completed"), true);
        // Calling an empty std::function throws, so a view built without a callback just stores
        // the flag.
        if (m_onComplete)
            m_onComplete();
    });
}
