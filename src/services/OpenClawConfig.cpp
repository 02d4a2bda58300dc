// The gateway configuration file: keys, plugins, providers, model choice and tool servers.
#include "services/OpenClawService.h"

#include "config/Environment.h"
#include "services/RaziRuruConfig.h"
#include "utilities/Clock.h"
#include "utilities/Files.h"
#include "utilities/Log.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QHostAddress>
#include <QSet>
#include <QUrl>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

// The variables buildConfig copies from the app's environment into the gateway's env object. One
// that is not listed here does not reach that object from the environment, though a connector may
// still set it.
const QStringList copiedKeys = {
    QStringLiteral("OPENAI_API_KEY"),     QStringLiteral("ANTHROPIC_API_KEY"),  QStringLiteral("GEMINI_API_KEY"),
    QStringLiteral("GOOGLE_AI_API_KEY"),  QStringLiteral("GOOGLE_API_KEY"),     QStringLiteral("GEMINI_API_KEYS"),
    QStringLiteral("MISTRAL_API_KEY"),    QStringLiteral("GROQ_API_KEY"),       QStringLiteral("TOGETHER_API_KEY"),
    QStringLiteral("OPENROUTER_API_KEY"), QStringLiteral("DEEPSEEK_API_KEY"),   QStringLiteral("XAI_API_KEY"),
    QStringLiteral("TAVILY_API_KEY"),     QStringLiteral("EXA_API_KEY"),        QStringLiteral("BRAVE_API_KEY"),
    QStringLiteral("FIRECRAWL_API_KEY"),  QStringLiteral("PERPLEXITY_API_KEY"), QStringLiteral("ELEVENLABS_API_KEY"),
    QStringLiteral("DEEPGRAM_API_KEY"),   QStringLiteral("FAL_KEY"),            QStringLiteral("GITHUB_TOKEN"),
    QStringLiteral("GH_TOKEN"),           QStringLiteral("MATON_API_KEY")};

using KeyMap = QList<QPair<QString, QString>>;

// Connector type first, then the variable its api_key is stored under. These are connector types,
// not the provider ids used in providers(): "openai" and "gemini" here are "openai-http" and
// "google" there.
const KeyMap providerKeyMap = {
    {QStringLiteral("anthropic"), QStringLiteral("ANTHROPIC_API_KEY")},
    {QStringLiteral("openai"), QStringLiteral("OPENAI_API_KEY")},
    {QStringLiteral("gemini"), QStringLiteral("GEMINI_API_KEY")},
    {QStringLiteral("openrouter"), QStringLiteral("OPENROUTER_API_KEY")},
    {QStringLiteral("xai"), QStringLiteral("XAI_API_KEY")},
    {QStringLiteral("mistral"), QStringLiteral("MISTRAL_API_KEY")},
    {QStringLiteral("groq"), QStringLiteral("GROQ_API_KEY")},
    {QStringLiteral("deepseek"), QStringLiteral("DEEPSEEK_API_KEY")},
    {QStringLiteral("together"), QStringLiteral("TOGETHER_API_KEY")}};

// The same pairing for tool connectors. keyVariableFor searches this list second, so a type
// entered in both would get its variable from providerKeyMap.
const KeyMap toolKeyMap = {
    {QStringLiteral("brave_search"), QStringLiteral("BRAVE_API_KEY")},
    {QStringLiteral("tavily"), QStringLiteral("TAVILY_API_KEY")},
    {QStringLiteral("exa"), QStringLiteral("EXA_API_KEY")},
    {QStringLiteral("firecrawl"), QStringLiteral("FIRECRAWL_API_KEY")},
    {QStringLiteral("perplexity"), QStringLiteral("PERPLEXITY_API_KEY")},
    {QStringLiteral("elevenlabs"), QStringLiteral("ELEVENLABS_API_KEY")},
    {QStringLiteral("deepgram"), QStringLiteral("DEEPGRAM_API_KEY")}};

