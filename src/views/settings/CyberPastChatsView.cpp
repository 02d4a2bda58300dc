/*
 * Fetches a signed-in user's archived chats from Supabase and shows them in a narrow list beside
 * the transcript of the chosen one. Showing the pane starts a load: a coroutine asks the backend,
 * a static decoder turns the JSON rows into entries, and the result lands in m_chats or, for a
 * transcript, in m_chatMessages. These two, with the selection, the search text, the loading flag
 * and the armed id, decide what is drawn. Handlers change that state first and then call
 * rebuildList or rebuildTranscript, which throw away the old rows and build new ones. A coroutine
 * can outlive the pane, so it checks a QPointer before touching the pane after a wait.
 */
#include "views/settings/CyberPastChatsView.h"

#include "platform/SupabaseClient.h"
#include "services/AuthService.h"
#include "utilities/Clock.h"
#include "utilities/Log.h"
#include "views/conversation/MarkdownView.h"
#include "views/look/Palette.h"
#include "views/settings/PaneStyle.h"
#include "views/look/SettingsLook.h"

#include <QDateTime>
#include <algorithm>
#include <QApplication>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

using panestyle::css;
using panestyle::mono;

namespace {
// The values are the page indexes of m_listState. The constructor must insert the pages in this
// order: a page inserted beyond the current count is simply appended, so a skipped or swapped one
// would shift the rest.
enum ListPage { LoadingPage, EmptyPage, NoMatchesPage, ListPageRows };
// Page indexes of m_transcriptState, under the same ordering rule as the list pages.
enum TranscriptPage { SelectPage, MessagesPage };

// Plain text format matters for text that comes from the backend, such as a date that could not be
// parsed: markup in it is shown literally instead of being rendered.
QLabel *plainLabel(const QString &text, const QFont &font, const QString &colour, QWidget *parent = nullptr)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color:%1;background:transparent;").arg(colour));
    return label;
}

// A named symbol drawn as an icon, never as a letter.
QLabel *symbolLabel(const QString &name, int pixelSize, const QColor &color, QWidget *parent = nullptr)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QStringLiteral("symbol"));
    label->setProperty("symbol", name);
    label->setFixedSize(pixelSize, pixelSize);
    // The pixmap is rendered at the application's pixel ratio, so the symbol stays sharp on scaled
    // displays while the label keeps its logical size.
    label->setPixmap(settingslook::symbol(name, pixelSize, color).pixmap(QSize(pixelSize, pixelSize), qApp->devicePixelRatio()));
    label->setStyleSheet(QStringLiteral("background:transparent;"));
    return label;
}

// A transcript bubble: rounded, filled, the text inset 10 and 6.
class TranscriptBubble : public QWidget
{
public:
    TranscriptBubble(QColor fill, QWidget *parent = nullptr) : QWidget(parent), m_fill(std::move(fill))
    {
        // Wrapped text gets taller as the bubble gets narrower. Without height-for-width the
        // surrounding layout would not ask for the height that belongs to the actual width.
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(10, 6, 10, 6);
    }

protected:
    // The fill is painted by hand over whatever lies behind. Callers pass nearly transparent
    // colours, so the column's background shows through and no opaque base may be drawn first.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 6, 6);
        p.fillPath(path, m_fill);
    }

private:
    QColor m_fill;
};

// Builds a vertically scrolling column and hands its row layout back through the out parameter.
// The layout ends in a stretch that pushes the rows to the top; clearRows and the insertWidget
// calls in the rebuild methods rely on that stretch staying the last item.
QScrollArea *scrollColumn(QVBoxLayout **layout, const QMargins &margins, int spacing, const QColor &background)
{
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("scrollContent"));
    content->setAttribute(Qt::WA_StyledBackground);
    // The selector names this one widget, so the background does not cascade into the rows placed
    // inside it.
    content->setStyleSheet(QStringLiteral("#scrollContent{background:%1;}").arg(css(background)));
    *layout = new QVBoxLayout(content);
    (*layout)->setContentsMargins(margins);
    (*layout)->setSpacing(spacing);
    (*layout)->addStretch(1);
    // The scroll area takes ownership of the content widget, and with it of the layout the caller
    // holds a pointer to; that pointer is valid only as long as the scroll area lives.
    scroll->setWidget(content);
    scroll->setStyleSheet(QStringLiteral("QScrollArea{background:%1;border:none;}").arg(css(background)));
    return scroll;
}

