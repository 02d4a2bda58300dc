/*
 * Turns OpenRouter's model list into a short ranked choice of free models, in two halves that meet
 * only in the cache file. The refresh downloads the list, filters it with keeps(), ranks it with
 * score() and writes the survivors best first. load() does no network work and no ranking: it
 * trusts the stored order and derives the primary model, the fallbacks and the staleness from it.
 * A caller that finds the result stale has to run the refresh and load again to see newer models.
 */
#include "services/RaziRuruConfig.h"

#include "utilities/Clock.h"
#include "utilities/Files.h"

#include <QCoroNetworkReply>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>
#include <memory>

namespace {

// The order is the ranking: score() turns the index into a bonus, and its divisor 9.0 is the
// length of this list. Adding or removing a provider means changing that divisor too.
const QStringList trustedProviders = {
    QStringLiteral("google"),    QStringLiteral("meta-llama"), QStringLiteral("mistralai"),
    QStringLiteral("deepseek"),  QStringLiteral("nvidia"),     QStringLiteral("qwen"),
    QStringLiteral("microsoft"), QStringLiteral("allenai"),    QStringLiteral("arcee-ai")};

const QStringList excludedWords = {QStringLiteral("lyria"),    QStringLiteral("imagen"),
                                   QStringLiteral("veo"),      QStringLiteral("musicgen"),
                                   QStringLiteral("audiogen"), QStringLiteral("whisper")};

const QStringList preferredFamilies = {QStringLiteral("qwen3-coder"),     QStringLiteral("nemotron-3-super"),
                                       QStringLiteral("nemotron-3-nano"), QStringLiteral("llama-3.3-70b"),
                                       QStringLiteral("qwen3-next"),      QStringLiteral("deepseek")};

// Returns a reference so that one static string serves both the getter and the setter; while it is
// empty, apiBase() uses the public address.
QString &apiBaseOverride()
{
    static QString base;
    return base;
}

double nowSeconds()
{
    return double(Clock::nowMs()) / 1000.0;
}

// A missing or non-string id becomes an empty string, which matches no word, family or provider in
// the checks below.
QString modelId(const QJsonObject &model)
{
    const QJsonValue id = model.value(QStringLiteral("id"));
    return id.isString() ? id.toString() : QString();
}

} // namespace

QString RaziRuruConfig::cachePath()
{
    return QDir::homePath() + QStringLiteral("/.zoq/raziruru-cache.json");
}

QString RaziRuruConfig::apiBase()
{
    return apiBaseOverride().isEmpty() ? QStringLiteral("https://openrouter.ai") : apiBaseOverride();
}

void RaziRuruConfig::setApiBaseForTesting(const QString &base)
{
    apiBaseOverride() = base;
}

bool RaziRuruConfig::keeps(const QJsonObject &model)
{
    const QString id = modelId(model);
    // Missing levels turn into empty objects or undefined values instead of errors. Only the exact
    // string "0" counts as a zero price; a numeric 0 or "0.0" does not.
    const QJsonValue prompt = model.value(QStringLiteral("pricing")).toObject().value(QStringLiteral("prompt"));
    const bool free = id.contains(QStringLiteral(":free")) || (prompt.isString() && prompt.toString() == QStringLiteral("0"));
    if (!free)
        return false;
    const QString lower = id.toLower();
    for (const QString &word : excludedWords) {
        if (lower.contains(word))
            return false;
    }
    const QJsonValue modality =
        model.value(QStringLiteral("architecture")).toObject().value(QStringLiteral("output_modality"));
    // A model that does not state its output modality is kept; only a stated modality other than
    // "text" rules it out.
    return !modality.isString() || modality.toString() == QStringLiteral("text");
}

double RaziRuruConfig::score(const QJsonObject &model, double now)
{
    double total = 0;
    const QJsonValue params = model.value(QStringLiteral("supported_parameters"));
    if (params.isArray()) {
        for (const QJsonValue &p : params.toArray()) {
            if (p.isString() && (p.toString() == QStringLiteral("tools") || p.toString() == QStringLiteral("tool_choice"))) {
                total += 0.3;
                // Stops at the first hit, so a model listing both "tools" and "tool_choice" gets
                // the 0.3 once.
                break;
            }
        }
    }
    // Only whole numbers count as a context length.
    const QJsonValue context = model.value(QStringLiteral("context_length"));
    // The bonus grows linearly up to a million tokens and is capped there: 500000 gives 0.5 * 0.25
    // = 0.125.
    if (context.isDouble() && context.toDouble() == double(qint64(context.toDouble())))
        total += std::min(context.toDouble() / 1000000.0, 1.0) * 0.25;

    const QString id = modelId(model);
    const QString lower = id.toLower();
    for (const QString &family : preferredFamilies) {
        if (lower.contains(family)) {
            total += 0.2;
            break;
        }
    }

    const QJsonValue created = model.value(QStringLiteral("created"));
    if (created.isDouble() && created.toDouble() > 0) {
        const double ageDays = (now - created.toDouble()) / 86400.0;
        // Falls linearly to zero over a year: a model 73 days old gets (1 - 0.2) * 0.15 = 0.12,
        // and one older than 365 days gets nothing rather than a penalty.
        total += std::max(0.0, 1.0 - ageDays / 365.0) * 0.15;
    }

    QString provider;
    // The provider is the first non-empty part of the id, so "google/some-model" yields "google".
    // It is compared in its original case, unlike the families above.
    for (const QString &piece : id.split(QLatin1Char('/'))) {
        if (!piece.isEmpty()) {
            provider = piece;
            break;
        }
    }
    const qsizetype rank = trustedProviders.indexOf(provider);
    if (rank >= 0)
        total += (1.0 - double(rank) / 9.0) * 0.1;
    return total;
}

