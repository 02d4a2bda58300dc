/*
 * Runs a temporary PostgreSQL and a Python HTTP server on top of it, and wraps the server's calls
 * for tests. shared() starts the pair on first use and keeps the result for the test program; a
 * global test environment tears it down after the last test. start() goes from checks of installed
 * software to initdb, postgres and then the Python server, each needing the one before, and stop()
 * ends the two servers in reverse order. The methods for users, rows and requests go through
 * call(), which blocks on a local event loop.
 */
#include "support/StandInBackend.h"

#include <QFileInfo>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <atomic>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

namespace {
StandInBackend *&instance()
{
    static StandInBackend *backend = nullptr;
    return backend;
}

// Ends the child processes inside the test run rather than in static destruction. Deleting a null
// pointer does nothing, which covers a run where no test asked for the backend.
class StopAtEnd : public ::testing::Environment
{
public:
    void TearDown() override
    {
        delete instance();
        instance() = nullptr;
    }
};
[[maybe_unused]] ::testing::Environment *const stopAtEnd = ::testing::AddGlobalTestEnvironment(new StopAtEnd);

QString postgresBin(const QString &program)
{
    QDir root(QStringLiteral("/usr/lib/postgresql"));
    QStringList versions = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    // Compared as numbers, so 16 comes before 9, which a text sort would reverse. A name such as
    // 9.6 is no integer, counts as 0 and goes last.
    std::sort(versions.begin(), versions.end(), [](const QString &a, const QString &b) { return a.toInt() > b.toInt(); });
    for (const QString &v : versions) {
        const QString path = root.filePath(v + QStringLiteral("/bin/") + program);
        if (QFile::exists(path))
            return path;
    }
    return {};
}

// As root the database runs as the "postgres" user, which initdb and postgres insist on.
struct RunAs
{
    uid_t uid = 0;
    gid_t gid = 0;
    bool switchUser = false;
};

// Must be called before the process is started, as the modifier runs in the child between fork and
// exec.
void runAs(QProcess &process, const RunAs &as)
{
    if (!as.switchUser)
        return;
    process.setChildProcessModifier([as] {
        // Groups go first: after setuid() the child no longer has the right to change them. On
        // failure it leaves with _exit(), so the program is not run as root.
        if (::setgroups(0, nullptr) != 0 || ::setgid(as.gid) != 0 || ::setuid(as.uid) != 0)
            ::_exit(126);
    });
}

QString randomKey()
{
    return QUuid::createUuid().toString(QUuid::Id128);
}

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool pythonHasModules(QString *whyNot)
{
    QProcess check;
    // Importing both modules is the test itself: Python exits with a non-zero code if either is
    // missing.
    check.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import psycopg2, jwt")});
    if (!check.waitForFinished(20000) || check.exitStatus() != QProcess::NormalExit || check.exitCode() != 0) {
        *whyNot = QStringLiteral("/usr/bin/python3 lacks psycopg2 or jwt (scripts/setup --tests installs them)");
        return false;
    }
    return true;
}
} // namespace

namespace {
bool &skippableFailure()
{
    static bool skippable = false;
    return skippable;
}
} // namespace

bool StandInBackend::unavailableIsSkippable()
{
    // Missing software may skip tests on a developer's machine, but with CI set in the
    // environment, even to an empty value, it may not.
    return skippableFailure() && !qEnvironmentVariableIsSet("CI");
}

StandInBackend *StandInBackend::shared(QString *whyNot)
{
    // One attempt is made per process. After a failure, later calls return null at once with the
    // same reason instead of repeating the slow start.
    static bool tried = false;
    static QString reason;
    if (!tried) {
        tried = true;
        auto *backend = new StandInBackend;
        if (backend->start(&reason, &skippableFailure()))
            instance() = backend;
        else
            delete backend;
    }
    if (!instance() && whyNot)
        *whyNot = reason;
    return instance();
}

