/*
 * Pins the identity of ChatMessage, its JSON form and the strictness of its reader. Each
 * constructed message gets its own uppercase UUID, toJson() leaves out an unset screenshotURL, and
 * fromJson() gives an empty optional, not a half-filled message, when a required field is missing
 * or a field has the wrong type.
 */
#include "models/ChatMessage.h"

#include <QJsonDocument>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

TEST(ChatMessage, IdentityAndUuidForm)
{
    const ChatMessage a(ChatMessage::Role::user, QStringLiteral("hi"));
    const ChatMessage b(ChatMessage::Role::user, QStringLiteral("hi"));
    EXPECT_NE(a.id, b.id);
    static const QRegularExpression form(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    EXPECT_TRUE(form.match(a.id).hasMatch()) << a.id.toStdString();
    EXPECT_FALSE(a.hasScreenshot);
    EXPECT_FALSE(a.screenshotURL);
}

TEST(ChatMessage, RoleRawValuesAreExact)
{
    EXPECT_EQ(ChatMessage::roleFromRaw(QStringLiteral("assistant")), ChatMessage::Role::assistant);
    EXPECT_EQ(ChatMessage::roleFromRaw(QStringLiteral("system")), ChatMessage::Role::system);
    // Matching is exact, so a capital letter or an empty text gives no role.
    EXPECT_FALSE(ChatMessage::roleFromRaw(QStringLiteral("User")));
    EXPECT_FALSE(ChatMessage::roleFromRaw(QString()));
}

TEST(ChatMessage, CodedFormRoundTripAndOptionalUrl)
{
    ChatMessage m(ChatMessage::Role::assistant, QStringLiteral("x"));
    const QJsonObject o = m.toJson();
    EXPECT_FALSE(o.contains(QStringLiteral("screenshotURL")));
    const auto back = ChatMessage::fromJson(o);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->id, m.id);
    EXPECT_EQ(back->content, m.content);
    EXPECT_FALSE(back->screenshotURL);
    EXPECT_EQ(back->createdAt.toMSecsSinceEpoch(), m.createdAt.toMSecsSinceEpoch());

    // Seconds since 2001-01-01 UTC.
    const auto fixed = ChatMessage::fromJson(QJsonDocument::fromJson(
        R"({"id":"A","role":"user","content":"c","hasScreenshot":true,"screenshotURL":null,"createdAt":86400.5,"extra":1})")
                                                 .object());
    // 86400.5 is one day and half a second after the reference date, hence 2 January at
    // 00:00:00.500. A null URL counts as absent, and the unknown key "extra" is ignored.
    ASSERT_TRUE(fixed);
    EXPECT_EQ(fixed->createdAt.toUTC().toString(Qt::ISODateWithMs).toStdString(), "2001-01-02T00:00:00.500Z");
    EXPECT_TRUE(fixed->hasScreenshot);
    EXPECT_FALSE(fixed->screenshotURL);
}

TEST(ChatMessage, DecodeFailures)
{
    // One defect per entry: an unknown role, no content, a text where a bool belongs, no date, and
    // a number as the URL. The last shows that an optional field must still have the right type
    // when it is present.
    const char *bad[] = {
        R"({"id":"A","role":"robot","content":"c","hasScreenshot":false,"createdAt":1})",
        R"({"id":"A","role":"user","hasScreenshot":false,"createdAt":1})",
        R"({"id":"A","role":"user","content":"c","hasScreenshot":"no","createdAt":1})",
        R"({"id":"A","role":"user","content":"c","hasScreenshot":false})",
        R"({"id":"A","role":"user","content":"c","hasScreenshot":false,"createdAt":1,"screenshotURL":3})",
    };
    for (const char *json : bad)
        EXPECT_FALSE(ChatMessage::fromJson(QJsonDocument::fromJson(json).object())) << json;
}

} // namespace