void clearRows(QVBoxLayout *layout)
{
    // Stops at one item because the last is the stretch from scrollColumn. With three rows the
    // count is 4, so three items are taken and the stretch remains; an already empty column is
    // left alone.
    while (layout->count() > 1) {
        QLayoutItem *item = layout->takeAt(0);
        // Deleting a layout item does not delete the widget it manages, so both have to go, the
        // widget first while the item can still name it.
        delete item->widget();
        delete item;
    }
}

// A required text field of a backend row.
std::optional<QString> textField(const QJsonObject &row, const char *key, int index, QString *error)
{
    // A missing key yields an undefined value, which is how the message tells it from an explicit
    // null. A null title in the third row reads: row 2: "title" is null. An empty string counts as
    // a text and is accepted.
    const QJsonValue value = row.value(QLatin1String(key));
    if (!value.isString()) {
        *error = QStringLiteral("row %1: \"%2\" is %3").arg(index).arg(QLatin1String(key),
                                                                        value.isUndefined() ? QStringLiteral("missing")
                                                                        : value.isNull()    ? QStringLiteral("null")
                                                                                            : QStringLiteral("not a text"));
        return std::nullopt;
    }
    return value.toString();
}
// The newest 50 chats of a user, and a chat's whole transcript, oldest first.
SupabaseClient::Select chatsQuery(const QString &userId)
{
    // The columns are exactly the fields decodeChats requires. Dropping one here makes the decoder
    // reject every reply that has at least one row.
    return {QStringLiteral("chats"), QStringLiteral("id, title, created_at"), {{QStringLiteral("user_id"), userId}},
            QStringLiteral("created_at"), false, 50};
}
SupabaseClient::Select messagesQuery(const QString &chatId)
{
    // created_at has to stay among the columns, since decodeMessages insists on it as well as the
    // query sorting by it. The nullopt at the end leaves the number of messages unlimited.
    return {QStringLiteral("messages"), QStringLiteral("id, role, content, created_at"), {{QStringLiteral("chat_id"), chatId}},
            QStringLiteral("created_at"), true, std::nullopt};
}
const QString kLoadChatsError = QStringLiteral("Load chats error: ");
const QString kLoadMessagesError = QStringLiteral("Load messages error: ");
const QString kDeleteChatError = QStringLiteral("Delete chat error: ");
const QString kMessagesTable = QStringLiteral("messages");
const QString kChatsTable = QStringLiteral("chats");
const QString kChatIdColumn = QStringLiteral("chat_id");
const QString kIdColumn = QStringLiteral("id");
} // namespace

