/*
 * Feeds pictures through compressImage, the clipboard and drop readers, readWholeFile and
 * PasteMonitor, and checks what comes out. Competing sources are given pictures of different
 * sizes, so the decoded size of a result tells which source was taken and whether it was scaled.
 * The compression tests also read the quantization table out of the JPEG, because size alone
 * cannot show that the bytes were encoded anew at the wanted quality. The paste tests share the
 * clipboard and the installed monitor with whatever runs next, so the monitor is removed around
 * them.
 */
#include "views/panel/ImageIntake.h"

#include "models/AppState.h"

#include "Fixtures.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace chatinputtest;
using namespace imageintake;

namespace {

// The first eight entries of the luminance table in a JPEG's DQT segment, in file order.
QList<int> luminanceTableStart(const QByteArray &jpeg)
{
    // The two-byte start-of-image marker has no length field, so the walk over the segments begins
    // behind it.
    qsizetype i = 2;
    while (i + 4 < jpeg.size()) {
        // Each step must land on a marker. Anything else ends the walk with an empty list, which
        // no expected table equals.
        if (static_cast<uchar>(jpeg[i]) != 0xFF)
            return {};
        const uchar marker = static_cast<uchar>(jpeg[i + 1]);
        // The length is big-endian and counts its own two bytes but not the marker. A segment with
        // one 8-bit table has 0x00 0x43, which is 67: two length bytes, one byte for precision and
        // table number, and 64 entries.
        const int length = (static_cast<uchar>(jpeg[i + 2]) << 8) | static_cast<uchar>(jpeg[i + 3]);
        if (marker == 0xDB) {
            QList<int> values;
            // The entries start at i + 5, behind the marker (2), the length (2) and the precision
            // and table number byte (1).
            for (int k = 0; k < 8; ++k)
                values << static_cast<uchar>(jpeg[i + 5 + k]);
            return values;
        }
        // The marker's two bytes are added because the length leaves them out. With a length of 67
        // the next marker is 69 bytes on.
        i += 2 + length;
    }
    return {};
}

struct SizeCase
{
    // The name generator makes this part of the test's name, so it must be unique in the suite and
    // use only letters, digits and underscores.
    const char *name;
    QSize input;
    QSize expected;
    // The default lets a case leave out its fourth value.
    const char *format = "png";
};

// GoogleTest finds this through the namespace of SizeCase. Without it a failing case would be
// printed as raw bytes.
void PrintTo(const SizeCase &c, std::ostream *os)
{
    *os << c.name;
}

class CompressSize : public ::testing::TestWithParam<SizeCase>
{
};

} // namespace

TEST_P(CompressSize, ScalesDownNeverUpAndReencodesAsJpeg)
{
    const SizeCase &c = GetParam();
    const QByteArray input = pictureBytes(c.input, c.format);
    // Stops here when the input could not be encoded, so that a missing image plugin is reported
    // as such and not as a wrong size.
    ASSERT_FALSE(input.isEmpty()) << "no " << c.format << " writer: scripts/deps/icons.apt";
    const QByteArray output = compressImage(input);
    EXPECT_TRUE(isJpeg(output));
    EXPECT_EQ(decodedSize(output), c.expected);
    // libjpeg's tables scaled for quality 70: 16, 11, 12, 14, 12, 10, 16, 14 times 0.6.
    EXPECT_EQ(luminanceTableStart(output), (QList<int>{10, 7, 7, 8, 7, 6, 10, 8}));
}

