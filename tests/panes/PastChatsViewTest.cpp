// The past-chats pane against the stand-in backend (PostgreSQL with row-level security),
// signed in as a user of its own per test.
#include "PaneTestSupport.h"

#include "auth/AuthTestSupport.h"
#include "platform/SupabaseClient.h"
#include "views/settings/CyberPastChatsView.h"
#include "views/conversation/MarkdownView.h"
#include "views/settings/PaneStyle.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLayout>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace panetest;
using testsupport::StandInBackend;

namespace {

// Drives a real pane widget against a running backend and judges it by three things: the state of
// its widgets, the requests the backend recorded and the captured log lines. A test usually seeds
// and signs in with signInWithChats(), builds a pane with shownAndLoaded(), then finds widgets by
// object name and clicks them. The order matters. Rows must be in the backend before the pane is
// shown, because showing it starts the list load, and clearRequests() comes after the seeding so
// that request counts start with the pane's own traffic. The rows sent back on insertion stay in
// the fixture, which is how chatId() can name a chat by its position.
class PastChatsView : public authtest::AuthFixture
{
protected:
    void SetUp() override
    {
        AuthFixture::SetUp();
        // Dates are compared as English text on a 12-hour clock, such as "Mar 1, 2:05 PM", so the
        // default locale is pinned instead of being taken from the machine.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    void TearDown() override
    {
        // The default locale belongs to the whole process, so leaving it at US English would reach
        // into tests that run later in the same program.
        QLocale::setDefault(QLocale::c());
        AuthFixture::TearDown();
    }

    // A user with chats, signed in through the app's one sign-in service.
    QString signInWithChats(StandInBackend &b, const QString &name, const QJsonArray &chats)
    {
        // The address comes first: the session below is stored under the same URL, and restore()
        // looks for it through the configured service.
        authtest::configureBackend(b.url(), b.anonKey());
        const QString email = StandInBackend::uniqueEmail(name);
        const QString id = b.createUser(email);
        QJsonArray rows;
        // The user's id exists only once the backend has created the account, so callers pass rows
        // without an owner and it is filled in here. The order of the rows is kept, which is what
        // chatId() counts on.
        for (const auto &c : chats) {
            QJsonObject row = c.toObject();
            row.insert(QStringLiteral("user_id"), id);
            rows.append(row);
        }
        // With no chats given there is nothing to send, and `inserted` stays empty.
        if (!rows.isEmpty())
            inserted = b.insertRows(QStringLiteral("chats"), rows);
        const auto t = b.signIn(email);
        // The session is put straight into the store and then read back by restore(), so no
        // sign-in form is involved. The id is saved in upper case while the rows above carry it as
        // the backend gave it. A test that inserts further rows for this user from the session's
        // id therefore lowers it first.
        SecretSessionStore::save(b.url(), BackendSession{t.accessToken, t.refreshToken, t.expiresAt, id.toUpper(), email}.toJson());
        restore();
        // An EXPECT and not an ASSERT, because a fatal assertion returns without a value and so
        // does not compile in a function that returns one. The same holds in shownAndLoaded().
        EXPECT_TRUE(AuthService::shared().session().has_value());
        return id;
    }
    // Runs the asynchronous restore to its end from plain code: the coroutine sets `done` after
    // its co_await, and qWaitFor() keeps the event loop turning until then, for at most 15
    // seconds. It serves the signed-out case too, where there is no stored session to find.
    static void restore()
    {
        bool done = false;
        // The lambda is kept in a named variable because a coroutine reaches its captures through
        // the closure object, which has to exist when it resumes after the co_await.
        auto task = [&]() -> QCoro::Task<> {
            co_await AuthService::shared().restoreSession();
            done = true;
        };
        // The returned task can be dropped: a QCoro task starts at the call and runs on without
        // its Task object.
        task();
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 15000));
    }
    // An index past the end gives an empty string, since QJsonArray::at() then returns an
    // undefined value.
    QString chatId(int index) const { return inserted.at(index).toObject().value(QLatin1String("id")).toString(); }