// The first match wins; no value means the type is not in this list.
std::optional<QString> lookup(const KeyMap &map, const QString &type)
{
    for (const auto &[t, variable] : map) {
        if (t == type)
            return variable;
    }
    return std::nullopt;
}

// One row of a provider's models array. The strings point to literals, which live as long as the
// program; image adds "image" to the "text" input that every model gets.
struct ModelSpec
{
    const char *id;
    const char *name;
    bool image;
    int contextWindow;
    int maxTokens;
};

// The template for one provider entry. id serves both as the key in the providers object and as
// the argument to serviceOrigin, and path is appended to that origin. A new row therefore needs a
// default origin as well, or its baseUrl would be the bare path.
struct ProviderSpec
{
    const char *id;
    const char *keyVariable; // nullptr: the Gemini key list decides
    const char *api;
    const char *path;
    QList<ModelSpec> models;
};

// Built on the first call and shared afterwards. The ids have to match the prefixes modelChoice
// puts before a model name, as in "openai-http/gpt-4o", so renaming one here means changing it
// there too.
const QList<ProviderSpec> &providers()
{
    static const QList<ProviderSpec> list = {
        {"openai-http", "OPENAI_API_KEY", "openai-completions", "/v1",
         {{"gpt-4o", "GPT-4o", true, 128000, 16384},
          {"gpt-4o-mini", "GPT-4o Mini", true, 128000, 16384},
          {"gpt-4.1", "GPT-4.1", true, 1047576, 32768}}},
        {"anthropic", "ANTHROPIC_API_KEY", "anthropic-messages", "",
         {{"claude-sonnet-4-20250514", "Claude Sonnet 4", true, 200000, 16384},
          {"claude-haiku-4-5-20251001", "Claude Haiku 4.5", true, 200000, 8192}}},
        {"google", nullptr, "google-generative-ai", "", {{"gemini-2.5-flash", "Gemini 2.5 Flash", true, 1048576, 8192}}},
        {"openrouter", "OPENROUTER_API_KEY", "openai-completions", "/api/v1",
         {{"anthropic/claude-sonnet-4-20250514", "Claude Sonnet 4 (OR)", true, 200000, 16384}}},
        {"xai", "XAI_API_KEY", "openai-completions", "/v1", {{"grok-3", "Grok 3", false, 131072, 8192}}},
        {"mistral", "MISTRAL_API_KEY", "openai-completions", "/v1",
         {{"mistral-large-latest", "Mistral Large", false, 128000, 8192}}},
        {"groq", "GROQ_API_KEY", "openai-completions", "/openai/v1",
         {{"llama-3.3-70b-versatile", "LLaMA 3.3 70B", false, 128000, 8192}}},
        {"deepseek", "DEEPSEEK_API_KEY", "openai-completions", "/v1",
         {{"deepseek-chat", "DeepSeek V3", false, 128000, 8192}}},
        {"together", "TOGETHER_API_KEY", "openai-completions", "/v1",
         {{"meta-llama/Meta-Llama-3.1-70B-Instruct-Turbo", "LLaMA 3.1 70B", false, 131072, 4096}}},
    };
    return list;
}

// OpenRouter's own ids, still without the provider prefix. modelChoice uses them when OpenRouter
// is chosen as the main provider and the loaded free-model list has no primary.
const QStringList builtInFreeFallbacks = {
    QStringLiteral("openrouter/free"), QStringLiteral("nvidia/nemotron-3-super-120b-a12b:free"),
    QStringLiteral("meta-llama/llama-3.3-70b-instruct:free"), QStringLiteral("nvidia/nemotron-3-nano-30b-a3b:free"),
    QStringLiteral("qwen/qwen3-next-80b-a3b-instruct:free")};

