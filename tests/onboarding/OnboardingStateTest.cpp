/*
 * Drives OnboardingState without a view: a test prepares a FakeAuth and a fresh home, moves the
 * wizard with goTo(), presses primary() or skip(), then reads the step, the settings and the
 * workspace files. Tables of named cases cover the footers, the reaction to a new session, and the
 * edits to SOUL.md and USER.md; single tests cover the finish and the prompt list. The connector
 * service is null throughout, so no key is saved here. Order counts: appear() fills the prompt
 * list, and finish() stores the prompts and the flag before it calls the completion callback.
 */
#include "OnboardingFixture.h"

#include "models/GoodMorningMessages.h"
#include "utilities/Log.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using namespace onboardingtest;

namespace {

// --- The step switch ---

enum class Press { primary, skip };

// One press of one footer button: where it starts, the backend and session at that time, and the
// step expected afterwards.
struct StepCase
{
    const char *name;
    int from;
    bool backend;
    bool signedIn;
    Press press;
    int expected;
};

// GoogleTest finds this overload by argument-dependent lookup and shows the case's name in its
// messages instead of the raw bytes of the struct.
void PrintTo(const StepCase &c, std::ostream *os)
{
    *os << c.name;
}

class StepSwitch : public WizardTest, public ::testing::WithParamInterface<StepCase>
{
};

TEST_P(StepSwitch, EachStepsFooterMovesOneStepOrStays)
{
    const StepCase &c = GetParam();
    FakeAuth auth(c.backend);
    // Has to come before the wizard is made; a session arriving while it stands on step 2 would
    // move it on without a press.
    if (c.signedIn)
        auth.signIn(QStringLiteral("t"));
    int completed = 0;
    OnboardingState state(nullptr, &auth, [&] { ++completed; });
    state.appear();
    // goTo() uses next(), which is not bound by the footer's sign-in condition, so later steps can
    // be reached while signed out.
    goTo(state, c.from);
    c.press == Press::primary ? state.primary() : state.skip();
    EXPECT_EQ(state.step(), c.expected);
    EXPECT_EQ(completed, 0);
}

// Only the first case stays put: a backend exists but nobody is signed in. Without a backend
// primary() goes from 2 to 3 all the same. Step 4 runs with an empty key, which continues even
// though the connector service is null.
INSTANTIATE_TEST_SUITE_P(
    Footers, StepSwitch,
    ::testing::Values(StepCase{"signin_disabled_while_signed_out", 2, true, false, Press::primary, 2},
                      StepCase{"signin_continue_when_signed_in", 2, true, true, Press::primary, 3},
                      StepCase{"signin_continue_without_a_backend", 2, false, false, Press::primary, 3},
                      StepCase{"signin_skip_signed_out", 2, true, false, Press::skip, 3},
                      StepCase{"personality_continue", 3, true, false, Press::primary, 4},
                      StepCase{"personality_skip", 3, true, false, Press::skip, 4},
                      StepCase{"maton_continue_without_a_key", 4, true, false, Press::primary, 5},
                      StepCase{"features_continue", 5, true, false, Press::primary, 6},
                      StepCase{"features_skip", 5, true, false, Press::skip, 6},
                      StepCase{"about_you_continue", 6, true, false, Press::primary, 7},
                      StepCase{"about_you_skip", 6, true, false, Press::skip, 7},
                      StepCase{"quick_prompts_continue", 7, true, false, Press::primary, 8},
                      StepCase{"quick_prompts_skip", 7, true, false, Press::skip, 8}));

TEST_F(WizardTest, StartsOnStepOneWithTheBalancedCardAndAnEmptyListUntilItAppears)
{
    FakeAuth auth;
    OnboardingState state(nullptr, &auth, [] {});
    EXPECT_EQ(state.step(), 1);
    EXPECT_EQ(state.selectedPersonality(), QStringLiteral("balanced"));
    EXPECT_FALSE(state.savingKey());
    EXPECT_TRUE(state.editablePrompts().isEmpty());
    EXPECT_EQ(OnboardingState::personalities().size(), 4);
    // Index 3 is the balanced card; the SOUL.md cases further down take its snippet by this index.
    EXPECT_EQ(OnboardingState::personalities().at(3).id, state.selectedPersonality());
    state.appear();
    EXPECT_EQ(state.editablePrompts(), OnboardingState::defaultPrompts());
    EXPECT_EQ(state.editablePrompts().first().emoji, QStringLiteral("\u2600\uFE0F"));
}

TEST_F(WizardTest, OnlyStepFourNamesItsPrimaryButton)
{
    FakeAuth auth;
    OnboardingState state(nullptr, &auth, [] {});
    // Spaces count as typed text for the label, so step 4 offers to save even though the key is
    // blank.
    state.matonKeyInput = QStringLiteral("  ");
    for (int step = 2; step <= 7; ++step) {
        goTo(state, step);
        EXPECT_EQ(state.primaryLabel(),
                  step == 4 ? std::optional<QString>(QStringLiteral("Save & continue")) : std::nullopt)
            << "step " << step;
    }
}

// --- The advance on a new session ---

struct SessionCase
{
    const char *name;
    int step;
    // Signs in with the token "first" before the wizard is made; the case's own token, or the
    // sign-out, then comes on top.
    bool signedInBefore;
    std::optional<QString> token; // none: signed out
    int expected;
};

void PrintTo(const SessionCase &c, std::ostream *os)
{
    *os << c.name;
}

class SessionAdvance : public WizardTest, public ::testing::WithParamInterface<SessionCase>
{
};

TEST_P(SessionAdvance, OnlyANewTokenOnTheSignInStepMovesOn)
{
    const SessionCase &c = GetParam();
    FakeAuth auth;
    if (c.signedInBefore)
        auth.signIn(QStringLiteral("first"));
    OnboardingState state(nullptr, &auth, [] {});
    goTo(state, c.step);
    c.token ? auth.signIn(*c.token) : auth.signOutNow();
    // No event loop runs between the session change and this check, so the wizard has to react
    // while the session is being set.
    EXPECT_EQ(state.step(), c.expected);
}

// With "first" already held, "second" moves step 2 to 3, but "first" again leaves it at 2: the
// token has to differ, not merely be set once more. On steps 1 and 3 an arriving token changes
// nothing.
INSTANTIATE_TEST_SUITE_P(Sessions, SessionAdvance,
                         ::testing::Values(SessionCase{"arrives_on_sign_in", 2, false, QStringLiteral("t"), 3},
                                           SessionCase{"new_token_on_sign_in", 2, true, QStringLiteral("second"), 3},
                                           SessionCase{"same_token_again", 2, true, QStringLiteral("first"), 2},
                                           SessionCase{"goes_away_on_sign_in", 2, true, std::nullopt, 2},
                                           SessionCase{"arrives_on_welcome", 1, false, QStringLiteral("t"), 1},
                                           SessionCase{"arrives_on_personality", 3, false, QStringLiteral("t"), 3}));

TEST_F(WizardTest, ArrivingAtSignInAlreadySignedInWaitsForContinue)
{
    FakeAuth auth;
    auth.signIn(QStringLiteral("t"));
    OnboardingState state(nullptr, &auth, [] {});
    // The session is older than the wizard, so there is no change to react to; reaching step 2
    // only enables the button.
    goTo(state, 2);
    EXPECT_EQ(state.step(), 2);
    EXPECT_TRUE(state.primaryEnabled());
}

// --- The finish ---

TEST_F(WizardTest, FinishStoresThePromptsThenTheFlagThenHandsOverOnce)
{
    FakeAuth auth;
    QList<QuickPrompt> storedAtHandOver;
    QVariant flagAtHandOver;
    int completed = 0;
    // Reads both stores at the moment of the hand-over. Checking them after finish() would not
    // show that they were written before the callback ran.
    OnboardingState state(nullptr, &auth, [&] {
        ++completed;
        storedAtHandOver = GoodMorningMessages::load();
        flagAtHandOver = setting(OnboardingState::completedKey());
    });
    state.appear();
    goTo(state, 8);
    // Step 8 is the last: next() neither moves on nor completes the wizard, before finish() or
    // after it.
    state.next();
    EXPECT_EQ(state.step(), 8);
    state.finish();
    state.next();
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(storedAtHandOver, OnboardingState::defaultPrompts());
    EXPECT_EQ(flagAtHandOver, QVariant(true));
}

TEST_F(WizardTest, FinishWithAnEmptiedListKeepsThePromptsStoredBefore)
{
    const QList<QuickPrompt> before = {{QStringLiteral("x"), QStringLiteral("Mine"), QStringLiteral("my prompt")}};
    GoodMorningMessages::save(before);
    FakeAuth auth;
    OnboardingState state(nullptr, &auth, [] {});
    state.appear();
    while (!state.editablePrompts().isEmpty())
        state.removePrompt(0);
    goTo(state, 7);
    // Both the continue on step 7 and the finish meet an empty list here. Neither may write it
    // over the saved prompts, yet the completed flag is still set.
    state.primary();
    state.finish();
    EXPECT_EQ(GoodMorningMessages::load(), before);
    EXPECT_EQ(setting(OnboardingState::completedKey()), QVariant(true));
}

// --- Quick prompts ---

TEST_F(WizardTest, AddTrimsAndFallsBackToTheBoltOrKeepsAnIncompleteForm)
{
    FakeAuth auth;
    OnboardingState state(nullptr, &auth, [] {});
    // Loads the five default prompts, the base for the sizes below: 5 after the refused add, then
    // 6 and 7.
    state.appear();
    state.setNewLabel(QStringLiteral("   "));
    state.setNewPrompt(QStringLiteral("do it"));
    // The label is blank once trimmed, so nothing is added and the form keeps its text for the
    // user to complete.
    state.addPrompt();
    EXPECT_EQ(state.editablePrompts().size(), 5);
    EXPECT_EQ(state.newLabel(), QStringLiteral("   "));

    state.setNewEmoji(QString());
    state.setNewLabel(QStringLiteral("  Focus "));
    state.setNewPrompt(QStringLiteral(" Plan my day\n"));
    state.addPrompt();
    ASSERT_EQ(state.editablePrompts().size(), 6);
    // The empty emoji became U+26A1, and label and prompt lost their outer spaces and line break.
    EXPECT_EQ(state.editablePrompts().last(),
              (QuickPrompt{QStringLiteral("\u26A1"), QStringLiteral("Focus"), QStringLiteral("Plan my day")}));
    EXPECT_TRUE(state.newEmoji().isEmpty() && state.newLabel().isEmpty() && state.newPrompt().isEmpty());

    state.setNewEmoji(QStringLiteral(" word "));
    state.setNewLabel(QStringLiteral("Focus"));
    state.setNewPrompt(QStringLiteral("Plan my day"));
    state.addPrompt();
    ASSERT_EQ(state.editablePrompts().size(), 7);
    EXPECT_EQ(state.editablePrompts().last().emoji, QStringLiteral("word"));
    // Two equal rows: each remove takes only its own.
    state.removePrompt(5);
    // Six rows are left, so 42 is out of range and must be ignored. Row 5 was the one with the
    // bolt, which is why "word" is still last.
    state.removePrompt(42);
    ASSERT_EQ(state.editablePrompts().size(), 6);
    EXPECT_EQ(state.editablePrompts().last().emoji, QStringLiteral("word"));
}

TEST_F(WizardTest, QuickPromptsAreStoredByContinueAndBySkipOnlyAtTheFinish)
{
    FakeAuth auth;
    OnboardingState state(nullptr, &auth, [] {});
    state.appear();
    state.removePrompt(0);
    goTo(state, 7);
    state.skip();
    // Skipping leaves the settings untouched; the shortened list lives in the wizard until
    // finish() writes it.
    EXPECT_TRUE(QSettings(QStringLiteral("ZOQ"), QStringLiteral("ZOQ")).value(GoodMorningMessages::key()).isNull());
    state.finish();
    EXPECT_EQ(GoodMorningMessages::load(), OnboardingState::defaultPrompts().mid(1));

    // A new wizard starts from the defaults, not from the four prompts just stored, so its
    // continue replaces them with all five.
    OnboardingState again(nullptr, &auth, [] {});
    again.appear();
    goTo(again, 7);
    again.primary();
    EXPECT_EQ(GoodMorningMessages::load(), OnboardingState::defaultPrompts());
}

// --- The personality into SOUL.md ---

const QString balanced = OnboardingState::personalities().at(3).soulSnippet;
// Namespace-scope constants are built before main(), so personalities() must work without an
// application object and without globals of other source files, whose initialisation order is not
// fixed.
const QString playful = OnboardingState::personalities().at(2).soulSnippet;

// Both texts are whole files, so what surrounds the section is compared as well.
struct SoulCase
{
    const char *name;
    QString before;
    QString after;
};

void PrintTo(const SoulCase &c, std::ostream *os)
{
    *os << c.name;
}

class VibeSection : public WizardTest, public ::testing::WithParamInterface<SoulCase>
{
};

TEST_P(VibeSection, ReplacesOnlyTheFirstVibeBody)
{
    const SoulCase &c = GetParam();
    // With SOUL.md already there, only the rewrite of the section is tested; seeding a new
    // workspace has its own test.
    writeWorkspace(QStringLiteral("SOUL.md"), c.before.toUtf8());
    FakeAuth auth;
    OnboardingState state(nullptr, &auth, [] {});
    goTo(state, 3);
    state.primary();
    EXPECT_EQ(state.step(), 4);
    EXPECT_EQ(QString::fromUtf8(readWorkspace(QStringLiteral("SOUL.md")).value_or("<missing>")), c.after);
    // Holds for each case, also where no usable heading is found and the file stays as it was.
    EXPECT_EQ(setting(OnboardingState::personalityKey()), QVariant(QStringLiteral("balanced")));
}

// The replaced body runs from the heading's line break to the next heading, a "---" rule or the
// end of the file. In "## Vibe\nold\n---\nfooter" only "old" goes; the rule and footer stay. The
// new body is set off by blank lines, even when the section was empty. A "### Vibe" heading
// matches too, but one followed by CRLF or by no line break does not, and then the file is
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Soul, VibeSection,
    ::testing::Values(
        SoulCase{"next_heading", "# S\n## Vibe\nold\nmore\n## Next\nrest\n",
                 "# S\n## Vibe\n\n" + balanced + "\n\n## Next\nrest\n"},
        SoulCase{"rule_after_last_section", "## Vibe\nold\n---\nfooter", "## Vibe\n\n" + balanced + "\n\n---\nfooter"},
        SoulCase{"last_section_to_the_end", "# S\n\n## Vibe\nold\n", "# S\n\n## Vibe\n\n" + balanced + "\n"},
        SoulCase{"empty_section", "## Vibe\n## Next\n", "## Vibe\n\n" + balanced + "\n\n## Next\n"},
        SoulCase{"only_the_first_of_two", "## Vibe\na\n## Vibe\nb\n", "## Vibe\n\n" + balanced + "\n\n## Vibe\nb\n"},
        SoulCase{"level_three_heading", "### Vibe\nold\n## Next\n", "### Vibe\n\n" + balanced + "\n\n## Next\n"},
        SoulCase{"crlf_has_no_marker", "## Vibe\r\nold\r\n", "## Vibe\r\nold\r\n"},
        SoulCase{"heading_without_line_break", "# S\n## Vibe", "# S\n## Vibe"}));

