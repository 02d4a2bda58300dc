/*
 * Renders a chat panel that holds a reply and checks which Qt image plugins that loads and whether
 * the background picture is drawn again after a resize. The plugin list comes from the process's
 * own memory map, so the test first asserts that nothing has loaded a decoder yet; other code that
 * did so earlier in the same process would make it fail. For the picture, it scales the large
 * rendering down and compares it with the small one by mean colour difference.
 */
#include "models/AppState.h"
#include "models/ChatMessage.h"
#include "services/AuthService.h"
#include "services/ChatService.h"
#include "services/OpenClawService.h"
#include "views/panel/ChatWindow.h"
#include "views/panel/WindowManager.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Sets the running flag on construction, so the panel can be shown as connected without a backend
// being started here.
class RunningChat : public ChatService
{
public:
    RunningChat() { setIsBackendRunning(true); }
};

// The image plugins this process has loaded, by file name, space-separated.
std::string loadedImagePlugins()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    // The text returned here equals neither expected list, so an unreadable map fails the test
    // instead of passing as "nothing loaded".
    if (!maps.open(QIODevice::ReadOnly))
        return "(no maps)";
    QStringList found;
    static const QRegularExpression plugin(QStringLiteral("/imageformats/(lib[^/\\s]+\\.so)"));
    for (auto it = plugin.globalMatch(QString::fromLatin1(maps.readAll())); it.hasNext();) {
        const QString name = it.next().captured(1);
        // A library is usually mapped in several segments and then appears on several lines.
        if (!found.contains(name))
            found << name;
    }
    return found.join(QLatin1Char(' ')).toStdString();
}

QImage background(ChatWindow &root)
{
    QImage image(root.size(), QImage::Format_RGB32);
    // White stays wherever nothing is painted, so a missing picture leaves one colour for
    // uniform() to find. Child widgets are left out of the rendering.
    image.fill(Qt::white);
    root.render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    return image;
}

// Mean difference per channel, 0..255.
double meanDifference(const QImage &a, const QImage &b)
{
    // Both images must have the same size, as the loops follow a. One pixel that differs by 30 in
    // red alone gives 30 / 3 = 10.
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    }
    return sum / (3.0 * a.width() * a.height());
}

bool uniform(const QImage &image)
{
    const QRgb first = image.pixel(0, 0);
    // Samples every seventh pixel in both directions, so differences lying between the samples go
    // unnoticed.
    for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7)
            if (image.pixel(x, y) != first)
                return false;
    return true;
}

TEST(PanelImages, ThePanelWithAReplyLoadsOnlyTheSvgDecoderAndRedrawsItsPictureAtEachSize)
{
    ASSERT_EQ(loadedImagePlugins(), "");
    OpenClawService::shared().setStateForTesting(true, 9, QStringLiteral("tok"));
    // The panel gets pointers to these locals, which are declared before it and so destroyed after
    // it.
    AppState state;
    RunningChat chat;
    chat.setAppState(&state);
    state.setIsExpanded(true);
    state.setTheme(AppTheme::cyber);
    WindowManager windows(&AuthService::shared());
    ChatWindow root(&state, &AuthService::shared(), &chat, &windows, true);
    root.resize(600, 720);
    state.appendMessage(ChatMessage(ChatMessage::Role::user, QStringLiteral("What is on today?")));
    state.appendMessage(ChatMessage(ChatMessage::Role::assistant,
                                    QStringLiteral("- **10:00** stand-up\n- 14:00 review")));
    root.show();
    QTest::qWait(300);
    const QImage large = background(root);

    // Symbols are SVG drawings; the picture is a PNG, which Qt reads itself.
    EXPECT_EQ(loadedImagePlugins(), "libqsvg.so");

    root.resize(300, 360);
    QTest::qWait(100);
    const QImage small = background(root);
    ASSERT_FALSE(uniform(large)) << "the picture is drawn";
    ASSERT_FALSE(uniform(small)) << "the picture is drawn again at the new size";
    // The picture has the panel's proportions: the smaller panel shows all of it, smaller.
    const QImage shrunk = large.scaled(small.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Allows a mean of 12 out of 255, just under 5 percent, for the differences between scaling a
    // rendering and drawing at the small size.
    EXPECT_LT(meanDifference(shrunk, small), 12.0);
    EXPECT_EQ(loadedImagePlugins(), "libqsvg.so");
}

} // namespace
