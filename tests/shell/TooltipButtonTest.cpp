/*
 * Drives a tooltip button in a shown window with synthetic enter and leave events, and reads the
 * label window that the button's host view holds. The tests of the label wait on the Qt event
 * loop, since the label appears only when a delay has run out. A null label pointer means that
 * nothing is showing, and leaving has to clear it at once. The last test needs no window: a table
 * pairs the active state and its optional icon with the icon name and colour expected.
 */
#include "views/look/TooltipButton.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {
class Tooltip : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window.resize(200, 120);
        auto *layout = new QVBoxLayout(&window);
        // The window is the parent of both the button and the layout and deletes them, so the raw
        // pointer stays valid for the whole test.
        button = new TooltipButton(QStringLiteral("mic"), std::nullopt, false, QStringLiteral("Enable voice"),
                                   TooltipEdge::top, [this] { ++clicks; }, &window);
        layout->addWidget(button);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // Sent straight to the inner tool button, so the result does not depend on where the real
    // pointer is.
    void enter()
    {
        QEvent event(QEvent::Enter);
        QApplication::sendEvent(button->button(), &event);
    }
    void leave()
    {
        QEvent event(QEvent::Leave);
        QApplication::sendEvent(button->button(), &event);
    }
    QWidget *label() const { return button->hostView()->tooltipWindow(); }
    QString labelText() const { return label() ? label()->findChild<QLabel *>()->text() : QString(); }

    QWidget window;
    TooltipButton *button = nullptr;
    int clicks = 0;
};
} // namespace

TEST_F(Tooltip, ShowsOnlyAfterHalfASecondOfRest)
{
    enter();
    QTest::qWait(250);
    leave();
    // 250 ms plus 400 ms passes the half second, so a delay that leaving had not stopped would
    // have shown its label by now.
    QTest::qWait(400);
    EXPECT_EQ(label(), nullptr) << "a short rest shows nothing";

    QElapsedTimer elapsed;
    elapsed.start();
    enter();
    ASSERT_TRUE(QTest::qWaitFor([&] { return label() != nullptr; }, 2000));
    // Twenty milliseconds under the half second, to leave room for a timer that fires slightly
    // early.
    EXPECT_GE(elapsed.elapsed(), 480);
    QWidget *shown = label();
    QTest::qWait(300);
    EXPECT_EQ(label(), shown) << "stays while the pointer stays";
    EXPECT_EQ(labelText(), QStringLiteral("Enable voice"));
}

TEST_F(Tooltip, EnteringAgainRestartsTheDelay)
{
    enter();
    QTest::qWait(200);
    ASSERT_EQ(label(), nullptr);
    enter();
    // After 200 ms a delay that was not restarted would have at most about 300 ms left, so more
    // than 400 proves a new start.
    EXPECT_GT(button->hostView()->hoverRemainingMs(), 400) << "the second entry starts the half second again";
    ASSERT_TRUE(QTest::qWaitFor([&] { return label() != nullptr; }, 2000));
    EXPECT_EQ(button->hostView()->hoverRemainingMs(), -1);
}

TEST_F(Tooltip, NewTextIsUsedByTheNextLabelAndAFadingLabelDoesNotBlockIt)
{
    enter();
    ASSERT_TRUE(QTest::qWaitFor([&] { return label() != nullptr; }, 2000));
    button->setTooltip(QStringLiteral("Disable voice"));
    EXPECT_EQ(labelText(), QStringLiteral("Enable voice"));
    button->button()->click();
    EXPECT_EQ(clicks, 1);
    EXPECT_NE(label(), nullptr) << "a click leaves the label";

    leave();
    // Checked without waiting: the host view lets go of the label as soon as the pointer leaves.
    EXPECT_EQ(label(), nullptr);
    enter(); // while the old one fades
    ASSERT_TRUE(QTest::qWaitFor([&] { return label() != nullptr; }, 2000));
    EXPECT_EQ(labelText(), QStringLiteral("Disable voice"));
}

TEST_F(Tooltip, LabelSitsUnderTheButtonAboveThePanelAndLetsInputThrough)
{
    enter();
    ASSERT_TRUE(QTest::qWaitFor([&] { return label() != nullptr; }, 2000));
    const QRect buttonRect(button->mapToGlobal(QPoint(0, 0)), button->size());
    const QRect tip = label()->geometry();
    EXPECT_EQ(tip.height(), 24);
    // QRect::bottom() is the last row inside the button, so the 1 steps out of it and the 6 is the
    // gap. A button with its top at 40 and a height of 32 has its bottom at 71 and the label at
    // 78.
    EXPECT_EQ(tip.top(), buttonRect.bottom() + 1 + 6);
    // Centres of odd and even widths round differently, hence the one pixel of tolerance.
    EXPECT_LE(std::abs(tip.center().x() - buttonRect.center().x()), 1);
    EXPECT_TRUE(label()->windowFlags().testFlag(Qt::WindowTransparentForInput));
    EXPECT_TRUE(label()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

TEST(TooltipButtonIcon, FollowsTheState)
{
    const struct
    {
        bool active;
        std::optional<QString> activeIcon;
        const char *icon;
    } cases[] = {
        {false, std::nullopt, "mic"},
        {false, QStringLiteral("mic.fill"), "mic"},
        {true, QStringLiteral("mic.fill"), "mic.fill"},
        {true, std::nullopt, "mic"}, // active without its own icon: the plain one, in blue
    };
    for (const auto &c : cases) {
        TooltipButton button(QStringLiteral("mic"), c.activeIcon, c.active, QStringLiteral("t"), TooltipEdge::bottom, {});
        EXPECT_EQ(button.currentIconName(), QString::fromLatin1(c.icon));
        // Compares two booleans, so it fails both for an active button that is not blue and for an
        // inactive one that is.
        EXPECT_EQ(button.currentIconColor() == QColor(10, 132, 255), c.active);
        EXPECT_EQ(button.size(), QSize(32, 32));
    }
}