    std::unique_ptr<CyberPastChatsView> shownAndLoaded()
    {
        auto pane = std::make_unique<CyberPastChatsView>();
        // Connected before show(), which starts the load; a spy made afterwards could miss a load
        // that ends at once.
        QSignalSpy loaded(pane.get(), &CyberPastChatsView::chatsLoadFinished);
        pane->resize(700, 500);
        pane->show();
        // wait() notices only signals emitted after it begins, so the count is looked at first.
        // That matters when nobody is signed in or no address is set, where the load can finish
        // without any network round trip.
        EXPECT_TRUE(loaded.count() > 0 || loaded.wait(15000));
        return pane;
    }
    // Keeps the order of the list, so comparing the result checks sorting as well as content.
    static QStringList titles(const QList<CyberPastChatsView::ChatEntry> &chats)
    {
        QStringList out;
        for (const auto &c : chats)
            out.append(c.title);
        return out;
    }
    // Rows share one object name and are told apart by their "chatId" property. A null result
    // means the chat is not listed, which the delete test uses as its proof of removal. Callers
    // look a row up again for each click instead of holding on to the pointer.
    static QWidget *rowOf(const CyberPastChatsView &pane, const QString &id)
    {
        for (auto *w : pane.findChildren<QWidget *>(QStringLiteral("chatRow")))
            if (w->property("chatId").toString() == id)
                return w;
        return nullptr;
    }
    // The pages as the tests meet them: 1 when signed out, 2 when a search matches nothing, 3 when
    // chats are listed.
    static int listPage(const CyberPastChatsView &pane) { return child<QStackedWidget>(&pane, "listState")->currentIndex(); }
    // Page 0 is shown while no chat is open, page 1 once a transcript is in.
    static int transcriptPage(const CyberPastChatsView &pane)
    {
        return child<QStackedWidget>(&pane, "transcriptState")->currentIndex();
    }
    // Waits for the end of the load, not for its success: a refused transcript emits the same
    // signal. The assertions here leave only this helper, so a caller carries on after a failure.
    void openChat(CyberPastChatsView &pane, const QString &id)
    {
        QSignalSpy loaded(&pane, &CyberPastChatsView::messagesLoadFinished);
        QWidget *row = rowOf(pane, id);
        ASSERT_NE(row, nullptr);
        click(row->findChild<QPushButton *>(QStringLiteral("openChat")));
        ASSERT_TRUE(loaded.wait(15000));
    }

    // The chat rows as the backend returned them, with the ids it assigned.
    QJsonArray inserted;
    // Collects lines over the whole test, so counts add up from step to step.
    testsupport::LogCapture log;
};

