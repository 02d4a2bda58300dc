/*
 * Keeps the list of connectors in memory and carries each change on to the connector file, the
 * keychain and the gateway configuration. A save or removal first makes sure the file has been
 * read, then changes the list, signals it, starts the keychain write and finally writes the file
 * and regenerates the configuration. Keychain work runs behind these steps and is not awaited, so
 * its counters and the map of known copies tell later loads what is settled. A file that does not
 * decode is moved aside before a new one takes its place. Separately, a timer asks the Maton API
 * which apps are connected, using the key from the same list.
 */
#include "services/ConnectorService.h"

#include "services/OpenClawService.h"

#include "config/Environment.h"
#include "services/ConnectorStore.h"
#include "utilities/Files.h"
#include "utilities/Keychain.h"
#include "utilities/Log.h"
#include "utilities/Text.h"

#include <QCoroNetworkReply>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <algorithm>

namespace {
constexpr int kMatonPollIntervalMs = 300 * 1000;
constexpr int kMatonTimeoutMs = 10 * 1000;

// The body's "connections": every entry needs the text keys "app" and "status".
std::optional<QSet<QString>> decodeMatonApps(const QByteArray &body)
{
    // No result means the answer is unusable, while an empty list is a valid answer that yields an
    // empty set. The caller relies on the difference: the first keeps the old apps, the second
    // clears them.
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonValue connections = doc.object().value(QStringLiteral("connections"));
    if (!connections.isArray())
        return std::nullopt;
    QSet<QString> apps;
    // One malformed entry rejects the whole answer, so a partial set never replaces a good one.
    for (const QJsonValue &entry : connections.toArray()) {
        if (!entry.isObject())
            return std::nullopt;
        const QJsonObject object = entry.toObject();
        const QJsonValue app = object.value(QStringLiteral("app"));
        const QJsonValue status = object.value(QStringLiteral("status"));
        if (!app.isString() || !status.isString())
            return std::nullopt;
        // Several connections of one app collapse into one name. The status is checked for being
        // text but not for its value, since the request already asks for active ones.
        apps.insert(app.toString());
    }
    return apps;
}
} // namespace

ConnectorService::ConnectorService(QObject *parent) : QObject(parent) {}

ConnectorService &ConnectorService::shared()
{
    // Created at the first call and never deleted, so it stays valid for code that runs late in
    // the shutdown.
    static ConnectorService *instance = new ConnectorService;
    return *instance;
}

void ConnectorService::setError(const QString &error)
{
    m_error = error;
    Q_EMIT errorChanged();
}

std::optional<QString> ConnectorService::environmentVariableName(const QString &type)
{
    // The Maton key is named here; the other types follow OpenClawService's own table, which may
    // have no variable for a type.
    if (type == QLatin1String("maton_key"))
        return QStringLiteral("MATON_API_KEY");
    return OpenClawService::keyVariableFor(type);
}

std::optional<QMap<QString, QString>> ConnectorService::configFor(const QString &type) const
{
    for (const Connector &connector : m_connectors) {
        if (connector.connectorType == type)
            return connector.config;
    }
    // None means there is no such connector, which differs from a connector with an empty config.
    return std::nullopt;
}

std::optional<ConnectorService::ConnectorFile> ConnectorService::ConnectorFile::decode(const QByteArray &json, QString *why)
{
    // Parsing is left to ConnectorStore, and why is filled there; this only copies the entries
    // into the service's own type, in file order.
    const auto store = openclaw::ConnectorStore::decode(json, why);
    if (!store)
        return std::nullopt;
    ConnectorFile file;
    for (const openclaw::LocalConnector &entry : store->connectors)
        file.connectors.append(Connector{entry.connectorType, entry.displayName, entry.config, entry.isActive});
    return file;
}

QByteArray ConnectorService::ConnectorFile::encode() const
{
    QJsonArray list;
    for (const Connector &c : connectors) {
        QJsonObject config;
        for (auto it = c.config.cbegin(); it != c.config.cend(); ++it)
            config.insert(it.key(), it.value());
        list.append(QJsonObject{{QStringLiteral("connectorType"), c.connectorType},
                                {QStringLiteral("displayName"), c.displayName},
                                {QStringLiteral("config"), config},
                                {QStringLiteral("isActive"), c.isActive}});
    }
    QByteArray json = QJsonDocument(QJsonObject{{QStringLiteral("connectors"), list}}).toJson(QJsonDocument::Compact);
    // Compact JSON has no "/" outside strings, so this only escapes slashes inside them.
    json.replace("/", "\\/");
    return json;
}

