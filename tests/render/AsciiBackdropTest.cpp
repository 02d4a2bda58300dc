#include "support/TempHome.h"
#include "views/panel/AsciiBackdrop.h"
#include "views/panel/ImageBlend.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBoundaryFinder>

#include <gtest/gtest.h>

namespace {

QStringList graphemes(const QString &line)
{
    QStringList out;
    QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, line);
    qsizetype start = 0;
    while (f.toNextBoundary() != -1) {
        out << line.mid(start, f.position() - start);
        start = f.position();
    }
    return out;
}

TEST(AsciiArt, KeepsTheFirstSixtyPercentOfLines)
{
    struct Case
    {
        QString text;
        QString art;
    } cases[] = {
        {QStringLiteral("only line"), QString()},
        {QStringLiteral("first\nsecond\n"), QStringLiteral("first")},
        {QStringLiteral("0\n1\n2\n3\n4\n5\n6\n7\n8\n9"), QStringLiteral("0\n1\n2\n3\n4\n5")},
        {QStringLiteral("a\r\nb\r\nc\r\nd\r\ne"), QStringLiteral("a\r\nb\r\nc\r")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AsciiBackdrop::trimArt(c.text), c.art) << c.text.toStdString();
}

TEST(AsciiArt, FoundFromTheResourceOrUpToEightFoldersUp)
{
    EXPECT_FALSE(AsciiBackdrop::loadArt().value_or(QString()).isEmpty()) << "the bundled art";

    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("src/resources")));
    QFile art(root.filePath(QStringLiteral("src/resources/ZOQAscii.txt")));
    ASSERT_TRUE(art.open(QIODevice::WriteOnly));
    art.write("one\ntwo\nthree\nfour\nfive\n");
    art.close();
    const QString noResource = QStringLiteral(":/missing.txt");
    QString deep = root.path();
    for (int i = 1; i <= 8; ++i)
        deep += QStringLiteral("/d%1").arg(i);
    ASSERT_TRUE(QDir().mkpath(deep));

    EXPECT_EQ(AsciiBackdrop::loadArtFrom(noResource, root.path()), QStringLiteral("one\ntwo\nthree"));
    // Seven folders below the tree is the eighth try; eight below is too far.
    EXPECT_TRUE(AsciiBackdrop::loadArtFrom(noResource, deep.section(QLatin1Char('/'), 0, -2)).has_value());
    EXPECT_FALSE(AsciiBackdrop::loadArtFrom(noResource, deep).has_value());

    ASSERT_TRUE(art.open(QIODevice::WriteOnly | QIODevice::Truncate));
    art.write("bad \xff\xfe bytes\nline\nline\n");
    art.close();
    EXPECT_FALSE(AsciiBackdrop::loadArtFrom(noResource, root.path()).has_value()) << "not UTF-8";
}

TEST(AsciiArt, GlitchReplacesWholeCharactersWithGlyphs)
{
    // An accented letter made of two code points and an emoji each count as one character.
    const QString source = QStringLiteral("e\u0301\U0001F642ab\n\nxyz");
    const AsciiBackdrop::Style heavy{120, 10, 10, 50, 50};
    QRandomGenerator random(42);
    for (int round = 0; round < 50; ++round) {
        const QString out = AsciiBackdrop::glitch(source, heavy, random);
        const QStringList lines = out.split(QLatin1Char('\n'));
        const QStringList original = source.split(QLatin1Char('\n'));
        ASSERT_EQ(lines.size(), original.size());
        EXPECT_TRUE(lines[1].isEmpty()) << "an empty line stays empty";
        for (int l : {0, 2}) {
            const QStringList before = graphemes(original[l]);
            const QStringList after = graphemes(lines[l]);
            ASSERT_EQ(after.size(), before.size()) << out.toStdString();
            for (qsizetype i = 0; i < after.size(); ++i)
                EXPECT_TRUE(after[i] == before[i] || AsciiBackdrop::glitchChars().contains(after[i])) << after[i].toStdString();
        }
    }
    EXPECT_EQ(AsciiBackdrop::glitchChars().size(), 24);
    EXPECT_EQ(AsciiBackdrop::glitchChars()[9], QStringLiteral("\\"));
    EXPECT_EQ(AsciiBackdrop::glitch(QString(), heavy, random), QString());
}

