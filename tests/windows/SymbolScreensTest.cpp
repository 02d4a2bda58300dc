// Every screen with symbols, grabbed from the X server at the scale this executable runs at
// (QT_SCALE_FACTOR), saved under build/artifacts and checked: each icon button must show its
// symbol's own drawing, not a letter or a blob.
#include "models/AppState.h"
#include "models/ChatMessage.h"
#include "services/ConnectorService.h"
#include "services/OpenClawService.h"
#include "views/look/AppStyle.h"
#include "views/panel/BackendLoadingView.h"
#include "views/panel/ChatInputBar.h"
#include "views/panel/ChatWindow.h"
#include "views/panel/CollapsedView.h"
#include "views/panel/ExpandedChatView.h"
#include "views/look/Symbols.h"
#include "views/look/TooltipButton.h"
#include "views/settings/UnifiedSettingsView.h"
#include "views/panel/WindowManager.h"

#include "../shell/PanelScreens.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>
#include <QFileDialog>
#include <QFocusFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QToolTip>
#include <QPainter>
#include <QToolButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

// One source, two executables: the scale is part of the tests' names.
#if ZOQ_TEST_SCALE == 2
#define SCREENS Screens2x
// The plain TEST needs a suite name apart from the fixture's, because gtest rejects TEST and
// TEST_F under one name.
#define SYMBOL_SET SymbolSet2x
#else
// Also taken when ZOQ_TEST_SCALE is undefined, since the preprocessor then reads it as 0.
#define SCREENS Screens1x
#define SYMBOL_SET SymbolSet1x
#endif

using shelltest::FakeAuth;
using shelltest::FakeChat;

namespace {

// How well the symbol drawn alone matches what the button shows: the best overlap (intersection
// over union) of the two ink masks over small shifts around the centre.
double matchInButton(const QImage &buttonShot, const QImage &symbolAlone)
{
    // The corner pixel stands for the background, so a button's symbol must not reach its top left
    // corner.
    const QColor background = buttonShot.pixelColor(0, 0);
    const std::vector<bool> shown = shelltest::inkMask(buttonShot, background);
    // The symbol is laid on the button's own background first, so both masks are taken against the
    // same colour.
    const QImage alone = shelltest::onBackground(symbolAlone, background);
    const std::vector<bool> expected = shelltest::inkMask(alone, background);
    // Centres the symbol in the button: 16 pixels in 28 leave an offset of 6. The offset is
    // negative when the symbol is larger than the button.
    const int ox = (buttonShot.width() - alone.width()) / 2, oy = (buttonShot.height() - alone.height()) / 2;
    double best = 0;
    // Tries 25 placements, up to two device pixels each way, so that rounding in the layout does
    // not spoil the match.
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            int both = 0, either = 0;
            for (int y = 0; y < buttonShot.height(); ++y)
                for (int x = 0; x < buttonShot.width(); ++x) {
                    // Turns a button pixel into the symbol's pixel: with an offset of 6 and a
                    // shift of 1, x = 10 reads the symbol's column 3.
                    const int ex = x - ox - dx, ey = y - oy - dy;
                    // The range checks come first and guard the index; outside its image the
                    // symbol counts as having no ink.
                    const bool e = ex >= 0 && ey >= 0 && ex < alone.width() && ey < alone.height()
                        && expected[ey * alone.width() + ex];
                    const bool s = shown[y * buttonShot.width() + x];
                    both += e && s;
                    // Ink found in only one of the masks enlarges the union. With 100 pixels of
                    // ink in each and 80 shared, the union is 120 and the score 0.67; a letter or
                    // a blob in the symbol's place loses on both counts.
                    either += e || s;
                }
            // Two empty masks have no union to divide by and leave the score at 0, so a blank
            // button does not pass as a match.
            if (either)
                best = std::max(best, double(both) / either);
        }
    return best;
}

// Fixture for the screens: shoot takes and saves the image, and expectSymbols then looks up each
// button in that same image, so the window must not change between the two calls.
class SCREENS : public shelltest::PanelScreenTest
{
protected:
    qreal scale() const { return qApp->primaryScreen()->devicePixelRatio(); }

