#pragma once

#include "services/AuthService.h"
#include "services/OpenClawService.h"
#include "views/onboarding/OnboardingState.h"

#include "support/TempHome.h"

#include <QSettings>
#include <QSignalSpy>

#include <optional>

namespace onboardingtest {

// A sign-in service whose session and backend presence the test sets directly.
class FakeAuth : public AuthService
{
public:
    explicit FakeAuth(bool backend = true) : AuthService(), m_backend(backend)
    {
        connect(this, &AuthService::restored, this, [this] { m_restored = true; });
    }
    bool isBackendConfigured() const override { return m_backend; }
    // After the start-up restore, which would otherwise replace the session with the stored one.
    void signIn(const QString &token, std::optional<QString> email = QStringLiteral("ada@example.com"))
    {
        if (!m_restored)
            QSignalSpy(this, &AuthService::restored).wait(5000);
        setSession(AuthSession{token, QStringLiteral("refresh"), 0,
                               QStringLiteral("A1B2C3D4-0000-0000-0000-000000000000"), email});
    }
    void signOutNow() { setSession(std::nullopt); }

private:
    bool m_backend;
    bool m_restored = false;
};

// A fresh home whose gateway templates, if any, are the test's own (never the build tree's).
class WizardTest : public testsupport::HomeTest
{
protected:
    void SetUp() override
    {
        HomeTest::SetUp();
        OpenClawService::setExecutablePathForTesting(home->path() + QStringLiteral("/app/zoq"));
    }
    void TearDown() override
    {
        OpenClawService::setExecutablePathForTesting(QString());
        HomeTest::TearDown();
    }
    // Templates where the gateway is looked for last: ~/ZOQ/openclaw.
    void writeTemplate(const QString &name, const QByteArray &bytes)
    {
        home->write(QStringLiteral("ZOQ/openclaw/docs/reference/templates/") + name, bytes);
    }
    QString workspace() const { return OpenClawService::dataDir() + QStringLiteral("/workspace"); }
    void writeWorkspace(const QString &name, const QByteArray &bytes)
    {
        home->write(QStringLiteral(".zoq/openclaw-data/workspace/") + name, bytes);
    }
    std::optional<QByteArray> readWorkspace(const QString &name) const
    {
        QFile file(workspace() + QLatin1Char('/') + name);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return file.readAll();
    }
    static QVariant setting(const QString &key)
    {
        return QSettings(QStringLiteral("ZOQ"), QStringLiteral("ZOQ")).value(key);
    }
    // Moves a wizard forward to the step by its own advance.
    static void goTo(OnboardingState &state, int step)
    {
        while (state.step() < step)
            state.next();
    }
};

} // namespace onboardingtest