TEST_F(WizardTest, SavingAgainWithAnotherChoiceKeepsTheShape)
{
    writeWorkspace(QStringLiteral("SOUL.md"), "## Vibe\nold\n## Next\n");
    FakeAuth auth;
    OnboardingState state(nullptr, &auth, [] {});
    // The next save meets the blank lines this one writes; they have to be replaced along with the
    // body, or they would pile up with each change of mind.
    state.savePersonality();
    state.setSelectedPersonality(QStringLiteral("playful"));
    state.savePersonality();
    EXPECT_EQ(QString::fromUtf8(*readWorkspace(QStringLiteral("SOUL.md"))), "## Vibe\n\n" + playful + "\n\n## Next\n");
    EXPECT_EQ(setting(OnboardingState::personalityKey()), QVariant(QStringLiteral("playful")));
}

TEST_F(WizardTest, FirstRunSeedsTheWorkspaceBeforeThePersonalityIsWritten)
{
    writeTemplate(QStringLiteral("SOUL.md"),
                  "---\ntitle: t\n---\n# Soul\n\n## Vibe\n\ntemplate vibe\n\n## Continuity\nkeep\n");
    // Proves that the workspace comes from the personality step itself, which has to seed it
    // before there is a Vibe section to edit.
    ASSERT_FALSE(QFileInfo::exists(workspace()));
    FakeAuth auth;
    OnboardingState state(nullptr, &auth, [] {});
    goTo(state, 3);
    state.primary();
    // The seeded copy has lost the template's front matter, the part between the "---" lines; of
    // the rest, only the vibe text changes.
    EXPECT_EQ(QString::fromUtf8(readWorkspace(QStringLiteral("SOUL.md")).value_or("<missing>")),
              "# Soul\n\n## Vibe\n\n" + balanced + "\n\n## Continuity\nkeep\n");
    EXPECT_TRUE(QFileInfo(workspace() + QStringLiteral("/memory")).isDir());
    EXPECT_EQ(setting(OnboardingState::personalityKey()), QVariant(QStringLiteral("balanced")));
}

