/*
 * Runs the expanded input bar and the collapsed bar over one shared AppState, with a local HTTP
 * server in the gateway's place. A key press, click, paste or drop goes into a bar, which changes
 * the state or sends through ChatService; the tests then read the state, the widgets and the
 * conversation history. AnyBar lets one test body serve both bars. Sends end asynchronously, so
 * tests create their sendFinished spy before triggering one and check the results after it fires.
 */
#include "views/panel/ChatInputBar.h"
#include "views/panel/ChatBarParts.h"
#include "views/panel/CollapsedView.h"
#include "views/panel/ImageIntake.h"
#include "views/look/TooltipButton.h"

#include "models/AppState.h"
#include "services/ChatService.h"
#include "services/OpenClawService.h"

#include "Fixtures.h"
#include "support/LocalHttpServer.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QRegularExpression>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

using namespace chatinputtest;
using testsupport::LocalHttpServer;

namespace {

// The values also index the results array in BothBarsTakeTheSameDrops, so they must stay 0 and 1.
enum class Bar { input, collapsed };

// Either bar, seen through what both have.
struct AnyBar
{
    // Owns the bar; the pointers below lead to parts of it and are valid only as long as this
    // lives.
    std::unique_ptr<QWidget> widget;
    chatbar::MessageField *field;
    chatbar::PendingImagePreview *preview;
    TooltipButton *voice;
    TooltipButton *screen;
};

// The part pointers are read while the concrete type is still known. Moving the unique_ptr
// afterwards hands over ownership but leaves the widget at its address, so they stay valid.
AnyBar makeBar(Bar kind, AppState *state, ChatService *chat)
{
    if (kind == Bar::input) {
        auto bar = std::make_unique<ChatInputBar>(state, chat);
        AnyBar any{nullptr, bar->textField(), bar->preview(), bar->voiceButton(), bar->screenButton()};
        any.widget = std::move(bar);
        return any;
    }
    auto bar = std::make_unique<CollapsedView>(state, chat, nullptr);
    AnyBar any{nullptr, bar->textField(), bar->preview(), bar->voiceButton(), bar->screenButton()};
    any.widget = std::move(bar);
    return any;
}

// Becomes part of generated test names, where GoogleTest accepts only letters, digits and
// underscores.
const char *barName(Bar kind)
{
    return kind == Bar::input ? "input_bar" : "collapsed_bar";
}

// A gateway stand-in that answers every chat request with one word.
class Bars : public testsupport::HomeTest
{
protected:
    void SetUp() override
    {
        HomeTest::SetUp();
        ASSERT_TRUE(server.listen());
        // Every request gets the same short event stream: one delta holding "ok", then the [DONE]
        // mark that closes the reply.
        server.setHandler([](const LocalHttpServer::Request &) {
            return LocalHttpServer::Response::eventStream(
                {{0, "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"ok\"}}]}\n\ndata: [DONE]\n\n"}});
        });
        // Must follow listen(), since the port is known only once the server is listening. The
        // service is shared by the whole process, so TearDown puts its state back.
        OpenClawService::shared().setStateForTesting(true, server.port(), QStringLiteral("tok"));
        chat = std::make_unique<ChatService>();
        chat->setAppState(&state);
        state.setIsExpanded(true);
    }
    void TearDown() override
    {
        // The chat goes first, while the state and the server it works with still exist.
        chat.reset();
        OpenClawService::shared().setStateForTesting(false, OpenClawService::defaultPort, QString());
        // The monitor outlasts the bar that installed it. Left in place, it would break the test
        // that expects none before an input bar is shown.
        imageintake::PasteMonitor::uninstallForTesting();
        HomeTest::TearDown();
    }

    // The user turn the engine put into its history for the last send.
    QJsonObject lastUserTurn() const
    {
        // Searches from the end because the assistant's reply may already follow the user's turn:
        // with user at 0 and assistant at 1, index 1 is skipped and 0 returned. A history without
        // a user turn gives an empty object.
        for (qsizetype i = chat->conversationHistory().size() - 1; i >= 0; --i)
            if (chat->conversationHistory().at(i).value("role") == "user")
                return chat->conversationHistory().at(i);
        return {};
    }

