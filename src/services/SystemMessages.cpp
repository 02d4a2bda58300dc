/*
 * Assembles the system messages for a chat request as plain strings. buildAll() gathers the clock,
 * time zone, data folder and connector state, then calls the builders in a fixed order and leaves
 * out the optional ones that have nothing to say. The builders get those values as parameters,
 * though connectorHints() also reads two URL settings and the service index, and playbookHint()
 * reads the playbook folder. No built text is kept between calls, so an edited playbook or index
 * is picked up the next time the list is built. Paths and URLs are filled in here, while
 * placeholders such as {app-name} stay in the text for the model.
 */
#include "services/SystemMessages.h"

#include "config/Environment.h"
#include "services/ConnectorService.h"
#include "services/OpenClawService.h"
#include "utilities/Clock.h"
#include "utilities/Files.h"
#include "utilities/Text.h"

#include <QDir>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>

namespace systemmessages {

namespace {

// Reads the literal's bytes as UTF-8, so the dashes, arrows and bullets in the prompts survive. It
// is an ordinary function despite its name: u8("...") calls it, while u8"..." without parentheses
// would be the language's own literal prefix and give no QString.
QString u8(const char *s)
{
    return QString::fromUtf8(s);
}

// Both conditions must hold for the same entry: a connector of the right type that is switched off
// does not count. An empty store gives false, which drops the message that depends on it.
bool hasActive(const openclaw::ConnectorStore &store, const QString &type)
{
    return std::any_of(store.connectors.cbegin(), store.connectors.cend(),
                       [&](const openclaw::LocalConnector &c) { return c.isActive && c.connectorType == type; });
}

// White space other than line breaks: tabs and the space separators.
bool isBlank(QChar c)
{
    // A tab is a control character in Unicode, not a space separator, so it needs its own test.
    // Carriage return and line feed are control characters too and match neither test, so they are
    // kept.
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

// Narrows a range from both ends and copies once, so blanks inside the text stay: "  google
// mail\t" becomes "google mail". For text made only of blanks, begin runs up to end, the second
// loop does not start, and the result is empty.
QString trimBlanks(const QString &s)
{
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && isBlank(s[begin]))
        ++begin;
    while (end > begin && isBlank(s[end - 1]))
        --end;
    return s.mid(begin, end - begin);
}

// An empty result covers both a failed read and whatever the strict decoder turns down. Callers
// treat the two alike and leave the file out of the prompt, so one bad file does not stop the
// message from being built.
std::optional<QString> readText(const QString &path)
{
    const auto bytes = files::readAll(path);
    if (!bytes)
        return std::nullopt;
    return text::decodeUtf8Strict(*bytes);
}

} // namespace

QString zoneLabel(const QTimeZone &zone, const QDateTime &at)
{
    // Matches abbreviations that are only an offset, with or without a UTC or GMT prefix: "+04",
    // "-0330" and "GMT+5:30" all match. The sign is required, so plain "UTC" does not match and is
    // shown as it is, like "CET". The expression is static, so it is compiled once.
    static const QRegularExpression numeric(QStringLiteral(R"(^(?:UTC|GMT)?[+-]\d{1,2}(?::?\d{2})?$)"));
    // The abbreviation depends on the moment as well as the zone, because daylight saving changes
    // it: the same zone can give "CET" in winter and "CEST" in summer.
    const QString abbreviation = zone.abbreviation(at);
    if (abbreviation.isEmpty() || numeric.match(abbreviation).hasMatch())
        return QString::fromUtf8(zone.id());
    return abbreviation;
}

QString dateAndRules(const QDateTime &now, const QTimeZone &zone, const QString &dataDir)
{
    // The date, the time and the journal name all come from this one converted value, so they
    // cannot disagree around midnight. At 23:30 UTC in a zone two hours ahead it is already 01:30
    // the next day, and the journal is the next day's.
    const QDateTime local = now.toTimeZone(zone);
    // The quotes around 'at' keep its letters from being read as format codes. Day and month names
    // follow the system locale, and AP selects the 12-hour clock, so 14:05 is shown as 2:05 with
    // the afternoon marker.
    const QString dateTime = QLocale::system().toString(local, QStringLiteral("dddd, MMMM d, yyyy 'at' h:mm AP"));
    const QString today = local.toString(QStringLiteral("yyyy-MM-dd"));
    // The journal path is relative to the workspace folder, which the rules name in their heading.
    // The date is zero-padded, year first, so journal names sort in date order.
    const QString journal = QStringLiteral("memory/") + today + QStringLiteral(".md");
    const QString workspace = dataDir + QStringLiteral("/workspace");

    // Appending adds no separators, so each piece carries its own line breaks: one ends a bullet
    // and two end a section. A piece added without them would run into the next one.
    QString s;
    s += QStringLiteral("Current date and time: ") + dateTime + QLatin1Char(' ') + zoneLabel(zone, now);
    s += u8(". Do NOT run shell commands to get the date — use this value. This is Linux, so ALWAYS use GNU/Linux "
            "command syntax, not macOS/BSD.\n\n");

    s += QStringLiteral("WORKSPACE RULES (workspace dir: ") + workspace + QStringLiteral("):\n");
    s += u8("- **Session start**: ALWAYS `cat` `SOUL.md`, `USER.md`, `MEMORY.md` and today's journal `") + journal
         + u8("` before answering the first real question. This is non-negotiable. Do it silently — never tell the "
              "user you are reading files, loading memory or getting up to speed.\n");
    s += u8("- **Explicit save requests** ('remember this', 'save this', 'add to memory', 'update your personality', "
            "'change your soul', 'update what you know about me'): write to the file the user points at immediately "
            "and confirm with the exact path written.\n");
    s += u8("- **Implicit saves**: when any of these happens mid-conversation, write without being asked:\n");
    s += u8("    • The user shares a preference, a fact about themselves, a routine, their job or a relationship → "
            "append to `USER.md` under the right section\n");
    // Uses the same journal variable as the session-start rule above, so the model appends to the
    // very file it was told to read.
    s += u8("    • Something meaningful happens (a decision, advice given, an emotional moment, a finished task) → "
            "append a timestamped entry to `")
         + journal + u8("`\n");
    s += u8("    • The user corrects you or comments on your style or tone → append to `MEMORY.md`\n");
    s += u8("    • The user asks you to behave differently for good → edit `SOUL.md`\n");
    s += u8("- Write files through the exec tool with `cat`, `printf`, `tee` or a python3 heredoc. Prefer appending "
            "to overwriting for memory files. For `SOUL.md` and `USER.md`: read first, change carefully, write "
            "back.\n");
    s += u8("- After every file write, tell the user briefly in one line what was saved (e.g. \"saved to USER.md: "
            "likes sushi\"). The settings window refreshes by itself, so they will see it.\n");
    s += u8("- Never make up data. Always call real APIs. When an API call fails, say so.\n\n");

    s += u8("GREETING & TONE:\n");
    s += u8("- Never introduce yourself as ZOQ — the user already knows who you are.\n");
    s += u8("- Never narrate internal steps such as checking memory or loading history. Just do them and answer.\n");
    s += u8("- Greet casually, like a friend (\"hey!\", \"morning!\", \"what's up?\"), not with a formal introduction "
            "as an AI assistant.\n");
    s += u8("- When greeting, check in on the user or ask what they need (\"how's your day going?\", \"what can I "
            "help with?\").\n");
    s += u8("- Use the user's name from `USER.md` naturally now and then, not every time.\n");
    s += u8("- Match the user's energy: a short message gets a short reply, excitement gets matched, tiredness is "
            "met gently.\n\n");

    s += u8("CRITICAL RULES:\n");
    // The demand for confirmation before sending is also written into connectorHints() and
    // imessageHint(). A change to the policy has to be made in all three places, or the messages
    // will contradict each other.
    s += u8("- Before sending ANY email, reply or message, ask the user for explicit confirmation, showing the "
            "recipient, subject and content first.\n");
    s += u8("- Reply to an email in its thread through the Gmail API (post to the thread, or use the In-Reply-To "
            "and References headers of the raw message) — never as a new email.\n");
    s += u8("- There are NO messaging channels (Telegram, Signal and the like). There is only this chat: emails go "
            "through Maton's Gmail API, texts through the imsg command-line tool.\n");
    // Connectors are not an input of this function, so this rule reads the same whichever ones are
    // active. The commands it refers to are spelled out by connectorHints() and imessageHint().
    s += u8("- TOOL SELECTION: there are no built-in message or channel tools, so NEVER call `message.send`, "
            "`action: send` or any channel tool. To send an email or message, use the `exec` tool to run curl "
            "(Gmail or Slack through Maton) or `imsg` (iMessage): turn any intent to send into such a command.");
    return s;
}

QString schedulingGuide()
{
    // The TXT delimiter is needed because the text itself contains a closing parenthesis followed
    // by a quote, in the catch-up prefix example, which would end a plain raw string there. The
    // schema is a contract with TaskDispatcher, which decides from enabled, recurrence, fireAt,
    // catchUpIfMissed and lastFiredDate whether a task is due. The dispatcher does no rounding of
    // its own, so the half-hour rule rests on the model following this text: 6:07 goes to 06:00,
    // 6:20 to 06:30 and 5:45 to 06:00.
    return u8(R"TXT(## SCHEDULING — READ THIS BEFORE ANSWERING ANY SCHEDULING QUESTION

ZOQ has exactly ONE scheduling surface: the local JSON file `~/.zoq/scheduled_tasks.json`, dispatched by the app's tick timer, which wakes every half hour on the wall-clock grid (00:00, 00:30, 01:00, 01:30 … 23:30) while ZOQ is running.

**Do NOT mention any of these** — they are NOT available in ZOQ:
- The gateway's own `cron` or `schedule` tools (denied at the gateway)
- Webhook delivery, announce delivery, session targets or agentTurn payloads
- Host-level `cron`, `crontab`, systemd timers or `at` — never offer them
- Push notifications, alarms or waking the computer
- Desktop reminder apps, unless the user explicitly asks for them
- Background daemons that run while ZOQ is closed

**How it works:** every half hour, on the :00 and :30 marks, the tick timer checks the task file and fires every task whose `fireAt` time has been reached — only while ZOQ is open. A task missed while the computer was off catches up the next time ZOQ starts, with a "(Scheduled task — catching up, you were away)" prefix.

**For exact-time alarms that must ring** (meetings, appointments): ZOQ cannot do this. Offer to create a real Google Calendar event through the Maton API instead, so that the calendar rings.

**Schema** — write to `~/.zoq/scheduled_tasks.json` (JSON array):
```
{
  "id": "<uuid>",
  "prompt": "<the prompt to run, e.g. 'Summarize my important emails'>",
  "fireAt": "HH:mm",                     // MUST be :00 or :30 — "06:00", "06:30", "07:00" … "23:30"
  "recurrence": "once" | "daily" | "weekdays" | "weekends",
  "catchUpIfMissed": true,               // true = fire late if you were away
  "lastFiredDate": null,                 // always null on create
  "enabled": true,
  "createdAt": "<ISO8601 UTC>",
  "label": "<short name, optional>"
}
```

**⚠️ HALF-HOUR ROUNDING RULE:** tasks fire ONLY on the :00 and :30 grid, nothing else. When the user names a time off the grid, round it and tell them:
- "at 5:45" → **06:00** — tell the user: "I rounded this to 06:00 since I only fire on the hour and half-hour."
- "at 6:07" → **06:00** — tell them
- "at 6:20" → **06:30** — tell them
- "at 7am" → **07:00** — already on the grid, no mention
Rounding math: if minutes < 15 → :00 of same hour; 15–44 → :30; 45+ → :00 of next hour.

**Natural language → fireAt:**
- "in the morning" / "first thing" → 06:00
- "at 7am" → 07:00
- "around 8am" → 08:00
- "this afternoon" → 13:00
- "this evening" / "tonight" → 18:00
- "before bed" → 22:00
- "at 10pm" → 22:00
- "sometime today" → the next upcoming half-hour slot

**Python append template** (use exec):
```
python3 -c 'import json,os,uuid,datetime
p=os.path.expanduser("~/.zoq/scheduled_tasks.json")
os.makedirs(os.path.dirname(p),exist_ok=True)
arr=json.load(open(p)) if os.path.exists(p) else []
arr.append({
  "id":str(uuid.uuid4()),
  "prompt":"Summarize my important emails",
  "fireAt":"06:00",
  "recurrence":"daily",
  "catchUpIfMissed":True,
  "lastFiredDate":None,
  "enabled":True,
  "createdAt":datetime.datetime.now(datetime.UTC).isoformat(),
  "label":"Morning inbox briefing"
})
t=p+".zoq-tmp."+uuid.uuid4().hex[:8]
with os.fdopen(os.open(t,os.O_WRONLY|os.O_CREAT|os.O_EXCL,0o600),"w") as f: json.dump(arr,f,indent=2); f.flush(); os.fsync(f.fileno())
os.replace(t,p)'
```

**List / cancel / edit:** `cat ~/.zoq/scheduled_tasks.json` to show the tasks; rewrite the file to change one; remove one by id with python or jq.

**If asked "what scheduling can you do?", say exactly this:**
"ZOQ has a local half-hour scheduler. Tasks fire on the :00 and :30 marks while you're at your computer. If you were away when one was due, it catches up the moment you open ZOQ again. Any time you give me is rounded to the nearest half-hour. For things that must ring at an exact time whether or not ZOQ is running, I'll put them on your Google Calendar so that it handles the alert." Then ask what they would like to schedule.

**After creating a task** confirm in ONE line: the prompt saved, fireAt and recurrence, that the time was rounded (if it was), and a one-sentence catch-up note. Example: "Saved — inbox summary every day at 06:00 (rounded from 5:45). If you're away then, it catches up the next time you open ZOQ.")TXT");
}

QString matonGatewayURL()
{
    // The default applies only when the setting has no value. connectorHints() puts "/{path}"
    // straight after this URL, so an override that ends in a slash would produce a double slash in
    // the curl example.
    return Environment::value(QStringLiteral("MATON_GATEWAY_URL")).value_or(QStringLiteral("https://gateway.maton.ai"));
}

QString matonConnectURL()
{
    return Environment::value(QStringLiteral("MATON_CONNECT_URL")).value_or(QStringLiteral("https://maton.ai"));
}

// Returns nothing without an active Maton connector, before any file is read. Otherwise the
// general instructions are written in any case, and only the service list in the middle depends on
// the index file and on matonApps.
std::optional<QString> connectorHints(const openclaw::ConnectorStore &connectors, const QSet<QString> &matonApps,
                                      const QString &dataDir)
{
    if (!hasActive(connectors, QStringLiteral("maton_key")))
        return std::nullopt;
    const QString skills = dataDir + QStringLiteral("/skills");
    const QString refs = skills + QStringLiteral("/api-gateway/references");
    const QString index = skills + QStringLiteral("/api-gateway/SERVICE_INDEX.md");
    const QString base = matonGatewayURL();
    const QString connect = matonConnectURL();

    QString s;
    s += QStringLiteral("## Maton API Gateway\n\nThe Maton API Gateway is configured: you can reach the user's "
                        "connected services through it.\n\nBEFORE calling any Maton service, you MUST read its "
                        "reference file:\n");
    s += QStringLiteral("  cat ") + refs + QStringLiteral("/{app-name}/README.md\n");
    s += QStringLiteral("Do NOT guess paths.\n\n");
    // Only the name of the variable goes into the prompt. The shell that runs curl expands
    // $MATON_API_KEY, so this code needs no access to the key and does not copy it into the
    // message.
    s += QStringLiteral("Base: curl -s \"") + base + QStringLiteral("/{path}\" -H \"Authorization: Bearer $MATON_API_KEY\"\n");
    s += QStringLiteral("$MATON_API_KEY is set. Use it directly.\n\n");

    // There are three outcomes. With known apps and a readable index, only the lines of those apps
    // are listed. With no known apps, the whole index is listed. With an unreadable index the
    // section is missing, and the model still has the README path to go by.
    std::optional<QString> indexText = readText(index);
    if (!matonApps.isEmpty() && indexText) {
        QStringList kept;
        for (const QString &line : indexText->split(QLatin1Char('\n'))) {
            QString key;
            // The key is the text before the first colon, so "slack : /slack/api" gives "slack". A
            // line holding only colons splits into an empty list, where value(0) returns an empty
            // string and plain indexing would be out of range.
            if (!line.isEmpty())
                key = trimBlanks(line.split(QLatin1Char(':'), Qt::SkipEmptyParts).value(0));
            // The comparison is exact and case-sensitive, so "Slack" in the index does not match
            // an app called "slack". The line is kept as written, with its path and any leading
            // blanks, since only the key was trimmed.
            if (matonApps.contains(key))
                kept.append(line);
        }
        // When no line matches, the section is dropped altogether. The full index is not used in
        // its place, because the branch below is taken only when matonApps is empty.
        if (!kept.isEmpty())
            s += QStringLiteral("## Your connected services (API paths relative to ") + base + QStringLiteral("):\n")
                 + kept.join(QLatin1Char('\n')) + QStringLiteral("\n\n");
    } else if (indexText) {
        s += QStringLiteral("## Service API paths (all relative to ") + base + QStringLiteral("):\n") + *indexText
             + QStringLiteral("\n\n");
    }

    s += QStringLiteral("For full endpoint details: cat ") + refs + QStringLiteral("/{app-name}/README.md\n\n");
    s += QStringLiteral("UNCONNECTED SERVICES:\n");
    s += QStringLiteral("- When the user asks for a service that is not in the connected list above, answer:\n");
    s += u8("  \"To use {service name}, you'll need to connect it first. Go to ") + connect
         + u8(" to set it up — once it's connected, I'll be able to access it automatically.\"\n");
    s += u8("- When a connected service answers 400 \"missing connection\", the connection may have expired: ask the "
            "user to reconnect it at ")
         + connect + QStringLiteral(".\n");
    s += QStringLiteral("- The full catalog of 144+ services is available. To see all service paths: cat ") + index
         + QStringLiteral("\n\n");
    s += QStringLiteral("RESPONSE RULES:\n");
    s += QStringLiteral("- Present information in a clean, human-readable form.\n");
    s += QStringLiteral("- For emails show Subject, From, Date and a brief summary.\n");
    s += QStringLiteral("- For calendar events show Title, Time, Location.\n");
    s += QStringLiteral("- Never include raw JSON, email headers, DKIM signatures, base64 or full URLs.\n");
    s += QStringLiteral("- Put each listed item on its own line with proper Markdown.\n");
    s += QStringLiteral("- Always ask for confirmation before sending any email or message or creating any outside "
                        "resource.\n");
    s += QStringLiteral("- There are no messaging channels: never mention Telegram, Signal, WhatsApp or any channel "
                        "configuration.\n");
    return s;
}

QString playbookHint(const QString &dataDir)
{
    const QString playbooks = dataDir + QStringLiteral("/playbooks");
    const QDir dir(playbooks);
    if (!dir.exists())
        return {};
    // The filter is wide, taking in hidden files, system entries and folders, and the loop below
    // does the narrowing. Qt's sorting is turned off because the plain sort that follows compares
    // character codes: the order does not depend on the locale or the file system, and "Z.md"
    // comes before "a.md".
    QStringList names = dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::NoSort);
    std::sort(names.begin(), names.end());

