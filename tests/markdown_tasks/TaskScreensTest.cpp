// A reply with a task list in the real panel, grabbed on the X server at the scale this
// executable runs at and saved under build/artifacts/tasklist/: each task's line shows the
// drawing of its own box where the bullet would be.
#include "models/AppState.h"
#include "models/ChatMessage.h"
#include "views/look/AppStyle.h"
#include "views/conversation/MarkdownView.h"
#include "views/look/Symbols.h"
#include "views/conversation/TaskBoxes.h"
#include "views/panel/WindowManager.h"

#include "../shell/PanelScreens.h"
#include "support/TempHome.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTextList>

#include <gtest/gtest.h>

#if ZOQ_TEST_SCALE == 2
// The macro becomes both the fixture's class name and the suite's name, so the results of the two
// scales can be told apart.
#define TASK_SCREENS MarkdownTaskScreens2x
#else
#define TASK_SCREENS MarkdownTaskScreens1x
#endif

namespace {

// The test depends on this text: "book the flights" is how it finds the view, and the three
// bulleted and two numbered tasks make up the count of five at the end. The plain point has no box
// and is passed over.
const char *const kReply = "Here is the plan:\n\n"
                           "- [x] book the flights\n"
                           "- [ ] find a hotel near the station, with breakfast and a late check-out if they have one\n"
                           "- [ ] pack\n\n"
                           "1. [x] a numbered step done\n"
                           "2. [ ] and one still open\n\n"
                           "- a plain point for comparison\n";

// The best overlap (intersection over union) of the drawing's ink with the ink of the area, at
// any place of the drawing inside it.
double bestMatch(const QImage &area, const QImage &drawing)
{
    // The corner pixel stands for the background, so the area must be cut with some empty margin
    // around the box.
    const QColor background = area.pixelColor(0, 0);
    const QImage alone = shelltest::onBackground(drawing, background);
    const std::vector<bool> shown = shelltest::inkMask(area, background);
    const std::vector<bool> expected = shelltest::inkMask(alone, background);
    const int shownInk = int(std::count(shown.begin(), shown.end(), true));
    double best = 0;
    // Tries every offset at which the drawing fits completely. If it is larger than the area, no
    // offset is tried and the result is 0.
    for (int oy = 0; oy + alone.height() <= area.height(); ++oy)
        for (int ox = 0; ox + alone.width() <= area.width(); ++ox) {
            int both = 0, drawn = 0;
            for (int y = 0; y < alone.height(); ++y)
                for (int x = 0; x < alone.width(); ++x) {
                    const bool e = expected[size_t(y * alone.width() + x)];
                    drawn += e;
                    both += e && shown[size_t((y + oy) * area.width() + x + ox)];
                }
            // The ink of the whole area counts, not just that under the drawing, so stray ink
            // lowers the score. With 100 drawn, 120 shown and 90 in both, the union is 130 and the
            // score about 0.69.
            const int either = drawn + shownInk - both;
            // Without ink on either side there is nothing to divide by.
            if (either > 0)
                best = std::max(best, double(both) / either);
        }
    return best;
}

class TASK_SCREENS : public shelltest::PanelScreenTest
{
};

TEST_F(TASK_SCREENS, EachTaskShowsTheDrawingOfItsBox)
{
    const auto windows = openPanel();
    QWidget *panel = windows->chatPanel();
    ASSERT_NE(panel, nullptr);
    state.appendMessage(ChatMessage(ChatMessage::Role::user, QStringLiteral("What is left for the trip?")));
    state.appendMessage(ChatMessage(ChatMessage::Role::assistant, QString::fromUtf8(kReply)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    MarkdownView *view = nullptr;
    // The reply may still be in the making after the window is exposed, so this waits for a
    // visible view that holds the whole text.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (MarkdownView *v : panel->findChildren<MarkdownView *>())
            if (v->isVisible() && v->source().contains(QStringLiteral("book the flights")) && v->isComplete())
                view = v;
        return view != nullptr;
    }, 5000));
    QTest::qWait(300);

    const qreal scale = qApp->primaryScreen()->devicePixelRatio();
    EXPECT_EQ(scale, ZOQ_TEST_SCALE);
    // The image is in device pixels, while the widget and text positions below are logical ones
    // and have to be multiplied by the scale.
    const QImage shot = panel->grab().toImage();
    const QString dir = QStringLiteral(ZOQ_BINARY_DIR "/artifacts/tasklist");
    QDir().mkpath(dir);
    shot.save(QStringLiteral("%1/panel-tasklist@%2x.png").arg(dir).arg(scale));

    const markdown::Look &look = view->look();
    const int side = markdown::taskbox::boxSide(look.body);
    int tasks = 0;
    QTextDocument *document = view->document();
    for (QTextBlock b = document->begin(); b.isValid(); b = b.next()) {
        bool checked = false;
        if (!markdown::taskbox::isBox(document, b.position(), &checked))
            continue;
        ++tasks;
        // The first character is the box itself and is left out of the trace.
        SCOPED_TRACE(b.text().mid(1).toStdString());
        // The first line's start and the room before it where a bullet would be; after a number,
        // the box takes the line's first place.
        const QTextLine first = b.layout()->lineAt(0);
        const QPointF origin = b.layout()->position() + first.position();
        // A bulleted task has its box in the indent, left of the text; a numbered one keeps its
        // number there and has the box at the start of the line.
        const bool hanging = b.textList()->format().style() == QTextListFormat::ListDisc;
        const qreal left = hanging ? origin.x() - look.indentWidth : origin.x();
        const QRect logical(view->viewport()->mapTo(panel, QPoint(int(left), int(origin.y()))),
                            QSize(hanging ? look.indentWidth : side + 1, int(std::ceil(first.height())) + 1));
        // Two device pixels are added on each side against rounding, which also keeps the corner
        // clear for bestMatch. At scale 2, a logical 18 by 18 area becomes 36 by 36 and is cut as
        // 40 by 40.
        const QImage area = shot.copy(QRect((logical.topLeft() * scale), logical.size() * scale).adjusted(-2, -2, 2, 2));
        const QImage right = symbols::render(checked ? QStringLiteral("checkmark.square") : QStringLiteral("square"), side, look.text, scale);
        const QImage wrong = symbols::render(checked ? QStringLiteral("square") : QStringLiteral("checkmark.square"), side, look.text, scale);
        const double match = bestMatch(area, right);
        EXPECT_GE(match, 0.7) << "the line does not show the drawing of its box";
        // The drawing of the other state may also overlap well, so the right one must win clearly:
        // 0.80 against 0.74 passes, 0.80 against 0.76 does not.
        EXPECT_GT(match, bestMatch(area, wrong) + 0.05) << "done and open look alike";
    }
    // If no box were recognised, the loop would check nothing and still pass; the count rules that
    // out.
    EXPECT_EQ(tasks, 5);
}

} // namespace
