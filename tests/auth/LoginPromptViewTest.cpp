/*
 * Checks the login prompt's texts, font sizes and background, and that pressing its button opens
 * the sign-in page. The pages opened are read from the fixture's list instead of a browser.
 */
#include "AuthTestSupport.h"

#include "views/panel/LoginPromptView.h"
#include "views/look/Palette.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace authtest;

namespace {

class LoginPromptViewTest : public AuthFixture
{
};

TEST_F(LoginPromptViewTest, ShowsItsTextsAsPlainTextOnPureBlack)
{
    LoginPromptView view;
    view.resize(420, 560);
    view.show();
    struct Text
    {
        QLabel *label;
        const char *text;
        int pixels;
    };
    for (const Text &t : {Text{view.title(), "ZOQ", 36}, Text{view.tagline(), "your AI assistant", 12},
                          Text{view.hint(), "Opens your browser to sign in", 9}}) {
        EXPECT_EQ(t.label->text(), QString::fromUtf8(t.text));
        EXPECT_EQ(t.label->textFormat(), Qt::PlainText);
        EXPECT_EQ(t.label->font().pixelSize(), t.pixels);
    }
    EXPECT_EQ(view.signInButton()->text(), QStringLiteral("Log in to get started"));
    // The palette shows the colour that was set; the grabbed pixel near the corner shows that it
    // is really painted.
    EXPECT_EQ(view.palette().color(QPalette::Window), palette::pureBlack);
    const QImage shot = view.grab().toImage();
    EXPECT_EQ(QColor(shot.pixel(2, 2)).rgb(), palette::pureBlack.rgb());
}

TEST_F(LoginPromptViewTest, EachPressOpensTheSignInPageOnceAndChangesNothingElse)
{
    LoginPromptView view;
    view.show();
    view.signInButton()->click();
    // Stops here if nothing was opened, since first() needs an entry.
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened.first().toString().endsWith(QLatin1String("/auth/login?redirect=zoq://auth/callback")));
    view.signInButton()->click();
    // The second press opens a second page: the view neither disables its button nor changes its
    // text after the first.
    EXPECT_EQ(opened.size(), 2);
    EXPECT_TRUE(view.isVisible());
    EXPECT_EQ(view.signInButton()->text(), QStringLiteral("Log in to get started"));
}

} // namespace