// The gateway resolves a model reference by its provider; OpenRouter's own ids need it in front.
QString viaOpenRouter(const QString &openRouterId)
{
    // "openrouter/free" becomes "openrouter/openrouter/free": the first part is the gateway's
    // provider, the rest is the id OpenRouter expects, so the repeated word must stay.
    return QStringLiteral("openrouter/") + openRouterId;
}

QJsonArray strings(const QStringList &list)
{
    QJsonArray a;
    for (const QString &s : list)
        a.append(s);
    return a;
}

// Describes only the providers whose key is in env, so the gateway is offered no provider it lacks
// a key for. env must already hold the connector keys, because the values found here are written
// out as they are.
QJsonObject providersSection(const QMap<QString, QString> &env)
{
    QJsonObject result;
    // The order depends on the current minute, so the first key can change between two calls with
    // the same env. The configuration text then changes too, and generateConfig writes the file
    // again.
    const QStringList gemini = OpenClawService::getGeminiKeys(env);
    for (const ProviderSpec &p : providers()) {
        QString key;
        // An absent variable reads as an empty string and an empty Gemini list leaves key
        // untouched, so both cases end at the same check below.
        if (p.keyVariable) {
            key = env.value(QString::fromLatin1(p.keyVariable));
        } else if (!gemini.isEmpty()) {
            key = gemini.first();
        }
        if (key.isEmpty())
            continue;
        QJsonArray models;
        for (const ModelSpec &m : p.models) {
            models.append(QJsonObject{
                {QStringLiteral("id"), QString::fromLatin1(m.id)},
                {QStringLiteral("name"), QString::fromLatin1(m.name)},
                {QStringLiteral("reasoning"), false},
                {QStringLiteral("input"), m.image ? QJsonArray{QStringLiteral("text"), QStringLiteral("image")}
                                                  : QJsonArray{QStringLiteral("text")}},
                {QStringLiteral("contextWindow"), m.contextWindow},
                {QStringLiteral("maxTokens"), m.maxTokens}});
        }
        const QString id = QString::fromLatin1(p.id);
        result.insert(id, QJsonObject{{QStringLiteral("baseUrl"), OpenClawService::serviceOrigin(id) + QString::fromLatin1(p.path)},
                                      {QStringLiteral("apiKey"), key},
                                      {QStringLiteral("api"), QString::fromLatin1(p.api)},
                                      {QStringLiteral("models"), models}});
    }
    return result;
}

void startFreeModelRefresh(const QString &apiKey)
{
    // Not awaited: the refresh only rewrites the cache, which the next configuration write reads.
    RaziRuruConfig::refreshFromAPI(apiKey);
}