TEST_F(PastChatsView, ListsSearchesReadsAndDeletesOwnChats)
{
    ZOQ_REQUIRE_STANDIN(backend);
    authtest::configureBackend(backend->url(), backend->anonKey());
    // Someone else's chat, never shown.
    const QString otherEmail = StandInBackend::uniqueEmail(QStringLiteral("other"));
    const QString other = backend->createUser(otherEmail);
    // The title contains "abc", the term searched for below, so a leaked row would upset the
    // search result as well as the full list.
    backend->insertRows(QStringLiteral("chats"), {QJsonObject{{"user_id", other}, {"title", "abc of someone else"}}});

    // The third title holds markup and an entity, which a label treating it as rich text would
    // show differently. The first time has a fraction of a second, the others have none.
    signInWithChats(*backend, QStringLiteral("me"),
                    {QJsonObject{{"title", "ABC notes"}, {"created_at", "2025-03-01T14:05:09.123456Z"}},
                     QJsonObject{{"title", "my abcs"}, {"created_at", "2025-02-01T09:30:00Z"}},
                     QJsonObject{{"title", "Groceries <b>&amp;</b>"}, {"created_at", "2025-01-01T00:00:00Z"}}});
    const QString groceries = chatId(2);
    // Inserted out of time order and with roles to be left out. "first" is sent last but dated a
    // second before the new year, so it has to lead. "tool" is unknown, and "User" is too, since
    // roles are matched with their case. Of six rows, four remain: first, milk?, yes, s.
    backend->insertRows(QStringLiteral("messages"),
                        {QJsonObject{{"chat_id", groceries}, {"role", "user"}, {"content", "milk?"}, {"created_at", "2025-01-01T00:00:01Z"}},
                         QJsonObject{{"chat_id", groceries}, {"role", "tool"}, {"content", "t"}, {"created_at", "2025-01-01T00:00:02Z"}},
                         QJsonObject{{"chat_id", groceries}, {"role", "assistant"}, {"content", "yes"}, {"created_at", "2025-01-01T00:00:03Z"}},
                         QJsonObject{{"chat_id", groceries}, {"role", "User"}, {"content", "u"}, {"created_at", "2025-01-01T00:00:04Z"}},
                         QJsonObject{{"chat_id", groceries}, {"role", "system"}, {"content", "s"}, {"created_at", "2025-01-01T00:00:05Z"}},
                         QJsonObject{{"chat_id", groceries}, {"role", "user"}, {"content", "first"}, {"created_at", "2024-12-31T23:59:59Z"}}});
    backend->clearRequests();
    auto pane = shownAndLoaded();

    // Newest first, the stored wall-clock time shown as it is, the id sent in upper case.
    EXPECT_EQ(titles(pane->chats()), (QStringList{"ABC notes", "my abcs", "Groceries <b>&amp;</b>"}));
    // Stored as 14:05:09 UTC and shown as 2:05 PM, whatever the machine's time zone.
    EXPECT_EQ(pane->chats().at(0).date, QStringLiteral("Mar 1, 2:05 PM"));
    EXPECT_EQ(pane->chats().at(1).date, QStringLiteral("Feb 1, 9:30 AM"));
    const QJsonArray requests = backend->requests();
    // Exactly one request: loading the list fetches no transcripts. It is fatal because the next
    // check reads element 0.
    ASSERT_EQ(requests.size(), 1);
    // The pane names the owner in its query itself and does not leave the selection to row-level
    // security alone.
    EXPECT_TRUE(requests.at(0).toObject().value(QLatin1String("query")).toString().contains(
        QStringLiteral("user_id=eq.") + AuthService::shared().session()->userId));
    EXPECT_EQ(listPage(*pane), 3);
    // Titles are plain text on one line, cut with an ellipsis where the column ends.
    auto *title = child<ElidedTextLabel>(rowOf(*pane, groceries), "title");
    EXPECT_EQ(title->text(), QStringLiteral("Groceries <b>&amp;</b>"));
    EXPECT_EQ(title->visibleLines(title->width()), QStringList{"Groceries <b>&amp;</b>"});
    // At 60 pixels the title cannot fit, and it must still give one line and not wrap onto a
    // second.
    const QStringList narrow = title->visibleLines(60);
    ASSERT_EQ(narrow.size(), 1);
    EXPECT_TRUE(narrow.first().endsWith(QChar(0x2026))) << narrow.first().toStdString();
    EXPECT_TRUE(child<QWidget>(pane.get(), "searchBox")->isVisible());
    EXPECT_EQ(child<QLabel>(child<QWidget>(pane.get(), "searchBox"), "symbol")->property("symbol"), QStringLiteral("magnifyingglass"));

    // Only titles are searched, case-insensitively.
    auto *search = child<QLineEdit>(pane.get(), "searchField");
    QTest::keyClicks(search, QStringLiteral("abc"));
    EXPECT_EQ(titles(pane->filteredChats()), (QStringList{"ABC notes", "my abcs"}));
    search->clear();
    EXPECT_EQ(pane->filteredChats().size(), 3);
    // "mar" occurs in the displayed date "Mar 1" but in no title, so a search that also looked at
    // dates would find a chat here.
    QTest::keyClicks(search, QStringLiteral("mar"));
    EXPECT_TRUE(pane->filteredChats().isEmpty());
    EXPECT_EQ(listPage(*pane), 2);
    search->clear();
    // Empties the field by keyboard, where the steps above used clear().
    QTest::keyClicks(search, QStringLiteral("x"));
    QTest::keyClick(search, Qt::Key_Backspace);
    EXPECT_EQ(pane->filteredChats().size(), 3);

    // The transcript: known roles only, oldest first; the user's messages at the trailing edge.
    EXPECT_EQ(transcriptPage(*pane), 0);
    openChat(*pane, groceries);
    EXPECT_EQ(transcriptPage(*pane), 1);
    QStringList contents;
    for (const auto &m : pane->chatMessages())
        contents.append(m.content);
    EXPECT_EQ(contents, (QStringList{"first", "milk?", "yes", "s"}));
    const auto rows = pane->findChildren<QWidget *>(QStringLiteral("messageRow"));
    ASSERT_EQ(rows.size(), 4);
    // Alignment is read from the stretch in each row's layout. A user row starts with the spacer,
    // which pushes the text to the trailing edge; the assistant's row has it after the text; the
    // system row has a single item and no spacer. Rows 0, 2 and 3 are "first", "yes" and "s".
    EXPECT_NE(rows.at(0)->layout()->itemAt(0)->spacerItem(), nullptr);
    EXPECT_EQ(rows.at(2)->layout()->itemAt(0)->spacerItem(), nullptr);
    EXPECT_NE(rows.at(2)->layout()->itemAt(1)->spacerItem(), nullptr);
    EXPECT_EQ(rows.at(3)->layout()->count(), 1);
    // The user's words as typed, the agent's as Markdown, as in the chat panel.
    EXPECT_FALSE(rows.at(0)->findChild<MarkdownView *>(QStringLiteral("messageText"))->showsMarkdown());
    EXPECT_TRUE(rows.at(2)->findChild<MarkdownView *>(QStringLiteral("messageText"))->showsMarkdown());

    // Delete in two steps: the messages go before their chat.
    backend->clearRequests();
    QSignalSpy deleted(pane.get(), &CyberPastChatsView::deleteFinished);
    EXPECT_EQ(rowOf(*pane, groceries)->findChild<QPushButton *>(QStringLiteral("armDelete"))->property("symbol"), QStringLiteral("xmark"));
    click(rowOf(*pane, groceries)->findChild<QPushButton *>(QStringLiteral("armDelete")));
    EXPECT_EQ(pane->confirmDeleteId(), groceries);
    EXPECT_EQ(rowOf(*pane, groceries)->findChild<QPushButton *>(QStringLiteral("confirmDelete"))->property("symbol"),
              QStringLiteral("checkmark"));
    click(rowOf(*pane, groceries)->findChild<QPushButton *>(QStringLiteral("confirmDelete")));
    // These four checks run before the wait for deleteFinished: the row, the selection and the
    // transcript go at the click, ahead of the backend's answer.
    EXPECT_EQ(rowOf(*pane, groceries), nullptr);
    EXPECT_FALSE(pane->selectedChat().has_value());
    EXPECT_TRUE(pane->chatMessages().isEmpty());
    EXPECT_EQ(transcriptPage(*pane), 0);
    ASSERT_TRUE(deleted.wait(15000));
    const QJsonArray deletes = backend->requests();
    ASSERT_EQ(deletes.size(), 2);
    EXPECT_EQ(deletes.at(0).toObject().value(QLatin1String("path")).toString(), QStringLiteral("/rest/v1/messages"));
    EXPECT_EQ(deletes.at(1).toObject().value(QLatin1String("path")).toString(), QStringLiteral("/rest/v1/chats"));
    // Asks the backend for its own row count, so the result does not depend on what the pane
    // believes.
    EXPECT_EQ(backend->call("GET", QStringLiteral("/admin/rows-count/messages?chat_id=") + groceries).json().object().value(QLatin1String("count")).toInt(), 0);
    EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join(QLatin1Char('\n')).toStdString();

    // A second pane starts from the backend's data, which shows that the removal was more than a
    // change in the first pane's memory.
    auto again = shownAndLoaded();
    EXPECT_EQ(titles(again->chats()), (QStringList{"ABC notes", "my abcs"}));
}

