// The panel as the X server shows it, in every theme, at the scale this executable runs at
// (QT_SCALE_FACTOR): what reached the screen, not what a fresh render would draw.
#include "models/AppState.h"
#include "models/ChatMessage.h"
#include "views/look/Palette.h"
#include "views/panel/AsciiBackdrop.h"
#include "views/panel/ChatBarParts.h"
#include "views/panel/ChatInputBar.h"
#include "views/panel/ChatWindow.h"
#include "views/panel/CollapsedView.h"
#include "views/panel/ExpandedChatView.h"
#include "views/panel/GoodMorningView.h"
#include "views/panel/WindowManager.h"

#include "../shell/PanelScreens.h"

#include <QDir>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The first test opens a panel in each of these; the second also uses them as starting points,
// which makes 5 fresh panels and 5 * 4 = 20 changes.
const AppTheme kThemes[] = {AppTheme::cyber, AppTheme::midnight, AppTheme::dark, AppTheme::light, AppTheme::system};

class PanelLook : public shelltest::PanelScreenTest
{
protected:
    // The flash time belongs to the whole application, so TearDown has to put a blinking cursor
    // back for the tests that follow in this process.
    void SetUp() override
    {
        PanelScreenTest::SetUp();
        // The text cursor stays on: two grabs of a focused field then agree.
        QApplication::setCursorFlashTime(0);
    }
    void TearDown() override
    {
        QApplication::setCursorFlashTime(1000);
        PanelScreenTest::TearDown();
    }

    qreal scale() const { return qApp->primaryScreen()->devicePixelRatio(); }

    // The theme is set before the panel is built, so the panel starts in it instead of changing to
    // it; the theme change test relies on that for its reference images. A failed wait is only an
    // EXPECT because gtest's ASSERT needs a function returning void. The caller owns the manager.
    std::unique_ptr<WindowManager> openAt(AppTheme theme)
    {
        state.setTheme(theme);
        auto windows = openPanel();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(windows->chatPanel()));
        return windows;
    }

    // What the X server shows of the window.
    QImage onScreen(QWidget *window)
    {
        // A grab reads whatever the screen holds at that moment, so pending paints first get time
        // to arrive there.
        QTest::qWait(400);
        QImage shot = window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
        // With the ratio left at 2, a QPainter on the grab would scale the device rectangles a
        // second time: x = 100 would land at 200.
        shot.setDevicePixelRatio(1); // device pixels throughout
        return shot;
    }
    QRect device(const QRect &logical) const
    {
        // At scale 2 the logical rectangle (10, 20, 100x30) becomes (20, 40, 200x60) in the grab.
        const qreal s = scale();
        return QRect(qRound(logical.x() * s), qRound(logical.y() * s), qRound(logical.width() * s), qRound(logical.height() * s));
    }
    void save(const QImage &image, const QString &name)
    {
        const QString dir = QStringLiteral(ZOQ_BINARY_DIR "/artifacts");
        QDir().mkpath(dir);
        image.save(QStringLiteral("%1/%2@%3x.png").arg(dir, name).arg(scale()));
    }
};

// The contrast of a text with what lies under it, within a part of a grab: the background is
// the part's most frequent colour, the text its pixel farthest from that. Antialiased glyphs
// only lower the figure.
double textContrast(const QImage &shot, const QRect &part)
{
    // Counts how often each colour occurs. With 900 black, 60 grey and 40 white pixels, black is
    // the background and the contrast of white is returned. Anything else in the part, such as a
    // border or an icon, counts as text too, which is why callers trim their rectangles.
    QHash<QRgb, int> counts;
    // Clipping keeps pixel() inside the image. A part wholly outside leaves nothing to count, and
    // the result is then 1, below every minimum used here.
    const QRect area = part & shot.rect();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[shot.pixel(x, y) | 0xff000000];
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    // 1 is the contrast ratio of a colour with itself, so a part of one flat colour scores 1.
    double best = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        best = std::max(best, palette::contrast(QColor(it.key()), QColor(background)));
    return best;
}

std::string themeName(AppTheme theme)
{
    return appThemeRaw(theme).toStdString();
}

} // namespace