TEST_F(WizardTest, SoulThatCannotBeReadIsLeftAloneAndNothingIsRecorded)
{
    // Not UTF-8.
    writeWorkspace(QStringLiteral("SOUL.md"), "## Vibe\n\xff\xfe\n");
    FakeAuth auth;
    OnboardingState state(nullptr, &auth, [] {});
    goTo(state, 3);
    state.primary();
    EXPECT_EQ(state.step(), 4);
    // The bytes 0xFF and 0xFE never occur in UTF-8. Decoding them with replacement characters and
    // writing the result back would damage the user's file, so it has to match byte for byte. The
    // wizard moves on all the same.
    EXPECT_EQ(readWorkspace(QStringLiteral("SOUL.md")), QByteArray("## Vibe\n\xff\xfe\n"));
    EXPECT_TRUE(setting(OnboardingState::personalityKey()).isNull());
}

TEST_F(WizardTest, SkippedPersonalityWritesNothing)
{
    FakeAuth auth;
    OnboardingState state(nullptr, &auth, [] {});
    goTo(state, 3);
    state.skip();
    // Not even the seeding may happen, although primary() on the same step would create the
    // workspace.
    EXPECT_FALSE(QFileInfo::exists(workspace()));
    EXPECT_TRUE(setting(OnboardingState::personalityKey()).isNull());
}

