/*
 * Checks ChatWindow, the panel's root widget: which screen it shows, what happens after onboarding
 * and when the gateway comes up, and how it paints its background, logo and corners. The screen
 * follows from the onboarding flag, the fake auth and chat services and AppState, so tests change
 * those and read currentScreen(). Services started after onboarding are replaced by steps that
 * write to a shared log, and delays are measured in real time with the event loop running.
 * Appearance tests set static overrides on ChatWindow, which outlast a single window and must be
 * lifted again at the end of the test.
 */
#include "models/AppState.h"
#include "views/panel/BackendLoadingView.h"
#include "views/panel/ChatWindow.h"
#include "views/panel/CollapsedView.h"
#include "views/panel/AsciiBackdrop.h"
#include "views/panel/ExpandedChatView.h"
#include "views/panel/GoodMorningView.h"
#include "views/panel/LoginPromptView.h"
#include "views/onboarding/OnboardingState.h"
#include "views/onboarding/OnboardingView.h"
#include "views/settings/UnifiedSettingsView.h"
#include "views/panel/WindowManager.h"

#include "Fakes.h"
#include "support/TempHome.h"

#include <QCoroTimer>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;
using shelltest::FakeAuth;
using shelltest::FakeChat;
using Screen = ChatWindow::Screen;

