/*
 * Drives the onboarding wizard as a user would, with synthetic clicks and key presses, and checks
 * the step it reaches, the widgets it shows and what it writes to settings and workspace files.
 * Tests find widgets by object name, move on through the footer buttons or jump with goTo, then
 * read the result from the view or from its state object. The fixture owns the auth fake and the
 * view, which are rebuilt when a test needs another sign-in situation, while the connector service
 * is shared by the whole process. Keyboard checks depend on real focus, so the window has to be
 * exposed before they start.
 */
#include "OnboardingFixture.h"

#include "models/GoodMorningMessages.h"
#include "services/ConnectorService.h"
#include "views/onboarding/OnboardingKit.h"
#include "views/onboarding/OnboardingView.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

using namespace onboardingtest;

namespace {

class WizardView : public WizardTest
{
protected:
    // Replaces auth before view, so a test that calls this twice must reset view first; otherwise
    // the old view would briefly point at a destroyed FakeAuth. The count in completed is not set
    // back. The ASSERT at the end returns from make() only, so after a failure the calling test
    // still runs on.
    void make(bool backend = true)
    {
        auth = std::make_unique<FakeAuth>(backend);
        view = std::make_unique<OnboardingView>(&ConnectorService::shared(), auth.get(), [this] { ++completed; });
        view->resize(600, 720);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    // The view holds a bare pointer to auth and therefore has to go first. Both are gone before
    // the base fixture tears down.
    void TearDown() override
    {
        view.reset();
        auth.reset();
        WizardTest::TearDown();
    }
    // The one widget of that name on screen.
    template <typename T = QWidget> T *shown(const QString &name) const
    {
        T *found = nullptr;
        for (T *widget : view->findChildren<T *>(name)) {
            // isVisibleTo asks whether the widget would show if the view did, so same-named
            // widgets on hidden steps are passed over. With two visible matches the test fails and
            // the later one is returned.
            if (widget->isVisibleTo(view.get())) {
                EXPECT_EQ(found, nullptr) << "two visible widgets named " << name.toStdString();
                found = widget;
            }
        }
        // Null comes back together with a recorded failure, and the test continues. Callers that
        // use the pointer further need their own check to avoid a crash.
        EXPECT_NE(found, nullptr) << "no visible widget named " << name.toStdString();
        return found;
    }
    void click(const QString &name) const
    {
        // A missing widget has already been reported by shown(), so the click is simply left out.
        if (auto *widget = shown(name))
            QTest::mouseClick(widget, Qt::LeftButton);
    }
    QString counter() const
    {
        // Takes the first text that contains " / ", such as "2 / 8", and looks no further. A
        // hidden counter and an absent one both give the empty string.
        for (auto *text : view->findChildren<onboardingkit::TextView *>()) {
            if (text->text().contains(QStringLiteral(" / ")))
                return text->isVisibleTo(view.get()) ? text->text() : QString();
        }
        return {};
    }

    std::unique_ptr<FakeAuth> auth;
    std::unique_ptr<OnboardingView> view;
    int completed = 0;
};

TEST_F(WizardView, PrimaryButtonsWalkEveryStepAndTheFinishHandsOverOnce)
{
    // Without a backend the sign-in step lets the primary button through, so no session is needed
    // to walk the steps.
    make(false);
    EXPECT_EQ(counter(), QString());
    // Seven clicks lead from step 1 to step 8; the last step has a finish button instead and is
    // handled after the loop.
    for (int step = 1; step <= 7; ++step) {
        ASSERT_EQ(view->step(), step);
        EXPECT_EQ(view->currentStepWidget()->objectName(), QStringLiteral("onboardingStep%1").arg(step));
        click(QStringLiteral("onboardingPrimary"));
    }
    ASSERT_EQ(view->step(), 8);
    EXPECT_EQ(counter(), QStringLiteral("8 / 8"));
    // The fraction is polled because it may reach its end value some time after the step changes.
    // Comparing doubles exactly works here, since 8 / 8 is exactly 1.0.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->progressFraction() == 1.0; }, 2000));
    auto *finish = shown<QAbstractButton>(QStringLiteral("onboardingFinish"));
    ASSERT_NE(finish, nullptr);
    // Two clicks in direct succession: the completion callback must run for the first one only.
    finish->click();
    finish->click();
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(setting(OnboardingState::completedKey()), QVariant(true));
    EXPECT_EQ(GoodMorningMessages::load(), OnboardingState::defaultPrompts());
}

TEST_F(WizardView, SkipOnEveryStepMovesOneStepAndSavesNothing)
{
    make();
    click(QStringLiteral("onboardingPrimary"));
    EXPECT_EQ(counter(), QStringLiteral("2 / 8"));
    // Step 2 of 8 gives 2 / 8 = 0.25, which a double holds exactly.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->progressFraction() == 0.25; }, 2000));
    for (int step = 2; step <= 7; ++step) {
        // Steps 4 and 6 get input before they are skipped, so the checks after the loop prove that
        // typed values are dropped and not merely that empty ones are not saved.
        if (step == 4)
            shown<QLineEdit>(QStringLiteral("matonKeyInput"))->setText(QStringLiteral("key"));
        if (step == 6)
            shown<QLineEdit>(QStringLiteral("userName"))->setText(QStringLiteral("Ada"));
        click(QStringLiteral("onboardingSkip"));
        EXPECT_EQ(view->step(), step + 1);
    }
    // Not even the workspace folder may exist after skipping.
    EXPECT_FALSE(QFileInfo::exists(workspace()));
    EXPECT_TRUE(ConnectorService::shared().connectors().isEmpty());
    EXPECT_EQ(completed, 0);
}

TEST_F(WizardView, SignInStepShowsTheSessionTheBrowserButtonOrThatNoBackendExists)
{
    QList<QUrl> opened;
    // The opener is static and captures the local list by reference, so it has to be replaced
    // before this test returns.
    AuthService::setUrlOpenerForTesting([&](const QUrl &url) { opened << url; });
    make();
    click(QStringLiteral("onboardingPrimary"));
    auto *primary = shown<QAbstractButton>(QStringLiteral("onboardingPrimary"));
    EXPECT_FALSE(primary->isEnabled());
    // Sends a real mouse click to the disabled button, which must leave the step unchanged.
    QTest::mouseClick(primary, Qt::LeftButton);
    EXPECT_EQ(view->step(), 2);
    click(QStringLiteral("onboardingSignIn"));
    EXPECT_EQ(opened.size(), 1);
    AuthService::setUrlOpenerForTesting({});
    // The click above started a sign-in that never finishes. That pending state is static too and
    // would outlive this view and its FakeAuth.
    AuthService::resetPendingSignInForTesting();

    // A sign-in that arrives while step 2 is open advances the wizard by itself, without a click.
    auth->signIn(QStringLiteral("t"));
    EXPECT_EQ(view->step(), 3);

    // Signed in before the step: the panel with the address, Continue enabled, no advance.
    view.reset();
    make();
    auth->signIn(QStringLiteral("t"), QStringLiteral("ada@example.com"));
    click(QStringLiteral("onboardingPrimary"));
    EXPECT_EQ(view->step(), 2);
    bool emailShown = false;
    // Accumulates with |= so that a later text, or a hidden one with the same address, cannot undo
    // a match.
    for (auto *text : view->findChildren<onboardingkit::TextView *>())
        emailShown |= text->text() == QStringLiteral("ada@example.com") && text->isVisibleTo(view.get());
    EXPECT_TRUE(emailShown);
    EXPECT_TRUE(shown<QAbstractButton>(QStringLiteral("onboardingPrimary"))->isEnabled());

    view.reset();
    make(false);
    click(QStringLiteral("onboardingPrimary"));
    // Looks the button up directly because shown() would record a failure for a hidden widget, and
    // hidden is what is expected here.
    EXPECT_FALSE(view->findChild<QWidget *>(QStringLiteral("onboardingSignIn"))->isVisibleTo(view.get()));
    click(QStringLiteral("onboardingPrimary"));
    EXPECT_EQ(view->step(), 3);
}

TEST_F(WizardView, ReturnInTheKeyProfileAndAddFieldsKeepsTheStep)
{
    make();
    // Starts from an empty key, so the button text checked below results from the typed "abc"
    // alone.
    view->state()->matonKeyInput.clear();
    goTo(*view->state(), 4);
    auto *key = shown<QLineEdit>(QStringLiteral("matonKeyInput"));
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(QTest::qWaitFor([&] { return key->hasFocus(); }, 1000));
    QTest::keyClicks(key, QStringLiteral("abc"));
    EXPECT_EQ(shown<QAbstractButton>(QStringLiteral("onboardingPrimary"))->text(), QStringLiteral("Save & continue"));
    // Return must stay in the field and not trigger the footer's primary button.
    QTest::keyClick(key, Qt::Key_Return);
    EXPECT_EQ(view->step(), 4);
    QList<QUrl> opened;
    OnboardingView::setUrlOpenerForTesting([&](const QUrl &url) { opened << url; });
    click(QStringLiteral("matonLink"));
    OnboardingView::setUrlOpenerForTesting({});
    EXPECT_EQ(opened, QList<QUrl>{QUrl(ConnectorService::matonWebsite())});
    EXPECT_EQ(view->step(), 4);

    goTo(*view->state(), 6);
    auto *name = shown<QLineEdit>(QStringLiteral("userName"));
    ASSERT_NE(name, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return name->hasFocus(); }, 1000));
    QTest::keyClicks(name, QStringLiteral("Ada"));
    // Tab goes through the fields to the footer.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("userRole"));
    // Two Tabs from userRole: the first passes userGoal, the second reaches the Skip button.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("onboardingSkip"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("onboardingPrimary"));
    // Return in any of the three fields neither saves nor moves on, and loses nothing typed.
    const QStringList typed{QStringLiteral("Ada"), QStringLiteral("Engineer"), QStringLiteral("Research")};
    const QStringList fields{QStringLiteral("userName"), QStringLiteral("userRole"), QStringLiteral("userGoal")};
    // Starts at 1 because the name was already typed above.
    for (int i = 1; i < fields.size(); ++i)
        QTest::keyClicks(shown<QLineEdit>(fields[i]), typed[i]);
    for (const QString &field : fields) {
        SCOPED_TRACE(field.toStdString());
        auto *edit = shown<QLineEdit>(field);
        edit->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(edit, Qt::Key_Return);
        QTest::keyClick(edit, Qt::Key_Enter);
        EXPECT_EQ(view->step(), 6);
        EXPECT_TRUE(edit->hasFocus());
        // nullopt means that the file was not written at all, which differs from an empty file.
        EXPECT_EQ(readWorkspace(QStringLiteral("USER.md")), std::nullopt);
    }
    for (int i = 0; i < fields.size(); ++i)
        EXPECT_EQ(shown<QLineEdit>(fields[i])->text(), typed[i]);
    click(QStringLiteral("onboardingPrimary"));
    EXPECT_EQ(view->step(), 7);
    // Only the end of the file is compared, so whatever precedes the About section is left open. A
    // missing file becomes "" and fails the check instead of throwing.
    EXPECT_TRUE(readWorkspace(QStringLiteral("USER.md"))
                    .value_or("")
                    .endsWith("\n## About\n- Name: Ada\n- Role: Engineer\n- Primary use: Research\n"));

