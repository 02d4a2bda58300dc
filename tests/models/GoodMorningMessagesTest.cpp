/*
 * Tests how quick prompts are written to QSettings as a JSON array of three-text arrays and read
 * back. A missing or undecodable value gives the defaults, whereas a stored empty list stays
 * empty, so a user can have no prompts at all.
 */
#include "models/GoodMorningMessages.h"
#include "support/TempHome.h"

#include <QSettings>

#include <gtest/gtest.h>

using testsupport::HomeTest;

namespace {

class QuickPrompts : public HomeTest
{
protected:
    // Writes past save(), so that a test can plant values save() would not produce.
    static void store(const QVariant &v)
    {
        QSettings(QStringLiteral("ZOQ"), QStringLiteral("ZOQ")).setValue(GoodMorningMessages::key(), v);
    }
};

TEST_F(QuickPrompts, NothingStoredGivesDefaults)
{
    const auto list = GoodMorningMessages::load();
    ASSERT_EQ(list.size(), 4);
    EXPECT_EQ(list, GoodMorningMessages::defaults());
    EXPECT_EQ(list.at(3).prompt,
              QStringLiteral("Give me a quick morning briefing \u2014 weather, top news, and anything I should know today"));
    EXPECT_EQ(GoodMorningMessages::betterDefaults().size(), 5);
}

TEST_F(QuickPrompts, SaveLoadRoundTripKeepsOrderAndEmoji)
{
    GoodMorningMessages::save(GoodMorningMessages::betterDefaults());
    EXPECT_EQ(GoodMorningMessages::load(), GoodMorningMessages::betterDefaults());
    // U+2600 followed by the variation selector U+FE0F; both code points have to survive.
    EXPECT_EQ(GoodMorningMessages::load().at(0).emoji, QString::fromUtf8("\xE2\x98\x80\xEF\xB8\x8F"));
    // Stored compactly as bytes.
    const QVariant raw = QSettings(QStringLiteral("ZOQ"), QStringLiteral("ZOQ")).value(GoodMorningMessages::key());
    EXPECT_EQ(raw.typeId(), QMetaType::QByteArray);
    EXPECT_TRUE(raw.toByteArray().startsWith("[[\""));
}

TEST_F(QuickPrompts, EmptyListStaysEmpty)
{
    GoodMorningMessages::save({});
    EXPECT_TRUE(GoodMorningMessages::load().isEmpty());
}

TEST_F(QuickPrompts, StoredValueCases)
{
    // Rows of two or four texts are dropped one by one; the row of three stays.
    store(QByteArray(R"([["a","b"],["1","2","3"],["w","x","y","z"]])"));
    EXPECT_EQ(GoodMorningMessages::load(), (QList<QuickPrompt>{{"1", "2", "3"}}));

    // A number among the texts rejects the whole list, the good first row included.
    store(QByteArray(R"([["a","b","c"],["1",2,"3"]])"));
    EXPECT_EQ(GoodMorningMessages::load(), GoodMorningMessages::defaults());

    store(QByteArray("not json"));
    EXPECT_EQ(GoodMorningMessages::load(), GoodMorningMessages::defaults());

    store(QStringLiteral(R"([["a","b","c"]])")); // text, not data
    EXPECT_EQ(GoodMorningMessages::load(), GoodMorningMessages::defaults());
}

} // namespace