namespace {
// Steps that only record; the gateway "starts" without a process. The log outlives the test, as
// a suspended step may resume after it.
using Log = std::shared_ptr<QStringList>;
// The two coroutine steps log before and after a suspension, so the log shows whether the caller
// waited: without waiting, poll would land between load begin and load end. After the suspension a
// step goes on only while the event loop runs. A long suspend time holds the chain at its first
// step.
ChatWindow::CompletionSteps recordingSteps(const Log &log, std::chrono::milliseconds suspend = 30ms)
{
    return {
        [log, suspend]() -> QCoro::Task<> {
            *log << QStringLiteral("load begin");
            co_await QCoro::sleepFor(suspend);
            *log << QStringLiteral("load end");
        },
        [log] { *log << QStringLiteral("poll"); },
        [log, suspend]() -> QCoro::Task<> {
            *log << QStringLiteral("backend begin");
            co_await QCoro::sleepFor(suspend);
            *log << QStringLiteral("backend end");
        },
        [log] { *log << QStringLiteral("dispatch"); },
    };
}

struct ScreenCase
{
    const char *name;
    bool backendConfigured;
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

// All inputs but the window itself are set before it is built, so this checks the screen chosen at
// construction. Later changes are covered by the test that switches one window through its
// screens.
TEST_P(ChatWindowScreen, FollowsThePrecedence)
{
    const ScreenCase &c = GetParam();
    AppState state;
    FakeAuth auth;
    auth.backendConfigured = c.backendConfigured;
    FakeChat chat;
    WindowManager windows(&auth);
    state.setIsExpanded(c.expanded);
    if (c.signedIn)
        auth.signIn(QStringLiteral("t"));
    chat.setIsBackendRunning(c.backendRunning);
    ChatWindow root(&state, &auth, &chat, &windows, c.onboardingDone);
    EXPECT_EQ(root.currentScreen(), c.expected);
    if (c.expanded) {
        EXPECT_EQ(root.maximumHeight(), QWIDGETSIZE_MAX) << "expanded, the panel's height is unbounded";
    }
}

// The table pins the order: unfinished onboarding wins, then a missing session if an account
// backend is configured, then a gateway that is not running, and last the expanded or collapsed
// chat. For example, sign_in_before_gateway lacks both session and gateway and must show the
// sign-in prompt, while no_backend_gateway_start_up lacks both too but shows the loading screen.
INSTANTIATE_TEST_SUITE_P(
    Precedence, ChatWindowScreen,
    ::testing::Values(
        ScreenCase{"wizard_before_everything", true, false, true, true, true, Screen::onboarding},
        ScreenCase{"wizard_also_without_session", true, false, false, false, false, Screen::onboarding},
        ScreenCase{"sign_in_before_chat", true, true, false, true, true, Screen::loginPrompt},
        ScreenCase{"sign_in_before_gateway", true, true, false, false, true, Screen::loginPrompt},
        ScreenCase{"gateway_start_up_expanded", true, true, true, false, true, Screen::backendLoading},
        ScreenCase{"expanded", true, true, true, true, true, Screen::expanded},
        ScreenCase{"collapsed", true, true, true, true, false, Screen::collapsed},
        // Without an account backend nobody can sign in: the sign-in prompt never stands in the way.
        ScreenCase{"no_backend_wizard_first", false, false, false, true, true, Screen::onboarding},
        ScreenCase{"no_backend_no_session_chat", false, true, false, true, true, Screen::expanded},
        ScreenCase{"no_backend_no_session_collapsed", false, true, false, true, false, Screen::collapsed},
        ScreenCase{"no_backend_gateway_start_up", false, true, false, false, true, Screen::backendLoading},
        ScreenCase{"no_backend_with_session", false, true, true, true, true, Screen::expanded}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ChatWindow, SwitchesWithTheServicesAndKeepsItsOnboardingState)
{
    // Declared first so that it is destroyed last, after the window and the services.
    testsupport::TempHome home;
    AppState state;
    FakeAuth auth;
    FakeChat chat;
    WindowManager windows(&auth);
    ChatWindow root(&state, &auth, &chat, &windows, false);
    // The recording steps must be in place before completeOnboarding(), which would otherwise run
    // the window's own steps.
    root.setCompletionSteps(recordingSteps(std::make_shared<QStringList>()));
    EXPECT_EQ(root.currentScreen(), Screen::onboarding);
    EXPECT_NE(qobject_cast<OnboardingView *>(root.currentScreenWidget()), nullptr);
    root.completeOnboarding();
    EXPECT_EQ(root.currentScreen(), Screen::loginPrompt);
    auth.signIn(QStringLiteral("t"));
    EXPECT_EQ(root.currentScreen(), Screen::backendLoading);
    EXPECT_NE(qobject_cast<BackendLoadingView *>(root.currentScreenWidget()), nullptr);
    // The chat shows collapsed because AppState is not expanded yet. The delayed expansion after a
    // gateway start needs the event loop, which this test does not run.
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

namespace {
// Members are initialised in the order of declaration, so auth must stand before windows, which
// takes its address.
class ChatWindowFinish : public testsupport::HomeTest
{
protected:
    AppState state;
    FakeAuth auth;
    FakeChat chat;
    WindowManager windows{&auth};
    Log log = std::make_shared<QStringList>();
};

const QStringList kCompletionOrder = {QStringLiteral("load begin"), QStringLiteral("load end"), QStringLiteral("poll"),
                                      QStringLiteral("backend begin"), QStringLiteral("backend end"),
                                      QStringLiteral("dispatch")};
} // namespace

TEST_F(ChatWindowFinish, TheWizardsFinishStartsTheServicesInOrderOnce)
{
    ChatWindow root(&state, &auth, &chat, &windows, false);
    root.setCompletionSteps(recordingSteps(log));
    // The last step's finish button, as the user reaches it.
    auto *wizard = qobject_cast<OnboardingView *>(root.currentScreenWidget());
    ASSERT_NE(wizard, nullptr);
    while (wizard->state()->step() < 8)
        wizard->state()->next();
    QCoreApplication::processEvents();
    auto *finish = wizard->findChild<QAbstractButton *>(QStringLiteral("onboardingFinish"));
    ASSERT_NE(finish, nullptr);
    finish->click();
    EXPECT_TRUE(root.onboardingDone());
    EXPECT_NE(root.currentScreen(), Screen::onboarding);
    // The handler runs once, whichever path calls it again.
    root.completeOnboarding();
    ASSERT_TRUE(QTest::qWaitFor([&] { return log->size() >= kCompletionOrder.size(); }, 3000));
    // A second run would add another load begin after the six expected entries. The extra wait
    // gives it time to show up before the exact comparison.
    QTest::qWait(100);
    // The dispatcher starts in the first run too, after the gateway's start has returned.
    EXPECT_EQ(*log, kCompletionOrder);
}

// With a suspension of 5 s the first step cannot finish during the test, so an expansion that
// waited for the services would miss the limit of 2 s.
TEST_F(ChatWindowFinish, ExpandsAFifthOfASecondAfterTheFinishWithoutWaitingForTheServices)
{
    ChatWindow root(&state, &auth, &chat, &windows, false);
    root.setCompletionSteps(recordingSteps(log, 5s));
    QElapsedTimer elapsed;
    elapsed.start();
    root.completeOnboarding();
    EXPECT_FALSE(state.isExpanded());
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.isExpanded(); }, 2000));
    // Qt's coarse timers may fire up to 5% early, which is 190 ms for a delay of 200 ms, so the
    // lower bound leaves some room.
    EXPECT_GE(elapsed.elapsed(), 180);
    EXPECT_EQ(*log, QStringList{QStringLiteral("load begin")}) << "the connectors are still loading";
}

namespace {
struct GatewayUpCase
{
    const char *name;
    bool backendConfigured;
    bool signedIn;
    bool expands;
};

void PrintTo(const GatewayUpCase &c, std::ostream *os)
{
    *os << c.name;
}

class ChatWindowGatewayUp : public ::testing::TestWithParam<GatewayUpCase>
{
};
} // namespace

// The window is built with the gateway down, and its start is the trigger. Whether to expand is
// settled by the session at that moment: without_session signs in straight afterwards and still
// must not expand.
TEST_P(ChatWindowGatewayUp, ExpandsOneSecondLaterOnlyWhenTheChatCanShow)
{
    const GatewayUpCase &c = GetParam();
    AppState state;
    FakeAuth auth;
    auth.backendConfigured = c.backendConfigured;
    FakeChat chat;
    WindowManager windows(&auth);
    if (c.signedIn)
        auth.signIn(QStringLiteral("t"));
    ChatWindow root(&state, &auth, &chat, &windows, true);
    QElapsedTimer elapsed;
    elapsed.start();
    chat.setIsBackendRunning(true);
    // A session established after the gateway came up schedules nothing.
    if (!c.signedIn)
        auth.signIn(QStringLiteral("later"));
    EXPECT_FALSE(state.isExpanded());
    // Waits well past one second, so a false result means that no expansion was scheduled and not
    // that the test gave up early.
    const bool expanded = QTest::qWaitFor([&] { return state.isExpanded(); }, 1500);
    EXPECT_EQ(expanded, c.expands);
    if (expanded) {
        EXPECT_GE(elapsed.elapsed(), 950);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ChatWindowGatewayUp,
                         ::testing::Values(GatewayUpCase{"with_session", true, true, true},
                                           GatewayUpCase{"without_session", true, false, false},
                                           GatewayUpCase{"no_backend_needs_no_session", false, false, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ChatWindowGatewayUpExpanded, AnExpandedChatIsNotResizedAgain)
{
    AppState state;
    FakeAuth auth;
    FakeChat chat;
    WindowManager windows(&auth);
    auth.signIn(QStringLiteral("t"));
    // Expanding comes before the callback and the spy are attached, so both counts start at zero.
    state.setIsExpanded(true);
    ChatWindow root(&state, &auth, &chat, &windows, true);
    int resizes = 0;
    state.onExpand = [&] { ++resizes; };
    QSignalSpy expandedChanges(&state, &AppState::isExpandedChanged);
    chat.setIsBackendRunning(true);
    // Lasts beyond the second after which a gateway start expands a collapsed chat, so a late
    // resize would be counted.
    QTest::qWait(1300);
    EXPECT_TRUE(state.isExpanded());
    EXPECT_EQ(expandedChanges.count(), 0);
    EXPECT_EQ(resizes, 0);
}

namespace {
// Returns one pixel of the window's own background, in widget coordinates. The image is cleared
// first because a new QImage holds undefined pixels. Callers turn the result into a QColor, which
// drops the alpha value, so their comparisons concern red, green and blue alone.
QRgb backgroundPixel(ChatWindow &root, QPoint at)
{
    QImage image(root.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // The root's own painting, without its screens.
    root.render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    return image.pixel(at);
}

struct ThemeCase
{
    const char *name;
    AppTheme theme;
    QColor background;
    ChatWindow::Appearance appearance;
};

void PrintTo(const ThemeCase &c, std::ostream *os)
{
    *os << c.name;
}

class ChatWindowTheme : public ::testing::TestWithParam<ThemeCase>
{
protected:
    void SetUp() override
    {
        ChatWindow::setTranslucentPanelForTesting(false);
        // The empty optional<QImage> sets the override to no picture, whereas std::nullopt, as in
        // TearDown(), lifts the override.
        ChatWindow::setCyberBackgroundForTesting(std::optional<QImage>());
    }
    // The overrides are static and would carry over into later tests. GoogleTest calls this even
    // after a failed ASSERT in the test body.
    void TearDown() override
    {
        ChatWindow::setTranslucentPanelForTesting(std::nullopt);
        ChatWindow::setCyberBackgroundForTesting(std::nullopt);
    }
};
} // namespace

TEST_P(ChatWindowTheme, SwitchingChangesBackgroundAndPaletteAtOnce)
{
    const ThemeCase &c = GetParam();
    AppState state;
    FakeAuth auth;
    FakeChat chat;
    WindowManager windows(&auth);
    state.setIsExpanded(true);
    ChatWindow root(&state, &auth, &chat, &windows, true);
    root.resize(600, 720);
    const QPoint centre(300, 360);
    // A new AppState starts with the Cyber theme. Its colour differs from the four expected ones,
    // so the check after setTheme() cannot pass on a background that was left as it was.
    ASSERT_EQ(QColor(backgroundPixel(root, centre)), QColor(5, 5, 5)) << "Cyber without a picture is near black";

    state.setTheme(c.theme);
    EXPECT_EQ(QColor(backgroundPixel(root, centre)), c.background);
    EXPECT_EQ(root.appearance(), c.appearance);
    // Reads the palette from the screen inside the window, since a theme change has to reach the
    // child widgets as well as the root.
    const QPalette shown = root.currentScreenWidget()->palette();
    switch (c.appearance) {
    case ChatWindow::Appearance::system:
        EXPECT_EQ(root.palette().color(QPalette::Window), QApplication::palette().color(QPalette::Window));
        EXPECT_EQ(shown.color(QPalette::Text), QApplication::palette().color(QPalette::Text));
        break;
    case ChatWindow::Appearance::light:
        EXPECT_GT(root.palette().color(QPalette::Window).lightness(), 200);
        EXPECT_GT(shown.color(QPalette::Base).lightness(), 200);
        EXPECT_LT(shown.color(QPalette::Text).lightness(), 60);
        break;
    case ChatWindow::Appearance::dark:
        EXPECT_LT(root.palette().color(QPalette::Window).lightness(), 60);
        EXPECT_LT(shown.color(QPalette::Base).lightness(), 60);
        EXPECT_GT(shown.color(QPalette::Text).lightness(), 200);
        break;
    }
}

// Without a compositor the material is solid; the system theme follows the desktop, which is
// light on the offscreen platform.
INSTANTIATE_TEST_SUITE_P(
    Themes, ChatWindowTheme,
    ::testing::Values(ThemeCase{"midnight", AppTheme::midnight, QColor(13, 13, 26), ChatWindow::Appearance::dark},
                      ThemeCase{"dark", AppTheme::dark, QColor(28, 28, 30), ChatWindow::Appearance::dark},
                      ThemeCase{"light", AppTheme::light, QColor(246, 246, 248), ChatWindow::Appearance::light},
                      ThemeCase{"system", AppTheme::system, QColor(246, 246, 248), ChatWindow::Appearance::system}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ChatWindowTheme, SystemFollowsADarkDesktop)
{
    ChatWindow::setTranslucentPanelForTesting(false);
    const QPalette before = QApplication::palette();
    QPalette dark = before;
    // Darkening the window colour alone must be enough to count as a dark desktop. The expected
    // result is the dark theme's 28, 28, 30 and not the desktop's own 40, 40, 40.
    dark.setColor(QPalette::Window, QColor(40, 40, 40));
    QApplication::setPalette(dark);
    AppState state;
    state.setIsExpanded(true);
    state.setTheme(AppTheme::system);
    FakeAuth auth;
    FakeChat chat;
    WindowManager windows(&auth);
    ChatWindow root(&state, &auth, &chat, &windows, true);
    root.resize(200, 200);
    const QColor shown(backgroundPixel(root, QPoint(100, 100)));
    // The application palette is global, so it is restored once the pixel has been read and before
    // the check.
    QApplication::setPalette(before);
    ChatWindow::setTranslucentPanelForTesting(std::nullopt);
    EXPECT_EQ(shown, QColor(28, 28, 30));
}

TEST(ChatWindowTheme, CyberPictureFillsFromTheTop)
{
    // A tall picture, red above blue: filling the width leaves only its upper part on screen.
    QImage picture(10, 100, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 10; ++x)
            picture.setPixel(x, y, qRgb(255, 0, 0));
    ChatWindow::setTranslucentPanelForTesting(false);
    ChatWindow::setCyberBackgroundForTesting(std::optional<QImage>(picture));
    AppState state;
    state.setIsExpanded(true);
    FakeAuth auth;
    FakeChat chat;
    WindowManager windows(&auth);
    ChatWindow root(&state, &auth, &chat, &windows, true);
    // Filling a width of 600 scales the 10 by 100 picture by 60 to a height of 6000, with red down
    // to 3000. Aligned at the top, the window shows rows 0 to 719, all red. Centred, it would
    // start at row 2640, and the pixel at 710 would come from row 3350, which is blue.
    root.resize(600, 720);
    const QColor top(backgroundPixel(root, QPoint(300, 10)));
    const QColor bottom(backgroundPixel(root, QPoint(300, 710)));
    state.setTheme(AppTheme::midnight);
    const QColor midnight(backgroundPixel(root, QPoint(300, 710)));
    ChatWindow::setCyberBackgroundForTesting(std::nullopt);
    ChatWindow::setTranslucentPanelForTesting(std::nullopt);
    EXPECT_EQ(top, QColor(255, 0, 0));
    EXPECT_EQ(bottom, QColor(255, 0, 0)) << "the picture is aligned at the top, not centred";
    EXPECT_EQ(midnight, QColor(13, 13, 26)) << "only Cyber shows the picture";
}

// The home screen's logo paints what lies under it, so that its repaints draw no other widget:
// it must show what the panel draws beneath a logo drawn over it.
TEST(ChatWindowShape, TheLogoPaintsThePanelUnderItself)
{
    AppState state;
    state.setIsExpanded(true);
    FakeAuth auth;
    // Without an account backend no session is needed, so a running gateway is enough to reach the
    // expanded chat with its home screen.
    auth.backendConfigured = false;
    FakeChat chat;
    chat.setIsBackendRunning(true);
    WindowManager windows(&auth);
    ChatWindow::setTranslucentPanelForTesting(false);
    ChatWindow root(&state, &auth, &chat, &windows, true);
    root.resize(600, 720);
    root.show();
    QCoreApplication::processEvents();
    ASSERT_EQ(root.currentScreen(), ChatWindow::Screen::expanded);
    auto *home = root.findChild<GoodMorningView *>();
    ASSERT_NE(home, nullptr);
    ASSERT_TRUE(home->isVisible());
    AsciiBackdrop *logo = home->logo();
    // The attribute tells Qt that the widget fills all its pixels itself, so Qt need not draw the
    // parent first when the logo repaints.
    EXPECT_TRUE(logo->testAttribute(Qt::WA_OpaquePaintEvent));
    (void)root.grab(); // the art is drawn once
    const QRect at(logo->mapTo(&root, QPoint(0, 0)), logo->size());
    ASSERT_GT(at.height(), home->greetingBox()->geometry().top() - logo->geometry().bottom());
    // Both pictures come from the same frame: no timer runs in between.
    const QImage alone = logo->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // Without an underlay the panel beneath the logo has to come from the root's own painting.
    // Both pictures are converted to one format so that the comparison is about pixels.
    logo->setUnderlay(nullptr);
    const QImage over = root.grab(at).toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(alone, over);
    ChatWindow::setTranslucentPanelForTesting(std::nullopt);
}

TEST(ChatWindowShape, RoundedCornersWithAndWithoutACompositor)
{
    AppState state;
    state.setIsExpanded(true);
    FakeAuth auth;
    FakeChat chat;
    WindowManager windows(&auth);
    {
        SCOPED_TRACE("no compositor: the window is shaped by a mask");
        ChatWindow::setTranslucentPanelForTesting(false);
        ChatWindow root(&state, &auth, &chat, &windows, false);
        root.resize(600, 720);
        root.show();
        QCoreApplication::processEvents();
        // A mask either contains a pixel or does not, so this case checks points: the middle and
        // two edge centres lie inside, while the four corner pixels and a point slightly further
        // in lie outside.
        const QRegion mask = root.mask();
        EXPECT_FALSE(root.isTranslucentPanel());
        EXPECT_TRUE(mask.contains(QPoint(300, 360)));
        EXPECT_TRUE(mask.contains(QPoint(300, 0)));
        EXPECT_TRUE(mask.contains(QPoint(0, 360)));
        for (QPoint corner : {QPoint(0, 0), QPoint(599, 0), QPoint(0, 719), QPoint(599, 719), QPoint(2, 2)})
            EXPECT_FALSE(mask.contains(corner)) << corner.x() << "," << corner.y();
    }
    {
        SCOPED_TRACE("compositor: antialiased transparent corners over an opaque screen");
        // Set before the window is built, because Qt wants the translucent attribute in place
        // before the native window is created.
        ChatWindow::setTranslucentPanelForTesting(true);
        ChatWindow root(&state, &auth, &chat, &windows, false);
        root.resize(600, 720);
        root.show();
        QCoreApplication::processEvents();
        EXPECT_TRUE(root.testAttribute(Qt::WA_TranslucentBackground));
        const QImage shot = root.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(qAlpha(shot.pixel(0, 0)), 0);
        EXPECT_EQ(qAlpha(shot.pixel(599, 719)), 0);
        EXPECT_EQ(qAlpha(shot.pixel(300, 360)), 255);
        bool partial = false;
        // Walks the diagonal inwards from the top left corner, from fully transparent towards
        // opaque. An antialiased curve leaves at least one pixel in between with partial alpha; a
        // hard edge would leave none.
        for (int i = 0; i < 12; ++i)
            partial = partial || (qAlpha(shot.pixel(i, i)) > 0 && qAlpha(shot.pixel(i, i)) < 255);
        EXPECT_TRUE(partial) << "the corner's edge is antialiased";
    }
    ChatWindow::setTranslucentPanelForTesting(std::nullopt);
}

namespace {
struct LookupCase
{
    const char *name;
    int levelsUp; // where the picture lies, counted from the executable's folder; -1: nowhere
    bool bundled;
    bool found;
};

void PrintTo(const LookupCase &c, std::ostream *os)
{
    *os << c.name;
}

class CyberBackgroundLookup : public ::testing::TestWithParam<LookupCase>
{
};

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A picture of a single colour lets the test tell from one pixel which file was loaded.
bool writePicture(const QString &path, QColor colour)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(colour);
    return image.save(path, "PNG");
}
} // namespace

TEST_P(CyberBackgroundLookup, SearchesTheExecutablesFolderAndSevenAncestors)
{
    const LookupCase &c = GetParam();
    QTemporaryDir tree;
    // Ten folders deep, the executable in the deepest.
    QString folder = tree.path();
    QStringList folders{folder};
    // Each pass appends a folder and puts the longer path in front. So at(0) is the deepest
    // folder, at(10) is the temporary root, and levelsUp serves directly as the index.
    for (int i = 0; i < 10; ++i)
        folders.prepend(folder += QStringLiteral("/d%1").arg(i));
    ASSERT_TRUE(QDir().mkpath(folders.first()));
    // The test does not create this file; the lookup is given its path alone.
    const QString executable = folders.first() + QStringLiteral("/zoq");
    if (c.levelsUp >= 0) {
        ASSERT_TRUE(writePicture(folders.at(c.levelsUp) + QStringLiteral("/Sources/Resources/CyberBackground.png"), Qt::green));
        // An unreadable picture nearer the executable does not stop the search.
        if (c.levelsUp > 0) {
            // Written just for levelsUp above 0, since at 0 it would overwrite the real picture,
            // which then lies in the same place.
            ASSERT_TRUE(writeFile(folders.first() + QStringLiteral("/Sources/Resources/CyberBackground.png"), "not a picture"));
        }
    }
    const QString bundled = tree.path() + QStringLiteral("/bundled.png");
    if (c.bundled) {
        ASSERT_TRUE(writePicture(bundled, Qt::magenta));
    }

    const std::optional<QImage> image = ChatWindow::findCyberBackground(bundled, executable);
    ASSERT_EQ(image.has_value(), c.found);
    if (image) {
        // Magenta marks the bundled picture and green the one in the folders. In bundled_first
        // both exist, and the bundled one must win.
        EXPECT_EQ(image->pixelColor(0, 0), c.bundled ? QColor(Qt::magenta) : QColor(Qt::green));
    }
}

// seven_up and eight_up_is_too_far mark the limit: counting the executable's own folder as 0, the
// search covers 0 to 7. In nowhere neither a picture in the folders nor the bundled file exists,
// and the result must be empty.
INSTANTIATE_TEST_SUITE_P(Folders, CyberBackgroundLookup,
                         ::testing::Values(LookupCase{"own_folder", 0, false, true},
                                           LookupCase{"three_up", 3, false, true},
                                           LookupCase{"seven_up", 7, false, true},
                                           LookupCase{"eight_up_is_too_far", 8, false, false},
                                           LookupCase{"nowhere", -1, false, false},
                                           LookupCase{"bundled_first", 2, true, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(UnifiedSettingsView, TabsInOrderStartingAtGeneral)
{
    QStringList labels;
    for (SettingsTab tab : settingsTabAllCases())
        labels << settingsTabRaw(tab);
    EXPECT_EQ(labels, (QStringList{"General", "Personality", "Memory", "Features", "Past Chats", "Abilities"}));
    EXPECT_EQ(settingsTabFromRaw(QStringLiteral("Past Chats")), SettingsTab::chats);
    // The lookup is case sensitive: General is a tab, general is not.
    EXPECT_FALSE(settingsTabFromRaw(QStringLiteral("general")));

    AppState state;
    FakeAuth auth;
    FakeChat chat;
    UnifiedSettingsView view(&state, &auth, &chat, nullptr);
    EXPECT_EQ(view.selectedTab(), SettingsTab::general);
}
