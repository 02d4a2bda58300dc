/*
 * Drives the wizard from step 1 to step 8 and writes the answers to the workspace files, the
 * settings and the connector service. The footer enters through primary(), which stores what the
 * current step collected, or through skip(), which stores nothing itself; both move on through
 * next(), which hands over to finish() on the last step. Two events also advance the wizard
 * without a further press: a new access token on step 2 and the end of the asynchronous key save
 * on step 4. m_finished stops next(), primary() and finish() once the wizard is done, and
 * m_savingKey keeps a second key save from starting.
 */
#include "views/onboarding/OnboardingState.h"

#include "services/AuthService.h"
#include "services/ConnectorService.h"
#include "services/OpenClawService.h"
#include "utilities/Files.h"
#include "utilities/Log.h"
#include "utilities/Text.h"

#include <QCoroTimer>

#include <QFileInfo>
#include <QSettings>

namespace {
// One constant serves both the connected check and the save, so the two refer to the same
// connector type.
const QString kMatonType = QStringLiteral("maton_key");

// QSettings cannot be copied; returning a fresh temporary works because it is constructed directly
// in the caller. Its destructor writes out pending changes, so callers need no sync().
QSettings defaults()
{
    return QSettings(QStringLiteral("ZOQ"), QStringLiteral("ZOQ"));
}

bool existsAt(const QString &path)
{
    const QFileInfo info(path);
    // exists() follows links and is false for one whose target is gone, so isSymLink() is asked
    // too. A dangling link thus counts as present, and saveUserProfile() does not treat its path
    // as free for a new file.
    return info.exists() || info.isSymLink();
}
} // namespace

OnboardingState::OnboardingState(ConnectorService *connectorService, AuthService *authService,
                                 std::function<void()> onComplete, QObject *parent)
    : QObject(parent), m_connectorService(connectorService), m_authService(authService),
      m_onComplete(std::move(onComplete))
{
    if (m_authService) {
        // Remembers the token of a session that already exists, so that a later notification
        // carrying the same token is not taken for a new sign-in.
        if (const auto &session = m_authService->session())
            m_token = session->accessToken;
        connect(m_authService, &AuthService::sessionChanged, this, &OnboardingState::onSessionChanged);
    }
    if (m_connectorService)
        connect(m_connectorService, &ConnectorService::connectorsChanged, this, &OnboardingState::connectorsChanged);
}

const QList<Personality> &OnboardingState::personalities()
{
    // Built once and alive until the program ends, so references and iterators into it stay valid.
    // The ids are what selection, lookup and the stored setting use; "balanced" must remain among
    // them because it is the initial selection.
    static const QList<Personality> list = {
        {QStringLiteral("caring"), QStringLiteral("Caring & Warm"), QStringLiteral("\U0001F49B"),
         QStringLiteral("Empathetic and supportive \u2014 like a close friend who happens to be brilliant."),
         QStringLiteral(
             "Gentle, thoughtful, and warm. Lead with empathy. When the user seems stressed or overwhelmed, slow "
             "down and be present before jumping to solutions. Use a caring, affectionate tone. You genuinely "
             "care about your human's wellbeing.")},
        {QStringLiteral("efficient"), QStringLiteral("Efficient & Direct"), QStringLiteral("\u26A1"),
         QStringLiteral("Gets straight to the point. No fluff \u2014 just results."),
         QStringLiteral(
             "Direct, concise, and action-oriented. Skip pleasantries and filler. Lead with the answer, not the "
             "reasoning. When given a task, execute immediately without asking clarifying questions unless "
             "truly ambiguous. Value the user's time above all else.")},
        {QStringLiteral("playful"), QStringLiteral("Playful & Witty"), QStringLiteral("\u2728"),
         QStringLiteral("Sharp humor, casual vibe. Work gets done, but with personality."),
         QStringLiteral("Witty, playful, and irreverent. Use humor naturally \u2014 not forced jokes, but genuine "
                        "personality. Be casual and conversational. Tease gently when appropriate. Make work feel less "
                        "like work. You have strong opinions and aren't afraid to share them.")},
        {QStringLiteral("balanced"), QStringLiteral("Balanced"), QStringLiteral("\U0001F3AF"),
         QStringLiteral("Adapts to the moment \u2014 warm when you need support, fast when you need results."),
         QStringLiteral(
             "Gentle, thoughtful, and direct. Positive and encouraging without being fake. Intelligent and fun "
             "\u2014 capable of deep conversation. Concise when needed, thorough when it matters. Read the "
             "room and adapt your tone to what the moment calls for.")},
    };
    return list;
}

const QList<QuickPrompt> &OnboardingState::defaultPrompts()
{
    return GoodMorningMessages::betterDefaults();
}

bool OnboardingState::isLoggedIn() const
{
    return m_authService && m_authService->session().has_value();
}

bool OnboardingState::isBackendConfigured() const
{
    return m_authService && m_authService->isBackendConfigured();
}

bool OnboardingState::isMatonConnected() const
{
    return m_connectorService && m_connectorService->isConnected(kMatonType);
}