// The timeline in seconds: A is armed at 0 and B at 1. A's check comes at 3, the wait below ends
// at 3.5 with B still armed, and B's own check follows at 4, inside the last wait. A timer that
// disarmed whichever row was armed would clear B a second early.
TEST_F(PastChatsView, ArmingDisarmsAfterThreeSecondsAndMovesBetweenRows)
{
    ZOQ_REQUIRE_STANDIN(backend);
    signInWithChats(*backend, QStringLiteral("arm"), {QJsonObject{{"title", "A"}}, QJsonObject{{"title", "B"}}});
    auto pane = shownAndLoaded();
    const QString a = chatId(0), b = chatId(1);
    click(rowOf(*pane, a)->findChild<QPushButton *>(QStringLiteral("armDelete")));
    QTest::qWait(1000);
    click(rowOf(*pane, b)->findChild<QPushButton *>(QStringLiteral("armDelete")));
    EXPECT_EQ(pane->confirmDeleteId(), b);
    // Only one chat is armed at a time, so arming B gives A its first button back.
    EXPECT_NE(rowOf(*pane, a)->findChild<QPushButton *>(QStringLiteral("armDelete")), nullptr);
    QTest::qWait(2500); // A's check has run and left B armed
    EXPECT_EQ(pane->confirmDeleteId(), b);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !pane->confirmDeleteId().has_value(); }, 1500));
    EXPECT_NE(rowOf(*pane, b)->findChild<QPushButton *>(QStringLiteral("armDelete")), nullptr);
    // Letting the time run out only disarms; both chats are still listed.
    EXPECT_EQ(pane->chats().size(), 2);
}