// Builds the widgets that stay for the life of the pane: the list column with its four state
// pages, a one-pixel rule and the transcript stack. Only the rows inside m_rows and m_messages are
// replaced later. Nothing is fetched here; that waits for showEvent.
CyberPastChatsView::CyberPastChatsView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("CyberPastChatsView"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#CyberPastChatsView{background:%1;}").arg(css(palette::pureBlack)));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    // List column.
    auto *list = new QWidget(this);
    list->setObjectName(QStringLiteral("listColumn"));
    list->setFixedWidth(200);
    list->setAttribute(Qt::WA_StyledBackground);
    list->setStyleSheet(QStringLiteral("#listColumn{background:%1;}").arg(css(palette::sidebarBg)));
    auto *column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *caption = plainLabel(QStringLiteral("PAST CHATS"), mono(9, QFont::Bold), css(palette::cyberDim));
    caption->setContentsMargins(12, 10, 12, 6);
    column->addWidget(caption);

    // Kept as a member because rebuildList hides the whole box, icon and border included, while
    // there are no chats.
    m_searchBox = new QWidget(list);
    m_searchBox->setObjectName(QStringLiteral("searchBox"));
    m_searchBox->setAttribute(Qt::WA_StyledBackground);
    m_searchBox->setStyleSheet(QStringLiteral("#searchBox{background:%1;border:1px solid %2;border-radius:3px;}")
                                   .arg(css(palette::pureBlack), css(palette::cyberDim, 0.5)));
    auto *searchRow = new QHBoxLayout(m_searchBox);
    searchRow->setContentsMargins(6, 6, 6, 6);
    searchRow->setSpacing(6);
    searchRow->addWidget(symbolLabel(QStringLiteral("magnifyingglass"), 9, palette::cyberDim), 0, Qt::AlignVCenter);
    m_searchField = new QLineEdit(m_searchBox);
    m_searchField->setObjectName(QStringLiteral("searchField"));
    m_searchField->setPlaceholderText(QStringLiteral("search"));
    m_searchField->setAccessibleName(QStringLiteral("Search chats"));
    m_searchField->setFont(mono(10));
    m_searchField->setFrame(false);
    m_searchField->setStyleSheet(QStringLiteral("QLineEdit{color:%1;background:transparent;border:none;}").arg(css(palette::cyberGreen)));
    // Typing goes through the same setter that code calls, so both ways filter the list alike.
    connect(m_searchField, &QLineEdit::textChanged, this, &CyberPastChatsView::setSearchText);
    searchRow->addWidget(m_searchField, 1);
    auto *searchInset = new QVBoxLayout;
    searchInset->setContentsMargins(10, 0, 10, 6);
    searchInset->addWidget(m_searchBox);
    column->addLayout(searchInset);

    m_listState = new QStackedWidget(list);
    m_listState->setObjectName(QStringLiteral("listState"));

    auto *loading = new QWidget;
    auto *loadingColumn = new QVBoxLayout(loading);
    loadingColumn->setContentsMargins(0, 20, 0, 0);
    // 70 % of the usual 32 px.
    auto *spinner = new BusySpinner(22, palette::cyberGreen);
    spinner->setObjectName(QStringLiteral("spinner"));
    loadingColumn->addWidget(spinner, 0, Qt::AlignHCenter | Qt::AlignTop);
    loadingColumn->addStretch(1);
    m_listState->insertWidget(LoadingPage, loading);

    auto *empty = new QWidget;
    auto *emptyColumn = new QVBoxLayout(empty);
    emptyColumn->setContentsMargins(0, 30, 0, 0);
    emptyColumn->setSpacing(8);
    emptyColumn->addWidget(symbolLabel(QStringLiteral("bubble.left.and.bubble.right"), 22, palette::cyberDim), 0,
                           Qt::AlignHCenter);
    emptyColumn->addWidget(plainLabel(QStringLiteral("No chats yet"), mono(11, QFont::Bold), css(palette::cyberDim)), 0,
                           Qt::AlignHCenter);
    auto *hint = plainLabel(QStringLiteral("Clear a chat from the main\nwindow to archive it here."), mono(9),
                            css(panestyle::gray, 0.5));
    hint->setAlignment(Qt::AlignHCenter);
    emptyColumn->addWidget(hint, 0, Qt::AlignHCenter);
    emptyColumn->addStretch(1);
    m_listState->insertWidget(EmptyPage, empty);

    auto *noMatches = new QWidget;
    auto *noMatchesColumn = new QVBoxLayout(noMatches);
    noMatchesColumn->setContentsMargins(12, 4, 12, 0);
    noMatchesColumn->addWidget(plainLabel(QStringLiteral("no matches"), mono(10), css(panestyle::gray, 0.4)));
    noMatchesColumn->addStretch(1);
    m_listState->insertWidget(NoMatchesPage, noMatches);

    // This call also sets m_rows, which rebuildList uses without a null check; the same holds for
    // m_messages below. Both must exist before the first rebuild.
    auto *rows = scrollColumn(&m_rows, QMargins(), 1, palette::sidebarBg);
    rows->setObjectName(QStringLiteral("chatList"));
    m_listState->insertWidget(ListPageRows, rows);
    column->addWidget(m_listState, 1);
    row->addWidget(list);

    auto *ruleLine = new QWidget(this);
    ruleLine->setFixedWidth(1);
    ruleLine->setAttribute(Qt::WA_StyledBackground);
    ruleLine->setStyleSheet(QStringLiteral("background:%1;").arg(css(palette::cyberGreen, 0.15)));
    row->addWidget(ruleLine);

    // Transcript.
    m_transcriptState = new QStackedWidget(this);
    m_transcriptState->setObjectName(QStringLiteral("transcriptState"));
    m_transcriptState->setAttribute(Qt::WA_StyledBackground);
    m_transcriptState->setStyleSheet(QStringLiteral("#transcriptState{background:%1;}").arg(css(palette::pureBlack)));
    auto *select = plainLabel(QStringLiteral("SELECT A CHAT"), mono(12, QFont::Bold), css(palette::cyberDim));
    select->setAlignment(Qt::AlignCenter);
    m_transcriptState->insertWidget(SelectPage, select);
    auto *transcript = scrollColumn(&m_messages, QMargins(12, 12, 12, 12), 8, palette::pureBlack);
    transcript->setObjectName(QStringLiteral("transcript"));
    m_transcriptState->insertWidget(MessagesPage, transcript);
    row->addWidget(m_transcriptState, 1);

    // Brings both stacks into their starting state: with no chats and no load running that is the
    // "No chats yet" page without a search box, and "SELECT A CHAT" on the right.
    rebuildList();
    rebuildTranscript();
}

