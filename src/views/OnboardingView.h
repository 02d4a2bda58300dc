#pragma once

#include <QWidget>

#include <functional>

class AuthService;
class ConnectorService;

// The first-run wizard shown in the chat panel until onboarding is done.
class OnboardingView : public QWidget
{
    Q_OBJECT
public:
    OnboardingView(ConnectorService *connectorService, AuthService *authService, std::function<void()> onComplete,
                   QWidget *parent = nullptr);

private:
    ConnectorService *m_connectorService;
    AuthService *m_authService;
    std::function<void()> m_onComplete;
};