// Chooses by the keys present, in the order Gemini, OpenRouter, Anthropic, OpenAI; the first match
// sets the primary. Every fallback is an OpenRouter model, so fallbacks stay empty without an
// OpenRouter key. With none of these keys a primary is still named, so the section is never
// without one.
QJsonObject modelChoice(const QMap<QString, QString> &env)
{
    QString primary;
    QStringList fallbacks;
    const QString openRouterKey = env.value(QStringLiteral("OPENROUTER_API_KEY"));
    // A GEMINI_API_KEYS list is enough on its own, as getGeminiKeys merges it with the single key.
    if (!OpenClawService::getGeminiKeys(env).isEmpty()) {
        primary = QStringLiteral("google/gemini-2.5-flash");
        if (!openRouterKey.isEmpty()) {
            const RaziRuruConfig free = RaziRuruConfig::load();
            if (!free.primary) {
                // With no free model known yet, the single fallback is OpenRouter's own
                // "openrouter/free" id.
                fallbacks = {viaOpenRouter(QStringLiteral("openrouter/free"))};
            } else {
                // At most five fallbacks result: the free primary and up to four of its own
                // fallbacks. If the list holds six, the last two are left out; a shorter list is
                // taken whole.
                fallbacks = {viaOpenRouter(*free.primary)};
                for (const QString &f : free.fallbacks.mid(0, 4))
                    fallbacks.append(viaOpenRouter(f));
            }
            // The stale list still goes into the configuration being built, since this function is
            // no coroutine and cannot await the refresh.
            if (free.isStale)
                startFreeModelRefresh(openRouterKey);
        }
    } else if (!openRouterKey.isEmpty()) {
        // Here the free list supplies the primary itself, and all its fallbacks follow without the
        // limit of four used above.
        const RaziRuruConfig free = RaziRuruConfig::load();
        if (!free.primary) {
            // Written with its provider prefix already in place, so it must not go through
            // viaOpenRouter like the ids below.
            primary = QStringLiteral("openrouter/qwen/qwen3-coder:free");
            for (const QString &f : builtInFreeFallbacks)
                fallbacks.append(viaOpenRouter(f));
        } else {
            primary = viaOpenRouter(*free.primary);
            for (const QString &f : free.fallbacks)
                fallbacks.append(viaOpenRouter(f));
        }
        if (free.isStale)
            startFreeModelRefresh(openRouterKey);
    } else if (env.contains(QStringLiteral("ANTHROPIC_API_KEY"))) {
        // Testing for presence is enough here and in the next branch, because buildConfig puts no
        // empty value into env.
        primary = QStringLiteral("anthropic/claude-sonnet-4-20250514");
    } else if (env.contains(QStringLiteral("OPENAI_API_KEY"))) {
        primary = QStringLiteral("openai-http/gpt-4o");
    } else {
        primary = QStringLiteral("openai-http/gpt-4.1");
    }
    QJsonObject model{{QStringLiteral("primary"), primary}};
    // With no fallbacks the key is left out altogether instead of holding an empty array.
    if (!fallbacks.isEmpty())
        model.insert(QStringLiteral("fallbacks"), strings(fallbacks));
    return model;
}

// The one table shared by serviceOrigin and setServiceOriginForTesting. As a local static it is
// created on first use, whichever of the two comes first.
QHash<QString, QString> &originOverrides()
{
    static QHash<QString, QString> overrides;
    return overrides;
}

struct OriginSetting
{
    const char *id;
    const char *setting;
    const char *publicOrigin;
};

const QList<OriginSetting> originSettings = {
    {"openai-http", "OPENAI_API_ORIGIN", "https://api.openai.com"},
    {"anthropic", "ANTHROPIC_API_ORIGIN", "https://api.anthropic.com"},
    {"google", "GEMINI_API_ORIGIN", "https://generativelanguage.googleapis.com"},
    {"openrouter", "OPENROUTER_API_ORIGIN", "https://openrouter.ai"},
    {"xai", "XAI_API_ORIGIN", "https://api.x.ai"},
    {"mistral", "MISTRAL_API_ORIGIN", "https://api.mistral.ai"},
    {"groq", "GROQ_API_ORIGIN", "https://api.groq.com"},
    {"deepseek", "DEEPSEEK_API_ORIGIN", "https://api.deepseek.com"},
    {"together", "TOGETHER_API_ORIGIN", "https://api.together.xyz"},
    {"gitlab", "GITLAB_ORIGIN", "https://gitlab.com"}};

bool isLoopbackHost(const QString &host)
{
    if (host == QStringLiteral("localhost"))
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// Refusals are logged once per setting and value: the configuration is built again and again.
void logRefusedOrigin(const QString &setting, const QString &value, const QString &fallback)
{
    static QSet<QString> logged;
    const QString entry = setting + QLatin1Char('\n') + value;
    if (logged.contains(entry))
        return;
    logged.insert(entry);
    elog(QStringLiteral("Configuration: %1 is not an https:// origin (nor http:// on a loopback address); using %2")
             .arg(setting, fallback));
}

bool isSpaceOrTab(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// Removes spaces and tabs only, where QString::trimmed would take line breaks as well. Text made
// up of nothing else moves b up to e and gives an empty string, which getGeminiKeys then skips.
QString trimSpacesAndTabs(const QString &s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && isSpaceOrTab(s.at(b)))
        ++b;
    while (e > b && isSpaceOrTab(s.at(e - 1)))
        --e;
    return s.mid(b, e - b);
}

} // namespace