    auto *label = shown<QLineEdit>(QStringLiteral("newLabel"));
    ASSERT_NE(label, nullptr);
    QTest::keyClicks(label, QStringLiteral("Focus"));
    QTest::keyClicks(shown<QLineEdit>(QStringLiteral("newPrompt")), QStringLiteral("Plan my day"));
    // Return in the label field must not add the prompt: the five defaults stay until the add
    // button makes them six.
    QTest::keyClick(label, Qt::Key_Return);
    EXPECT_EQ(view->step(), 7);
    EXPECT_EQ(view->state()->editablePrompts().size(), 5);
    click(QStringLiteral("addPrompt"));
    EXPECT_EQ(view->state()->editablePrompts().size(), 6);
    EXPECT_TRUE(label->text().isEmpty());
    // Runs outstanding deleteLater calls, so that rows already replaced are not counted beside the
    // six live ones.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(view->findChildren<QWidget *>(QStringLiteral("promptRow")).size(), 6);
}

TEST_F(WizardView, EveryStepNamesItsFieldsAndSymbolButtonsForScreenReaders)
{
    make();
    for (int step = 1; step <= 8; ++step) {
        goTo(*view->state(), step);
        SCOPED_TRACE(step);
        for (QWidget *w : view->currentStepWidget()->findChildren<QWidget *>()) {
            const auto *button = qobject_cast<QAbstractButton *>(w);
            // Selects line edits and buttons whose text is blank, since these show no text of
            // their own that could serve as a name.
            const bool unlabelled = (button && button->text().trimmed().isEmpty()) || qobject_cast<QLineEdit *>(w);
            if (!unlabelled || !w->isVisibleTo(view.get()))
                continue;
            QAccessibleInterface *a = QAccessible::queryAccessibleInterface(w);
            ASSERT_NE(a, nullptr);
            EXPECT_FALSE(a->text(QAccessible::Name).trimmed().isEmpty()) << w->objectName().toStdString();
        }
    }
}