StandInBackend::~StandInBackend()
{
    stop();
}

bool StandInBackend::start(QString *whyNot, bool *skippable)
{
    *skippable = true;
    const QString initdb = postgresBin(QStringLiteral("initdb"));
    const QString postgres = postgresBin(QStringLiteral("postgres"));
    if (initdb.isEmpty() || postgres.isEmpty()) {
        *whyNot = QStringLiteral("PostgreSQL is not installed (scripts/setup --tests installs it)");
        return false;
    }
    if (!pythonHasModules(whyNot))
        return false;
    if (!m_dir.isValid()) {
        *whyNot = QStringLiteral("no temporary folder");
        return false;
    }
    if (::geteuid() == 0 && !::getpwnam("postgres")) {
        *whyNot = QStringLiteral("no postgres user");
        return false;
    }
    // Installed: from here on a failure to start is a fault to report, not a reason to skip.
    *skippable = false;
    RunAs as;
    QString dbUser = QString::fromLocal8Bit(qgetenv("USER"));
    if (::geteuid() == 0) {
        const passwd *pw = ::getpwnam("postgres");
        if (!pw) {
            *whyNot = QStringLiteral("no postgres user");
            return false;
        }
        as = {pw->pw_uid, pw->pw_gid, true};
        dbUser = QStringLiteral("postgres");
        ::chmod(QFile::encodeName(m_dir.path()).constData(), 0711);
    } else if (const passwd *pw = ::getpwuid(::geteuid())) {
        dbUser = QString::fromLocal8Bit(pw->pw_name);
    }
    const QString data = m_dir.filePath(QStringLiteral("data"));
    const QString sockets = m_dir.filePath(QStringLiteral("sockets"));
    QDir().mkpath(data);
    QDir().mkpath(sockets);
    if (as.switchUser) {
        // The folders were just made by root, and initdb must be able to write to them as the
        // postgres user.
        for (const QString &p : {data, sockets})
            if (::chown(QFile::encodeName(p).constData(), as.uid, as.gid) != 0) {
                *whyNot = QStringLiteral("cannot hand the data folder to postgres");
                return false;
            }
    }

    QProcess init;
    runAs(init, as);
    init.setWorkingDirectory(m_dir.path());
    // Trust authentication asks for no password, so the server below needs only the socket folder,
    // port and user name. The C locale makes sorting independent of the machine's settings, and
    // skipping the sync saves time on temporary data.
    init.start(initdb, {QStringLiteral("-D"), data, QStringLiteral("-U"), dbUser, QStringLiteral("-A"),
                        QStringLiteral("trust"), QStringLiteral("-E"), QStringLiteral("UTF8"),
                        QStringLiteral("--locale=C"), QStringLiteral("--no-sync")});
    if (!init.waitForFinished(60000) || init.exitStatus() != QProcess::NormalExit || init.exitCode() != 0) {
        *whyNot = QStringLiteral("initdb failed: ") + QString::fromLocal8Bit(init.readAllStandardError()).trimmed();
        return false;
    }

    // A port can be taken between probing and binding: try a few.
    quint16 port = 0;
    for (int attempt = 0; attempt < 3 && !m_postgres; ++attempt) {
        port = freePort();
        auto pg = std::make_unique<QProcess>();
        runAs(*pg, as);
        pg->setWorkingDirectory(m_dir.path());
        pg->setProcessChannelMode(QProcess::MergedChannels);
        pg->start(postgres, {QStringLiteral("-D"), data, QStringLiteral("-p"), QString::number(port),
                             QStringLiteral("-c"), QStringLiteral("listen_addresses=127.0.0.1"),
                             QStringLiteral("-c"), QStringLiteral("unix_socket_directories=") + sockets,
                             QStringLiteral("-c"), QStringLiteral("fsync=off"),
                             QStringLiteral("-c"), QStringLiteral("full_page_writes=off")});
        if (!pg->waitForStarted(10000))
            continue;
        bool up = false;
        // Polls until postgres takes connections, with up to 100 ms for the connection and a 50 ms
        // pause in each of 300 rounds, so about 45 s at the longest.
        for (int i = 0; i < 300 && pg->state() == QProcess::Running && !up; ++i) {
            // The socket file in our private folder tells our server from another test's that
            // took the same port first (ours then fails to bind and exits).
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            up = probe.waitForConnected(100)
                && QFileInfo::exists(sockets + QStringLiteral("/.s.PGSQL.") + QString::number(port))
                && pg->state() == QProcess::Running;
            if (!up)
                QThread::msleep(50);
        }
        if (up)
            m_postgres = std::move(pg);
        else {
            const QString log = QString::fromLocal8Bit(pg->readAll()).trimmed();
            pg->kill();
            pg->waitForFinished(5000);
            *whyNot = QStringLiteral("postgres did not start: ") + log.right(400);
        }
    }
    if (!m_postgres)
        return false;

    // New keys for each run, 32 hex digits each. The server gets them on its command line and
    // call() sends them with its requests.
    m_anonKey = randomKey();
    m_serviceKey = randomKey();
    m_server = std::make_unique<QProcess>();
    // Standard error stays apart, so warnings cannot get in front of the READY line and are at
    // hand for the failure message.
    m_server->setProcessChannelMode(QProcess::SeparateChannels);
    // The socket folder is passed as the host: libpq takes a host that starts with a slash as a
    // Unix socket folder.
    m_server->start(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral(ZOQ_SOURCE_DIR "/tests/support/StandInBackend.py"), QStringLiteral("--pg-host"), sockets,
                     QStringLiteral("--pg-port"), QString::number(port), QStringLiteral("--pg-user"), dbUser, QStringLiteral("--anon-key"),
                     m_anonKey, QStringLiteral("--service-key"), m_serviceKey});
    QByteArray out;
    // Reads until a whole line is there, since the output may arrive in parts. It waits up to 300
    // times 100 ms, about 30 s, and gives up early if the process has ended.
    for (int i = 0; i < 300 && !out.contains('\n'); ++i) {
        if (!m_server->waitForReadyRead(100) && m_server->state() != QProcess::Running)
            break;
        out += m_server->readAllStandardOutput();
    }
    if (!out.startsWith("READY ")) {
        *whyNot = QStringLiteral("the stand-in server did not start: ")
            + QString::fromLocal8Bit(m_server->readAllStandardError()).trimmed().right(600);
        return false;
    }
    // From READY 40123 this takes 40123, the text after the six characters of the prefix.
    m_url = QStringLiteral("http://127.0.0.1:") + QString::fromLatin1(out.mid(6).trimmed());
    return true;
}