// Tells buildConfig which variable a connector's api_key belongs in. No value is a normal answer:
// "notion" gets its key to the tool server through mcpConfig, and "openrouter_oauth" and
// "maton_key" are handled by name in buildConfig.
std::optional<QString> OpenClawService::keyVariableFor(const QString &connectorType)
{
    if (const auto variable = lookup(providerKeyMap, connectorType))
        return variable;
    return lookup(toolKeyMap, connectorType);
}

std::optional<QString> OpenClawService::acceptedOrigin(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment()
        || (!url.path().isEmpty() && url.path() != QStringLiteral("/")))
        return std::nullopt;
    // A key must never travel in the clear: plain HTTP only to this machine.
    const QString scheme = url.scheme();
    if (scheme != QStringLiteral("https") && !(scheme == QStringLiteral("http") && isLoopbackHost(url.host())))
        return std::nullopt;
    return url.toString(QUrl::RemovePath | QUrl::FullyEncoded);
}

QString OpenClawService::serviceOrigin(const QString &id)
{
    if (const auto it = originOverrides().constFind(id); it != originOverrides().cend())
        return *it;
    for (const OriginSetting &o : originSettings) {
        if (QLatin1String(o.id) != id)
            continue;
        const QString fallback = QString::fromLatin1(o.publicOrigin);
        const QString setting = QString::fromLatin1(o.setting);
        const auto value = Environment::value(setting);
        if (!value)
            return fallback;
        if (const auto origin = acceptedOrigin(*value))
            return *origin;
        logRefusedOrigin(setting, *value, fallback);
        return fallback;
    }
    return {};
}

// An empty origin removes the override and brings the default back. The table belongs to the whole
// process, so a test that sets an origin has to clear it or later tests will see it.
void OpenClawService::setServiceOriginForTesting(const QString &id, const QString &origin)
{
    if (origin.isEmpty())
        originOverrides().remove(id);
    else
        originOverrides().insert(id, origin);
}

// Merges both variables into one list without duplicates, then rotates it by the clock. With "a"
// in GEMINI_API_KEY and "b, a,,c" in GEMINI_API_KEYS the list before rotation is a, b, c: the
// single key leads, the empty piece is skipped and the second a is dropped.
QStringList OpenClawService::getGeminiKeys(const QMap<QString, QString> &env)
{
    QStringList keys;
    const QString single = env.value(QStringLiteral("GEMINI_API_KEY"));
    if (!single.isEmpty())
        keys.append(single);
    const QString many = env.value(QStringLiteral("GEMINI_API_KEYS"));
    if (!many.isEmpty()) {
        for (const QString &piece : many.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const QString key = trimSpacesAndTabs(piece);
            if (!key.isEmpty() && !keys.contains(key))
                keys.append(key);
        }
    }
    // This has to come before the remainder below, which would otherwise divide by zero.
    if (keys.isEmpty())
        return keys;
    // One key per minute, so several keys share the load.
    const qint64 minute = Clock::nowMs() / 1000 / 60;
    const qsizetype n = keys.size();
    // In C++ the remainder takes the sign of its left side, so n is added to keep the index within
    // 0 to n - 1: minute -1 with three keys gives -1 + 3 = 2. Minute 100 gives 1, which turns a,
    // b, c into b, c, a. The other keys stay in the list, only later.
    const qsizetype i = qsizetype(((minute % n) + n) % n);
    return keys.mid(i) + keys.mid(0, i);
}

