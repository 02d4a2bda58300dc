#pragma once

#include "services/AuthService.h"
#include "services/ChatService.h"

#include <optional>

namespace shelltest {

// A sign-in service whose session the test sets directly; it has an account backend unless the
// test says otherwise.
class FakeAuth : public AuthService
{
public:
    FakeAuth() : AuthService() {}
    bool backendConfigured = true;
    bool isBackendConfigured() const override { return backendConfigured; }
    void signIn(const QString &token, std::optional<QString> email = QStringLiteral("ada@example.com"))
    {
        setSession(AuthSession{token, QStringLiteral("refresh"), 0, QStringLiteral("A1B2C3D4-0000-0000-0000-000000000000"), email});
    }
    void signOutNow() { setSession(std::nullopt); }
};

class FakeChat : public ChatService
{
public:
    using ChatService::setIsBackendRunning;
};

} // namespace shelltest