void StandInBackend::stop()
{
    // The server goes first, so that its database connections are gone before postgres is stopped.
    // Either pointer can be null after a partial start.
    if (m_server) {
        m_server->terminate();
        if (!m_server->waitForFinished(5000)) {
            m_server->kill();
            m_server->waitForFinished(5000);
        }
        m_server.reset();
    }
    if (m_postgres) {
        // SIGINT is the fast shutdown: no waiting for clients.
        ::kill(static_cast<pid_t>(m_postgres->processId()), SIGINT);
        if (!m_postgres->waitForFinished(10000)) {
            m_postgres->kill();
            m_postgres->waitForFinished(5000);
        }
        m_postgres.reset();
    }
}

// Sends one request and waits up to 20 s for its answer. The local event loop also delivers the
// caller's other events meanwhile. When no HTTP status arrives, as with a refused connection, the
// answer's status is 0.
StandInBackend::Answer StandInBackend::call(const QByteArray &method, const QString &pathAndQuery,
                                            const QJsonDocument &body, const QString &bearer) const
{
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(QUrl(m_url + pathAndQuery));
    const bool admin = pathAndQuery.startsWith(QLatin1String("/admin/"));
    const QString key = admin ? m_serviceKey : m_anonKey;
    request.setRawHeader("apikey", key.toUtf8());
    // A caller's bearer token replaces the key here only; apikey still carries the anon or service
    // key.
    request.setRawHeader("Authorization", "Bearer " + (bearer.isEmpty() ? key : bearer).toUtf8());
    QByteArray bytes;
    if (!body.isNull()) {
        bytes = body.toJson(QJsonDocument::Compact);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    }
    QNetworkReply *reply = network.sendCustomRequest(request, method, bytes);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    // A reply that has finished already will not emit the signal again, and the loop would then
    // wait for the timer.
    if (!reply->isFinished())
        loop.exec();
    Answer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    delete reply;
    return answer;
}

