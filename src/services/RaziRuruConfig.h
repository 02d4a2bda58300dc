#pragma once

#include <QCoroTask>

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// Picks free OpenRouter models from a cached, ranked copy of OpenRouter's model list
// (~/.zoq/raziruru-cache.json).
struct RaziRuruConfig
{
    // The best cached model, ending in ":free".
    std::optional<QString> primary;
    // "openrouter/free", then the next cached models; at most 6; empty without a usable cache.
    QStringList fallbacks;
    // No usable cache, or one written more than six hours ago.
    bool isStale = true;

    // Fetches the model list, keeps the free text models, ranks them and rewrites the cache.
    // Every failure leaves the old cache as it was.
    static QCoro::Task<> refreshFromAPI(QString apiKey);
    static RaziRuruConfig load();

    // Filter and score of one model of the list, with now in seconds since 1970.
    static bool keeps(const QJsonObject &model);
    static double score(const QJsonObject &model, double now);

    static QString cachePath();
    static constexpr double staleAfterSeconds = 21600;

    // The address of the OpenRouter API (default "https://openrouter.ai").
    static QString apiBase();
    static void setApiBaseForTesting(const QString &base);
};