TEST(AsciiArt, GlowBreathesBetweenItsBounds)
{
    double lo = 2, hi = -1;
    for (int i = 0; i < 2000; ++i) {
        const double g = AsciiBackdrop::glowAt(1.7e9 + i * 0.01);
        lo = std::min(lo, g);
        hi = std::max(hi, g);
    }
    EXPECT_NEAR(lo, 0.78, 1e-3);
    EXPECT_NEAR(hi, 1.0, 1e-3);
}

TEST(AsciiBackdropView, GlitchesAndRestoresWhileShown)
{
    AsciiBackdrop backdrop(AsciiBackdrop::Mode::backdrop);
    backdrop.resize(600, 720);
    EXPECT_DOUBLE_EQ(backdrop.glowFactor(), 0.89);
    backdrop.show();
    ASSERT_FALSE(backdrop.sourceText().isEmpty());
    EXPECT_EQ(backdrop.displayText(), backdrop.sourceText());

    backdrop.glitchStep();
    EXPECT_NE(backdrop.displayText(), backdrop.sourceText());
    EXPECT_TRUE(QTest::qWaitFor([&] { return backdrop.displayText() == backdrop.sourceText(); }, 200));

    backdrop.glowStep();
    EXPECT_GE(backdrop.glowFactor(), 0.78);
    EXPECT_LE(backdrop.glowFactor(), 1.0);
    // Drawing is exercised too (glow images, clipping).
    const QImage shot = backdrop.grab().toImage();
    EXPECT_FALSE(shot.isNull());
}

// Once drawn, a tick takes a faster path that keeps only the changed cells: it must show what the
// plain algorithm gives for the same draws, in both views' styles.
TEST(AsciiBackdropView, ADrawnGlitchShowsWhatThePlainAlgorithmGives)
{
    for (const auto mode : {AsciiBackdrop::Mode::backdrop, AsciiBackdrop::Mode::logo}) {
        AsciiBackdrop view(mode);
        view.setReferenceHeight(720);
        view.resize(600, 720);
        view.show();
        ASSERT_FALSE(view.sourceText().isEmpty());
        (void)view.grab();
        for (quint32 seed = 1; seed <= 20; ++seed) {
            QRandomGenerator drawn(seed), expected(seed);
            view.glitchStep(drawn);
            EXPECT_EQ(view.displayText(), AsciiBackdrop::glitch(view.sourceText(), AsciiBackdrop::styleFor(mode), expected))
                << "seed " << seed;
        }
        EXPECT_FALSE(view.grab().toImage().isNull());
        EXPECT_TRUE(QTest::qWaitFor([&] { return view.displayText() == view.sourceText(); }, 200));
    }
}

// Each glitch draws its lines into the shown art: the lines of the one before must go back to the
// art's own, so two glitches in a row show what the second alone shows. Hidden once drawn, the
// views keep one opacity (the glow moves only while shown).
TEST(AsciiBackdropView, AGlitchLeavesNothingOfTheOneBefore)
{
    const auto solid = [](QPainter &p, const QRegion &region) {
        for (const QRect &r : region)
            p.fillRect(r, QColor(20, 30, 40));
    };
    AsciiBackdrop twice(AsciiBackdrop::Mode::backdrop), once(AsciiBackdrop::Mode::backdrop);
    for (AsciiBackdrop *view : {&twice, &once}) {
        view->setUnderlay(solid);
        view->resize(600, 720);
        view->show();
        (void)view->grab();
        view->hide();
    }
    for (quint32 seed = 1; seed <= 5; ++seed) {
        QRandomGenerator first(seed), second(seed + 100), alone(seed + 100);
        twice.glitchStep(first);
        twice.glitchStep(second);
        once.glitchStep(alone);
        ASSERT_EQ(twice.displayText(), once.displayText());
        EXPECT_EQ(twice.grab().toImage(), once.grab().toImage()) << "seed " << seed;
    }
}