QCoro::Task<> ConnectorService::loadConnectors()
{
    m_isLoading = true;
    Q_EMIT isLoadingChanged();

    const std::optional<ConnectorFile> file = readConnectorFile();
    // A missing or unreadable file empties the list, but the file itself is not touched here.
    m_connectors = file ? file->connectors : QList<Connector>();
    // Set even when no file was found, so that a later save starts from this list and does not
    // read the file again.
    m_loaded = true;
    Q_EMIT connectorsChanged();

    m_gogInstalled = findGogPath().has_value();

    // Not awaited: isLoading goes back to false while the keychain may still be answering.
    // keychainBusy() covers that remaining work.
    if (file)
        copyKeysToKeychain();

    m_isLoading = false;
    Q_EMIT isLoadingChanged();
    co_return;
}

std::optional<ConnectorService::ConnectorFile> ConnectorService::readConnectorFile()
{
    const QString path = openclaw::ConnectorStore::filePath();
    // exists() follows links and is false for a dangling one, so isSymLink() keeps such a link
    // from passing as a missing file; it goes on to the read and its failure is logged.
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) {
        m_loggedFileProblem.clear();
        return std::nullopt;
    }
    // This text stands when the bytes cannot be read; decode() replaces it when the content is at
    // fault.
    QString why = QStringLiteral("the file cannot be read");
    std::optional<ConnectorFile> file;
    if (const auto bytes = files::readAll(path))
        file = ConnectorFile::decode(*bytes, &why);
    if (file) {
        // Forgetting the problem after a good read lets the same problem be logged again should it
        // return.
        m_loggedFileProblem.clear();
    } else if (why != m_loggedFileProblem) {
        // The pane loads at every showing: one line per problem, not per showing.
        elog(QStringLiteral("Connectors: %1 does not decode (%2); it is kept and moved aside at the next save")
                 .arg(path, why));
        m_loggedFileProblem = why;
    }
    return file;
}

void ConnectorService::loadBeforeFirstChange()
{
    // A link or a step of the wizard may save before anything loaded the file: start from what
    // the file holds, so that the save does not drop the other connectors.
    if (m_loaded)
        return;
    // Marked before the read so the file is tried once. If it does not decode, the list stays as
    // it is and writableOver() deals with the file at the write.
    m_loaded = true;
    if (const auto file = readConnectorFile())
        m_connectors = file->connectors;
}

QCoro::Task<> ConnectorService::saveConnector(QString type, QString displayName, QMap<QString, QString> config)
{
    loadBeforeFirstChange();
    const Connector entry{type, displayName, config, true};
    // The change is made on a copy and assigned in one step. Only the first entry of the type is
    // replaced, so its position in the file stays the same.
    QList<Connector> list = m_connectors;
    auto it = std::find_if(list.begin(), list.end(), [&](const Connector &c) { return c.connectorType == type; });
    if (it != list.end())
        *it = entry;
    else
        list.append(entry);
    m_connectors = list;
    Q_EMIT connectorsChanged();

    // The keychain write is started but not waited for, so the file is written whether or not the
    // keychain accepts the key.
    syncKeychain(type, config, false);
    persistAndRegenerate();
    co_return;
}

QCoro::Task<> ConnectorService::disconnectConnector(QString type)
{
    loadBeforeFirstChange();
    // Removing a type that is not in the list is harmless, yet it still signals, clears the
    // keychain name and rewrites the file.
    m_connectors.removeIf([&](const Connector &c) { return c.connectorType == type; });
    Q_EMIT connectorsChanged();

    syncKeychain(type, {}, true);
    persistAndRegenerate();
    co_return;
}

bool ConnectorService::isConnected(const QString &type) const
{
    return std::any_of(m_connectors.cbegin(), m_connectors.cend(),
                       [&](const Connector &c) { return c.connectorType == type && c.isActive; });
}

void ConnectorService::syncKeychain(const QString &type, const QMap<QString, QString> &config, bool deleting)
{
    // Types without a variable name have no keychain copy, so there is nothing to write or delete
    // for them.
    const auto name = environmentVariableName(type);
    if (!name)
        return;
    if (deleting) {
        writeKeychainCopy(*name, std::nullopt);
        return;
    }
    const QString key = config.value(QStringLiteral("api_key"));
    // An empty key leaves the stored copy alone; deletion happens through disconnectConnector().
    if (!key.isEmpty())
        writeKeychainCopy(*name, key);
}

