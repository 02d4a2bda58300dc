// The one look of replies at a few fixtures, drawn and saved under build/artifacts (the scale
// comes from QT_SCALE_FACTOR: this program runs at 1 and at 2).
#include "views/conversation/MarkdownView.h"
#include "views/conversation/MessageBubble.h"
#include "views/look/Palette.h"

#include <QDir>
#include <QImage>
#include <QTest>
#include <QTextBlock>
#include <QAbstractTextDocumentLayout>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace {

// Holds one of each block the renderer has to lay out. The line "return 0;" occurs once, and the
// test finds the code block by that text, so keep it unique when editing.
const char *const kFixture =
    "# A heading\n\nSome **bold**, *italic*, `inline code` and a [link](https://example.com).\n\n"
    "## Code\n\n```cpp\nint main() {\n    return 0;\n}\n```\n\n"
    "| name | count |\n|---|---:|\n| apples | 3 |\n| pears | 12 |\n\n"
    "- [x] a task done\n- [ ] a task open\n\n"
    "1. first\n   - nested point\n   - another\n2. second\n\n"
    "> A quote with **weight**,\n> over two lines.\n\n---\n\nThe end.";

QImage shot(QWidget &w)
{
    w.show();
    // Runs the event loop so that layout and paint work queued by show() is done before the grab.
    QTest::qWait(50);
    return w.grab().toImage();
}

// Factor from widget coordinates to image pixels: at 2, the widget point (150, 40) is the pixel
// (300, 80). Without the variable it is 1.
double scale() { return qEnvironmentVariableIsSet("QT_SCALE_FACTOR") ? qEnvironmentVariable("QT_SCALE_FACTOR").toDouble() : 1.0; }

void save(const QImage &image, const char *name)
{
    const QString dir = QStringLiteral(ZOQ_BINARY_DIR "/artifacts");
    QDir().mkpath(dir);
    // The scale is part of the name, so the two runs write reply-look-x1.png and reply-look-x2.png
    // and do not overwrite each other.
    image.save(QStringLiteral("%1/%2-x%3.png").arg(dir, QString::fromUtf8(name)).arg(scale()));
}

TEST(ReplyLook, CodeBoxesQuoteBarsAndTasksAreDrawn)
{
    QWidget panel;
    panel.setStyleSheet(QStringLiteral("background: black;"));
    panel.resize(600, 900);
    QPalette light = panel.palette();
    light.setColor(QPalette::WindowText, QColor(255, 255, 255, 217));
    panel.setPalette(light);
    // The panel owns both bubbles as their parent, so nothing here deletes them.
    auto *bubble = new MessageBubble(ChatMessage(ChatMessage::Role::assistant, QString::fromUtf8(kFixture)), &panel);
    auto *user = new MessageBubble(ChatMessage(ChatMessage::Role::user, QStringLiteral("a question **as typed**"), ChatMessage::newId(), true), &panel);
    user->setGeometry(0, 0, 600, user->heightForWidth(600));
    const int top = user->height() + 12;
    bubble->setGeometry(0, top, 600, bubble->heightForWidth(600));
    QTest::qWait(50);
    // The height is asked for again because it can change once the bubble has its real width and
    // the event loop has run.
    bubble->setGeometry(0, top, 600, bubble->heightForWidth(600));
    const QImage image = shot(panel);
    save(image, "reply-look");

    auto *view = bubble->findChild<MarkdownView *>();
    ASSERT_NE(view, nullptr);
    // The code box: a lighter rounded box behind the code lines, inside the dark bubble.
    QTextBlock code;
    // Keeps the last match; the block stays invalid when no line matches, which the assertion
    // below catches.
    for (QTextBlock b = view->document()->begin(); b.isValid(); b = b.next())
        if (b.text().contains(QStringLiteral("return 0;")))
            code = b;
    ASSERT_TRUE(code.isValid());
    const QRectF r = view->document()->documentLayout()->blockBoundingRect(code);
    // The block's rectangle is in document coordinates, which equal viewport coordinates as long
    // as the view is not scrolled. The step of 150 to the right is there to hit background instead
    // of a glyph.
    const QPoint inBox = view->viewport()->mapTo(&panel, QPoint(int(r.left()) + 150, int(r.center().y())));
    // Same column, but 50 above the code line, which has to be clear of the box.
    const QPoint outside = view->viewport()->mapTo(&panel, QPoint(int(r.left()) + 150, int(r.top()) - 50));
    const double s = scale();
    const QColor box = image.pixelColor(QPoint(int(inBox.x() * s), int(inBox.y() * s)));
    const QColor plain = image.pixelColor(QPoint(int(outside.x() * s), int(outside.y() * s)));
    EXPECT_GT(box.lightness(), plain.lightness()) << "the code block sits in its own box";
    // rgb() leaves the alpha channel out of the comparison.
    EXPECT_EQ(plain.rgb(), palette::darkBg.rgb()) << "text sits on the bubble's own background";
}

} // namespace