    // The window as it draws itself on the X server's screen (other tests' windows may cover
    // it there), saved as an artifact.
    QImage shoot(QWidget *window, const QString &name)
    {
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        QTest::qWait(300);
        QImage shot = window->grab().toImage();
        // expectSymbols converts positions with scale(), which only fits an image taken at the
        // same ratio.
        EXPECT_EQ(shot.devicePixelRatio(), scale());
        const QString dir = QStringLiteral(ZOQ_BINARY_DIR "/artifacts");
        QDir().mkpath(dir);
        shot.save(QStringLiteral("%1/%2@%3x.png").arg(dir, name).arg(scale()));
        return shot;
    }

    // Every icon button of the window shows its own symbol.
    void expectSymbols(QWidget *window, const QImage &shot)
    {
        const QList<TooltipButton *> buttons = window->findChildren<TooltipButton *>();
        // Without this, a window with no icon buttons at all would pass with nothing checked.
        EXPECT_FALSE(buttons.isEmpty());
        for (TooltipButton *button : buttons) {
            // A hidden button has no pixels of its own in the image.
            if (!button->isVisible())
                continue;
            const QString name = button->currentIconName();
            SCOPED_TRACE(name.toStdString());
            EXPECT_TRUE(symbols::has(name));
            const QRect logical(button->mapTo(window, QPoint(0, 0)), button->size());
            // copy() counts in device pixels, while the widgets report logical ones: a 28x28
            // button at (10, 6) is cut out as 56x56 at (20, 12) at scale 2.
            const QRect device(qRound(logical.x() * scale()), qRound(logical.y() * scale()), qRound(logical.width() * scale()),
                               qRound(logical.height() * scale()));
            const QImage inButton = shot.copy(device);
            // Drawn with the button's own icon size, colour and pixel ratio, so that only the
            // shape can make a difference.
            const QImage alone = symbols::render(name, button->button()->iconSize().width(), button->currentIconColor(), scale());
            // An overlap of 0.6 leaves room for antialiased edges and placements between whole
            // pixels.
            EXPECT_GE(matchInButton(inButton, alone), 0.6) << "the button does not show the drawing of its symbol";
        }
    }

};

} // namespace

namespace {

QStringList namesInViewSources()
{
    // Matches a whole quoted string of lower-case parts joined by dots, so "mic.fill" is taken and
    // "trash" is not. Any other string of that form in the views, such as a file name, would be
    // collected as well and then need a drawing.
    static const QRegularExpression dotted(QStringLiteral(R"re("([a-z]+(?:\.[a-z0-9]+)+)")re"));
    // Finds one-word names only inside a call to one of these, as in
    // icon(QStringLiteral("trash")). No parenthesis may come before the literal, so a name that
    // follows a nested call in the arguments is not found. A new helper that takes symbol names
    // has to be added to this list.
    static const QRegularExpression asked(QStringLiteral(
        R"re((?:symbol|icon|SymbolView|TooltipButton|symbolLabel|featureCard|abilityCard|Symbol)\s*\([^()]*?QStringLiteral\("([a-z]+)"\))re"));
    QStringList names;
    QDirIterator files(QStringLiteral(ZOQ_SOURCE_DIR "/src/views"), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        // A file that cannot be read is passed over; the caller checks that the scan found some
        // well-known names.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(file.readAll());
        // Both patterns run over the whole text of the file, so a call broken over several lines
        // is still found. The captured group is the name without its quotes.
        for (const QRegularExpression *pattern : {&dotted, &asked})
            for (auto match = pattern->globalMatch(text); match.hasNext();)
                names << match.next().captured(1);
    }
    names.removeDuplicates();
    return names;
}

} // namespace