// The arguments are taken by value because the coroutine runs on after its caller has returned.
QCoro::Task<> ConnectorService::writeKeychainCopy(QString name, std::optional<QString> key)
{
    // What the keychain holds for the name is unknown until this write has landed.
    ++m_keychainWrites;
    m_keychainCopies.remove(name);
    ++m_keychainPending;
    QPointer<ConnectorService> self(this);
    bool ok = false;
    if (key)
        ok = co_await Keychain::set(*key, name);
    else
        ok = co_await Keychain::remove(name);
    // The service may be destroyed during the wait, and its members must not be touched then.
    if (!self)
        co_return;
    // Only a successful write of a key is remembered. After a failure or a removal the name stays
    // unknown, and a later load that wants it asks the keychain again.
    if (ok && key)
        m_keychainCopies.insert(name, *key);
    --m_keychainPending;
}

QCoro::Task<> ConnectorService::copyKeysToKeychain()
{
    // In file order, as copies made one after another would leave them: a later entry wins.
    QMap<QString, QString> wanted;
    for (const Connector &connector : std::as_const(m_connectors)) {
        const auto name = environmentVariableName(connector.connectorType);
        const QString key = connector.config.value(QStringLiteral("api_key"));
        // insert() overwrites, so when two active entries share a name the key of the later one is
        // kept.
        if (connector.isActive && name && !key.isEmpty())
            wanted.insert(*name, key);
    }
    // Copies this run has written or seen already cost nothing: showing the pane loads again.
    wanted.removeIf([this](const auto &it) {
        const auto known = m_keychainCopies.constFind(it.key());
        return known != m_keychainCopies.cend() && *known == it.value();
    });
    if (wanted.isEmpty())
        co_return;

    ++m_keychainPending;
    const quint64 writesBefore = m_keychainWrites;
    QPointer<ConnectorService> self(this);
    // One read of all entries replaces a query per key, and it is reached only when some key is
    // not yet known to be stored.
    const auto stored = co_await Keychain::readAll();
    if (!self)
        co_return;
    --m_keychainPending;
    // No answer: nothing more is asked now. A save or removal meanwhile is newer than the file.
    if (!stored || m_keychainWrites != writesBefore)
        co_return;
    for (auto it = wanted.cbegin(); it != wanted.cend(); ++it) {
        // A matching key is just noted as known; a missing or different one is written. Each write
        // runs on its own and is not awaited.
        if (const auto has = stored->constFind(it.key()); has != stored->cend() && *has == it.value())
            m_keychainCopies.insert(it.key(), it.value());
        else
            writeKeychainCopy(it.key(), it.value());
    }
}

void ConnectorService::persistAndRegenerate()
{
    files::ensurePrivateDir(files::zoqHome());
    const QString path = openclaw::ConnectorStore::filePath();
    // When the old file can be neither kept nor replaced, the write is skipped and the list lives
    // on in memory alone.
    if (writableOver(path)) {
        // The file holds keys: private whatever an older copy was.
        QString why;
        if (!files::writeAtomic(path, ConnectorFile{m_connectors}.encode(), &why, files::Mode::ownerOnly))
            elog(QStringLiteral("Connectors: cannot write %1: %2").arg(path, why));
    }
    // Runs even when the file was not written.
    OpenClawService::shared().generateConfig();
}

bool ConnectorService::writableOver(const QString &path)
{
    const QFileInfo info(path);
    // exists() follows links, so a link without a target counts as missing here.
    if (!info.exists())
        return true;
    // A folder is refused before the read, which keeps it from being moved aside like a broken
    // file.
    if (info.isDir()) {
        elog(QStringLiteral("Connectors: cannot write %1: a folder is in its place").arg(path));
        return false;
    }
    const auto bytes = files::readAll(path);
    // A file that decodes can be replaced, because its entries were open to being read into the
    // list. An unreadable file takes the same path as one that does not decode.
    if (bytes && ConnectorFile::decode(*bytes))
        return true;
    // What this file holds was never read into the list: keep it beside the new one.
    const auto target = files::setAside(path);
    // Without a kept copy the write is refused, since it would destroy the only version of the
    // content.
    if (!target) {
        elog(QStringLiteral("Connectors: %1 does not decode and cannot be moved aside; left it unchanged").arg(path));
        return false;
    }
    elog(QStringLiteral("Connectors: %1 does not decode; kept it as %2 and started a new file").arg(path, *target));
    // The file behind the logged problem has been moved away, so the next problem is a new one and
    // has to be logged even if its text is the same.
    m_loggedFileProblem.clear();
    return true;
}