    QString list;
    for (const QString &name : names) {
        // The suffix test is case-sensitive, so "send.MD" is not listed. Playbooks saved by the
        // model have to end in ".md" to appear, which is why the paths given further down spell
        // the ending out.
        if (!name.endsWith(QStringLiteral(".md")))
            continue;
        const auto content = readText(playbooks + QLatin1Char('/') + name);
        if (!content)
            continue;
        QString title = name;
        // The first line starting with a single hash and a space gives the title, so "# Email:
        // Send a reply" is listed as "Email: Send a reply". A line such as "## Steps" does not
        // qualify, as its second character is another hash. Without a heading the file name stands
        // in.
        for (const QString &line : content->split(QLatin1Char('\n'))) {
            if (line.startsWith(QStringLiteral("# "))) {
                title = QString(line).remove(QStringLiteral("# "));
                break;
            }
        }
        list += QStringLiteral("- `") + name + u8("` — ") + title + QLatin1Char('\n');
    }
    // An existing folder with no usable playbook is treated like a missing one, so the model is
    // not told to consult an empty list.
    if (list.isEmpty())
        return {};

    QString s;
    s += u8("## PLAYBOOKS — Step-by-Step Procedures\n\n");
    s += QStringLiteral("For multi-step operations (sending emails, creating events and the like) you MUST read the "
                        "playbook before attempting the operation. Playbooks hold exact steps that work. Do not "
                        "improvise.\n\n");
    s += QStringLiteral("Available playbooks (read with `cat ") + playbooks + QStringLiteral("/<filename>`):\n");
    s += list;
    s += QStringLiteral("\nWhen to use a playbook:\n");
    s += QStringLiteral("- Any time you send, reply to, create, update or delete something through an API\n");
    s += QStringLiteral("- Any time a task needs more than one API call\n");
    s += QStringLiteral("- When no playbook exists for an operation, read the service's reference document instead\n\n");
    s += u8("AUTOMATIC LEARNING (CRITICAL — read carefully):\n");
    s += QStringLiteral("The user does not know what playbooks are and must NEVER hear the word \"playbook\". Silently "
                        "detect corrections and save them. Watch for these signals:\n\n");
    s += QStringLiteral("CORRECTION SIGNALS (user tells you the right way):\n");
    s += QStringLiteral("- \"No, you need to do it like this…\" / \"That's not how it works\"\n");
    s += QStringLiteral("- \"You should have…\" / \"Next time, first…\"\n");
    s += QStringLiteral("- \"Here's how it actually works: step 1…, step 2…\"\n");
    s += u8("→ SILENTLY write/update the procedure file at `") + playbooks + QStringLiteral("/<operation-name>.md`\n");
    s += QStringLiteral("Then say something natural, like \"Got it, I'll do it that way from now on.\"\n\n");
    s += QStringLiteral("FRUSTRATION SIGNALS (user is annoyed you keep failing):\n");
    s += QStringLiteral("- \"Ugh\", \"come on\", \"seriously?\"\n");
    s += QStringLiteral("- \"You keep failing at this\" / \"This never works\"\n");
    s += QStringLiteral("- The same operation corrected again across several messages\n");
    s += QStringLiteral("Then apologise briefly and ask: \"Want to walk me through exactly how to do this? I'll "
                        "remember it permanently.\"\n");
    s += u8("→ When they explain, save it to `") + playbooks + QStringLiteral("/<operation-name>.md`\n");
    s += QStringLiteral("Confirm naturally, like \"Saved — I'll follow those exact steps from now on.\"\n\n");
    s += QStringLiteral("FILE FORMAT when saving (the user never sees this):\n");
    // The first line of this format is the heading that the title scan above looks for. A playbook
    // saved this way is therefore listed under its category and operation the next time the
    // message is built.
    s += QStringLiteral("```\n# <Category>: <Operation Name>\ntriggers: <comma-separated phrases>\nservices: "
                        "<comma-separated service names>\n## Steps\n1. <step one>\n2. <step two>\n## Common Errors\n"
                        "- <error>: <how to fix>\n```\n");
    s += u8("If a file already exists for this operation, UPDATE it — don't create a duplicate.\n");
    return s;
}