TEST(SYMBOL_SET, EveryNameTheViewsUseHasADrawing)
{
    // The names the panel, the settings window, the wizard and the connectors pane show.
    const QStringList used{
        "mic", "mic.fill", "camera", "camera.viewfinder", "photo", "photo.fill", "photo.on.rectangle",
        "arrow.up.circle.fill", "chevron.down", "chevron.up", "chevron.up.2", "chevron.right", "trash",
        "gearshape", "gearshape.fill", "xmark", "xmark.circle.fill", "checkmark", "checkmark.circle.fill",
        "magnifyingglass", "text.quote", "doc.on.doc", "doc.text.fill", "eye", "eye.fill", "eye.slash",
        "pause.circle", "play.circle", "heart.fill", "brain.fill", "clock.fill", "calendar", "calendar.badge.clock",
        "clock.badge.checkmark.fill", "book.closed.fill", "bolt.fill", "person.circle.fill", "person.2.fill",
        "message.fill", "bubble.left.fill", "bubble.left.and.bubble.right", "globe", "envelope.fill", "cart.fill",
        "exclamationmark.triangle.fill", "arrow.up.right.square", "slider.horizontal.3", "plus.circle.fill"};
    // And every name the views' sources spell: dotted names anywhere, one-word names where a
    // symbol is asked for.
    const QStringList spelled = namesInViewSources();
    // Guards the scan itself: "mic.fill" can only come from the dotted pattern, "trash" and
    // "xmark" only from the one for single words. If either pattern stopped matching, the test
    // would otherwise quietly shrink to the list above.
    EXPECT_TRUE(spelled.contains("mic.fill") && spelled.contains("trash") && spelled.contains("xmark"))
        << "the scan of the sources found " << spelled.join(' ').toStdString();
    QStringList all = used + spelled;
    all.removeDuplicates();
    for (const QString &name : all) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(symbols::has(name));
        // Drawn, and not filling its square: a blob or an empty image is no symbol.
        const QImage image = symbols::render(name, 32, Qt::white);
        // Counts the pixels that are more than half opaque, which leaves out the faint edges of
        // antialiasing.
        int ink = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                ink += qAlpha(image.pixel(x, y)) > 128;
        // Both limits are shares of 32 * 32 = 1024 pixels: more than 51 and fewer than 921 must be
        // inked.
        EXPECT_GT(ink, 32 * 32 / 20);
        EXPECT_LT(ink, 32 * 32 * 9 / 10);
    }
    // An unknown name draws the stand-in symbol, never its first letter.
    EXPECT_EQ(symbols::render("no.such.symbol", 16, Qt::white), symbols::render("questionmark.circle", 16, Qt::white));
}

TEST_F(SCREENS, InputAndCollapsedBarsShowTheirSymbols)
{
    // Covers four windows, each bar idle and active. The state is set before the bar is built, so
    // the bar must pick it up while being constructed.
    for (bool active : {false, true}) {
        SCOPED_TRACE(active ? "active" : "idle");
        state.setIsMicEnabled(active);
        state.setIsContextEnabled(active);
        state.setInputText(active ? QStringLiteral("typed") : QString());
        for (bool collapsed : {false, true}) {
            QWidget window;
            // A filled black window gives the buttons a plain, opaque surround, which
            // matchInButton needs to tell ink from background.
            QPalette black = window.palette();
            black.setColor(QPalette::Window, Qt::black);
            window.setPalette(black);
            window.setAutoFillBackground(true);
            auto *layout = new QVBoxLayout(&window);
            layout->setContentsMargins(0, 0, 0, 0);
            if (collapsed)
                layout->addWidget(new CollapsedView(&state, &chat, nullptr, &window));
            else
                layout->addWidget(new ChatInputBar(&state, &chat, &window));
            window.resize(500, collapsed ? 56 : 60);
            const QString name = QStringLiteral("%1-%2").arg(collapsed ? "collapsed-bar" : "input-bar", active ? "on" : "off");
            expectSymbols(&window, shoot(&window, name));
        }
    }
}

TEST_F(SCREENS, ThePanelShowsItsSymbolsExpandedAndCollapsed)
{
    const auto windows = openPanel();
    KeyablePanel *panel = windows->chatPanel();
    ASSERT_NE(panel, nullptr);
    ASSERT_NE(panel->findChild<ExpandedChatView *>(), nullptr);
    expectSymbols(panel, shoot(panel, "panel-home"));

    // Adds 24 messages, enough to overflow the panel so that the scroll bar checked below appears.
    for (int i = 0; i < 12; ++i) {
        state.appendMessage(ChatMessage(ChatMessage::Role::user, QStringLiteral("Hello there, number %1").arg(i)));
        state.appendMessage(ChatMessage(ChatMessage::Role::assistant, QStringLiteral("Hi! How can I help?\n\nA second paragraph.")));
    }
    const QImage conversation = shoot(panel, "panel-conversation");
    expectSymbols(panel, conversation);
    // A long conversation scrolls with a thin bar without arrow buttons, dark like the panel.
    QScrollBar *bar = panel->findChild<ExpandedChatView *>()->scrollArea()->verticalScrollBar();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->isVisible(); }, 2000));
    EXPECT_LE(bar->width(), 10);
    // Filled in by hand, because the scroll bar's own initStyleOption is protected. The style
    // works out the parts of the bar from these values.
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = Qt::Vertical;
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.rect = bar->rect();
    // An empty rectangle for a part means that the style gives it no room, so the bar has no arrow
    // buttons.
    for (QStyle::SubControl arrow : {QStyle::SC_ScrollBarAddLine, QStyle::SC_ScrollBarSubLine})
        EXPECT_TRUE(bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, arrow, bar).isEmpty());
    const QImage track = bar->grab().toImage();
    // Samples the middle of the bar just above its lower end; qGray runs from 0 for black to 255
    // for white.
    EXPECT_LT(qGray(track.pixel(track.width() / 2, track.height() - 2)), 80) << "the track stays dark";

    state.setIsExpanded(false);
    // Both conditions are needed: the height shows that the collapse took place, the finished
    // animation that the panel has settled.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !windows->isAnimating() && panel->height() == 56; }, 3000));
    auto *root = panel->findChild<ChatWindow *>();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(static_cast<int>(root->currentScreen()), static_cast<int>(ChatWindow::Screen::collapsed));
    ASSERT_NE(panel->findChild<CollapsedView *>(), nullptr);
    expectSymbols(panel, shoot(panel, "panel-collapsed"));
}

