#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The catalogue of connector kinds. It ships empty: every connector is known by its type string.

enum class ConnectorAuthType { manual, oauth, gogSetup, maton };

enum class ConnectorFieldType { text, password, url };

// Each category's raw value is its display title.
enum class ConnectorCategory {
    aiProvider,
    google,
    search,
    productivity,
    developer,
    communication,
    social,
    media,
    voice,
    smartHome,
    matonServices,
};

namespace connectorcategory {
QString rawValue(ConnectorCategory category);
// Exactly one of the titles, case-sensitive; none for any other text.
std::optional<ConnectorCategory> fromRawValue(const QString &title);
const QList<ConnectorCategory> &allCases();
} // namespace connectorcategory

// Hashes by the raw value, as categories compare by it.
size_t qHash(ConnectorCategory category, size_t seed = 0) noexcept;

struct ConnectorField
{
    QString key;
    QString label;
    ConnectorFieldType type = ConnectorFieldType::text;
    QString placeholder;
};

struct ConnectorDefinition
{
    QString type;
    QString displayName;
    QString description;
    QString icon;
    ConnectorCategory category = ConnectorCategory::aiProvider;
    ConnectorAuthType authType = ConnectorAuthType::manual;
    QList<ConnectorField> fields;
    std::optional<QString> oauthProvider;
    QStringList oauthScopes;
    std::optional<QString> matonApp;
};

class ConnectorRegistry
{
public:
    ConnectorRegistry() = delete;

    static const QList<ConnectorDefinition> &connectors();
    // The first definition of exactly that type.
    static std::optional<ConnectorDefinition> connector(const QString &type);
};