// Builds the launch entry for one connector's tool server. A type without a spec or a config
// without a required key gives no value, and buildConfig then leaves that server out. Adding a
// type takes two steps: a row in specs and a branch below that maps its config to the variables
// its package reads.
std::optional<QJsonObject> OpenClawService::mcpConfig(const QString &type, const QMap<QString, QString> &config)
{
    struct Spec
    {
        QString package; // pinned: npx would otherwise run whatever version is newest
        QStringList requiredConfig;
    };
    // Only packages that exist on npm. The Outlook, Twitter, Home Assistant, Linear, Todoist,
    // Jira and Spotify connectors have none that reads these variables, so they give no tool
    // server: an entry for a package that cannot be fetched only delays every chat request.
    static const QHash<QString, Spec> specs = {
        {QStringLiteral("notion"), {QStringLiteral("@notionhq/notion-mcp-server@2.5.2"), {QStringLiteral("api_key")}}},
        {QStringLiteral("github"),
         {QStringLiteral("@modelcontextprotocol/server-github@2025.4.8"), {QStringLiteral("personal_access_token")}}},
        {QStringLiteral("gitlab"),
         {QStringLiteral("@modelcontextprotocol/server-gitlab@2025.4.25"), {QStringLiteral("personal_access_token")}}},
    };
    const auto it = specs.constFind(type);
    if (it == specs.cend())
        return std::nullopt;
    if (config.isEmpty())
        return std::nullopt;
    for (const QString &key : it->requiredConfig) {
        if (!config.contains(key))
            return std::nullopt;
    }
    auto cfg = [&](const char *key) { return config.value(QString::fromLatin1(key)); };

    QJsonObject env;
    if (type == QStringLiteral("notion")) {
        env = {{QStringLiteral("NOTION_TOKEN"), cfg("api_key")}};
    } else if (type == QStringLiteral("github")) {
        env = {{QStringLiteral("GITHUB_PERSONAL_ACCESS_TOKEN"), cfg("personal_access_token")}};
    } else if (type == QStringLiteral("gitlab")) {
        // The domain is used as written, so it must bring its own scheme and no trailing slash.
        // Without one the gitlab origin applies, which a test can replace.
        const QString api = config.contains(QStringLiteral("domain")) ? cfg("domain") + QStringLiteral("/api/v4")
                                                                      : serviceOrigin(QStringLiteral("gitlab")) + QStringLiteral("/api/v4");
        env = {{QStringLiteral("GITLAB_PERSONAL_ACCESS_TOKEN"), cfg("personal_access_token")},
               {QStringLiteral("GITLAB_API_URL"), api}};
    }
    // -y makes npx fetch the package without asking for confirmation. The token travels in env and
    // not in args, so it does not appear on the command line.
    return QJsonObject{{QStringLiteral("command"), QStringLiteral("npx")},
                       {QStringLiteral("args"), QJsonArray{QStringLiteral("-y"), it->package}},
                       {QStringLiteral("env"), env}};
}

namespace {
using openclaw::LocalConnector;

// The keys the configuration hands on: those of the environment, then the connectors' ones.
QMap<QString, QString> gatheredKeys(const QList<LocalConnector> &connectors)
{
    QMap<QString, QString> env;
    const auto &environment = Environment::env();
    for (const QString &key : copiedKeys) {
        const QString value = environment.value(key);
        if (!value.isEmpty())
            env.insert(key, value);
    }

    for (const LocalConnector &c : connectors) {
        if (!c.isActive)
            continue;
        const QString key = c.config.value(QStringLiteral("api_key"));
        if (key.isEmpty())
            continue;
        if (const auto variable = OpenClawService::keyVariableFor(c.connectorType))
            env.insert(*variable, key);
    }
    for (const LocalConnector &c : connectors) {
        if (c.connectorType == QStringLiteral("openrouter_oauth") && c.isActive) {
            const QString key = c.config.value(QStringLiteral("api_key"));
            if (!key.isEmpty())
                env.insert(QStringLiteral("OPENROUTER_API_KEY"), key);
            break;
        }
    }
    for (const LocalConnector &c : connectors) {
        if (c.connectorType == QStringLiteral("maton_key")) {
            const QString key = c.config.value(QStringLiteral("api_key"));
            if (!key.isEmpty())
                env.insert(QStringLiteral("MATON_API_KEY"), key);
            break;
        }
    }
    return env;
}
} // namespace