QString StandInBackend::uniqueEmail(const QString &name)
{
    // The process id keeps test programs running side by side apart, and the counter separates
    // calls within one: name ann, process 4242 and the first call give ann-4242-1.
    static std::atomic<int> counter{0};
    return QStringLiteral("%1-%2-%3@example.test").arg(name).arg(::getpid()).arg(++counter);
}

QString StandInBackend::createUser(const QString &email, const QString &password)
{
    const Answer a = call("POST", QStringLiteral("/admin/users"),
                          QJsonDocument(QJsonObject{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}}));
    // A failed expectation marks the test but does not stop it, so the caller may get an empty id.
    EXPECT_EQ(a.status, 200) << a.body.toStdString();
    return a.json().object().value(QLatin1String("id")).toString();
}

StandInBackend::Tokens StandInBackend::signIn(const QString &email, const QString &password)
{
    const Answer a = call("POST", QStringLiteral("/auth/v1/token?grant_type=password"),
                          QJsonDocument(QJsonObject{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}}));
    EXPECT_EQ(a.status, 200) << a.body.toStdString();
    const QJsonObject o = a.json().object();
    return {o.value(QLatin1String("access_token")).toString(), o.value(QLatin1String("refresh_token")).toString(),
            static_cast<qint64>(o.value(QLatin1String("expires_at")).toDouble()),
            o.value(QLatin1String("user")).toObject().value(QLatin1String("id")).toString()};
}

void StandInBackend::setAccessTokenLifetime(int seconds)
{
    const Answer a = call("POST", QStringLiteral("/admin/config"), QJsonDocument(QJsonObject{{QStringLiteral("access_ttl"), seconds}}));
    EXPECT_EQ(a.status, 200);
}

void StandInBackend::failNext(const QByteArray &method, const QString &path, int status, int count)
{
    const Answer a = call("POST", QStringLiteral("/admin/fail"),
                          QJsonDocument(QJsonObject{{QStringLiteral("method"), QString::fromLatin1(method)},
                                                    {QStringLiteral("path"), path},
                                                    {QStringLiteral("status"), status},
                                                    {QStringLiteral("count"), count}}));
    EXPECT_EQ(a.status, 200);
}

QJsonArray StandInBackend::requests() const
{
    return call("GET", QStringLiteral("/admin/requests")).json().array();
}

void StandInBackend::clearRequests()
{
    call("DELETE", QStringLiteral("/admin/requests"));
}

// The table name goes into the path unescaped, so it must be a plain name.
QJsonArray StandInBackend::insertRows(const QString &table, const QJsonArray &rows)
{
    const Answer a = call("POST", QStringLiteral("/admin/rows/") + table, QJsonDocument(rows));
    EXPECT_EQ(a.status, 200) << a.body.toStdString();
    return a.json().array();
}

int StandInBackend::sessionCount(const QString &userId) const
{
    // The value -1 stands for an answer without a numeric count, which keeps a failed call apart
    // from a user with no sessions.
    return call("GET", QStringLiteral("/admin/sessions?user_id=") + userId).json().object().value(QLatin1String("count")).toInt(-1);
}

} // namespace testsupport