    AppState state;
    LocalHttpServer server;
    std::unique_ptr<ChatService> chat;
};

// A missing image means no picture is pending. For rows that are not sent, sentText stays empty
// and is not checked.
struct SendCase
{
    const char *name;
    Bar bar;
    QString typed;
    std::optional<QByteArray> image;
    bool sent;
    QString sentText;
};

void PrintTo(const SendCase &c, std::ostream *os)
{
    *os << barName(c.bar) << "_" << c.name;
}

// Bars already brings in GoogleTest's Test base, so only the parameter interface is added;
// TestWithParam would bring in a second one.
class BarSend : public Bars, public ::testing::WithParamInterface<SendCase>
{
};

const QByteArray kPicture = pictureBytes({30, 20}, "jpeg");
// Cannot be shown as a picture, yet still counts as pending data that is sent.
const QByteArray kNoPicture("not a picture at all");

} // namespace

TEST_P(BarSend, ReturnSendsTrimmedTextAndThePendingPicture)
{
    const SendCase &c = GetParam();
    AnyBar bar = makeBar(c.bar, &state, chat.get());
    // The draft is set in the state, not typed, so Return also depends on the bar following the
    // state.
    state.setInputText(c.typed);
    state.setPendingImageData(c.image);
    QSignalSpy finished(chat.get(), &ChatService::sendFinished);
    QTest::keyClick(bar.field, Qt::Key_Return);
    // A refused send must leave the draft exactly as it was, surrounding spaces included.
    if (!c.sent) {
        EXPECT_TRUE(state.messages().isEmpty());
        EXPECT_EQ(state.inputText(), c.typed);
        return;
    }
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(state.inputText(), "");
    EXPECT_TRUE(bar.field->text().isEmpty());
    EXPECT_FALSE(state.pendingImageData());
    EXPECT_TRUE(bar.preview->isHidden());
    ASSERT_GE(state.messages().size(), 1);
    EXPECT_EQ(state.messages().first().content, c.sentText);
    // The content has two shapes: a plain string for text alone, and an array of a text part and
    // an image part when a picture goes along.
    const QJsonValue content = lastUserTurn().value("content");
    if (!c.image) {
        EXPECT_EQ(content.toString(), c.sentText);
        return;
    }
    const QJsonArray parts = content.toArray();
    ASSERT_EQ(parts.size(), 2);
    EXPECT_EQ(parts[0].toObject().value("text").toString(), c.sentText);
    // The pending bytes go out unchanged and are labelled image/jpeg whatever they hold, which the
    // undecodable rows confirm.
    EXPECT_EQ(parts[1].toObject().value("image_url").toObject().value("url").toString(),
              "data:image/jpeg;base64," + QString::fromLatin1(c.image->toBase64()));
}

// Whitespace alone is refused, but a picture makes even an empty draft sendable, with a standard
// question as its text. Typed text replaces that question: " look " with a picture is sent as
// "look".
INSTANTIATE_TEST_SUITE_P(
    Rule, BarSend,
    ::testing::Values(SendCase{"spaces_only", Bar::input, "   ", std::nullopt, false, {}},
                      SendCase{"spaces_only", Bar::collapsed, " \t ", std::nullopt, false, {}},
                      SendCase{"nothing", Bar::collapsed, "", std::nullopt, false, {}},
                      SendCase{"padded_word", Bar::input, "  hello  ", std::nullopt, true, "hello"},
                      SendCase{"padded_word", Bar::collapsed, " hello\t", std::nullopt, true, "hello"},
                      SendCase{"picture_alone", Bar::input, "", kPicture, true, "What's in this image?"},
                      SendCase{"picture_alone", Bar::collapsed, "  ", kPicture, true, "What's in this image?"},
                      SendCase{"text_and_picture", Bar::input, " look ", kPicture, true, "look"},
                      SendCase{"undecodable_buffer", Bar::input, "", kNoPicture, true, "What's in this image?"},
                      SendCase{"undecodable_buffer", Bar::collapsed, "x", kNoPicture, true, "x"}),
    [](const auto &info) {
        // Names must be unique within the suite. "spaces_only" appears twice and is told apart by
        // the bar's name in front.
        return std::string(barName(info.param.bar)) + "_" + info.param.name;
    });