TEST_F(WizardView, CardsAndRowsFollowClicks)
{
    make();
    goTo(*view->state(), 3);
    click(QStringLiteral("personality_playful"));
    EXPECT_EQ(view->state()->selectedPersonality(), QStringLiteral("playful"));
    // Clicking the selected card again must keep it selected; the cards do not toggle.
    click(QStringLiteral("personality_playful"));
    EXPECT_EQ(view->state()->selectedPersonality(), QStringLiteral("playful"));

    goTo(*view->state(), 7);
    // Lets pending events run, such as the layout of the step just opened, before a mouse click
    // depends on the geometry.
    QTest::qWait(0);
    const auto removes = view->findChildren<QAbstractButton *>(QStringLiteral("removePrompt"));
    ASSERT_EQ(removes.size(), 5);
    // Relies on the buttons being found in the order of the prompts, so index 1 here and in the
    // expected list mean the same prompt.
    QTest::mouseClick(removes.at(1), Qt::LeftButton);
    QList<QuickPrompt> expected = OnboardingState::defaultPrompts();
    expected.removeAt(1);
    EXPECT_EQ(view->state()->editablePrompts(), expected);
}

TEST_F(WizardView, LeavingTheScreenResetsTheQuickPromptsButHidingTheWindowDoesNot)
{
    // The window owns the wizard as its child and dies at the end of the test body, before
    // TearDown destroys auth.
    QWidget window;
    auth = std::make_unique<FakeAuth>();
    auto *wizard = new OnboardingView(
        &ConnectorService::shared(), auth.get(), [] {}, &window);
    window.resize(600, 720);
    wizard->resize(600, 720);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    wizard->state()->removePrompt(0);
    // Hiding the parent makes the wizard invisible without hiding it explicitly, and the edited
    // list of 5 - 1 = 4 prompts must survive. The direct hide() further down is what brings the
    // defaults back.
    window.hide();
    window.show();
    EXPECT_EQ(wizard->state()->editablePrompts().size(), 4);
    wizard->hide();
    wizard->show();
    EXPECT_EQ(wizard->state()->editablePrompts(), OnboardingState::defaultPrompts());
}

} // namespace