namespace {

// A gateway service whose status the test writes.
class StatusService : public OpenClawService
{
public:
    // Stores the text before the signal goes out, so a listener that reads the status in its slot
    // gets the new one.
    void setStatus(const QString &status)
    {
        m_statusMessage = status;
        Q_EMIT statusMessageChanged();
    }
};

// Every symbol a screen asked for that has no drawing, as the symbol set logs it.
QStringList missingSymbols;
// Qt takes a plain function as its handler, so the findings go into a global list that each test
// clears first. Other messages are dropped while it is installed. The prefix has to match the
// symbol set's warning word for word, or missing symbols would go unnoticed.
void noteMissingSymbol(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtWarningMsg && message.startsWith(QLatin1String("no drawing for the symbol")))
        missingSymbols << message;
}

} // namespace

TEST_F(SCREENS, StartUpFacesAndFormattedRepliesDrawOnlyKnownSymbols)
{
    missingSymbols.clear();
    // The handler applies to the whole process, so the previous one is kept and put back before
    // the list is checked.
    const QtMessageHandler previous = qInstallMessageHandler(noteMissingSymbol);

    StatusService gateway;
    for (const char *status : {"Waking up...", "Gateway crashed (code 1). Tap restart in Settings."}) {
        QWidget window;
        QPalette black = window.palette();
        black.setColor(QPalette::Window, Qt::black);
        window.setPalette(black);
        window.setAutoFillBackground(true);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *faces = new BackendLoadingView(&chat, &gateway, &window);
        layout->addWidget(faces);
        // Sent after the view exists, so the face shown is the result of the change signal and not
        // only of the constructor.
        gateway.setStatus(QString::fromLatin1(status));
        window.resize(600, 720);
        shoot(&window, faces->isFailed() ? QStringLiteral("startup-failed") : QStringLiteral("startup-waking"));
    }

    const auto windows = openPanel();
    KeyablePanel *panel = windows->chatPanel();
    ASSERT_NE(panel, nullptr);
    state.appendMessage(ChatMessage(ChatMessage::Role::user, QStringLiteral("Show me everything")));
    // One reply with a heading, inline styles, a code block, a table, a task list and a quote, so
    // that the symbols of all these forms are asked for in one go.
    state.appendMessage(ChatMessage(ChatMessage::Role::assistant,
                                    QStringLiteral("# Heading\n\nSome **bold** and `code`.\n\n```cpp\nint main() { return 0; }\n```\n\n"
                                                   "| name | count |\n|---|---:|\n| apples | 3 |\n\n- [x] done\n- [ ] open\n\n"
                                                   "> A quote.\n\nThe end.")));
    state.appendMessage(ChatMessage(ChatMessage::Role::assistant, QStringLiteral("Euler: $$e^{i\\pi} + 1 = 0$$")));
    // Gives the formatted replies time to be laid out and drawn before the image is taken.
    QTest::qWait(1500);
    expectSymbols(panel, shoot(panel, "panel-formatted"));

    qInstallMessageHandler(previous);
    EXPECT_TRUE(missingSymbols.isEmpty()) << missingSymbols.join(QLatin1Char('\n')).toStdString();
}