// Random premultiplied pixels: each channel at most the alpha, with clear and opaque ones mixed in.
QImage premultipliedNoise(QSize size, QRandomGenerator &random, int clearMargin = 0)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < size.height(); ++y) {
        auto *row = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const bool margin = x < clearMargin || y < clearMargin || x >= size.width() - clearMargin ||
                                y >= size.height() - clearMargin;
            const quint32 pick = random.bounded(8u);
            const quint32 a = margin ? 0 : pick == 0 ? 0 : pick == 1 ? 255 : random.bounded(256u);
            row[x] = a << 24 | random.bounded(a + 1) << 16 | random.bounded(a + 1) << 8 | random.bounded(a + 1);
        }
    }
    return image;
}

// A glyph over a target row by row, cut to the target, as the glitch draws its glyphs.
void drawByRows(QImage &target, const QImage &glyph, QPoint at)
{
    for (int y = std::max(at.y(), 0); y < std::min(at.y() + glyph.height(), target.height()); ++y) {
        const int from = std::max(at.x(), 0);
        const int to = std::min(at.x() + glyph.width(), target.width());
        if (from < to)
            imageblend::overRow(reinterpret_cast<quint32 *>(target.scanLine(y)) + from,
                                reinterpret_cast<const quint32 *>(glyph.constScanLine(y - at.y())) + (from - at.x()),
                                to - from);
    }
}

// The glitch composes its glyphs by hand: it must give what a painter gives, at every width (four
// pixels at a time and the rest one by one) and where the glyph hangs over an edge; trimmed to its
// drawn part, a glyph must still draw the same.
TEST(ImageBlend, DrawsWhatAPainterDrawsAndTrimmedTheSame)
{
    QRandomGenerator random(7);
    for (const QSize size : {QSize(1, 1), QSize(3, 2), QSize(4, 5), QSize(5, 3), QSize(9, 4), QSize(27, 28)}) {
        for (const int margin : {0, 2}) {
            const QImage glyph = premultipliedNoise(size, random, size.width() > 2 * margin ? margin : 0);
            const imageblend::Trimmed trimmed = imageblend::trimmed(glyph);
            for (const QPoint at : {QPoint(0, 0), QPoint(3, 1), QPoint(-2, -1), QPoint(30, 6), QPoint(-20, 2)}) {
                const QImage target = premultipliedNoise(QSize(36, 8), random);
                QImage byPainter = target;
                {
                    QPainter p(&byPainter);
                    p.drawImage(at, glyph);
                }
                QImage byHand = target;
                drawByRows(byHand, glyph, at);
                EXPECT_EQ(byHand, byPainter)
                    << size.width() << "x" << size.height() << " at " << at.x() << "," << at.y();
                QImage byTrimmed = target;
                if (!trimmed.image.isNull())
                    drawByRows(byTrimmed, trimmed.image, at + trimmed.offset);
                EXPECT_EQ(byTrimmed, byPainter) << "trimmed " << size.width() << "x" << size.height();
            }
        }
    }
    EXPECT_TRUE(imageblend::trimmed(premultipliedNoise(QSize(6, 6), random, 3)).image.isNull());
}

TEST(AsciiBackdropView, LogoReportsItsWidth)
{
    AsciiBackdrop logo(AsciiBackdrop::Mode::logo);
    logo.setReferenceHeight(720);
    QSignalSpy width(&logo, &AsciiBackdrop::artWidthChanged);
    logo.show();
    ASSERT_GE(width.count(), 1);
    EXPECT_GT(logo.artWidth(), 0);
    EXPECT_EQ(logo.sizeHint().width(), logo.artWidth());
}

} // namespace