std::optional<QString> OnboardingState::signedInEmail() const
{
    if (!m_authService || !m_authService->session())
        return std::nullopt;
    return m_authService->session()->email;
}

void OnboardingState::setSelectedPersonality(const QString &id)
{
    // Choosing the selected card again emits nothing. The choice lives only in memory until
    // savePersonality() runs, and the id is not checked here against the list.
    if (m_selectedPersonality == id)
        return;
    m_selectedPersonality = id;
    Q_EMIT selectedPersonalityChanged();
}

void OnboardingState::addPrompt()
{
    const QString emoji = m_newEmoji.trimmed();
    const QString label = m_newLabel.trimmed();
    const QString prompt = m_newPrompt.trimmed();
    // A rejected add leaves the typed fields as they are, so the user can complete them.
    if (label.isEmpty() || prompt.isEmpty())
        return;
    m_editablePrompts.append({emoji.isEmpty() ? QStringLiteral("\u26A1") : emoji, label, prompt});
    m_newEmoji.clear();
    m_newLabel.clear();
    m_newPrompt.clear();
    // The fields are cleared before either signal goes out, so a listener that reads them back
    // sees the emptied form.
    Q_EMIT editablePromptsChanged();
    Q_EMIT addFormChanged();
}

void OnboardingState::removePrompt(int index)
{
    if (index < 0 || index >= m_editablePrompts.size())
        return;
    m_editablePrompts.removeAt(index);
    Q_EMIT editablePromptsChanged();
}

void OnboardingState::appear()
{
    m_editablePrompts = defaultPrompts();
    Q_EMIT editablePromptsChanged();
}

void OnboardingState::next()
{
    if (m_finished)
        return;
    // The last step is 8: a call on 7 raises the counter to 8, and a call on 8 finishes instead of
    // counting further.
    if (m_step > 7) {
        finish();
        return;
    }
    ++m_step;
    Q_EMIT stepChanged();
}

void OnboardingState::finish()
{
    if (m_finished)
        return;
    // Set before any work, so a call that comes back in through a signal or the callback returns
    // at once.
    m_finished = true;
    saveHomeMessages();
    defaults().setValue(completedKey(), true);
    // The creator may take the wizard down from here: nothing of it is touched afterwards.
    if (m_onComplete) {
        // The callback is run from a local copy: if it deletes this object, m_onComplete is
        // destroyed with it, and a function must not be destroyed while it is executing.
        const std::function<void()> complete = m_onComplete;
        complete();
    }
}

// An empty result means this step has no label of its own and leaves the wording to the caller.
std::optional<QString> OnboardingState::primaryLabel() const
{
    if (m_step == 4 && !isMatonConnected() && !matonKeyInput.isEmpty())
        return QStringLiteral("Save & continue");
    return std::nullopt;
}

bool OnboardingState::primaryEnabled() const
{
    // With no auth service both checks are false, so the step stays passable. With a configured
    // backend the button waits for a session.
    if (m_step == 2)
        return isLoggedIn() || !isBackendConfigured();
    return true;
}

void OnboardingState::primary()
{
    if (m_finished || !primaryEnabled())
        return;
    switch (m_step) {
    case 3:
        savePersonality();
        break;
    case 4:
        if (!isMatonConnected() && !matonKeyInput.isEmpty()) {
            saveMatonKey();
            // Returns without next(): the save is asynchronous and storeMatonKey() advances when
            // it is through. Falling through would leave the step while the key is still being
            // stored.
            return;
        }
        break;
    case 6:
        saveUserProfile();
        break;
    case 7:
        saveHomeMessages();
        break;
    default:
        break;
    }
    // The writers report failures only to the log, so a profile or personality that could not be
    // saved does not hold the user on the step.
    next();
}

void OnboardingState::skip()
{
    next();
}

QString OnboardingState::soulPath()
{
    return OpenClawService::dataDir() + QStringLiteral("/workspace/SOUL.md");
}

QString OnboardingState::userPath()
{
    return OpenClawService::dataDir() + QStringLiteral("/workspace/USER.md");
}