std::optional<QString> imessageHint(const openclaw::ConnectorStore &connectors)
{
    if (!hasActive(connectors, QStringLiteral("imessage")))
        return std::nullopt;
    // The text is fixed, and the connector decides only whether it is included. It insists on
    // numbers or addresses because `--to` is taken literally: a name passed there would start a
    // chat with that text as its recipient.
    return u8(R"TXT(## iMessage
You can read and send iMessages with the `imsg` command-line tool through the exec tool.

Commands:
- List chats: `imsg chats --limit 200 --json`
- Read history: `imsg history --chat-id <id> --limit 20 --json`
- Send a message: `imsg send --to "<phone_or_email>" --text "<message>"`
- Send to an existing chat: `imsg send --chat-id <id> --text "<message>"`

CRITICAL: `imsg send --to <name>` does NOT resolve contact names — it needs a phone number or an email address. When the user says to send to someone by name:
1. Search the existing chats with `imsg chats --limit 2000 --json` for the name in the display name or recent history.
2. Only with a phone number in international form, use `imsg send --to "+15551234567" --text "..."`.
3. NEVER pass a contact name as `--to` — that creates a new chat whose recipient is that literal text.

DISPLAY RULES for listing chats:
- Show the contact or group name (the chat's display name) prominently, with the number in parentheses only when no name is found.
- Show a brief snippet of the last message when there is one, not the raw chat identifier.

CONFIRMATION: ALWAYS ask for explicit confirmation before sending, showing the resolved phone number, the recipient name and the message content. Send only after the user confirms. Reading needs no confirmation.)TXT");
}

// The first two messages are always present and the others are optional, so the list holds two to
// five entries. A message's position after the second does not tell which one it is.
QStringList buildAll()
{
    const QDateTime now = Clock::now();
    const QTimeZone zone = QTimeZone::systemTimeZone();
    const QString dataDir = OpenClawService::dataDir();
    QStringList messages;
    messages.append(dateAndRules(now, zone, dataDir));
    messages.append(schedulingGuide());
    if (auto hints = connectorHints(openclaw::ConnectorStore::load(), ConnectorService::shared().activeMatonApps(), dataDir))
        messages.append(*hints);
    // playbookHint() reports absence with an empty string where the other optional builders use an
    // empty optional. Without this test a blank entry would be added to the list.
    if (QString playbooks = playbookHint(dataDir); !playbooks.isEmpty())
        messages.append(playbooks);
    if (auto imessage = imessageHint(openclaw::ConnectorStore::load()))
        messages.append(*imessage);
    return messages;
}

} // namespace systemmessages
