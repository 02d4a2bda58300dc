// The table requests of the backend client against the stand-in: the past-chats pane's reads
// and deletes, each user confined to their own rows.
#include "AuthTestSupport.h"

#include "platform/SupabaseClient.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace authtest;
using testsupport::StandInBackend;

namespace {

// Lets a plain test body wait for a coroutine's result by running the event loop. The optional
// stays empty until the task has finished. After 15 seconds the test is marked as failed and a
// default-made T is returned, so T must have a default constructor.
template<typename T>
T finish(QCoro::Task<T> task)
{
    std::optional<T> out;
    // Kept as a named variable so that the captures outlive the suspended coroutine.
    auto run = [&]() -> QCoro::Task<> { out = co_await std::move(task); };
    run();
    EXPECT_TRUE(QTest::qWaitFor([&] { return out.has_value(); }, 15000));
    return out.value_or(T{});
}

class BackendTables : public AuthFixture
{
protected:
    struct Account
    {
        QString id;
        QString chat;    // a chat with two messages
        QString oldChat; // an older chat without messages
    };

    // Creates a user with two chats and two messages, then stores that user's session. The store
    // holds one session for this backend address, so each call replaces the one before and the
    // account seeded last is the one signed in.
    Account seed(StandInBackend &b, const QString &name)
    {
        Account a;
        const QString email = StandInBackend::uniqueEmail(name);
        a.id = b.createUser(email);
        const QJsonArray chats = b.insertRows(
            QStringLiteral("chats"),
            {QJsonObject{{"user_id", a.id}, {"title", name + QStringLiteral(" notes")}, {"created_at", "2025-03-03T17:05:09.123456Z"}},
             QJsonObject{{"user_id", a.id}, {"title", name + QStringLiteral(" old")}, {"created_at", "2025-01-01T08:00:00Z"}}});
        // Relies on the rows coming back in the order they were given: first the chat with
        // messages, then the old one.
        a.chat = chats.at(0).toObject().value(QLatin1String("id")).toString();
        a.oldChat = chats.at(1).toObject().value(QLatin1String("id")).toString();
        b.insertRows(QStringLiteral("messages"),
                     {QJsonObject{{"chat_id", a.chat}, {"role", "user"}, {"content", "hi"}, {"created_at", "2025-03-03T17:05:10Z"}},
                      QJsonObject{{"chat_id", a.chat}, {"role", "assistant"}, {"content", "hello"}, {"created_at", "2025-03-03T17:05:11Z"}}});
        // Signed in as this user: the client's requests carry the stored session's token.
        const auto t = b.signIn(email);
        SecretSessionStore::save(b.url(), BackendSession{t.accessToken, t.refreshToken, t.expiresAt, a.id.toUpper(), email}.toJson());
        return a;
    }