CyberPastChatsView::~CyberPastChatsView() = default;

// Matches the search text as a substring of the title, ignoring case and keeping the loaded order:
// "Plan" finds "Weekend PLANS". Only an empty search matches everything; spaces are not trimmed,
// so a single space finds only titles that contain one.
QList<CyberPastChatsView::ChatEntry> CyberPastChatsView::filteredChats() const
{
    if (m_searchText.isEmpty())
        return m_chats;
    const QString needle = m_searchText.toLower();
    QList<ChatEntry> out;
    for (const ChatEntry &chat : m_chats) {
        if (chat.title.toLower().contains(needle))
            out.append(chat);
    }
    return out;
}

void CyberPastChatsView::setSearchText(const QString &text)
{
    // Stored before the field is touched, because setText emits textChanged and enters this method
    // again. That inner call finds the field already equal and goes no deeper, so a change made
    // from code rebuilds the list twice and then ends.
    m_searchText = text;
    if (m_searchField->text() != text)
        m_searchField->setText(text);
    rebuildList();
}

QString CyberPastChatsView::displayDate(const QString &createdAt, const QLocale &locale)
{
    // The stored time is read as wall-clock time: fraction and zone after the seconds are ignored.
    const QDateTime at = QDateTime::fromString(createdAt.left(19), QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
    // Text that does not parse is shown as it came rather than as an empty date. For text that
    // does, the 19 characters are ten of date, the T and eight of time: an ending of
    // T14:07:09.512+02:00 gives 2:07 PM in an English locale, with no shift to local time.
    if (!at.isValid())
        return createdAt;
    return locale.toString(at, QStringLiteral("MMM d, h:mm AP"));
}

// All or nothing: the first bad row rejects the whole reply and leaves its reason in error, which
// must not be null. An empty array is a valid result and gives an empty list, so a user without
// chats does not count as a failure.
std::optional<QList<CyberPastChatsView::ChatEntry>> CyberPastChatsView::decodeChats(const QJsonArray &rows, QString *error)
{
    QList<ChatEntry> out;
    const QLocale locale;
    for (int i = 0; i < rows.size(); ++i) {
        if (!rows.at(i).isObject()) {
            *error = QStringLiteral("row %1 is not an object").arg(i);
            return std::nullopt;
        }
        const QJsonObject row = rows.at(i).toObject();
        // Each field is read only if the one before it was found. The error therefore names the
        // first fault, and a set createdAt proves that id and title are set too, which is why one
        // test covers all three before they are dereferenced.
        const auto id = textField(row, "id", i, error);
        const auto title = id ? textField(row, "title", i, error) : std::nullopt;
        const auto createdAt = title ? textField(row, "created_at", i, error) : std::nullopt;
        if (!createdAt)
            return std::nullopt;
        // The date is formatted once, at load time, in the default locale; the entry does not keep
        // the raw time. The preview stays empty.
        out.append({*id, *title, displayDate(*createdAt, locale), QString()});
    }
    return out;
}

// Follows the same all-or-nothing rule as decodeChats. The fields are checked before the role is
// looked at, so a row whose role would be skipped still fails the whole transcript if one of its
// texts is missing.
std::optional<QList<ChatMessage>> CyberPastChatsView::decodeMessages(const QJsonArray &rows, QString *error)
{
    QList<ChatMessage> out;
    for (int i = 0; i < rows.size(); ++i) {
        if (!rows.at(i).isObject()) {
            *error = QStringLiteral("row %1 is not an object").arg(i);
            return std::nullopt;
        }
        const QJsonObject row = rows.at(i).toObject();
        const auto id = textField(row, "id", i, error);
        const auto role = id ? textField(row, "role", i, error) : std::nullopt;
        const auto content = role ? textField(row, "content", i, error) : std::nullopt;
        // Required but not carried over: the message is stamped with the current time, and the
        // order on screen comes from the order of the rows.
        const auto createdAt = content ? textField(row, "created_at", i, error) : std::nullopt;
        if (!createdAt)
            return std::nullopt;
        // Only the three known roles are shown; "tool" or "User" rows are left out.
        if (const auto r = ChatMessage::roleFromRaw(*role))
            out.append(ChatMessage(*r, *content, *id, false, std::nullopt, Clock::now()));
    }
    return out;
}

void CyberPastChatsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A window coming back from the task bar is no new appearance of the pane.
    if (!event->spontaneous())
        loadChats();
}