std::optional<QString> ConnectorService::findGogPath()
{
    // The fixed places are tried first, which avoids starting a process. A link counts even when
    // its target is missing.
    for (const QString &path : {QStringLiteral("/opt/homebrew/bin/gog"), QStringLiteral("/usr/local/bin/gog")}) {
        if (QFileInfo(path).exists() || QFileInfo(path).isSymLink())
            return path;
    }
    // The lookup blocks the calling thread until the process ends. Its error output goes to the
    // app's own, so it cannot mix with the path read below.
    QProcess which;
    which.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    which.start(QStringLiteral("/usr/bin/which"), {QStringLiteral("gog")});
    if (!which.waitForStarted()) {
        elog(QStringLiteral("findGogPath failed: ") + which.errorString());
        return std::nullopt;
    }
    which.waitForFinished(-1);
    const auto text = text::decodeUtf8Strict(which.readAllStandardOutput());
    if (!text)
        return std::nullopt;
    const QString path = text->trimmed();
    // The output ends with a line break, hence the trimming. Empty output means that nothing was
    // found; the exit code is not consulted.
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

QString ConnectorService::matonControlApiBase()
{
    QString base = Environment::value(QStringLiteral("MATON_CONTROL_API_URL")).value_or(QStringLiteral("https://ctrl.maton.ai"));
    // Callers append paths that begin with "/", so all trailing slashes go: a base ending in "//"
    // loses both.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

QString ConnectorService::matonWebsite()
{
    QString base = Environment::value(QStringLiteral("MATON_WEB_URL")).value_or(QStringLiteral("https://maton.ai"));
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

QString ConnectorService::spotifyAccountsBase()
{
    QString base = Environment::value(QStringLiteral("SPOTIFY_ACCOUNTS_URL")).value_or(QStringLiteral("https://accounts.spotify.com"));
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

QNetworkAccessManager *ConnectorService::network()
{
    // Created at first use and owned by the service as its child, so it is deleted along with it.
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    return m_network;
}

void ConnectorService::startMatonPolling()
{
    // The first query runs from the event loop once the caller has returned; without it the apps
    // would stay unknown for the first five minutes.
    QTimer::singleShot(0, this, [this] { syncMatonConnections(); });
    // A repeated call replaces the timer, so the polls do not multiply. Deleting the initial null
    // pointer does nothing.
    delete m_pollTimer;
    m_pollTimer = new QTimer(this);
    m_pollTimer->setInterval(kMatonPollIntervalMs);
    connect(m_pollTimer, &QTimer::timeout, this, [this] { syncMatonConnections(); });
    m_pollTimer->start();
}

QCoro::Task<> ConnectorService::syncMatonConnections()
{
    // Without a Maton connector or key no request is sent, and the known apps stay as they are.
    const auto config = configFor(QStringLiteral("maton_key"));
    if (!config)
        co_return;
    const QString key = config->value(QStringLiteral("api_key"));
    if (key.isEmpty())
        co_return;

    QNetworkRequest request(QUrl(matonControlApiBase() + QStringLiteral("/connections?status=ACTIVE")));
    request.setRawHeader("Authorization", "Bearer " + key.toUtf8());
    // A stalled transfer is aborted after ten seconds and then shows up as a reply error below.
    request.setTransferTimeout(kMatonTimeoutMs);
    QPointer<ConnectorService> self(this);
    QNetworkReply *reply = co_await network()->get(request);
    reply->deleteLater();
    if (!self || reply->error() != QNetworkReply::NoError)
        co_return;
    // Exactly 200 is required; another success code such as 204 is not taken as a list.
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
        co_return;
    const auto apps = decodeMatonApps(reply->readAll());
    // An unusable answer keeps the previous set, and an equal one raises no signal, so listeners
    // are not woken at each poll.
    if (!apps || *apps == m_activeMatonApps)
        co_return;
    m_activeMatonApps = *apps;
    Q_EMIT activeMatonAppsChanged();
}

void ConnectorService::setActiveMatonAppsForTesting(const QSet<QString> &apps)
{
    m_activeMatonApps = apps;
    // Signals even when the set is unchanged, unlike syncMatonConnections().
    Q_EMIT activeMatonAppsChanged();
}
