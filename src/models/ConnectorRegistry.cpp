/*
 * Keeps one table that pairs connector categories with their display titles, and looks up
 * connector definitions by type. The title lookup, the reverse lookup, the category list and the
 * hash are all derived from kTitles, so a new category needs a row there or it has an empty title
 * and is absent from allCases(). The definition list is built empty, so connector() currently
 * finds nothing and callers must handle none.
 */
#include "models/ConnectorRegistry.h"

#include <QHashFunctions>

namespace {
struct Title
{
    ConnectorCategory category;
    const char *title;
};

// Row order is the order allCases() returns. Titles must stay unique, because fromRawValue()
// returns the first match.
constexpr Title kTitles[] = {
    {ConnectorCategory::aiProvider, "AI Providers"},
    {ConnectorCategory::google, "Google"},
    {ConnectorCategory::search, "Search"},
    {ConnectorCategory::productivity, "Productivity"},
    {ConnectorCategory::developer, "Developer"},
    {ConnectorCategory::communication, "Communication"},
    {ConnectorCategory::social, "Social"},
    {ConnectorCategory::media, "Media"},
    {ConnectorCategory::voice, "Voice & AI"},
    {ConnectorCategory::smartHome, "Smart Home"},
    {ConnectorCategory::matonServices, "Maton Gateway"},
};
} // namespace

QString connectorcategory::rawValue(ConnectorCategory category)
{
    for (const Title &t : kTitles) {
        if (t.category == category)
            return QString::fromUtf8(t.title);
    }
    return {};
}

std::optional<ConnectorCategory> connectorcategory::fromRawValue(const QString &title)
{
    for (const Title &t : kTitles) {
        if (title == QLatin1String(t.title))
            return t.category;
    }
    return std::nullopt;
}

const QList<ConnectorCategory> &connectorcategory::allCases()
{
    // Built once, on the first call, so the returned reference stays valid and later calls cost
    // nothing.
    static const QList<ConnectorCategory> cases = [] {
        QList<ConnectorCategory> list;
        for (const Title &t : kTitles)
            list.append(t.category);
        return list;
    }();
    return cases;
}

size_t qHash(ConnectorCategory category, size_t seed) noexcept
{
    return qHash(connectorcategory::rawValue(category), seed);
}

const QList<ConnectorDefinition> &ConnectorRegistry::connectors()
{
    static const QList<ConnectorDefinition> catalogue;
    return catalogue;
}

std::optional<ConnectorDefinition> ConnectorRegistry::connector(const QString &type)
{
    for (const ConnectorDefinition &definition : connectors()) {
        if (definition.type == type)
            return definition;
    }
    return std::nullopt;
}