// Four refusals in a row on one pane. Each adds exactly one log line, so the expected count climbs
// from 1 to 4 and a stray message at any step shows up.
TEST_F(PastChatsView, FailuresAreLoggedAndLeaveThePaneAsItWas)
{
    ZOQ_REQUIRE_STANDIN(backend);
    signInWithChats(*backend, QStringLiteral("fail"), {QJsonObject{{"title", "kept"}, {"created_at", "2025-03-01T14:05:09Z"}}});
    const QString kept = chatId(0);
    backend->insertRows(QStringLiteral("messages"), {QJsonObject{{"chat_id", kept}, {"role", "user"}, {"content", "hello"}}});
    auto pane = shownAndLoaded();
    ASSERT_EQ(pane->chats().size(), 1);
    openChat(*pane, kept);
    ASSERT_EQ(pane->chatMessages().size(), 1);

    // A refused list keeps the list.
    backend->failNext("GET", QStringLiteral("/rest/v1/chats"), 500);
    QSignalSpy loaded(pane.get(), &CyberPastChatsView::chatsLoadFinished);
    pane->loadChats();
    // Checked before the event loop runs again: the loading state is set within the call itself.
    EXPECT_TRUE(pane->isLoading());
    auto *spinner = child<BusySpinner>(pane.get(), "spinner");
    EXPECT_TRUE(spinner->isVisible() && spinner->isSpinning());
    ASSERT_TRUE(loaded.wait(15000));
    EXPECT_FALSE(pane->isLoading());
    EXPECT_FALSE(spinner->isSpinning()) << "idle once the list is in";
    EXPECT_EQ(pane->chats().size(), 1);
    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_TRUE(log.lines.at(0).startsWith(QStringLiteral("Load chats error: "))) << log.lines.at(0).toStdString();

    // A row with a null title fails the whole answer.
    backend->insertRows(QStringLiteral("chats"), {QJsonObject{{"user_id", AuthService::shared().session()->userId.toLower()}, {"title", QJsonValue()}}});
    pane->loadChats();
    ASSERT_TRUE(loaded.wait(15000));
    EXPECT_EQ(pane->chats().size(), 1);
    ASSERT_EQ(log.lines.size(), 2);
    EXPECT_EQ(log.lines.at(1), QStringLiteral("Load chats error: row 0: \"title\" is null"));

    // A refused transcript keeps the transcript.
    backend->failNext("GET", QStringLiteral("/rest/v1/messages"), 500);
    // Opening the chat that is already open loads it again, which gives the refusal something to
    // hit.
    openChat(*pane, kept);
    EXPECT_EQ(pane->chatMessages().size(), 1);
    ASSERT_EQ(log.lines.size(), 3);
    EXPECT_TRUE(log.lines.at(2).startsWith(QStringLiteral("Load messages error: ")));

    // A refused delete: gone here, kept in the backend, listed again next time.
    backend->failNext("DELETE", QStringLiteral("/rest/v1/messages"), 500);
    backend->clearRequests();
    QSignalSpy deleted(pane.get(), &CyberPastChatsView::deleteFinished);
    // Calls the two steps directly, without the row's buttons.
    pane->armDelete(kept);
    pane->confirmDelete(kept);
    EXPECT_TRUE(pane->chats().isEmpty());
    ASSERT_TRUE(deleted.wait(15000));
    ASSERT_EQ(log.lines.size(), 4);
    EXPECT_TRUE(log.lines.at(3).startsWith(QStringLiteral("Delete chat error: ")));
    // The chat's delete waits on the success of the messages' delete, so a refusal at the first
    // step leaves the chat row in place for a later load.
    EXPECT_EQ(backend->requests().size(), 1); // the chat's own delete is not attempted
    EXPECT_EQ(backend->call("GET", QStringLiteral("/admin/rows-count/chats?id=") + kept).json().object().value(QLatin1String("count")).toInt(), 1);
}

