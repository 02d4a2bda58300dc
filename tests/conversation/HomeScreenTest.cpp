/*
 * Builds a GoodMorningView on the fixture's shared state and chat service, drives it by size,
 * clock, settings or clicks, and reads the result back through the view's accessors. A tapped
 * prompt travels from its button through the chat service into the state's messages, where the
 * tests look for it. Settings and clock are set before the step that reads them. Visibility and
 * geometry are read only after show(). What reaches the view through the event loop, such as the
 * logo's art or changed settings, is polled with a time limit.
 */
#include "models/GoodMorningMessages.h"
#include "views/panel/AsciiBackdrop.h"
#include "views/panel/GoodMorningView.h"

#include "ConversationFixture.h"

#include <QLabel>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

using conversationtest::ConversationTest;

namespace {

struct HeightCase
{
    int height;
    GoodMorningView::Metrics expected;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// HeightCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const HeightCase &c, std::ostream *os)
{
    *os << "H" << c.height;
}

// The fixture already is a test class, so the parameter comes in through WithParamInterface
// instead of TestWithParam, which would bring in a second Test base.
class HomeScreenHeight : public ConversationTest, public ::testing::WithParamInterface<HeightCase>
{
};

} // namespace

TEST_P(HomeScreenHeight, SizesAndOptionalRowsFollowTheHeight)
{
    const HeightCase &c = GetParam();
    // The metrics come from the height alone, so they are checked first without a widget. The loop
    // below then shows that a real view of that height uses the same numbers.
    const GoodMorningView::Metrics m = GoodMorningView::metricsFor(c.height);
    EXPECT_EQ(m.compact, c.expected.compact);
    EXPECT_EQ(m.spacing, c.expected.spacing);
    EXPECT_EQ(m.greetingPixels, c.expected.greetingPixels);
    EXPECT_EQ(m.labelPixels, c.expected.labelPixels);
    EXPECT_EQ(m.emojiPixels, c.expected.emojiPixels);
    EXPECT_EQ(m.rowPadding, c.expected.rowPadding);
    EXPECT_EQ(m.rowSpacing, c.expected.rowSpacing);

    // The view applies them: with a customize action, and without one (never a link then).
    for (const bool withCustomize : {true, false}) {
        // Left empty, the function tells the view that there is nothing to customize, which must
        // hide the button at every height.
        std::function<void()> action;
        if (withCustomize)
            action = [] {};
        GoodMorningView view(&state, chat.get(), action);
        view.resize(400, c.height);
        view.show();
        EXPECT_EQ(view.metrics().spacing, c.expected.spacing);
        EXPECT_EQ(view.greetingBox()->pixelSize(), c.expected.greetingPixels);
        EXPECT_EQ(view.subtitle()->isVisible(), !c.expected.compact);
        // Both conditions must hold: at 299 the button stays hidden even with an action, at 300 it
        // shows with one and stays hidden without.
        EXPECT_EQ(view.customizeButton()->isVisible(), withCustomize && !c.expected.compact) << withCustomize;
        EXPECT_EQ(view.subtitle()->text(), QStringLiteral("what can i help with?"));
    }
}

// Heights sit on both sides of each step: 299 to 300 ends the compact form, 419 to 420 raises the
// spacing from 7 to 10 and the greeting from 15 to 18. The braces fill Metrics by position, so
// they depend on the order of its fields. Heights must differ from each other, as they become the
// test names.
INSTANTIATE_TEST_SUITE_P(Metrics, HomeScreenHeight,
                         ::testing::Values(HeightCase{250, {true, 4, 13, 9, 11, 5, 4}},
                                           HeightCase{299, {true, 4, 13, 9, 11, 5, 4}},
                                           HeightCase{300, {false, 7, 15, 11, 14, 8, 6}},
                                           HeightCase{419, {false, 7, 15, 11, 14, 8, 6}},
                                           HeightCase{420, {false, 10, 18, 11, 14, 8, 6}}),
                         [](const auto &info) { return "H" + std::to_string(info.param.height); });

TEST_F(ConversationTest, GreetingFollowsTheLocalHour)
{
    // The pairs straddle the changes at 12:00 and 17:00, and the last two cover the ends of the
    // day: midnight is already morning, 23:59 still evening.
    const struct
    {
        int h, m;
        const char *greeting;
    } cases[] = {{11, 59, "Good morning"}, {12, 0, "Good afternoon"}, {16, 59, "Good afternoon"},
                 {17, 0, "Good evening"},  {0, 0, "Good morning"},     {23, 59, "Good evening"}};
    // One view lives through all the cases, so refresh() has to replace an earlier greeting, also
    // going back from evening to morning.
    GoodMorningView view(&state, chat.get(), {});
    for (const auto &c : cases) {
        Clock::setFixedForTesting(QDateTime(QDate(2026, 3, 5), QTime(c.h, c.m), Qt::LocalTime));
        view.refresh();
        EXPECT_EQ(view.greeting(), QString::fromUtf8(c.greeting)) << c.h << ":" << c.m;
        EXPECT_EQ(view.greetingBox()->text(), QString::fromUtf8(c.greeting));
    }
}

TEST_F(ConversationTest, EachStoredTripleIsAButtonThatSendsItsPrompt)
{
    // Two rows with the same label stay two buttons; a pair is skipped.
    QSettings(QStringLiteral("ZOQ"), QStringLiteral("ZOQ"))
        .setValue(GoodMorningMessages::key(),
                  QByteArray(R"([["A","Same","first prompt"],["x","y"],["B","Same","second prompt"]])"));
    // Created after the settings are written, so its first list of buttons already comes from the
    // stored triples.
    GoodMorningView view(&state, chat.get(), {});
    view.resize(400, 600);
    view.show();
    const auto buttons = view.promptButtons();
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons[0]->prompt().label, QStringLiteral("Same"));
    EXPECT_EQ(buttons[1]->prompt().label, QStringLiteral("Same"));

