/*
 * Drives a GoodMorningEditor with simulated clicks and key presses and compares what it shows with
 * what GoodMorningMessages loads from the settings afterwards. A test that needs given prompts
 * stores them first and then calls open(), which builds the widget. Rows and cards are found by
 * object name, and the click helpers finish with settle(), so that widgets the editor has replaced
 * are deleted before the next lookup. A pointer to a row or card may be dead after such a step, so
 * tests look it up again.
 */
#include "SettingsTestSupport.h"
#include "support/TempHome.h"

#include "models/GoodMorningMessages.h"
#include "views/settings/GoodMorningEditor.h"
#include "views/look/SettingsLook.h"

#include <QJsonArray>
#include <QLabel>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace settingstest;

namespace {

// Builds the object directly in the caller, since a QObject cannot be copied. QSettings objects
// for the same storage within one process see each other's changes at once.
QSettings defaults()
{
    return QSettings(QStringLiteral("ZOQ"), QStringLiteral("ZOQ"));
}

// Tells a missing key from a stored empty list: a missing key shows the built-in prompts, while a
// stored [] shows no rows.
bool stored()
{
    return defaults().contains(GoodMorningMessages::key());
}

void storeRaw(const QByteArray &json)
{
    defaults().setValue(GoodMorningMessages::key(), json);
}

class Editor : public testsupport::HomeTest
{
protected:
    void open()
    {
        // The new editor is constructed before the assignment destroys the old one. Tests that
        // open twice call editor.reset() first, which keeps the two from existing together.
        editor = std::make_unique<GoodMorningEditor>();
        editor->resize(500, 600);
        editor->show();
        settle();
    }
    // Returns the collapsed rows from top to bottom. An open row shows a card in place of its
    // button and is missing here, so an index into this list is not always a prompt index: with
    // prompt 0 open, rows().at(0) is prompt 1.
    QList<PromptRowButton *> rows() const
    {
        QList<PromptRowButton *> all = live<PromptRowButton>(editor.get(), QStringLiteral("promptRow"));
        std::sort(all.begin(), all.end(),
                  [](auto *a, auto *b) { return a->property("row").toInt() < b->property("row").toInt(); });
        return all;
    }
    QStringList rowLabels() const
    {
        QStringList out;
        for (auto *row : rows())
            out << row->findChild<QLabel *>(QStringLiteral("rowLabel"))->text();
        return out;
    }
    QWidget *card(const char *name) const { return one(editor.get(), QString::fromLatin1(name)); }
    template <typename T>
    T *in(QWidget *card, const char *name) const
    {
        return card ? card->findChild<T *>(QString::fromLatin1(name)) : nullptr;
    }
    void clickRow(int i)
    {
        QTest::mouseClick(rows().at(i), Qt::LeftButton);
        settle();
    }
    // Searches below a given widget, for names that can occur in several rows or cards at once. A
    // failed ASSERT leaves just this helper; the calling test carries on with the failure
    // recorded.
    void press(QWidget *root, const char *name)
    {
        auto *button = root->findChild<QAbstractButton *>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        button->click();
        settle();
    }
    // For a name expected exactly once on screen: one() gives null for none or several, and the
    // assertion then fails.
    void pressLive(const char *name)
    {
        auto *button = one<QAbstractButton>(editor.get(), QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        button->click();
        settle();
    }
    std::unique_ptr<GoodMorningEditor> editor;
};

TEST_F(Editor, NothingStoredShowsBuiltInRowsAndStoresNothingUntilAChange)
{
    open();
    EXPECT_EQ(editor->prompts(), GoodMorningMessages::defaults());
    ASSERT_EQ(rows().size(), 4);
    EXPECT_EQ(rowLabels().first(), GoodMorningMessages::defaults().first().label);
    clickRow(1);
    pressLive("cardCancel");
    EXPECT_FALSE(stored()) << "opening and cancelling a card is no confirmed change";
    EXPECT_NE(one(editor.get(), QStringLiteral("bottomLine")), nullptr);
}

TEST_F(Editor, ClickingAnotherRowDropsTheTypingAndOpensThatRow)
{
    GoodMorningMessages::save({{"A", "first", "one"}, {"B", "second", "two"}});
    open();
    clickRow(0);
    QWidget *rowCard = card("rowCard");
    ASSERT_NE(rowCard, nullptr);
    EXPECT_EQ(in<QLineEdit>(rowCard, "cardLabel")->text(), QStringLiteral("first"));
    QTest::keyClicks(in<QLineEdit>(rowCard, "cardLabel"), QStringLiteral(" edited"));
    ASSERT_EQ(rows().size(), 1) << "the open row shows its card instead";
    clickRow(0); // now the second row, the only collapsed one
    EXPECT_EQ(editor->expandedIdx(), 1);
    EXPECT_EQ(in<QLineEdit>(card("rowCard"), "cardLabel")->text(), QStringLiteral("second"));
    EXPECT_EQ(rowLabels(), QStringList{"first"});
    EXPECT_EQ(GoodMorningMessages::load().first().label, QStringLiteral("first"));

    QTest::keyClicks(in<QLineEdit>(card("rowCard"), "cardLabel"), QStringLiteral("!"));
    pressLive("cardCancel");
    // No open row is an empty value, which differs from 0, the first row being open.
    EXPECT_FALSE(editor->expandedIdx());
    EXPECT_EQ(rowLabels(), (QStringList{"first", "second"}));
    EXPECT_EQ(GoodMorningMessages::load(), (QList<QuickPrompt>{{"A", "first", "one"}, {"B", "second", "two"}}));
}

TEST_F(Editor, SaveStoresExactlyWhatWasTypedAndNeedsLabelAndPrompt)
{
    GoodMorningMessages::save({{"A", "first", "one"}});
    open();
    clickRow(0);
    QWidget *c = card("rowCard");
    auto *emoji = in<QLineEdit>(c, "cardEmoji");
    auto *label = in<QLineEdit>(c, "cardLabel");
    auto *prompt = in<QPlainTextEdit>(c, "cardPrompt");
    auto *save = in<QPushButton>(c, "cardSave");
    EXPECT_EQ(save->text(), QStringLiteral("SAVE"));
    EXPECT_EQ(emoji->placeholderText(), QStringLiteral("\u2728"));

    label->selectAll();
    QTest::keyClick(label, Qt::Key_Backspace);
    EXPECT_FALSE(save->isEnabled()) << "empty label";
    QTest::keyClicks(label, QStringLiteral(" "));
    EXPECT_TRUE(save->isEnabled()) << "a single space counts";
    prompt->selectAll();
    QTest::keyClick(prompt, Qt::Key_Backspace);
    EXPECT_FALSE(save->isEnabled()) << "empty prompt";
    QTest::keyClicks(prompt, QStringLiteral("line one"));
    // Return starts a new block in the QPlainTextEdit, and its plain text joins blocks with a line
    // feed, as the stored prompt below shows.
    QTest::keyClick(prompt, Qt::Key_Return);
    QTest::keyClicks(prompt, QStringLiteral("line two"));
    // The emptied field shows its placeholder, which is not text, so the stored emoji must be the
    // empty string.
    emoji->selectAll();
    QTest::keyClick(emoji, Qt::Key_Backspace);

    save->click();
    settle();
    EXPECT_FALSE(editor->expandedIdx());
    EXPECT_EQ(GoodMorningMessages::load(), (QList<QuickPrompt>{{"", " ", "line one\nline two"}}))
        << "no emoji substituted, nothing trimmed, the line break kept";
    auto *shown = rows().first()->findChild<ElidedTextLabel *>(QStringLiteral("rowPrompt"));
    EXPECT_LE(shown->visibleLines(300).size(), 2);
}

// Loading this prompt into a QPlainTextEdit and reading it back turns \r\n and U+2028 into \n,
// giving a\nb\nc. The label alone is edited here, so the save must keep the stored prompt instead
// of the field's text.
TEST_F(Editor, SavingAnUntouchedCardKeepsStoredLineSeparators)
{
    const QString odd = QStringLiteral("a\r\nb\u2028c");
    GoodMorningMessages::save({{"A", "first", odd}});
    open();
    clickRow(0);
    QTest::keyClicks(in<QLineEdit>(card("rowCard"), "cardLabel"), QStringLiteral("!"));
    pressLive("cardSave");
    EXPECT_EQ(GoodMorningMessages::load(), (QList<QuickPrompt>{{"A", "first!", odd}}));
}

TEST_F(Editor, DeletingTheLastRowStoresAnEmptyListThatStaysEmpty)
{
    GoodMorningMessages::save({{"A", "only", "one"}});
    open();
    press(rows().first(), "deleteButton");
    EXPECT_TRUE(rows().isEmpty());
    // Looks at the raw value, because the key must hold an empty array: removing the key would
    // bring the built-in prompts back.
    EXPECT_EQ(defaults().value(GoodMorningMessages::key()).toByteArray().simplified(), QByteArray("[]"));
    editor.reset();
    open();
    EXPECT_TRUE(rows().isEmpty()) << "no fall-back to the built-in list";
    EXPECT_NE(one(editor.get(), QStringLiteral("bottomLine")), nullptr);
}

// With B open at index 1, deleting A moves B to index 0, and the card, its typing and its save
// target must move along. An index left at 1 would make the save overwrite C.
TEST_F(Editor, OpenCardHasNoDeleteButtonAndOthersKeepTheirs)
{
    GoodMorningMessages::save({{"A", "first", "one"}, {"B", "second", "two"}, {"C", "third", "three"}});
    open();
    clickRow(1);
    EXPECT_EQ(in<QAbstractButton>(card("rowCard"), "deleteButton"), nullptr);
    EXPECT_EQ(live(editor.get(), QStringLiteral("deleteButton")).size(), 2);
    QTest::keyClicks(in<QLineEdit>(card("rowCard"), "cardLabel"), QStringLiteral("!"));
    // The collapsed rows are A and C, so index 0 is A. Deleting stores the list at once, with B's
    // saved label and without the exclamation mark still in the card.
    press(rows().at(0), "deleteButton");
    EXPECT_EQ(GoodMorningMessages::load(), (QList<QuickPrompt>{{"B", "second", "two"}, {"C", "third", "three"}}));
    EXPECT_EQ(editor->expandedIdx(), 0) << "the card follows its row up";
    EXPECT_EQ(in<QLineEdit>(card("rowCard"), "cardLabel")->text(), QStringLiteral("second!"));
    pressLive("cardSave");
    EXPECT_EQ(GoodMorningMessages::load(), (QList<QuickPrompt>{{"B", "second!", "two"}, {"C", "third", "three"}}))
        << "saved into its own row, not the one that moved into its old place";
}

TEST_F(Editor, ResetClosesAnOpenCard)
{
    GoodMorningMessages::save({{"A", "first", "one"}});
    open();
    clickRow(0);
    pressLive("resetButton");
    EXPECT_FALSE(editor->expandedIdx());
    EXPECT_EQ(card("rowCard"), nullptr);
    EXPECT_EQ(GoodMorningMessages::load(), GoodMorningMessages::defaults());
}

TEST_F(Editor, AddCardIsIndependentOfTheRowCard)
{
    GoodMorningMessages::save({{"A", "first", "one"}});
    open();
    clickRow(0);
    pressLive("addButton");
    EXPECT_TRUE(editor->showAdd());
    EXPECT_EQ(one(editor.get(), QStringLiteral("bottomLine")), nullptr) << "no ADD/RESET while adding";
    QWidget *add = card("addCard");
    ASSERT_NE(add, nullptr);
    ASSERT_NE(card("rowCard"), nullptr);
    // A new prompt starts with the sparkle as real text, which is saved if left alone; a row card
    // has it as placeholder.
    EXPECT_EQ(in<QLineEdit>(add, "cardEmoji")->text(), QStringLiteral("\u2728"));
    EXPECT_EQ(in<QPushButton>(add, "cardSave")->text(), QStringLiteral("ADD"));
    EXPECT_FALSE(in<QPushButton>(add, "cardSave")->isEnabled());
    QTest::keyClicks(in<QLineEdit>(add, "cardLabel"), QStringLiteral("new"));
    QTest::keyClicks(in<QPlainTextEdit>(add, "cardPrompt"), QStringLiteral("do it"));
    press(add, "cardSave");
    EXPECT_EQ(GoodMorningMessages::load(),
              (QList<QuickPrompt>{{"A", "first", "one"}, {"\u2728", "new", "do it"}}));
    EXPECT_EQ(editor->expandedIdx(), 0) << "the row card stays open";
    EXPECT_FALSE(editor->showAdd());

    pressLive("addButton");
    add = card("addCard");
    EXPECT_TRUE(in<QLineEdit>(add, "cardLabel")->text().isEmpty());
    QTest::keyClicks(in<QLineEdit>(add, "cardLabel"), QStringLiteral("dropped"));
    press(add, "cardCancel");
    pressLive("addButton");
    EXPECT_TRUE(in<QLineEdit>(card("addCard"), "cardLabel")->text().isEmpty()) << "cancel resets the add fields";
    EXPECT_EQ(GoodMorningMessages::load().size(), 2);
}

TEST_F(Editor, ResetReplacesAnyListWithTheBuiltInOne)
{
    for (const QByteArray &json : {QByteArray("[]"), QByteArray(R"([["x","wizard","p"],["y","two","q"]])")}) {
        storeRaw(json);
        open();
        pressLive("resetButton");
        EXPECT_EQ(GoodMorningMessages::load(), GoodMorningMessages::defaults()) << json.constData();
        EXPECT_EQ(rows().size(), 4);
        editor.reset();
    }
}

} // namespace

namespace {

// Pixels clearly coloured (not grey, not dark) in what the widget draws.
int colouredPixels(QWidget *widget)
{
    const QImage drawn = widget->grab().toImage();
    // Saturation and value both run from 0 to 255. Pure red has 255 for both and counts, while a
    // mid grey has saturation 0 and adds nothing.
    int coloured = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            coloured += drawn.pixelColor(x, y).hsvSaturation() > 120 && drawn.pixelColor(x, y).value() > 120;
    return coloured;
}

} // namespace

// A glyph from an ordinary font takes the text colour and, in black, grey or white, yields no
// counted pixels, so a count above 10 points to a colour glyph. Just the first emoji carries
// U+FE0F, which asks for the emoji form; the other two must come out in colour without it.
TEST_F(Editor, EmojiWithATextFormAreDrawnInColourInRowsAndCards)
{
    // These three also have a plain glyph in the ordinary fonts.
    GoodMorningMessages::save({{QString::fromUtf8("\u2600\uFE0F"), "sun", "one"},
                               {QString::fromUtf8("\u26A1"), "bolt", "two"},
                               {QString::fromUtf8("\U0001F60A"), "smile", "three"}});
    open();
    for (PromptRowButton *row : rows()) {
        auto *emoji = row->findChild<QLabel *>(QStringLiteral("rowEmoji"));
        ASSERT_NE(emoji, nullptr);
        EXPECT_GT(colouredPixels(emoji), 10) << emoji->text().toStdString();
    }
    clickRow(0);
    auto *field = in<QLineEdit>(card("rowCard"), "cardEmoji");
    ASSERT_NE(field, nullptr);
    EXPECT_GT(colouredPixels(field), 10);
}