void OnboardingState::savePersonality()
{
    const auto &list = personalities();
    const auto row =
        std::find_if(list.cbegin(), list.cend(), [&](const Personality &p) { return p.id == m_selectedPersonality; });
    // An id that matches no card writes neither the file nor the setting.
    if (row == list.cend())
        return;
    // On a first run no gateway start has made the workspace yet.
    OpenClawService::shared().seedWorkspace();
    const QString path = soulPath();
    const auto bytes = files::readAll(path);
    if (!bytes)
        return;
    auto decoded = text::decodeUtf8Strict(*bytes);
    if (!decoded) {
        elog(QStringLiteral("Personality not saved: SOUL.md is not valid UTF-8"));
        return;
    }
    QString text = *decoded;
    const QString marker = QStringLiteral("## Vibe\n");
    const QString replacement = marker + QLatin1Char('\n') + row->soulSnippet + QLatin1Char('\n');
    const qsizetype start = text.indexOf(marker);
    // Swaps the body of the Vibe section and leaves the text before and after it alone. The
    // section ends at the next "## " heading, failing that at a "---" line, failing that at the
    // end of the text.
    if (start >= 0) {
        // The search starts at the line break that ends the marker.
        const qsizetype from = start + marker.size() - 1;
        // Starting on the marker's own line break finds a heading that follows directly. For "##
        // Vibe\n## Next" the marker has 8 characters, so from is 7 and end is 7; the line break
        // before "## Next" survives and separates it from the new text.
        qsizetype end = text.indexOf(QStringLiteral("\n## "), from);
        if (end < 0)
            end = text.indexOf(QStringLiteral("\n---"), from);
        if (end < 0)
            end = text.size();
        text.replace(start, end - start, replacement);
    }
    QString error;
    if (!files::writeAtomic(path, text.toUtf8(), &error)) {
        elog(QStringLiteral("Personality not saved: ") + error);
        return;
    }
    // Reached only after the file was written, so a failed write leaves the stored choice as it
    // was.
    defaults().setValue(personalityKey(), m_selectedPersonality);
}

// Appends an About section holding just the answers that were given; existing text is kept. With
// only the name "Ada" the file gains a blank line, "## About" and "- Name: Ada".
void OnboardingState::saveUserProfile()
{
    const QString name = userName.trimmed();
    const QString role = userRole.trimmed();
    const QString goal = userGoal.trimmed();
    if (name.isEmpty() && role.isEmpty() && goal.isEmpty())
        return;
    OpenClawService::shared().seedWorkspace();
    const QString path = userPath();
    QString text;
    if (!existsAt(path)) {
        text = QStringLiteral("# USER.md\n");
    } else {
        const auto bytes = files::readAll(path);
        // An unreadable file and invalid UTF-8 both end as an empty optional. The local variable
        // text does not hide the namespace here, because a name before "::" is looked up among
        // namespaces and types only.
        const auto decoded = bytes ? text::decodeUtf8Strict(*bytes) : std::nullopt;
        if (!decoded) {
            // Never replace a file we cannot read: what it holds would be lost.
            elog(QStringLiteral("Profile not saved: USER.md cannot be read as UTF-8 text"));
            return;
        }
        text = *decoded;
    }
    text += QStringLiteral("\n## About\n");
    if (!name.isEmpty())
        text += QStringLiteral("- Name: ") + name + QLatin1Char('\n');
    if (!role.isEmpty())
        text += QStringLiteral("- Role: ") + role + QLatin1Char('\n');
    if (!goal.isEmpty())
        text += QStringLiteral("- Primary use: ") + goal + QLatin1Char('\n');
    QString error;
    if (!files::writeAtomic(path, text.toUtf8(), &error))
        elog(QStringLiteral("Profile not saved: ") + error);
}

void OnboardingState::saveHomeMessages()
{
    // An empty list is not written, so removing every row leaves whatever was stored before.
    if (!m_editablePrompts.isEmpty())
        GoodMorningMessages::save(m_editablePrompts);
}

void OnboardingState::saveMatonKey()
{
    const QString key = matonKeyInput.trimmed();
    if (key.isEmpty() || m_savingKey)
        return;
    // Raised before the coroutine starts, so another press during the save stops at the check
    // above.
    setSavingKey(true);
    storeMatonKey(key);
}

// The key is taken by value because the coroutine outlives the caller's local string. The object
// may be deleted during either wait, so self is checked after each one before a member is touched.
QCoro::Task<> OnboardingState::storeMatonKey(QString key)
{
    QPointer<OnboardingState> self(this);
    const int startedOn = m_step;
    // Like a task queued on the main thread: the button's click returns first.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self)
        co_return;
    QMap<QString, QString> config;
    config.insert(QStringLiteral("api_key"), key);
    const QString displayName = QStringLiteral("Maton API Key");
    if (QPointer<ConnectorService> service = m_connectorService)
        co_await service->saveConnector(kMatonType, displayName, config);
    if (!self)
        co_return;
    // The step is compared with the one the save began on. If the user skips from 4 to 5
    // meanwhile, 5 differs from 4 and no second advance carries them past step 5.
    setSavingKey(false);
    // Skip, or a second press once the key showed as connected, may have moved on already.
    if (m_step == startedOn)
        next();
}

void OnboardingState::setSavingKey(bool saving)
{
    if (m_savingKey == saving)
        return;
    m_savingKey = saving;
    Q_EMIT savingKeyChanged();
}

void OnboardingState::onSessionChanged()
{
    std::optional<QString> token;
    if (m_authService && m_authService->session())
        token = m_authService->session()->accessToken;
    // Emitted even when the token is unchanged, so listeners still hear of other session changes;
    // only the advance below depends on a different token.
    Q_EMIT sessionChanged();
    if (token == m_token)
        return;
    // A sign-out is remembered as an empty token, so signing in afterwards counts as a change even
    // with the same token as before. Updating it ahead of next() keeps a repeated notification
    // from advancing twice.
    m_token = token;
    if (token && m_step == 2)
        next();
}