TEST_F(SCREENS, SettingsWindowTabsShowTheirSymbols)
{
    WindowManager windows(&auth);
    windows.showUnifiedSettings(&state, &auth, &chat, nullptr);
    QWidget *window = windows.unifiedSettingsWindow();
    ASSERT_NE(window, nullptr);
    const QImage shot = shoot(window, "settings-general");
    // Each tab's icon label holds the symbol's drawing at the screen's pixel ratio.
    int icons = 0;
    for (QLabel *label : window->findChildren<QLabel *>()) {
        // A pixmap's width is in device pixels, so the limit of 64 admits icons of up to 32
        // logical pixels at scale 2. Labels without a pixmap and larger pictures are passed over.
        const QPixmap pixmap = label->pixmap();
        if (pixmap.isNull() || pixmap.width() > 64)
            continue;
        ++icons;
        EXPECT_EQ(pixmap.devicePixelRatio(), scale());
    }
    // Keeps the ratio check above from passing merely because no icons were found.
    EXPECT_GE(icons, 6);
    Q_UNUSED(shot);
    auto *view = window->findChild<UnifiedSettingsView *>();
    ASSERT_NE(view, nullptr);
    int index = 0;
    // Visits each tab once; the images are numbered in the order of the tabs, starting with
    // settings-tab0.
    for (SettingsTab tab : settingsTabAllCases()) {
        EXPECT_TRUE(symbols::has(settingsTabIcon(tab))) << settingsTabIcon(tab).toStdString();
        view->setSelectedTab(tab);
        shoot(window, QStringLiteral("settings-tab%1").arg(index++));
    }
}

TEST_F(SCREENS, SettingsPanesWithTheirContentDrawOnlyKnownSymbols)
{
    missingSymbols.clear();
    const QtMessageHandler previous = qInstallMessageHandler(noteMissingSymbol);
    // Two tasks that differ in every optional part: one labelled, recurring and enabled, the other
    // with neither label nor recurrence and disabled. All these files are written before the
    // window opens.
    home->write(QStringLiteral(".zoq/scheduled_tasks.json"),
                R"([{"id":"a","label":"Morning","prompt":"Summarize my inbox","fireAt":"07:00","enabled":true,)"
                R"("recurrence":"weekdays","lastFiredDate":"2026-12-20"},)"
                R"({"id":"b","prompt":"Call the dentist","fireAt":"09:30","enabled":false}])");
    home->write(QStringLiteral(".zoq/connectors.json"),
                R"({"connectors":[{"connectorType":"maton_key","displayName":"Maton API Key","config":{"api_key":"k"},"isActive":true}]})");
    // The connector service is shared by the whole process, so it is told to read the new file,
    // and the test waits until it has.
    QCoro::waitFor(ConnectorService::shared().loadConnectors());
    const QString workspace = QStringLiteral(".zoq/openclaw-data/workspace/");
    home->write(workspace + QStringLiteral("MEMORY.md"), "# Memory\n\n- Prefers short answers\n- Works on ZOQ\n");
    home->write(workspace + QStringLiteral("memory/2026-12-20.md"), "Talked about the tray.\n");
    home->write(workspace + QStringLiteral("memory/2026-12-21.md"), "Scheduled a recap.\n");
    home->write(workspace + QStringLiteral("SOUL.md"), "# Soul\n\nWarm, brief, and curious.\n");

    WindowManager windows(&auth);
    windows.showUnifiedSettings(&state, &auth, &chat, &ConnectorService::shared());
    QWidget *window = windows.unifiedSettingsWindow();
    ASSERT_NE(window, nullptr);
    auto *view = window->findChild<UnifiedSettingsView *>();
    ASSERT_NE(view, nullptr);
    // The home messages with a row open for editing and the add card open.
    for (const char *name : {"promptRow", "addButton"}) {
        // Takes the first widget with this object name; the null check matters because the names
        // are plain strings that the compiler cannot compare with the views.
        auto *button = window->findChild<QWidget *>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        QTest::mouseClick(button, Qt::LeftButton);
        QTest::qWait(50);
    }
    // The images from here on are only artifacts. Showing each pane makes it ask for its symbols,
    // and any without a drawing ends up in missingSymbols.
    shoot(window, QStringLiteral("settings-general-cards"));
    view->setSelectedTab(SettingsTab::personality);
    shoot(window, QStringLiteral("settings-personality-text"));
    view->setSelectedTab(SettingsTab::memory);
    shoot(window, QStringLiteral("settings-memory-journals"));
    view->setSelectedTab(SettingsTab::scheduled);
    shoot(window, QStringLiteral("settings-features-tasks"));
    view->setSelectedTab(SettingsTab::abilities);
    shoot(window, QStringLiteral("settings-abilities-connected"));

    qInstallMessageHandler(previous);
    EXPECT_TRUE(missingSymbols.isEmpty()) << missingSymbols.join(QLatin1Char('\n')).toStdString();
    // The shared service would carry the connector into later tests, so it loads an empty file
    // before this one ends.
    home->write(QStringLiteral(".zoq/connectors.json"), "{}");
    QCoro::waitFor(ConnectorService::shared().loadConnectors());
}