void CyberPastChatsView::loadChats()
{
    // The flag has to be set before the rebuild, which chooses the spinner page from it. The
    // coroutine comes last, since without a session it runs to its end inside this call and clears
    // the flag again.
    m_isLoading = true;
    rebuildList();
    runLoadChats();
}

// Replaces m_chats only when both the request and the decoding succeed. After a failure the
// earlier list stays and the reason goes to the log.
QCoro::Task<> CyberPastChatsView::runLoadChats()
{
    // The pane may be destroyed while the request is under way. After the wait no member may be
    // used until this pointer has been tested.
    QPointer<CyberPastChatsView> self(this);
    const auto &session = AuthService::shared().session();
    // Signed out: no request is made, but the spinner must still go and the signal must still
    // come, or whoever waits for the load would wait forever.
    if (!session) {
        m_isLoading = false;
        rebuildList();
        Q_EMIT chatsLoadFinished();
        co_return;
    }
    const QString userId = session->userId;
    auto client = SupabaseClient::fromEnvironment();
    const auto result = co_await client->select(chatsQuery(userId));
    if (!self)
        co_return;
    // Starts with the request's own error and is overwritten by the decoder if that is what fails,
    // so one log line serves both cases.
    QString error = result.error;
    const auto loaded = result.ok() ? decodeChats(*result.value, &error) : std::nullopt;
    if (loaded)
        m_chats = *loaded;
    else
        elog(kLoadChatsError + error);
    // Cleared before the rebuild, or the spinner page would be chosen again. The signal follows
    // the rebuild, so a listener finds the list already up to date.
    m_isLoading = false;
    rebuildList();
    Q_EMIT chatsLoadFinished();
}

void CyberPastChatsView::loadMessages(const QString &chatId)
{
    // The selection is set before the request goes out, so the row highlight and the switch to the
    // messages page do not wait for the backend.
    m_selectedChat = chatId;
    rebuildList();
    rebuildTranscript();
    runLoadMessages(chatId);
}

// The id is taken by value because the coroutine goes on after its caller has returned; a
// reference could dangle once the first wait suspends it.
QCoro::Task<> CyberPastChatsView::runLoadMessages(QString chatId)
{
    QPointer<CyberPastChatsView> self(this);
    auto client = SupabaseClient::fromEnvironment();
    const auto result = co_await client->select(messagesQuery(chatId));
    if (!self)
        co_return;
    QString error = result.error;
    const auto loaded = result.ok() ? decodeMessages(*result.value, &error) : std::nullopt;
    if (loaded) {
        m_chatMessages = *loaded;
        // Only a successful load redraws the transcript; an empty but valid reply counts as one
        // and clears the column.
        rebuildTranscript();
    } else {
        elog(kLoadMessagesError + error);
    }
    Q_EMIT messagesLoadFinished();
}

void CyberPastChatsView::armDelete(const QString &chatId)
{
    // There is a single armed id, so arming one row disarms another. The rebuild then turns this
    // row's cross into the check mark that confirms.
    m_confirmDeleteId = chatId;
    rebuildList();
    // Each arming has its own check; it disarms whenever the armed id is still its own.
    QTimer::singleShot(3000, Qt::PreciseTimer, this, [this, chatId] {
        // With chat A armed at 0 s and chat B at 1 s, the check at 3 s finds B armed and does
        // nothing, and the one at 4 s disarms B. The timer is bound to the pane and does not fire
        // once the pane is gone.
        if (m_confirmDeleteId == chatId) {
            m_confirmDeleteId.reset();
            rebuildList();
        }
    });
}

// Does not itself check that the id is armed. The two-step rule rests on rebuildList, which
// connects this method only to an armed row's button; a direct call deletes at once.
void CyberPastChatsView::confirmDelete(const QString &chatId)
{
    deleteChat(chatId);
    m_confirmDeleteId.reset();
    rebuildList();
}