TEST_F(Bars, InputBarButtonsFollowTheStateAndSendWhileAReplyRuns)
{
    ChatInputBar bar(&state, chat.get());
    EXPECT_FALSE(bar.sendButton()->isActive());
    EXPECT_FALSE(bar.attachButton()->isActive());
    state.setInputText("   ");
    EXPECT_FALSE(bar.sendButton()->isActive());
    // The inactive send button still runs the rule, which refuses.
    bar.sendButton()->button()->click();
    EXPECT_EQ(state.inputText(), "   ");
    EXPECT_TRUE(state.messages().isEmpty());

    // Undecodable data is enough to activate both buttons, while the preview stays hidden because
    // there is nothing to draw.
    state.setPendingImageData(kNoPicture);
    EXPECT_TRUE(bar.attachButton()->isActive());
    EXPECT_EQ(bar.attachButton()->currentIconName(), "photo.fill");
    EXPECT_TRUE(bar.sendButton()->isActive());
    EXPECT_TRUE(bar.preview()->isHidden());

    state.setPendingImageData(std::nullopt);
    state.setInputText("hi");
    EXPECT_TRUE(bar.sendButton()->isActive());
    // Set by hand, with no reply really under way: the loading flag must not block a send.
    state.setIsLoading(true);
    QSignalSpy finished(chat.get(), &ChatService::sendFinished);
    bar.sendButton()->button()->click();
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(state.messages().first().content, "hi");
}

namespace {
struct SwitchCase
{
    Bar bar;
    QString voiceOff, voiceOn, screenOff, screenOn;
};
void PrintTo(const SwitchCase &c, std::ostream *os)
{
    *os << barName(c.bar);
}
class BarSwitches : public Bars, public ::testing::WithParamInterface<SwitchCase>
{
};
} // namespace

TEST_P(BarSwitches, FlipTheStateIconAndTooltipTogether)
{
    const SwitchCase &c = GetParam();
    AnyBar bar = makeBar(c.bar, &state, chat.get());
    // A bar of the other kind on the same state. It is never clicked, so its buttons can change
    // only by following the state.
    AnyBar other = makeBar(c.bar == Bar::input ? Bar::collapsed : Bar::input, &state, chat.get());
    EXPECT_EQ(bar.voice->hostView()->tooltipText(), c.voiceOff);
    EXPECT_EQ(bar.screen->hostView()->tooltipText(), c.screenOff);
    EXPECT_EQ(bar.voice->currentIconName(), "mic");
    bar.voice->button()->click();
    EXPECT_TRUE(state.isMicEnabled());
    EXPECT_EQ(bar.voice->currentIconName(), "mic.fill");
    EXPECT_EQ(bar.voice->hostView()->tooltipText(), c.voiceOn);
    EXPECT_TRUE(other.voice->isActive());
    bar.screen->button()->click();
    EXPECT_TRUE(state.isContextEnabled());
    EXPECT_EQ(bar.screen->currentIconName(), "camera.viewfinder");
    EXPECT_EQ(bar.screen->hostView()->tooltipText(), c.screenOn);
    EXPECT_TRUE(other.screen->isActive());
    // Second clicks must undo the first, since these are switches and not one-way actions.
    bar.voice->button()->click();
    bar.screen->button()->click();
    EXPECT_FALSE(state.isMicEnabled());
    EXPECT_FALSE(state.isContextEnabled());
    EXPECT_EQ(bar.voice->hostView()->tooltipText(), c.voiceOff);
}

INSTANTIATE_TEST_SUITE_P(Tooltips, BarSwitches,
                         ::testing::Values(SwitchCase{Bar::input, "Enable voice (Hey ZOQ)", "Disable voice (Hey ZOQ)",
                                                      "Enable screen context", "Disable screen context"},
                                           SwitchCase{Bar::collapsed, "Enable voice", "Disable voice", "Enable screen",
                                                      "Disable screen"}),
                         [](const auto &info) { return std::string(barName(info.param.bar)); });