TEST_F(PastChatsView, SignedOutOrUnconfiguredSendsNothing)
{
    ZOQ_REQUIRE_STANDIN(backend);
    authtest::configureBackend(backend->url(), backend->anonKey());
    // With the stored session gone, restore() leaves the service signed out, which the next
    // assertion makes sure of before a pane is built.
    SecretSessionStore::remove(backend->url());
    restore();
    ASSERT_FALSE(AuthService::shared().session().has_value());
    backend->clearRequests();
    auto pane = shownAndLoaded();
    EXPECT_FALSE(pane->isLoading());
    EXPECT_EQ(listPage(*pane), 1);
    EXPECT_FALSE(child<QWidget>(pane.get(), "searchBox")->isVisible());
    EXPECT_TRUE(log.lines.isEmpty());

    // Signed in, but with no backend address: every operation logs and sends nothing.
    signInWithChats(*backend, QStringLiteral("unconfigured"), {QJsonObject{{"title", "t"}}});
    // The address is taken away only after signing in, because signInWithChats() needs it to
    // create the user and save the session.
    authtest::configureBackend(std::nullopt, backend->anonKey());
    backend->clearRequests();
    auto unconfigured = shownAndLoaded();
    QSignalSpy deleted(unconfigured.get(), &CyberPastChatsView::deleteFinished);
    QSignalSpy messages(unconfigured.get(), &CyberPastChatsView::messagesLoadFinished);
    unconfigured->loadMessages(chatId(0));
    unconfigured->deleteChat(chatId(0));
    // Both operations may have ended inside their calls, before any wait, hence the count first.
    EXPECT_TRUE(messages.count() > 0 || messages.wait(5000));
    EXPECT_TRUE(deleted.count() > 0 || deleted.wait(5000));
    // One line each for the list load in shownAndLoaded(), loadMessages() and deleteChat().
    EXPECT_EQ(log.lines.size(), 3);
    for (const QString &line : log.lines)
        EXPECT_TRUE(line.endsWith(QStringLiteral("No account backend is configured (SUPABASE_URL)"))) << line.toStdString();
    EXPECT_TRUE(backend->requests().isEmpty());
}

TEST_F(PastChatsView, AnswersArrivingAfterThePaneHasGoneAreDropped)
{
    ZOQ_REQUIRE_STANDIN(backend);
    signInWithChats(*backend, QStringLiteral("gone"), {QJsonObject{{"title", "t"}}});
    backend->clearRequests();
    {
        // On the stack, so the closing brace destroys the pane while three operations are under
        // way and before the event loop has delivered any answer.
        CyberPastChatsView pane;
        pane.show(); // starts the list load
        pane.loadMessages(chatId(0));
        pane.deleteChat(chatId(0));
    }
    // The delete still runs to its end; nothing touches the destroyed pane.
    EXPECT_TRUE(QTest::qWaitFor([&] { return backend->requests().size() == 4; }, 15000));
    // Gives the last answers time to arrive, so that a late reaction would reach the log before it
    // is read.
    QTest::qWait(200);
    EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(backend->call("GET", QStringLiteral("/admin/rows-count/chats?id=") + chatId(0)).json().object().value(QLatin1String("count")).toInt(), 0);
}

// The first nineteen characters are "2025-03-01T14:05:09"; a fraction or an offset after them is
// ignored, so 00:30 at -08:00 stays 12:30 AM. Text that does not read as such a time, a bare date
// included, comes back unchanged, and empty stays empty.
TEST(PastChatsDates, ReadTheFirstNineteenCharactersAsWallClockTime)
{
    // Passed in explicitly, since this test has no fixture to pin the default locale.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const struct
    {
        const char *stored;
        const char *shown;
    } cases[] = {
        {"2025-03-01T14:05:09Z", "Mar 1, 2:05 PM"},
        {"2025-03-01T14:05:09.123456+00:00", "Mar 1, 2:05 PM"},
        {"2025-12-24T00:30:00-08:00", "Dec 24, 12:30 AM"},
        {"yesterday", "yesterday"},
        {"2025-03-01", "2025-03-01"},
        {"", ""},
    };
    // The stored text is added to the message because all cases fail on the same line.
    for (const auto &c : cases)
        EXPECT_EQ(CyberPastChatsView::displayDate(QString::fromUtf8(c.stored), english), QString::fromUtf8(c.shown)) << c.stored;
}

} // namespace