// --- The profile into USER.md ---

struct ProfileCase
{
    const char *name;
    std::optional<QByteArray> before; // none: no USER.md (and no template)
    QString userName;
    QString userRole;
    QString userGoal;
    // None here means that USER.md must still be missing afterwards.
    std::optional<QByteArray> after;
};

void PrintTo(const ProfileCase &c, std::ostream *os)
{
    *os << c.name;
}

class ProfileBlock : public WizardTest, public ::testing::WithParamInterface<ProfileCase>
{
};

TEST_P(ProfileBlock, AppendsTheAboutBlockOrLeavesTheFileAlone)
{
    const ProfileCase &c = GetParam();
    if (c.before)
        writeWorkspace(QStringLiteral("USER.md"), *c.before);
    QStringList logged;
    zoqlog::setSinkForTesting([&](const QString &line) { logged << line; });
    FakeAuth auth;
    OnboardingState state(nullptr, &auth, [] {});
    state.userName = c.userName;
    state.userRole = c.userRole;
    state.userGoal = c.userGoal;
    goTo(state, 6);
    state.primary();
    // The sink holds a reference to the local list, so it has to be replaced before that list goes
    // out of scope.
    zoqlog::setSinkForTesting({});
    EXPECT_EQ(state.step(), 7);
    EXPECT_EQ(readWorkspace(QStringLiteral("USER.md")), c.after);
}

