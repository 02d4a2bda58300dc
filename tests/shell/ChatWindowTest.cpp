#include "models/AppState.h"
#include "views/WindowManager.h"
#include "views/BackendLoadingView.h"
#include "views/ChatScreenPlaceholders.h"
#include "views/CollapsedView.h"
#include "views/ChatWindow.h"
#include "views/ExpandedChatView.h"
#include "views/LoginPromptView.h"
#include "views/UnifiedSettingsView.h"

#include "Fakes.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

using shelltest::FakeAuth;
using shelltest::FakeChat;
using Screen = ChatWindow::Screen;

namespace {
struct ScreenCase
{
    const char *name;
    bool onboardingDone;
    bool signedIn;
    bool backendRunning;
    bool expanded;
    Screen expected;
};

void PrintTo(const ScreenCase &c, std::ostream *os)
{
    *os << c.name;
}

class ChatWindowScreen : public ::testing::TestWithParam<ScreenCase>
{
};
} // namespace

TEST_P(ChatWindowScreen, FollowsThePrecedence)
{
    const ScreenCase &c = GetParam();
    AppState state;
    FakeAuth auth;
    FakeChat chat;
    WindowManager windows(&auth);
    state.setIsExpanded(c.expanded);
    if (c.signedIn)
        auth.signIn(QStringLiteral("t"));
    chat.setIsBackendRunning(c.backendRunning);
    ChatWindow root(&state, &auth, &chat, &windows, c.onboardingDone);
    EXPECT_EQ(root.currentScreen(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Precedence, ChatWindowScreen,
                         ::testing::Values(ScreenCase{"wizard_before_everything", false, true, true, true, Screen::onboarding},
                                           ScreenCase{"sign_in_before_gateway", true, false, true, true, Screen::loginPrompt},
                                           ScreenCase{"gateway_start_up", true, true, false, true, Screen::backendLoading},
                                           ScreenCase{"expanded", true, true, true, true, Screen::expanded},
                                           ScreenCase{"collapsed", true, true, true, false, Screen::collapsed}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ChatWindow, SwitchesWithTheServicesAndKeepsItsOnboardingState)
{
    AppState state;
    FakeAuth auth;
    FakeChat chat;
    WindowManager windows(&auth);
    ChatWindow root(&state, &auth, &chat, &windows, false);
    EXPECT_EQ(root.currentScreen(), Screen::onboarding);
    root.completeOnboarding();
    EXPECT_EQ(root.currentScreen(), Screen::loginPrompt);
    auth.signIn(QStringLiteral("t"));
    EXPECT_EQ(root.currentScreen(), Screen::backendLoading);
    EXPECT_NE(qobject_cast<BackendLoadingView *>(root.currentScreenWidget()), nullptr);
    chat.setIsBackendRunning(true);
    EXPECT_EQ(root.currentScreen(), Screen::collapsed);
    EXPECT_NE(qobject_cast<CollapsedView *>(root.currentScreenWidget()), nullptr);
    state.setIsExpanded(true);
    EXPECT_EQ(root.currentScreen(), Screen::expanded);
    EXPECT_NE(qobject_cast<ExpandedChatView *>(root.currentScreenWidget()), nullptr);
    chat.setIsBackendRunning(false);
    EXPECT_EQ(root.currentScreen(), Screen::backendLoading);
    auth.signOutNow();
    EXPECT_EQ(root.currentScreen(), Screen::loginPrompt);
    EXPECT_NE(qobject_cast<LoginPromptView *>(root.currentScreenWidget()), nullptr);
}

TEST(UnifiedSettingsView, TabsInOrderStartingAtGeneral)
{
    QStringList labels;
    for (SettingsTab tab : settingsTabAllCases())
        labels << settingsTabRaw(tab);
    EXPECT_EQ(labels, (QStringList{"General", "Personality", "Memory", "Features", "Past Chats", "Abilities"}));
    EXPECT_EQ(settingsTabFromRaw(QStringLiteral("Past Chats")), SettingsTab::chats);
    EXPECT_FALSE(settingsTabFromRaw(QStringLiteral("general")));

    AppState state;
    FakeAuth auth;
    FakeChat chat;
    UnifiedSettingsView view(&state, &auth, &chat, nullptr);
    EXPECT_EQ(view.selectedTab(), SettingsTab::general);
}