TEST_F(PanelLook, EveryTextIsReadableInEveryTheme)
{
    for (const AppTheme theme : kThemes) {
        SCOPED_TRACE(themeName(theme));
        // The state outlives each panel, and the previous theme's round ended collapsed, so both
        // values are set again before the panel opens.
        state.setIsExpanded(true);
        state.setInputText(QString());
        auto windows = openAt(theme);
        KeyablePanel *panel = windows->chatPanel();
        panel->setGeometry(QRect(panel->pos(), QSize(600, 620)));
        auto *expanded = panel->findChild<ExpandedChatView *>();
        ASSERT_NE(expanded, nullptr);
        // The home screen may not exist yet, hence the null check before asking whether it is
        // visible.
        ASSERT_TRUE(QTest::qWaitFor([&] { return expanded->homeScreen() && expanded->homeScreen()->isVisible(); }, 2000));
        GoodMorningView *home = expanded->homeScreen();

        // What each text needs: 4.5:1 for texts and labels, 3:1 for placeholders and captions.
        struct Text
        {
            const char *what;
            QWidget *widget;
            QRect part; // in the widget; its whole rect when empty
            double minimum;
        };
        // Grabs the panel once and checks all the given texts in that one image. A failing ASSERT
        // in here leaves only this lambda, so the test goes on with its next screen.
        auto measure = [&](const QString &screen, const std::vector<Text> &texts) {
            // Without the text cursor, which is drawn in the text colour's opposite.
            const QList<QLineEdit *> fields = panel->findChildren<QLineEdit *>();
            for (QLineEdit *f : fields)
                f->setReadOnly(true);
            const QImage shot = onScreen(panel);
            // Undone before the checks below, so that an early return from a failed ASSERT cannot
            // leave the fields read-only.
            for (QLineEdit *f : fields)
                f->setReadOnly(false);
            save(shot, QStringLiteral("look-%1-%2").arg(appThemeRaw(theme), screen));
            for (const Text &t : texts) {
                SCOPED_TRACE(t.what);
                ASSERT_TRUE(t.widget && t.widget->isVisible());
                const QRect part = t.part.isNull() ? t.widget->rect() : t.part;
                // The part moves from widget to panel coordinates, then to device pixels: (50, 4)
                // in a row at (20, 30) is (70, 34) in the panel and (140, 68) at scale 2.
                const QRect inPanel(t.widget->mapTo(panel, part.topLeft()), part.size());
                EXPECT_GE(textContrast(shot, device(inPanel)), t.minimum);
            }
        };

        // Stays null if no label has this text; the visibility check in measure then reports it.
        QLabel *name = nullptr;
        for (QLabel *label : expanded->findChildren<QLabel *>())
            if (label->text() == QStringLiteral("ZOQ"))
                name = label;
        auto *field = expanded->inputBar()->textField();
        std::vector<Text> texts{{"header name", name, {}, 4.5},
                                {"greeting", home->greetingBox(), home->greetingBox()->rect().adjusted(3, 3, -3, -3), 4.5},
                                {"subtitle", home->subtitle(), {}, 3},
                                {"customize", home->customizeButton(), {}, 3},
                                {"placeholder", field, {}, 3}};
        // Keeps the middle of each row, clear of what sits at its ends and edges: a row of 400x40
        // is measured over 320x32.
        for (auto *row : home->promptButtons())
            texts.push_back({"quick prompt", row, row->rect().adjusted(50, 4, -30, -4), 4.5});
        measure(QStringLiteral("home"), texts);

        // The same field as the placeholder's, now held to the stricter 4.5. The text stays in the
        // state, and the collapsed bar below is measured with it.
        state.setInputText(QStringLiteral("typed words"));
        measure(QStringLiteral("typed"), {{"typed text", field, {}, 4.5}});

        // The conversation while a reply is awaited.
        state.setMessages({ChatMessage(ChatMessage::Role::user, QStringLiteral("what is on today?")),
                           ChatMessage(ChatMessage::Role::assistant, QString())});
        state.setIsLoading(true);
        // Looked up once, so the label must exist as soon as the state has changed; the wait below
        // only covers its becoming visible.
        QLabel *awaiting = nullptr;
        for (QLabel *label : expanded->findChildren<QLabel *>())
            if (label->text() == QStringLiteral("thinking..."))
                awaiting = label;
        ASSERT_TRUE(QTest::qWaitFor([&] { return awaiting && awaiting->isVisible(); }, 2000));
        measure(QStringLiteral("conversation"), {{"awaiting caption", awaiting, {}, 3}});
        state.setIsLoading(false);
        state.setMessages({});

        // The collapsed bar, typed into and then thinking.
        state.setIsExpanded(false);
        auto *collapsed = panel->findChild<CollapsedView *>();
        // While the panel is still animating, its widgets move and a measured rectangle could miss
        // its text.
        ASSERT_TRUE(QTest::qWaitFor([&] { return collapsed && collapsed->isVisible() && !windows->isAnimating(); }, 3000));
        measure(QStringLiteral("collapsed"), {{"collapsed typed text", collapsed->textField(), {}, 4.5}});
        state.setInputText(QString());
        measure(QStringLiteral("collapsed-empty"), {{"collapsed placeholder", collapsed->textField(), {}, 3}});
        state.setIsLoading(true);
        QLabel *thinking = collapsed->thinkingIndicator()->findChild<QLabel *>();
        measure(QStringLiteral("collapsed-thinking"), {{"thinking caption", thinking, {}, 3}});
        state.setIsLoading(false);
        windows.reset();
    }
}