// The key is taken by value because the coroutine outlives the call that started it; a reference
// could dangle after the first co_await.
QCoro::Task<> RaziRuruConfig::refreshFromAPI(QString apiKey)
{
    auto manager = std::make_unique<QNetworkAccessManager>();
    QNetworkRequest request(QUrl(apiBase() + QStringLiteral("/api/v1/models")));
    request.setRawHeader("Authorization", "Bearer " + apiKey.toUtf8());
    request.setTransferTimeout(30000);
    // Declared after the manager so that it is destroyed first; the manager owns its replies as
    // children and would otherwise delete this one a second time.
    std::unique_ptr<QNetworkReply> reply(manager->get(request));
    co_await qCoro(reply.get()).waitForFinished();

    // A request that got no HTTP answer, for example after the timeout, has no status attribute;
    // toInt() then gives 0 and the range check rejects it.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status > 299)
        co_return;
    const QJsonDocument doc = QJsonDocument::fromJson(reply->readAll());
    if (!doc.isObject())
        co_return;
    const QJsonValue data = doc.object().value(QStringLiteral("data"));
    if (!data.isArray())
        co_return;

    struct Scored
    {
        QJsonObject model;
        double score;
    };
    const double now = nowSeconds();
    QList<Scored> kept;
    for (const QJsonValue &v : data.toArray()) {
        // One entry that is not an object abandons the whole refresh, so a malformed answer cannot
        // replace a good cache.
        if (!v.isObject())
            co_return;
        const QJsonObject model = v.toObject();
        if (keeps(model))
            kept.append({model, score(model, now)});
    }
    // The stable sort keeps models with equal scores in the order the API listed them.
    std::stable_sort(kept.begin(), kept.end(), [](const Scored &a, const Scored &b) { return a.score > b.score; });

    QJsonArray models;
    for (Scored &s : kept) {
        s.model.insert(QStringLiteral("_score"), s.score);
        models.append(s.model);
    }
    const QJsonObject cache{{QStringLiteral("cached_at"), nowSeconds()}, {QStringLiteral("models"), models}};
    // Atomic, so a load() at the same moment never sees half a file.
    files::writeAtomic(cachePath(), QJsonDocument(cache).toJson(QJsonDocument::Indented));
}

RaziRuruConfig RaziRuruConfig::load()
{
    RaziRuruConfig result;
    const auto bytes = files::readAll(cachePath());
    if (!bytes)
        return result;
    const QJsonDocument doc = QJsonDocument::fromJson(*bytes);
    if (!doc.isObject())
        return result;
    const QJsonValue cachedAt = doc.object().value(QStringLiteral("cached_at"));
    const QJsonValue models = doc.object().value(QStringLiteral("models"));
    if (!cachedAt.isDouble() || !models.isArray())
        return result;
    const QJsonArray list = models.toArray();
    // Every entry is checked before the result is touched, so a damaged cache yields the untouched
    // default: stale, without primary or fallbacks.
    for (const QJsonValue &m : list) {
        if (!m.isObject())
            return result;
    }

    result.isStale = (nowSeconds() - cachedAt.toDouble()) > staleAfterSeconds;
    result.fallbacks = {QStringLiteral("openrouter/free")};
    for (const QJsonValue &m : list) {
        const QJsonValue idValue = m.toObject().value(QStringLiteral("id"));
        if (!idValue.isString())
            continue;
        QString id = idValue.toString();
        // The router's own id already heads the fallbacks and must not become the primary or
        // appear twice.
        if (id.contains(QStringLiteral("openrouter/free")))
            continue;
        // keeps() also admits models by zero price alone, whose ids may lack the suffix.
        if (!id.endsWith(QStringLiteral(":free")))
            id += QStringLiteral(":free");
        // The first usable model becomes the primary and the next five join "openrouter/free",
        // which fills the limit of six.
        if (!result.primary)
            result.primary = id;
        else if (result.fallbacks.size() < 6)
            result.fallbacks.append(id);
    }
    return result;
}