// What seeding puts into USER.md when there is no template. It ends without a line break, so the
// block appended to it starts right on the next line.
const QByteArray seededStub = "# User Context\n\n(Add personal context, preferences, and background here)";

// The block begins with one line break: after "# USER.md\n" it makes a blank line, after "# Me" it
// merely ends that line. Only answers with text get a row, trimmed, so "  Founder " gives "- Role:
// Founder". An earlier About block is kept and a second one follows it. The bytes C3 28 are not
// valid UTF-8, so that file is left alone rather than rewritten.
INSTANTIATE_TEST_SUITE_P(
    Profile, ProfileBlock,
    ::testing::Values(
        ProfileCase{"only_the_role_trimmed", QByteArray("# USER.md\n"), "", "  Founder ", "",
                    QByteArray("# USER.md\n\n## About\n- Role: Founder\n")},
        ProfileCase{"all_three_after_a_text_without_final_break", QByteArray("# Me"), "Ada", "Engineer", "Email triage",
                    QByteArray("# Me\n## About\n- Name: Ada\n- Role: Engineer\n- Primary use: Email triage\n")},
        ProfileCase{"second_block_after_the_first", QByteArray("x\n\n## About\n- Name: Old\n"), "New", "", "",
                    QByteArray("x\n\n## About\n- Name: Old\n\n## About\n- Name: New\n")},
        ProfileCase{"all_blank_touches_nothing", std::nullopt, " ", "\n", "\t", std::nullopt},
        ProfileCase{"missing_file_is_seeded_first", std::nullopt, "Ada", "", "",
                    seededStub + "\n## About\n- Name: Ada\n"},
        ProfileCase{"invalid_utf8_is_never_replaced", QByteArray("# USER.md\n\xc3\x28\n"), "Ada", "", "",
                    QByteArray("# USER.md\n\xc3\x28\n")}));

TEST_F(WizardTest, ProfileSkipSavesNothingAndBlankAnswersSeedNothing)
{
    FakeAuth auth;
    OnboardingState state(nullptr, &auth, [] {});
    state.userName = QStringLiteral("Ada");
    goTo(state, 6);
    state.skip();
    EXPECT_EQ(state.step(), 7);
    EXPECT_FALSE(QFileInfo::exists(workspace()));

    OnboardingState blank(nullptr, &auth, [] {});
    blank.userName = QStringLiteral("   ");
    // The blank check has to come before the seeding, or this call would create a workspace with
    // nothing to put in it.
    blank.saveUserProfile();
    EXPECT_FALSE(QFileInfo::exists(workspace()));
}

} // namespace