namespace {

TEST_F(WizardView, TheKeyboardAloneGoesFromWelcomeToTheChat)
{
    make(false);
    // Looks up the focused widget for each key, because a key press may move the focus. The ASSERT
    // leaves only the lambda, not the test.
    auto press = [](Qt::Key key) {
        QWidget *focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        QTest::keyClick(focused, key);
    };
    auto focusedName = [] { return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString(); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return focusedName() == QStringLiteral("onboardingPrimary"); }, 1000));
    press(Qt::Key_Return);
    EXPECT_EQ(view->step(), 2);
    press(Qt::Key_Return);
    ASSERT_EQ(view->step(), 3);
    EXPECT_EQ(focusedName(), QStringLiteral("personality_balanced"));
    // Backtab moves from the balanced card to the one before it, and Space then selects that card.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    press(Qt::Key_Space);
    EXPECT_EQ(view->state()->selectedPersonality(), QStringLiteral("playful"));
    // Three Tabs from the playful card: the first returns to the balanced card, the third lands on
    // the primary button.
    press(Qt::Key_Tab);
    press(Qt::Key_Tab);
    press(Qt::Key_Tab);
    EXPECT_EQ(focusedName(), QStringLiteral("onboardingPrimary"));
    press(Qt::Key_Return);
    ASSERT_EQ(view->step(), 4);
    EXPECT_EQ(focusedName(), QStringLiteral("matonKeyInput"));
    for (int i = 0; i < 3; ++i)
        press(Qt::Key_Tab);
    EXPECT_EQ(focusedName(), QStringLiteral("onboardingPrimary"));
    press(Qt::Key_Return);
    ASSERT_EQ(view->step(), 5);
    press(Qt::Key_Return);
    ASSERT_EQ(view->step(), 6);
    EXPECT_EQ(focusedName(), QStringLiteral("userName"));
    press(Qt::Key_Return);
    EXPECT_EQ(view->step(), 6);
    // Return left the focus in userName, so four Tabs are needed: role, goal, Skip and the primary
    // button.
    for (int i = 0; i < 4; ++i)
        press(Qt::Key_Tab);
    EXPECT_EQ(focusedName(), QStringLiteral("onboardingPrimary"));
    press(Qt::Key_Return);
    ASSERT_EQ(view->step(), 7);
    press(Qt::Key_Return);
    ASSERT_EQ(view->step(), 8);
    EXPECT_EQ(focusedName(), QStringLiteral("onboardingFinish"));
    press(Qt::Key_Return);
    EXPECT_EQ(completed, 1);
}

} // namespace