    // The second button is the telling one: a lookup by label would find the first "Same" and send
    // "first prompt".
    buttons[1]->click();
    // Checked without waiting: the user's message must be in the state as soon as the click
    // returns, before the reply arrives.
    ASSERT_FALSE(state.messages().isEmpty());
    EXPECT_EQ(state.messages().first().content, QStringLiteral("second prompt"));
    EXPECT_EQ(state.messages().first().role, ChatMessage::Role::user);
    ASSERT_TRUE(waitForSend());
    EXPECT_EQ(state.messages().last().content, QStringLiteral("ok"));
}

TEST_F(ConversationTest, TapWhileGatewayIsDownAnswersInTheChat)
{
    OpenClawService::shared().setStateForTesting(false, server.port(), QStringLiteral("tok"));
    GoodMorningView view(&state, chat.get(), {});
    // With no list stored the view offers the defaults, so there is a button to tap.
    ASSERT_EQ(view.promptButtons().size(), GoodMorningMessages::defaults().size());
    view.promptButtons().first()->click();
    // Exactly one message, present right after the click: the notice stands alone, without the
    // tapped prompt before it.
    ASSERT_EQ(state.messages().size(), 1);
    EXPECT_EQ(state.messages().first().content, ChatService::notRunningText());
}

TEST_F(ConversationTest, PromptListFollowsTheSettingsWhileShown)
{
    GoodMorningView view(&state, chat.get(), {});
    view.resize(400, 600);
    view.show();
    EXPECT_EQ(view.promptButtons().size(), 4);
    // A saved empty list means no buttons at all; it does not bring the four defaults back.
    GoodMorningMessages::save({});
    // No refresh() is called here, so the view has to notice the saved change by itself while the
    // event loop runs.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.promptButtons().isEmpty(); }, 3000));
    GoodMorningMessages::save({{"E", "Label", "Prompt"}});
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.promptButtons().size() == 1; }, 3000));
    EXPECT_EQ(view.promptButtons().first()->prompt().prompt, QStringLiteral("Prompt"));
}