TEST_F(PanelLook, AThemeChangeRepaintsThePanelAsAFreshOneInThatTheme)
{
    // Outside the logo's animated art, the screen after a change equals a panel opened in it.
    auto shoot = [&](WindowManager &windows) {
        KeyablePanel *panel = windows.chatPanel();
        auto *expanded = panel->findChild<ExpandedChatView *>();
        EXPECT_TRUE(QTest::qWaitFor([&] { return expanded && expanded->homeScreen() && expanded->homeScreen()->isVisible(); }, 2000));
        QImage shot = onScreen(panel);
        // The logo's art, widened by its glow and clipped to its widget, is painted over in
        // magenta. Both images get the same patch, so the animation cancels out, while a logo that
        // moved would still show as a difference.
        AsciiBackdrop *logo = expanded->homeScreen()->logo();
        const int m = AsciiBackdrop::glowMargin;
        const QRect art = logo->textRect().adjusted(-m, -m, m, m) & logo->rect();
        const QRect excluded = device(QRect(logo->mapTo(panel, art.topLeft()), art.size()));
        QPainter(&shot).fillRect(excluded, Qt::magenta);
        return shot;
    };
    state.setIsExpanded(true);
    for (const AppTheme theme : kThemes) {
        SCOPED_TRACE(themeName(theme));
        QImage fresh;
        {
            auto windows = openAt(theme);
            fresh = shoot(*windows);
        }
        // From every other theme, since each leaves something different behind.
        for (const AppTheme from : kThemes) {
            if (from == theme)
                continue;
            SCOPED_TRACE("from " + themeName(from));
            auto windows = openAt(from);
            // The image is dropped; the call makes sure the old theme really was painted before
            // the change, so leftovers of it can show.
            shoot(*windows);
            state.setTheme(theme);
            const QImage changed = shoot(*windows);
            // The loops below use one pair of coordinates for both images, so a different size has
            // to end the test here.
            ASSERT_EQ(changed.size(), fresh.size());
            int differing = 0;
            for (int y = 0; y < fresh.height(); ++y)
                for (int x = 0; x < fresh.width(); ++x) {
                    const QColor a = fresh.pixelColor(x, y), b = changed.pixelColor(x, y);
                    // Counts a pixel once its three channel differences add up to more than 24:
                    // grey 10 against grey 18 gives 24 and passes, one step more in any channel
                    // counts.
                    differing += std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) > 24;
                }
            if (differing > 0)
                save(changed, QStringLiteral("theme-change-%1-to-%2").arg(appThemeRaw(from), appThemeRaw(theme)));
            EXPECT_EQ(differing, 0);
        }
    }
}

TEST_F(PanelLook, TheExpandedPanelFitsTheScreenItOpensOn)
{
    // A size remembered from a larger screen, on this one (at 2x a 1920 by 1080 screen has 960
    // by 540 to offer).
    auto windows = openPanel();
    KeyablePanel *panel = windows->chatPanel();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    const QRect area = panel->screen()->availableGeometry();
    // Waits out the animation and then a little longer for the window's final place, and requires
    // the whole panel to lie within the area the screen leaves to windows.
    auto inside = [&](const char *when) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !windows->isAnimating(); }, 3000));
        QTest::qWait(300);
        const QRect frame = panel->geometry();
        EXPECT_TRUE(area.contains(frame)) << when << ": " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                          << frame.height();
    };
    inside("shown");
    windows->setLastExpandedSizeForTesting(QSize(1200, 1200));
    state.setIsExpanded(false);
    inside("collapsed");
    // Set again right before expanding, so the expansion starts from the oversized value whatever
    // the collapse did to the remembered size.
    windows->setLastExpandedSizeForTesting(QSize(1200, 1200));
    state.setIsExpanded(true);
    inside("expanded");
    QImage shot = onScreen(panel);
    save(shot, QStringLiteral("placed-expanded"));
}