// The chat leaves the screen before the backend has answered. If the delete fails, that is only
// logged, and the row stays away until a later load brings it back.
void CyberPastChatsView::deleteChat(const QString &chatId)
{
    m_chats.erase(std::remove_if(m_chats.begin(), m_chats.end(), [&](const ChatEntry &c) { return c.id == chatId; }),
                  m_chats.end());
    // An open transcript of the deleted chat must go with it. The selection is reset before the
    // rebuild, which picks the "SELECT A CHAT" page from it.
    if (m_selectedChat == chatId) {
        m_selectedChat.reset();
        m_chatMessages.clear();
        rebuildTranscript();
    }
    rebuildList();
    runDelete(chatId);
}

// Uses no member between the waits, so the second request is still sent when the pane has been
// closed after the first; only the signal at the end needs the pane alive.
QCoro::Task<> CyberPastChatsView::runDelete(QString chatId)
{
    QPointer<CyberPastChatsView> self(this);
    auto client = SupabaseClient::fromEnvironment();
    // Messages first: the backend refuses to drop a chat that still has them.
    auto result = co_await client->deleteWhere(kMessagesTable, kChatIdColumn, chatId);
    // The chat row is dropped only once its messages are gone. Reusing result means the log below
    // reports whichever of the two steps failed.
    if (result.ok())
        result = co_await client->deleteWhere(kChatsTable, kIdColumn, chatId);
    if (!result.ok())
        elog(kDeleteChatError + result.error);
    if (self)
        Q_EMIT self->deleteFinished();
}

// Redraws the whole list from the current state, so every change to the chats, search text,
// selection, armed id or loading flag has to be followed by a call to it.
void CyberPastChatsView::rebuildList()
{
    // Depends on all chats, not on the filtered ones: otherwise a search without a match would
    // hide the very field needed to change it.
    m_searchBox->setVisible(!m_chats.isEmpty());
    const QList<ChatEntry> shown = filteredChats();
    // The order of the tests matters. Loading wins over everything, and an empty m_chats is tested
    // before an empty filter result because it makes that result empty too and would otherwise
    // read "no matches".
    if (m_isLoading)
        m_listState->setCurrentIndex(LoadingPage);
    else if (m_chats.isEmpty())
        m_listState->setCurrentIndex(EmptyPage);
    else if (shown.isEmpty())
        m_listState->setCurrentIndex(NoMatchesPage);
    else
        m_listState->setCurrentIndex(ListPageRows);

    clearRows(m_rows);
    for (int i = 0; i < shown.size(); ++i) {
        const ChatEntry chat = shown.at(i);
        // An unset optional never equals an id, so without a selection no row is highlighted; the
        // armed test below works the same way.
        const bool selected = m_selectedChat == chat.id;
        const bool armed = m_confirmDeleteId == chat.id;
        auto *line = new QWidget;
        line->setObjectName(QStringLiteral("chatRow"));
        line->setProperty("chatId", chat.id);
        auto *lineRow = new QHBoxLayout(line);
        lineRow->setContentsMargins(0, 0, 6, 0);
        lineRow->setSpacing(4);

        auto *open = new QPushButton(line);
        open->setObjectName(QStringLiteral("openChat"));
        open->setAccessibleName(chat.title);
        open->setFlat(true);
        open->setCursor(Qt::PointingHandCursor);
        open->setStyleSheet(QStringLiteral("QPushButton{background:%1;border:none;border-radius:4px;text-align:left;}")
                                .arg(selected ? css(palette::cyberGreen, 0.06) : QStringLiteral("transparent")));
        auto *texts = new QVBoxLayout(open);
        texts->setContentsMargins(10, 6, 10, 6);
        texts->setSpacing(2);
        // One line, cut with an ellipsis where the column ends.
        auto *title = new ElidedTextLabel(chat.title, mono(10, QFont::Medium), selected ? palette::cyberGreen : panestyle::gray, 1);
        title->setObjectName(QStringLiteral("title"));
        auto *date = plainLabel(chat.date, mono(8), css(palette::cyberDim));
        date->setObjectName(QStringLiteral("date"));
        for (QWidget *label : std::initializer_list<QWidget *>{title, date}) {
            // The labels lie on top of the button and would swallow the clicks meant for it.
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
            label->setMinimumWidth(0);
            // Ignoring the width hint lets a long title shrink and be cut instead of pushing the
            // row wider than the fixed column.
            label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
            texts->addWidget(label);
        }
        title->setFixedHeight(title->minimumSizeHint().height());
        // A push button measures its own text and icon, not the layout inside it, so the height is
        // added up here. The 14 is the layout's margins of 6 and 6 plus the spacing of 2: a title
        // of 13 and a date of 11 need 38. Change them together.
        open->setMinimumHeight(title->minimumSizeHint().height() + date->sizeHint().height() + 14);
        open->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The id is captured by copy, since the loop's entry is gone by the time of the click.
        connect(open, &QPushButton::clicked, this, [this, id = chat.id] { loadMessages(id); });
        lineRow->addWidget(open, 1);

        auto *remove = new QPushButton(line);
        remove->setObjectName(armed ? QStringLiteral("confirmDelete") : QStringLiteral("armDelete"));
        const QString symbolName = armed ? QStringLiteral("checkmark") : QStringLiteral("xmark");
        const int symbolSize = armed ? 9 : 8;
        remove->setProperty("symbol", symbolName);
        remove->setAccessibleName(armed ? QStringLiteral("Confirm delete") : QStringLiteral("Delete chat"));
        remove->setIcon(settingslook::symbol(symbolName, symbolSize, armed ? panestyle::red : settingslook::withAlpha(panestyle::red, 0.4)));
        remove->setIconSize(QSize(symbolSize, symbolSize));
        remove->setFlat(true);
        remove->setCursor(Qt::PointingHandCursor);
        remove->setStyleSheet(QStringLiteral("QPushButton{background:transparent;border:none;padding:4px;}"));
        // The connection is chosen when the row is built, so a button changes its meaning only
        // through a rebuild, together with its icon and name.
        if (armed)
            connect(remove, &QPushButton::clicked, this, [this, id = chat.id] { confirmDelete(id); });
        else
            connect(remove, &QPushButton::clicked, this, [this, id = chat.id] { armDelete(id); });
        lineRow->addWidget(remove);
        // Row i goes in at index i, ahead of the trailing stretch; appending would put it below
        // the stretch.
        m_rows->insertWidget(i, line);
    }
}