// The longer side is held to 800 and the other follows: 300 by 1200 shrinks by two thirds to 200
// by 800. For 1000 by 333 the height comes to 266.4 and is expected as 266. For 4000 by 2 it would
// be 0.4, so one pixel has to be kept. The 800 by 800 case sits exactly on the limit and must not
// change size.
INSTANTIATE_TEST_SUITE_P(Sizes, CompressSize,
                         ::testing::Values(SizeCase{"wide", {1600, 400}, {800, 200}},
                                           SizeCase{"tall", {300, 1200}, {200, 800}},
                                           SizeCase{"small_keeps_size", {400, 300}, {400, 300}},
                                           SizeCase{"square_800_keeps_size", {800, 800}, {800, 800}},
                                           SizeCase{"uneven_ratio_rounds", {1000, 333}, {800, 266}},
                                           SizeCase{"thin_keeps_a_pixel", {4000, 2}, {800, 1}},
                                           SizeCase{"tiff_wide", {1600, 400}, {800, 200}, "tiff"},
                                           SizeCase{"tiff_small_keeps_size", {400, 300}, {400, 300}, "tiff"},
                                           SizeCase{"webp_tall", {300, 1200}, {200, 800}, "webp"},
                                           SizeCase{"webp_small_keeps_size", {400, 300}, {400, 300}, "webp"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(CompressImage, ReturnsBytesThatAreNoPictureUnchanged)
{
    // The third input is a real picture cut off after 40 bytes: it begins like a valid one, so a
    // look at the first bytes is not enough to recognise it as unusable.
    for (const QByteArray &bytes : {QByteArray(), QByteArray("not a picture"), pictureBytes({50, 50}).left(40)})
        EXPECT_EQ(compressImage(bytes), bytes);
}

TEST(CompressImage, SmallJpegIsStillReencoded)
{
    QImage image(400, 300, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray best;
    QBuffer buffer(&best);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    // At quality 100 libjpeg's table entries are all 1, so a source passed through unchanged could
    // not be mistaken for one encoded at quality 70.
    writer.setQuality(100);
    writer.write(image);
    const QByteArray output = compressImage(best);
    EXPECT_NE(output, best);
    // The first entry is 16 times 0.6, rounded to 10. If no table was found, value(0) yields 0 and
    // the check fails without reading past the list.
    EXPECT_EQ(luminanceTableStart(output).value(0), 10);
}

TEST(CompressImage, FollowsThePhotosOrientationAndFlattensTransparency)
{
    QImage photo(1600, 400, QImage::Format_RGB32);
    photo.fill(Qt::green);
    QByteArray rotated;
    QBuffer buffer(&rotated);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    ASSERT_TRUE(writer.supportsOption(QImageIOHandler::ImageTransformation));
    // The pixels stay 1600 by 400 and the turn is only noted in the file. Upright, the photo is
    // 400 by 1600, which halves to 200 by 800; a reader that ignored the note would produce 800 by
    // 200.
    writer.setTransformation(QImageIOHandler::TransformationRotate90);
    ASSERT_TRUE(writer.write(photo));
    EXPECT_EQ(decodedSize(compressImage(rotated)), QSize(200, 800));

    QImage clear(10, 10, QImage::Format_ARGB32);
    // Qt::transparent is black with zero alpha. JPEG has no alpha, so merely dropping it would
    // leave a black picture.
    clear.fill(Qt::transparent);
    QByteArray png;
    QBuffer pngBuffer(&png);
    pngBuffer.open(QIODevice::WriteOnly);
    clear.save(&pngBuffer, "png");
    const QImage out = QImage::fromData(compressImage(png));
    // A near-white value shows that the picture was laid on a light ground; the margin up to 255
    // allows for JPEG loss.
    EXPECT_GT(qGray(out.pixel(5, 5)), 240);
}

class Intake : public testsupport::HomeTest
{
protected:
    QString file(const QString &name, const QByteArray &bytes) { return home->write(name, bytes); }
    // Gives a file: URL, the form in which clipboards and drags list local files.
    static QUrl url(const QString &path) { return QUrl::fromLocalFile(path); }
};

TEST_F(Intake, ClipboardPrefersPngThenTiffThenListedFiles)
{
    const QByteArray png = pictureBytes({100, 50});
    // No TIFF reader here: undecodable bytes come back unchanged, which marks the source.
    const QByteArray tiff("II*\0tiff-marker", 15);
    const QString jpg = file("photo.jpg", pictureBytes({30, 20}, "jpeg"));

    QMimeData both;
    both.setData("image/png", png);
    both.setData("image/tiff", tiff);
    // An absent result becomes empty bytes here, so it fails the size comparison and is never
    // dereferenced.
    EXPECT_EQ(decodedSize(imageFromMimeData(&both).value_or(QByteArray())), QSize(100, 50));

    QMimeData tiffAndFiles;
    tiffAndFiles.setData("image/tiff", tiff);
    tiffAndFiles.setUrls({url(jpg)});
    EXPECT_EQ(imageFromMimeData(&tiffAndFiles), tiff);

    // With neither PNG nor TIFF on offer, another image type is still taken, and it is scaled like
    // the rest.
    QMimeData otherType;
    otherType.setData("image/jpeg", pictureBytes({1600, 400}, "jpeg"));
    EXPECT_EQ(decodedSize(imageFromMimeData(&otherType).value_or(QByteArray())), QSize(800, 200));
}

TEST_F(Intake, ClipboardFilesAreTriedInOrderByLowerCasedExtension)
{
    const QString text = file("notes.txt", "hello");
    const QString jpg = file("b.jpg", pictureBytes({1600, 400}, "jpeg"));
    const QString upper = file("c.PNG", pictureBytes({40, 40}));

    struct Case
    {
        const char *name;
        QList<QUrl> urls;
        std::optional<QSize> expected;
    };
    // In the first case the text file is passed over by its extension, missing.PNG qualifies by
    // name but cannot be read, and the search goes on to b.jpg, whose 1600 by 400 becomes 800 by
    // 200. In the second, c.PNG can be read and wins over the later b.jpg.
    const QList<Case> cases{
        {"text_then_unreadable_upper_then_jpg", {url(text), url(home->path() + "/missing.PNG"), url(jpg)}, QSize(800, 200)},
        {"readable_upper_case_is_taken", {url(text), url(upper), url(jpg)}, QSize(40, 40)},
        {"web_address_is_not_fetched", {QUrl("http://127.0.0.1:9/x.png")}, std::nullopt},
        {"folder_named_like_a_picture", {url(home->path() + "/.zoq")}, std::nullopt},
        {"only_text_files", {url(text)}, std::nullopt},
    };
    // The cases above hold only addresses, so it is enough that the folder exists before the loop
    // looks at them.
    QDir().mkpath(home->path() + "/.zoq");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QMimeData mime;
        mime.setUrls(c.urls);
        const std::optional<QByteArray> got = imageFromMimeData(&mime);
        // Both sides must agree before the sizes are compared: past this line a result implies
        // that c.expected may be dereferenced.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got)
            EXPECT_EQ(decodedSize(*got), *c.expected);
    }
    QMimeData plain;
    plain.setText("just text");
    EXPECT_FALSE(imageFromMimeData(&plain));
}

TEST_F(Intake, DropTakesThePictureObjectUnscaledOrTheFirstFileWhole)
{
    const QString big = file("big.png", pictureBytes({1600, 400}));
    const QString second = file("second.png", pictureBytes({20, 20}));
    const QString text = file("readme.txt", "plain words");

    // Runs both stages of a drop, taking the offer and then resolving it. A drop without an offer
    // and one that resolves to nothing both give an empty optional.
    auto resolved = [](const QMimeData &mime) -> std::optional<QByteArray> {
        const auto offer = takeDropOffer(&mime);
        return offer ? resolveDrop(*offer) : std::nullopt;
    };

    QMimeData object;
    object.setImageData(QImage::fromData(pictureBytes({1600, 400})));
    // The listed file is 20 by 20, so a result of 1600 by 400 can only come from the picture
    // object, and shows that the 800 limit is not applied to it.
    object.setUrls({url(second)});
    const auto fromObject = resolved(object);
    ASSERT_TRUE(fromObject);
    EXPECT_TRUE(isJpeg(*fromObject));
    EXPECT_EQ(decodedSize(*fromObject), QSize(1600, 400));

    QMimeData three;
    three.setUrls({url(big), url(second), url(text)});
    EXPECT_TRUE(acceptsDrag(&three));
    // Only the first file counts: big.png, scaled from 1600 by 400.
    EXPECT_EQ(decodedSize(resolved(three).value_or(QByteArray())), QSize(800, 200));

    // Any file is read whole; what is no picture goes through unchanged.
    QMimeData textFirst;
    textFirst.setUrls({url(text), url(big)});
    EXPECT_EQ(resolved(textFirst), QByteArray("plain words"));

    QMimeData web;
    web.setUrls({QUrl("https://example.com/a.png"), url(big)});
    // Passes if either the drag is refused or the drop yields nothing. The local big.png in second
    // place must not be used in place of the web address.
    EXPECT_FALSE(acceptsDrag(&web) && resolved(web));

    QMimeData words;
    words.setText("words");
    EXPECT_FALSE(acceptsDrag(&words));
    EXPECT_FALSE(takeDropOffer(&words));
}

TEST_F(Intake, ReadsOnlyRegularFilesWithinTheLimit)
{
    const QString small = file("ok.bin", "abc");
    EXPECT_EQ(readWholeFile(small), QByteArray("abc"));
    const QString large = home->path() + "/large.bin";
    QFile f(large);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Sets the length without writing the content, one byte past the largest size allowed.
    ASSERT_TRUE(f.resize(maxFileBytes + 1));
    f.close();
    EXPECT_FALSE(readWholeFile(large));
    const QString fifo = home->path() + "/pipe.png";
    // Opening a pipe for reading normally blocks until something opens it for writing, and nothing
    // does so here. The file's type therefore has to be checked first, or the test would hang.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_FALSE(readWholeFile(fifo));
    EXPECT_FALSE(readWholeFile(home->path()));
    EXPECT_FALSE(readWholeFile(home->path() + "/none.png"));
}

namespace {
struct PasteCase
{
    const char *name;
    Qt::KeyboardModifiers modifiers;
    bool pictureOnClipboard;
    bool expectPicture;
    // The field's content after the key. The clipboard holds the text "pasted" in every case, so
    // an empty field means the key did not paste.
    QString expectText;
};

void PrintTo(const PasteCase &c, std::ostream *os)
{
    *os << c.name;
}

class PasteMonitorKeys : public ::testing::TestWithParam<PasteCase>
{
protected:
    // Each case installs the monitor with an AppState local to its body, so it must not stay
    // installed for the next test.
    void TearDown() override { PasteMonitor::uninstallForTesting(); }
};
} // namespace

TEST_P(PasteMonitorKeys, TakesPicturesOnCtrlVAndLetsTextThrough)
{
    const PasteCase &c = GetParam();
    AppState state;
    PasteMonitor::install(&state);
    // The clipboard takes ownership of the object, which is why it is never deleted here.
    auto *mime = new QMimeData;
    mime->setText("pasted");
    if (c.pictureOnClipboard)
        mime->setData("image/png", pictureBytes({10, 10}));
    QApplication::clipboard()->setMimeData(mime);
    QLineEdit field;
    QTest::keyClick(&field, Qt::Key_V, c.modifiers);
    EXPECT_EQ(state.pendingImageData().has_value(), c.expectPicture);
    EXPECT_EQ(field.text(), c.expectText);
}

// Ctrl+V and Ctrl+Alt+V take the picture and keep the text out of the field. Ctrl+V without a
// picture is left to the field, which pastes. Ctrl+Shift+V does neither, and a plain V is typed as
// a letter even with a picture waiting.
INSTANTIATE_TEST_SUITE_P(
    Keys, PasteMonitorKeys,
    ::testing::Values(PasteCase{"ctrl_v_picture", Qt::ControlModifier, true, true, ""},
                      PasteCase{"ctrl_alt_v_picture", Qt::ControlModifier | Qt::AltModifier, true, true, ""},
                      PasteCase{"ctrl_v_text_pastes", Qt::ControlModifier, false, false, "pasted"},
                      PasteCase{"ctrl_shift_v_is_another_key", Qt::ControlModifier | Qt::ShiftModifier, true, false, ""},
                      PasteCase{"plain_v_types", Qt::NoModifier, true, false, "v"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(PasteMonitor, DoesNothingBeforeItIsInstalled)
{
    // Makes the outcome independent of tests that ran earlier in the same process.
    PasteMonitor::uninstallForTesting();
    AppState state;
    auto *mime = new QMimeData;
    mime->setData("image/png", pictureBytes({10, 10}));
    mime->setText("pasted");
    QApplication::clipboard()->setMimeData(mime);
    QLineEdit field;
    QTest::keyClick(&field, Qt::Key_V, Qt::ControlModifier);
    EXPECT_FALSE(state.pendingImageData());
    // With no monitor in the way, the line edit handles Ctrl+V itself and inserts the text that
    // lies beside the picture.
    EXPECT_EQ(field.text(), "pasted");
}
