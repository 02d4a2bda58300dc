#include "services/AuthService.h"
#include "views/conversation/MarkdownDocument.h"
#include "views/conversation/MarkdownView.h"
#include "views/conversation/MessageBubble.h"
#include "views/panel/ExpandedChatView.h"
#include "views/panel/WindowManager.h"

#include "ConversationFixture.h"

#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

using conversationtest::ConversationTest;
using conversationtest::delta;
using conversationtest::done;
using Piece = testsupport::LocalHttpServer::Piece;

namespace {

class ReplyMemory : public ConversationTest
{
};

// A reply longer than a bubble shows, streamed faster than the view builds it: what each part of
// the bubble holds follows what it shows, not the rest of the reply, and once the reply has ended
// its text is held once, by the conversation, the bubble sharing it.
TEST_F(ReplyMemory, ALongReplyIsHeldOnceAndItsPartsKeepOnlyWhatTheyShow)
{
    QString paragraph;
    for (int i = 0; paragraph.size() < 16 * 1024; ++i)
        paragraph += QStringLiteral("Line %1 of a paragraph with **bold** and `code` that wraps.\n").arg(i);
    paragraph += QLatin1Char('\n');
    QList<Piece> pieces;
    QString reply;
    while (reply.size() < markdown::DocumentBuilder::maxShownChars + 512 * 1024) {
        pieces << Piece{0, delta(paragraph)};
        reply += paragraph;
    }
    pieces << Piece{0, done};
    server.setHandler([&](const testsupport::LocalHttpServer::Request &) {
        return testsupport::LocalHttpServer::Response::eventStream(pieces);
    });
    WindowManager windows(&AuthService::shared());
    ExpandedChatView view(&state, chat.get(), &windows);
    view.resize(420, 520);
    view.show();

    chat->sendMessage(QStringLiteral("a long one"));
    ASSERT_TRUE(waitForSend(30000));
    const ChatMessage &shown = state.messages().last();
    ASSERT_EQ(shown.content, reply.trimmed());
    MessageBubble *bubble = view.bubbleFor(shown.id);
    ASSERT_NE(bubble, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bubble->findChildren<MarkdownView *>().size() >= 3; }, 30000));
    QTest::qWait(50); // the reply's end reaches the bubble with the next frame

    EXPECT_TRUE(bubble->message().content.isSharedWith(shown.content)) << "the bubble holds a second copy of the reply";
    const QList<MarkdownView *> parts = bubble->findChildren<MarkdownView *>();
    qsizetype kept = 0;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString source = parts[i]->source();
        kept += source.size();
        if (i + 1 < parts.size())
            EXPECT_LE(source.capacity(), 2 * source.size() + 1024) << "part " << i << " keeps room for the reply's rest";
    }
    EXPECT_LE(kept, markdown::DocumentBuilder::maxShownChars);
    // Each part ends where the next begins; the last one knows how long the rest is.
    const qsizetype lastStart = kept - parts.last()->source().size();
    EXPECT_EQ(lastStart + parts.last()->sourceSize(), shown.content.size());
}

// Past the shown limit only the size of the rest is kept, and the note still counts it.
TEST(DocumentBuilderMemory, KeepsOnlyWhatItShowsAndCountsTheRest)
{
    QTextDocument document;
    markdown::DocumentBuilder builder(&document, markdown::Look::reply());
    builder.setShownLimit(1000);
    const QString text = QString(4000, QLatin1Char('a')) + QStringLiteral("\n\nmore");
    builder.setSource(QStringView(text).left(3000));
    builder.buildAll();
    builder.setSource(text);
    builder.buildAll();
    EXPECT_EQ(builder.source().size(), 1000);
    EXPECT_EQ(builder.sourceSize(), text.size());
    EXPECT_TRUE(builder.isCut());
    EXPECT_TRUE(document.lastBlock().text().contains(QStringLiteral("(%1 more characters)").arg(text.size() - 1000)))
        << document.lastBlock().text().toStdString();

    // A change inside what is shown is still seen.
    QString changed = text;
    changed[10] = QLatin1Char('b');
    builder.setSource(changed);
    EXPECT_FALSE(builder.isComplete());
    builder.buildAll();
    EXPECT_EQ(builder.source().at(10), QLatin1Char('b'));
}

} // namespace