    // The pane's query: the user's chats by creation time, newest first (false means not
    // ascending), at most 50.
    static SupabaseClient::Select chatsOf(const QString &userId)
    {
        return {QStringLiteral("chats"), QStringLiteral("id, title, created_at"), {{QStringLiteral("user_id"), userId}},
                QStringLiteral("created_at"), false, 50};
    }
};

TEST_F(BackendTables, EachUserReadsAndDeletesOnlyTheirOwnRows)
{
    ZOQ_REQUIRE_STANDIN(backend);
    configureBackend(backend->url(), backend->anonKey());
    const Account other = seed(*backend, QStringLiteral("other"));
    const Account me = seed(*backend, QStringLiteral("me")); // signed in last
    SupabaseClient client(SupabaseClient::parseBackendUrl(backend->url()), backend->anonKey());

    // Newest first, timestamps as the backend writes them, the id sent in upper case.
    const auto mine = finish(client.select(chatsOf(me.id.toUpper())));
    ASSERT_TRUE(mine.ok()) << mine.error.toStdString();
    ASSERT_EQ(mine.value->size(), 2);
    EXPECT_EQ(mine.value->at(0).toObject().value(QLatin1String("id")).toString(), me.chat);
    // The time is compared as text: the Z that was inserted comes back as +00:00, and the
    // microseconds are kept.
    EXPECT_EQ(mine.value->at(0).toObject().value(QLatin1String("created_at")).toString(),
              QStringLiteral("2025-03-03T17:05:09.123456+00:00"));
    // Ascending with a limit of 1 gives the oldest chat. There is no user filter, and the other
    // account has a chat of the same date, so getting this one also shows that the backend
    // confines the rows by itself.
    const auto limited = finish(client.select({QStringLiteral("chats"), QStringLiteral("id"), {}, QStringLiteral("created_at"), true, 1}));
    ASSERT_TRUE(limited.ok());
    ASSERT_EQ(limited.value->size(), 1);
    EXPECT_EQ(limited.value->at(0).toObject().value(QLatin1String("id")).toString(), me.oldChat);

    // Another user's rows are invisible, whatever the filter says.
    const auto theirs = finish(client.select(chatsOf(other.id)));
    ASSERT_TRUE(theirs.ok());
    EXPECT_TRUE(theirs.value->isEmpty());
    // The seeded messages name only their chat and no user, so here the confinement has to follow
    // from who owns the chat.
    const auto theirMessages = finish(client.select(
        {QStringLiteral("messages"), QStringLiteral("id"), {{QStringLiteral("chat_id"), other.chat}}, QStringLiteral("created_at"), true, {}}));
    ASSERT_TRUE(theirMessages.ok());
    EXPECT_TRUE(theirMessages.value->isEmpty());
    // Deleting rows the user cannot see succeeds without matching any. Success alone therefore
    // proves nothing, and the count is read past the client below.
    EXPECT_TRUE(finish(client.deleteWhere(QStringLiteral("messages"), QStringLiteral("chat_id"), other.chat)).ok());
    EXPECT_TRUE(finish(client.deleteWhere(QStringLiteral("chats"), QStringLiteral("id"), other.chat)).ok());
    const auto stillThere = backend->call("GET", QStringLiteral("/admin/rows-count/messages?chat_id=") + other.chat);
    EXPECT_EQ(stillThere.json().object().value(QLatin1String("count")).toInt(), 2);

    // A chat goes only after its messages.
    const auto early = finish(client.deleteWhere(QStringLiteral("chats"), QStringLiteral("id"), me.chat));
    EXPECT_FALSE(early.ok());
    // The chat still has its two messages, so the backend answers with a conflict; once they are
    // deleted, the same request succeeds.
    EXPECT_EQ(early.status, 409);
    EXPECT_TRUE(finish(client.deleteWhere(QStringLiteral("messages"), QStringLiteral("chat_id"), me.chat)).ok());
    EXPECT_TRUE(finish(client.deleteWhere(QStringLiteral("chats"), QStringLiteral("id"), me.chat)).ok());
    // Of the two seeded chats only the old one is left.
    EXPECT_EQ(finish(client.select(chatsOf(me.id))).value->size(), 1);
}

TEST_F(BackendTables, SignedOutAndUnconfiguredClientsSeeNothing)
{
    ZOQ_REQUIRE_STANDIN(backend);
    configureBackend(backend->url(), backend->anonKey());
    const Account me = seed(*backend, QStringLiteral("anon"));
    // Takes away the session that seed() stored, so the client has no user's token to send.
    SecretSessionStore::remove(backend->url());
    SupabaseClient signedOut(SupabaseClient::parseBackendUrl(backend->url()), backend->anonKey());
    const auto rows = finish(signedOut.select(chatsOf(me.id)));
    // Being signed out is not an error for a read: the request succeeds and the list is empty.
    ASSERT_TRUE(rows.ok()) << rows.error.toStdString();
    EXPECT_TRUE(rows.value->isEmpty());

    // Cleared after the signed-out read, so the empty list at the end speaks for the unconfigured
    // client alone.
    backend->clearRequests();
    SupabaseClient unconfigured(std::nullopt, backend->anonKey());
    const auto none = finish(unconfigured.select(chatsOf(me.id)));
    // Without an address the client reports an error, unlike the signed-out one with its empty
    // list, and it does so without sending anything.
    EXPECT_FALSE(none.ok());
    EXPECT_FALSE(finish(unconfigured.deleteWhere(QStringLiteral("chats"), QStringLiteral("id"), me.chat)).ok());
    EXPECT_TRUE(backend->requests().isEmpty());
}

} // namespace