TEST_F(Bars, PreviewShowsDecodablePicturesAndItsButtonRemovesThem)
{
    // The height is that of the thumbnail. A 300 by 100 picture keeps its 3:1 shape, giving 180 by
    // 60 in the input bar and 120 by 40 in the collapsed one.
    struct Case
    {
        Bar bar;
        int height;
    };
    for (const Case &c : {Case{Bar::input, 60}, Case{Bar::collapsed, 40}}) {
        SCOPED_TRACE(barName(c.bar));
        AnyBar bar = makeBar(c.bar, &state, chat.get());
        bar.widget->resize(400, 200);
        state.setInputText("keep me");
        EXPECT_TRUE(bar.preview->isHidden());
        state.setPendingImageData(pictureBytes({300, 100}));
        // The bar is never shown here, so isVisible() would be false in any case; isHidden() reads
        // the preview's own flag.
        ASSERT_FALSE(bar.preview->isHidden());
        EXPECT_EQ(bar.preview->thumbnailSize(), QSize(c.height * 3, c.height));
        QTest::mouseClick(bar.preview->removeButton(), Qt::LeftButton);
        EXPECT_FALSE(state.pendingImageData());
        EXPECT_TRUE(bar.preview->isHidden());
        EXPECT_EQ(state.inputText(), "keep me");
    }
}

TEST_F(Bars, CollapsedBarThinksWhileLoadingAndOnlyExpands)
{
    CollapsedView bar(&state, chat.get(), nullptr);
    // The fixture starts expanded, so without this the later check on the expand button would
    // prove nothing.
    state.setIsExpanded(false);
    bar.resize(400, 56);
    bar.show();
    state.setInputText("draft");
    state.setIsMicEnabled(true);
    state.setPendingImageData(kPicture);
    EXPECT_TRUE(bar.thinkingIndicator()->isHidden());
    EXPECT_EQ(bar.fieldOpacity(), 1.0);
    state.setIsLoading(true);
    EXPECT_FALSE(bar.thinkingIndicator()->isHidden());
    // Read straight after the state change with no event loop in between, so the opacity has to
    // switch at once.
    EXPECT_EQ(bar.fieldOpacity(), 0.0);
    // Hidden, the field keeps its place.
    EXPECT_TRUE(bar.textField()->isVisible());
    EXPECT_GT(bar.textField()->width(), 0);
    state.setIsLoading(false);
    EXPECT_TRUE(bar.thinkingIndicator()->isHidden());
    EXPECT_EQ(bar.textField()->text(), "draft");

    EXPECT_EQ(bar.expandButton()->hostView()->tooltipText(), "Expand chat");
    // Expanding must neither send nor clear anything: the draft, the microphone switch and the
    // picture all have to survive the click.
    bar.expandButton()->button()->click();
    EXPECT_TRUE(state.isExpanded());
    EXPECT_EQ(state.inputText(), "draft");
    EXPECT_TRUE(state.isMicEnabled());
    EXPECT_EQ(state.pendingImageData(), kPicture);
    EXPECT_GE(bar.minimumHeight(), 56);
}