// Redraws the transcript from m_selectedChat and m_chatMessages. The page depends on the selection
// alone, so a selected chat without messages shows an empty column and not the prompt.
void CyberPastChatsView::rebuildTranscript()
{
    m_transcriptState->setCurrentIndex(m_selectedChat ? MessagesPage : SelectPage);
    clearRows(m_messages);
    for (int i = 0; i < m_chatMessages.size(); ++i) {
        const ChatMessage &message = m_chatMessages.at(i);
        const bool user = message.role == ChatMessage::Role::user;
        // Only the user's messages get cyan; assistant and system messages share the green.
        auto *bubble = new TranscriptBubble(user ? settingslook::withAlpha(palette::cyberCyan, 0.08)
                                                 : settingslook::withAlpha(palette::cyberGreen, 0.04));
        bubble->setObjectName(QStringLiteral("message"));
        bubble->setProperty("messageId", message.id);
        // The chat panel's look: the user's words as typed, the agent's as Markdown.
        auto *text = new MarkdownView(bubble);
        text->setObjectName(QStringLiteral("messageText"));
        text->setFont(mono(11));
        QPalette colours = text->palette();
        colours.setColor(QPalette::Text, user ? palette::cyberCyan : settingslook::withAlpha(palette::cyberGreen, 0.8));
        text->setPalette(colours);
        if (user)
            text->setPlainContent(message.content);
        else
            text->setMarkdown(message.content);
        bubble->layout()->addWidget(text);
        auto *holder = new QWidget;
        holder->setObjectName(QStringLiteral("messageRow"));
        auto *placement = new QHBoxLayout(holder);
        placement->setContentsMargins(0, 0, 0, 0);
        placement->setSpacing(0);
        // The stretches place the bubble: one before it pushes the user's to the right, one after
        // it keeps the assistant's on the left. A system message gets neither, and its own stretch
        // factor of 1 lets it fill the row.
        if (message.role == ChatMessage::Role::user)
            placement->addStretch(1);
        placement->addWidget(bubble, message.role == ChatMessage::Role::system ? 1 : 0);
        if (message.role == ChatMessage::Role::assistant)
            placement->addStretch(1);
        m_messages->insertWidget(i, holder);
    }
}