QJsonObject OpenClawService::buildConfig()
{
    const QList<LocalConnector> connectors = ConnectorStore::load().connectors;
    const QMap<QString, QString> env = gatheredKeys(connectors);

    QJsonObject servers;
    for (const LocalConnector &c : connectors) {
        if (!c.isActive)
            continue;
        if (const auto entry = mcpConfig(c.connectorType, c.config))
            servers.insert(c.connectorType, *entry);
    }

    // The pinned gateway bundles none of the keyed web-search plugins, nor the groq and deepseek
    // provider plugins. A key that one of them answers to (in this file or in the gateway's
    // environment) makes the gateway fetch that plugin from npm at start-up; none of them can be
    // had for this version, so the start fails. An entry switched off blocks the fetch; the keys
    // stay in env, where the agent's tools can still read them.
    QJsonObject plugins{{QStringLiteral("duckduckgo"), QJsonObject{{QStringLiteral("enabled"), true}}},
                        {QStringLiteral("memory-core"), QJsonObject{{QStringLiteral("enabled"), true}}}};
    const QList<QPair<QString, QString>> searchPlugins = {{QStringLiteral("tavily"), QStringLiteral("TAVILY_API_KEY")},
                                                          {QStringLiteral("exa"), QStringLiteral("EXA_API_KEY")},
                                                          {QStringLiteral("brave"), QStringLiteral("BRAVE_API_KEY")},
                                                          {QStringLiteral("firecrawl"), QStringLiteral("FIRECRAWL_API_KEY")}};
    for (const auto &[id, variable] : searchPlugins) {
        if (!env.contains(variable))
            continue;
        const QJsonObject apiKey{{QStringLiteral("apiKey"), env.value(variable)}};
        QJsonObject config{{QStringLiteral("webSearch"), apiKey}};
        if (id == QStringLiteral("firecrawl"))
            config.insert(QStringLiteral("webFetch"), apiKey);
        plugins.insert(id, QJsonObject{{QStringLiteral("enabled"), false}, {QStringLiteral("config"), config}});
    }
    const QJsonObject off{{QStringLiteral("enabled"), false}};
    // Perplexity search also answers to an OpenRouter key.
    if (env.contains(QStringLiteral("PERPLEXITY_API_KEY")) || env.contains(QStringLiteral("OPENROUTER_API_KEY")))
        plugins.insert(QStringLiteral("perplexity"), off);
    if (env.contains(QStringLiteral("GROQ_API_KEY")))
        plugins.insert(QStringLiteral("groq"), off);
    if (env.contains(QStringLiteral("DEEPSEEK_API_KEY")))
        plugins.insert(QStringLiteral("deepseek"), off);

    const QJsonObject modelsSection{{QStringLiteral("providers"), providersSection(env)}};
    const QJsonObject model = modelChoice(env);

    QJsonObject envObject;
    for (auto it = env.cbegin(); it != env.cend(); ++it)
        envObject.insert(it.key(), it.value());

    const QJsonObject agents{
        {QStringLiteral("defaults"),
         QJsonObject{{QStringLiteral("workspace"), dataDir() + QStringLiteral("/workspace")},
                     {QStringLiteral("model"), model},
                     {QStringLiteral("heartbeat"), QJsonObject{{QStringLiteral("every"), QStringLiteral("30m")},
                                                               {QStringLiteral("target"), QStringLiteral("none")},
                                                               {QStringLiteral("lightContext"), true},
                                                               {QStringLiteral("isolatedSession"), true},
                                                               {QStringLiteral("suppressToolErrorWarnings"), true}}}}}};
    const QJsonObject gateway{
        {QStringLiteral("mode"), QStringLiteral("local")},
        {QStringLiteral("port"), m_port},
        {QStringLiteral("bind"), QStringLiteral("loopback")},
        {QStringLiteral("auth"), QJsonObject{{QStringLiteral("mode"), QStringLiteral("token")}, {QStringLiteral("token"), m_token}}},
        {QStringLiteral("http"),
         QJsonObject{{QStringLiteral("endpoints"),
                      QJsonObject{{QStringLiteral("chatCompletions"), QJsonObject{{QStringLiteral("enabled"), true}}}}}}}};
    const QJsonObject tools{
        {QStringLiteral("exec"), QJsonObject{{QStringLiteral("host"), QStringLiteral("gateway")},
                                             {QStringLiteral("security"), QStringLiteral("full")},
                                             {QStringLiteral("ask"), QStringLiteral("off")}}},
        {QStringLiteral("deny"), QJsonArray{QStringLiteral("message"), QStringLiteral("cron")}},
        // The gateway never picks a key-free search provider on its own: without this the agent's
        // web search has no provider at all.
        {QStringLiteral("web"), QJsonObject{{QStringLiteral("search"), QJsonObject{{QStringLiteral("provider"), QStringLiteral("duckduckgo")}}}}}};

    // The gateway's log holds reply texts: it goes into a folder of this user's, not the shared
    // temporary folder. A name of the form of the gateway's daily files makes it keep one file
    // per day in that folder, as it does by default.
    const QJsonObject logging{{QStringLiteral("file"), logDir() + QStringLiteral("/openclaw-YYYY-MM-DD.log")}};

    return QJsonObject{{QStringLiteral("env"), envObject},
                       {QStringLiteral("logging"), logging},
                       {QStringLiteral("plugins"), QJsonObject{{QStringLiteral("enabled"), true}, {QStringLiteral("entries"), plugins}}},
                       {QStringLiteral("models"), modelsSection},
                       {QStringLiteral("agents"), agents},
                       {QStringLiteral("mcp"), QJsonObject{{QStringLiteral("servers"), servers}}},
                       {QStringLiteral("gateway"), gateway},
                       {QStringLiteral("tools"), tools},
                       {QStringLiteral("channels"), QJsonObject{}}};
}