TEST_F(SCREENS, MenusDialogsAndTooltipsAreDark)
{
    QMenu menu;
    menu.addAction(QStringLiteral("Show Chat"));
    menu.addSeparator();
    QMenu *themes = menu.addMenu(QStringLiteral("Theme"));
    for (const char *theme : {"System", "Cyber"}) {
        QAction *choice = themes->addAction(QString::fromLatin1(theme));
        choice->setCheckable(true);
        choice->setChecked(QByteArray(theme) == "Cyber");
    }
    QAction *disabled = menu.addAction(QStringLiteral("ada@example.com"));
    disabled->setEnabled(false);
    // popup() returns at once, unlike exec(), which would hold the test until the menu closes.
    menu.popup(QPoint(40, 40));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    const QImage shot = shoot(&menu, "menu");
    // Two logical pixels in from the left edge, halfway down, to sample the menu's background
    // beside its entries.
    EXPECT_LT(qGray(shot.pixel(2 * scale(), shot.height() / 2)), 60);
    EXPECT_GT(qGray(menu.palette().color(QPalette::Active, QPalette::Text).rgb()), 180);
    // No tooltip is opened here; its colour is read from the palette that tooltips use.
    EXPECT_LT(qGray(QToolTip::palette().color(QPalette::ToolTipBase).rgb()), 60);
    themes->popup(QPoint(300, 40));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(themes));
    shoot(themes, "menu-theme");

    // The picture picker, as the input bar opens it.
    QFileDialog dialog;
    dialog.setFileMode(QFileDialog::ExistingFile);
    // The dialog lists the test's own home directory, so the image does not depend on the
    // machine's files.
    dialog.setDirectory(home->path());
    dialog.resize(640, 420);
    const QImage picker = shoot(&dialog, "dialog-picker");
    EXPECT_LT(qGray(picker.pixel(picker.width() / 2, 3 * scale())), 80);
    dialog.reject();
}

TEST_F(SCREENS, KeyboardFocusShowsARingAndAClickDoesNot)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *field = new QLineEdit(&window);
    auto *button = new QPushButton(QStringLiteral("SAVE"), &window);
    layout->addWidget(field);
    layout->addWidget(button);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Returns the focus frame currently visible in the window, or null when none is; a frame that
    // exists but is hidden does not count.
    auto ring = [&]() -> QFocusFrame * {
        for (QFocusFrame *frame : window.findChildren<QFocusFrame *>())
            if (frame->isVisible())
                return frame;
        return nullptr;
    };
    // Focus arriving by each way, as the application sees it.
    const struct
    {
        // One way of receiving the focus, and whether a ring must follow. The order matters: each
        // case starts from what the last one left, so the later cases without a ring also show
        // that an earlier ring goes away.
        QWidget *widget;
        Qt::FocusReason reason;
        bool ringed;
    } cases[] = {
        {field, Qt::MouseFocusReason, false},     {button, Qt::TabFocusReason, true},
        {field, Qt::BacktabFocusReason, true},    {button, Qt::MouseFocusReason, false},
        {field, Qt::ShortcutFocusReason, true},   {button, Qt::ActiveWindowFocusReason, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reason);
        QFocusEvent in(QEvent::FocusIn, c.reason);
        // Delivered directly and handled before the call returns, so the result does not depend on
        // the X server making this window active.
        QApplication::sendEvent(c.widget, &in);
        EXPECT_EQ(ring() != nullptr, c.ringed);
        if (c.ringed && ring())
            EXPECT_TRUE(ring()->geometry().contains(c.widget->geometry()));
        if (c.ringed && c.widget == field)
            shoot(&window, "focus-ring");
    }
}