TEST_F(ConversationTest, GreetingBoxTakesTheLogoWidthOrItsNaturalWidth)
{
    homescreen::GreetingBox box;
    box.setText(QStringLiteral("Good evening"));
    // The natural width depends on the font, so it is remembered and compared later instead of
    // being written as a number.
    const int natural = box.sizeHint().width();
    EXPECT_GT(natural, 0);
    box.setBoxWidth(321);
    EXPECT_EQ(box.sizeHint().width(), 321);
    // Zero lifts the fixed width, so the box must return to the width its text asks for, not
    // shrink to nothing.
    box.setBoxWidth(0);
    EXPECT_EQ(box.sizeHint().width(), natural);

    // With the shipped art the box is exactly as wide as the logo.
    GoodMorningView view(&state, chat.get(), {});
    view.resize(500, 700);
    view.show();
    // The art has no width until it has been loaded and laid out. Waiting for that first keeps the
    // next comparison from matching two zeros.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.logo()->artWidth() > 0; }, 2000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.greetingBox()->width() == view.logo()->artWidth(); }, 2000))
        << view.greetingBox()->width() << " vs " << view.logo()->artWidth();
    EXPECT_FALSE(view.logo()->sourceText().isEmpty());
}

TEST_F(ConversationTest, CustomizeRunsItsAction)
{
    int runs = 0;
    GoodMorningView view(&state, chat.get(), [&] { ++runs; });
    view.resize(400, 500);
    view.show();
    ASSERT_TRUE(view.customizeButton()->isVisible());
    view.customizeButton()->click();
    EXPECT_EQ(runs, 1);
    // Customizing must not start a conversation, unlike a tap on a prompt.
    EXPECT_TRUE(state.messages().isEmpty());
}

TEST_F(ConversationTest, EverythingFitsAtEveryHeightTheLogoGivingWayFirst)
{
    // The home screen's share of panels from the smallest expanded one up; the logo shows at
    // the usual heights and may only leave where even its smallest drawing would not fit.
    const struct
    {
        QSize size;
        bool logoShown; // else it may step aside
    } cases[] = {{{350, 194}, false}, {{350, 260}, false}, {{400, 330}, true}, {{700, 514}, true}, {{600, 614}, true},
                 {{350, 900}, true},  {{1200, 1090}, true}, {{400, 420}, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.size.width()) + "x" + std::to_string(c.size.height()));
        GoodMorningView view(&state, chat.get(), [] {});
        view.resize(c.size);
        view.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view.logo()->sourceText().isEmpty(); }, 2000));
        // One more pass of the event loop lets layout work queued by the art's arrival finish
        // before positions are read.
        QTest::qWait(0);
        const QRect bounds = view.rect();
        QList<QWidget *> parts{view.greetingBox(), view.subtitle(), view.customizeButton()};
        for (auto *row : view.promptButtons())
            parts << row;
        for (QWidget *part : parts) {
            // A hidden row takes no room and its geometry means nothing; at heights 194 and 260
            // the compact form hides the subtitle and the link.
            if (!part->isVisible())
                continue;
            const QRect at(part->mapTo(&view, QPoint(0, 0)), part->size());
            EXPECT_TRUE(bounds.contains(at)) << part->metaObject()->className() << " at " << at.y() << "+" << at.height();
            // Lying inside the view is not enough, since a layout short of room can also squash a
            // widget below the height it asks for.
            EXPECT_GE(at.height(), part->sizeHint().height()) << part->metaObject()->className() << " squeezed";
        }
        AsciiBackdrop *logo = view.logo();
        const bool shown = !logo->artHidden() && logo->artWidth() > 0;
        if (c.logoShown)
            EXPECT_TRUE(shown);
        if (shown) {
            // The art's text lies whole within the logo, and the logo under no other part.
            const QRect text = logo->textRect();
            EXPECT_TRUE(logo->rect().contains(text)) << text.y() << "+" << text.height() << " in " << logo->height();
            // bottomLeft() is the last pixel row inside the text, one less than top plus height.
            // The greeting's y() is relative to its parent, so the comparison relies on the box
            // sitting directly in the view.
            EXPECT_LE(logo->mapTo(&view, text.bottomLeft()).y(), view.greetingBox()->y());
            EXPECT_GE(logo->mapTo(&view, text.topLeft()).y(), 0);
        }
    }
}