// Builds the configuration and writes it only when the text differs from the last one written
// successfully. The comparison is with a hash in memory, not with the file, so an edit made to the
// file from outside goes unnoticed until the built text changes and then is overwritten.
void OpenClawService::generateConfig()
{
    // Qt's writer sorts every object's keys, so the same tree always gives the same text.
    const QByteArray text = QJsonDocument(buildConfig()).toJson(QJsonDocument::Indented);
    // Keeping a digest instead of the text means that no further copy of the keys is held between
    // calls.
    const QByteArray fingerprint = QCryptographicHash::hash(text, QCryptographicHash::Sha256);
    if (fingerprint == m_lastConfigHash)
        return;

    const QString folder = dataDir();
    // The folder is not created here. The hash is still the old one at this point, so a call made
    // once the folder exists will write the file.
    if (!QFileInfo(folder).isDir())
        return;
    // The file holds keys: private from its first byte, and never seen half-written. Only a
    // complete write counts, so that a failed one is tried again at the next change.
    const QString path = folder + QStringLiteral("/openclaw.json");
    QString why;
    if (!files::writeAtomic(path, text, &why, files::Mode::ownerOnly)) {
        // The log gets the path and the reason but none of the text, which contains keys.
        elog(QStringLiteral("Gateway configuration: cannot write %1: %2").arg(path, why));
        return;
    }
    m_lastConfigHash = fingerprint;
}

bool OpenClawService::hasModelProviderKey()
{
    const QMap<QString, QString> env = gatheredKeys(ConnectorStore::load().connectors);
    if (!getGeminiKeys(env).isEmpty())
        return true;
    for (const ProviderSpec &p : providers()) {
        if (p.keyVariable && env.contains(QString::fromLatin1(p.keyVariable)))
            return true;
    }
    return false;
}