TEST_F(Bars, ShowingFocusesTheFieldAndOnlyTheInputBarInstallsThePasteMonitor)
{
    CollapsedView collapsed(&state, chat.get(), nullptr);
    collapsed.show();
    // Asks the window for its focus widget, which is set even when the window is not the active
    // one, as hasFocus() would require.
    EXPECT_EQ(collapsed.window()->focusWidget(), collapsed.textField());
    EXPECT_FALSE(imageintake::PasteMonitor::isInstalled());

    auto *mime = new QMimeData;
    mime->setData("image/png", pictureBytes({10, 10}));
    // The clipboard takes ownership of the data, so it is not deleted here.
    QApplication::clipboard()->setMimeData(mime);
    // Without the monitor, a clipboard that holds only a picture leaves the state untouched.
    QTest::keyClick(collapsed.textField(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_FALSE(state.pendingImageData());

    ChatInputBar input(&state, chat.get());
    input.show();
    EXPECT_EQ(input.window()->focusWidget(), input.textField());
    EXPECT_TRUE(imageintake::PasteMonitor::isInstalled());
    // From now on the collapsed bar's Ctrl+V takes pictures too.
    QTest::keyClick(collapsed.textField(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(state.pendingImageData());
    EXPECT_TRUE(collapsed.textField()->text().isEmpty());
}

namespace {
// Sends one drag over a bar and drops it there.
void dragAndDrop(QWidget *target, const QMimeData *mime, bool *acceptedEnter, bool *wasDragOver,
                 std::function<bool()> isDragOver)
{
    const QPoint at(10, 10);
    QDragEnterEvent enter(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    // sendEvent() returns after delivery, so acceptance and the drag-over flag can be read before
    // the drop ends the drag.
    QApplication::sendEvent(target, &enter);
    *acceptedEnter = enter.isAccepted();
    *wasDragOver = isDragOver();
    // Sent even if the enter event was refused; callers judge a refusal by the two output flags.
    QDropEvent drop(QPointF(at), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
}
} // namespace

TEST_F(Bars, BothBarsTakeTheSameDrops)
{
    // Listed first and much larger than the other file, so a result of 800 by 200 shows that the
    // first file was taken and scaled to half.
    const QString big = home->write("big.png", pictureBytes({1600, 400}));
    const QString other = home->write("other.png", pictureBytes({20, 20}));
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(big), QUrl::fromLocalFile(other)});
    // File managers offer the paths as text as well.
    files.setText(big);

    std::optional<QByteArray> results[2];
    for (Bar kind : {Bar::input, Bar::collapsed}) {
        SCOPED_TRACE(barName(kind));
        state.setPendingImageData(std::nullopt);
        ChatInputBar input(&state, chat.get());
        CollapsedView collapsed(&state, chat.get(), nullptr);
        QWidget *target = kind == Bar::input ? static_cast<QWidget *>(&input) : &collapsed;
        auto dragOver = [&] { return kind == Bar::input ? input.isDragOver() : collapsed.isDragOver(); };
        // Tells apart the flag during the drag, copied into over, from the live value of
        // dragOver(), which the drop must have cleared.
        bool accepted = false, over = false;
        // Onto the text field: files and pictures are the bar's, not text for the field.
        QWidget *field = kind == Bar::input ? static_cast<QWidget *>(input.textField()) : collapsed.textField();
        dragAndDrop(field, &files, &accepted, &over, dragOver);
        EXPECT_TRUE(accepted);
        EXPECT_TRUE(over);
        EXPECT_FALSE(dragOver());
        // The picture may arrive after the drop event has returned, so the state is polled for up
        // to two seconds.
        ASSERT_TRUE(QTest::qWaitFor([&] { return state.pendingImageData().has_value(); }, 2000));
        results[static_cast<int>(kind)] = state.pendingImageData();
        EXPECT_EQ(state.inputText(), "");
        EXPECT_EQ(decodedSize(*state.pendingImageData()), QSize(800, 200));

        QMimeData words;
        words.setText("no picture");
        // Goes to the bar itself, not its field, because plain text is something a text field may
        // take.
        dragAndDrop(target, &words, &accepted, &over, dragOver);
        EXPECT_FALSE(accepted);
        EXPECT_FALSE(over);
    }
    // Compares the bytes, not just the size, so both bars must prepare a dropped picture in the
    // same way.
    EXPECT_EQ(results[0], results[1]);
}

TEST_F(Bars, AttachButtonPicksAFileThroughTheDialog)
{
    const QString path = home->write("pick.png", pictureBytes({1600, 400}));
    ChatInputBar bar(&state, chat.get());
    bar.show();
    // Cancelling comes first, because a chosen picture would stay in the state and spoil the check
    // that cancelling leaves none.
    for (bool accept : {false, true}) {
        SCOPED_TRACE(accept ? "chosen" : "cancelled");
        bool seen = false;
        // The click below blocks while the dialog is open. A timer queued beforehand fires inside
        // the dialog's own event loop and can operate it from there.
        QTimer::singleShot(0, [&] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            seen = dialog != nullptr;
            if (!dialog)
                return;
            // Splitting at spaces and brackets compares whole patterns; a plain substring search
            // would find "*.tif" inside "*.tiff".
            for (const char *pattern : {"*.png", "*.jpg", "*.gif", "*.tif", "*.tiff", "*.webp", "*.heic"})
                EXPECT_TRUE(dialog->nameFilters().join(' ').split(QRegularExpression("[ ()]")).contains(pattern)) << pattern;
            if (accept) {
                dialog->selectFile(path);
                // accept() is protected in QFileDialog but public in QDialog. The call is virtual,
                // so the file dialog's own version still runs.
                static_cast<QDialog *>(dialog)->accept();
            } else {
                dialog->reject();
            }
        });
        bar.attachButton()->button()->click();
        EXPECT_TRUE(seen);
        // Read with no waiting, so the file must be loaded by the time the click returns.
        EXPECT_EQ(state.pendingImageData().has_value(), accept);
    }
    EXPECT_EQ(decodedSize(*state.pendingImageData()), QSize(800, 200));
    EXPECT_TRUE(bar.attachButton()->isActive());
}
