#include "services/OpenClawService.h"

#include "platform/GroupWatchdog.h"
#include "platform/Processes.h"

#include "config/Environment.h"
#include "utilities/Files.h"
#include "utilities/Text.h"

#include <QCoroNetworkReply>
#include <QCoroSignal>
#include <QCoroTimer>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <limits>
#include <memory>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

QString &executablePathOverride()
{
    static QString path;
    return path;
}

double &timeScale()
{
    static double scale = 1.0;
    return scale;
}

int scaledMs(double ms)
{
    return std::max(1, int(ms * timeScale()));
}

// An optional sign, then decimal digits, within the range of a 64-bit signed integer.
std::optional<qint64> wholeNumber(const QString &text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    // Accumulate as a negative number so that the smallest 64-bit value fits.
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        const int digit = c.unicode() - '0';
        if (value < (std::numeric_limits<qint64>::min() + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == std::numeric_limits<qint64>::min())
            return std::nullopt;
        value = -value;
    }
    return value;
}

int portFromEnvironment()
{
    const QString text = Environment::env().value(QStringLiteral("OPENCLAW_PORT"), QStringLiteral("18790"));
    const auto number = wholeNumber(text);
    // A number that is no TCP port would leave the gateway unreachable; use the default.
    if (!number || *number < 1 || *number > 65535)
        return OpenClawService::defaultPort;
    return int(*number);
}

std::atomic<qint64> g_gatewayGroup{0};

// The pid a process was launched with: Qt forgets it once the process has ended.
qint64 launchedPid(const QProcess *process)
{
    return process->property("zoqPid").toLongLong();
}

QString recordPath()
{
    return OpenClawService::dataDir() + QStringLiteral("/gateway-process.json");
}

// SIGTERM to what is left of a gateway's group now, SIGKILL a second later; the watchdog stays
// until then in case this process dies meanwhile.
void endGroupLater(qint64 pgid, std::shared_ptr<GroupWatchdog> watchdog, QObject *context)
{
    if (pgid < 2)
        return;
    ::kill(pid_t(-pgid), SIGTERM);
    QTimer::singleShot(1000, context, [pgid, watchdog] {
        if (processes::groupHasLiving(pgid))
            ::kill(pid_t(-pgid), SIGKILL);
        if (watchdog)
            watchdog->standDown();
    });
}

} // namespace

QString OpenClawError::description() const
{
    switch (m_kind) {
    case Kind::openclawNotFound:
        return QStringLiteral("OpenClaw not found at ") + m_detail + QStringLiteral(". Ensure the openclaw directory exists.");
    case Kind::nodeNotFound:
        return QStringLiteral("Node.js not found. Install it via: sudo apt install nodejs");
    case Kind::healthTimeout:
        return QStringLiteral("OpenClaw gateway failed to start within 120 seconds.");
    case Kind::launchFailed:
    case Kind::portTaken:
        return m_detail;
    }
    return m_detail;
}

OpenClawService::OpenClawService(QObject *parent) : QObject(parent)
{
    // Keys that the keychain gave late reach the gateway through a new file, which it reloads.
    // Before the first start there is nothing to rewrite: the start writes the file itself.
    connect(&EnvironmentEvents::shared(), &EnvironmentEvents::lateKeychainItems, this, [this] {
        if (!m_token.isEmpty())
            generateConfig();
    });
}

OpenClawService::~OpenClawService()
{
    cancelPendingRestart();
    if (QProcess *process = m_gatewayProcess) {
        m_gatewayProcess = nullptr;
        const qint64 pid = launchedPid(process);
        endProcessTree(process);
        forgetRecordedGateway(pid);
        delete process;
    }
}

OpenClawService &OpenClawService::shared()
{
    static OpenClawService *instance = new OpenClawService;
    return *instance;
}

QString OpenClawService::baseURL() const
{
    return QStringLiteral("http://127.0.0.1:") + QString::number(m_port);
}

QString OpenClawService::dataDir()
{
    return QDir::homePath() + QStringLiteral("/.zoq/openclaw-data");
}

QString OpenClawService::logDir()
{
    return dataDir() + QStringLiteral("/logs");
}

void OpenClawService::setStateForTesting(bool running, int port, const QString &token)
{
    m_port = port;
    m_token = token;
    setRunning(running);
}

void OpenClawService::setExecutablePathForTesting(const QString &path)
{
    executablePathOverride() = path;
}

void OpenClawService::setTimeScaleForTesting(double scale)
{
    timeScale() = scale > 0 ? scale : 1.0;
}

void OpenClawService::setRunning(bool running)
{
    if (m_isRunning == running)
        return;
    m_isRunning = running;
    Q_EMIT isRunningChanged();
}

void OpenClawService::setStatus(const QString &status)
{
    if (m_statusMessage == status)
        return;
    m_statusMessage = status;
    Q_EMIT statusMessageChanged();
}

qint64 OpenClawService::gatewayPid() const
{
    return m_gatewayProcess ? m_gatewayProcess->processId() : 0;
}

qint64 OpenClawService::gatewayGroupForSignals()
{
    return g_gatewayGroup.load();
}

QProcessEnvironment OpenClawService::gatewayEnvironment(const QProcessEnvironment &inherited)
{
    static const QStringList suffixes = {QStringLiteral("_KEY"), QStringLiteral("_KEYS"), QStringLiteral("_TOKEN"),
                                         QStringLiteral("_SECRET"), QStringLiteral("_URL"),
                                         QStringLiteral("_ORIGIN")};
    QProcessEnvironment env = inherited;
    for (const QString &name : inherited.keys()) {
        bool drop = name.startsWith(QStringLiteral("OPENCLAW_"));
        for (const QString &suffix : suffixes)
            drop = drop || name.endsWith(suffix, Qt::CaseInsensitive);
        if (drop)
            env.remove(name);
    }
    return env;
}

void OpenClawService::recordGateway(qint64 pid)
{
    const auto started = processes::startTime(pid);
    if (!started)
        return;
    const QJsonObject record{{QStringLiteral("pid"), pid},
                             {QStringLiteral("startTime"), QString::number(*started)},
                             {QStringLiteral("uid"), qint64(::getuid())},
                             {QStringLiteral("commandLine"), QString::fromLatin1(processes::commandLine(pid).toBase64())}};
    files::writeAtomic(recordPath(), QJsonDocument(record).toJson(QJsonDocument::Compact));
}

void OpenClawService::forgetRecordedGateway(qint64 pid)
{
    const auto bytes = files::readAll(recordPath());
    if (bytes && QJsonDocument::fromJson(*bytes).object().value(QStringLiteral("pid")).toInteger() == pid)
        QFile::remove(recordPath());
}

bool OpenClawService::isRecordedGateway(qint64 pid)
{
    const auto bytes = files::readAll(recordPath());
    if (!bytes || pid < 1)
        return false;
    const QJsonObject record = QJsonDocument::fromJson(*bytes).object();
    const auto started = processes::startTime(pid);
    const auto owner = processes::ownerUid(pid);
    return record.value(QStringLiteral("pid")).toInteger() == pid && owner && *owner == ::getuid()
        && record.value(QStringLiteral("uid")).toInteger(-1) == qint64(::getuid()) && started
        && record.value(QStringLiteral("startTime")).toString() == QString::number(*started)
        && record.value(QStringLiteral("commandLine")).toString()
               == QString::fromLatin1(processes::commandLine(pid).toBase64());
}

bool OpenClawService::runsOurGateway(qint64 pid) const
{
    const auto node = findNode();
    const QString script = openclawMjsPath();
    if (pid < 1 || !node || !QFileInfo(script).isFile())
        return false;
    const QString executable = processes::executable(pid);
    if (executable.isEmpty() || executable != QFileInfo(*node).canonicalFilePath())
        return false;
    const QList<QByteArray> environment = processes::startEnvironment(pid).split('\0');
    const QString scriptDir = QFileInfo(script).absolutePath();
    if (!environment.contains(QFile::encodeName(QStringLiteral("OPENCLAW_CONFIG_PATH=") + dataDir() + QStringLiteral("/openclaw.json")))
        || !environment.contains(QFile::encodeName(QStringLiteral("OPENCLAW_BUNDLED_SKILLS_DIR=") + scriptDir + QStringLiteral("/skills"))))
        return false;
    QList<QByteArray> arguments = processes::commandLine(pid).split('\0');
    while (!arguments.isEmpty() && arguments.last().isEmpty())
        arguments.removeLast();
    // Once its gateway command runs, the gateway writes its own title over its arguments.
    if (arguments == QList<QByteArray>{QByteArrayLiteral("openclaw-gateway")})
        return true;
    return arguments.size() >= 4
        && QFileInfo(QFile::decodeName(arguments.at(1))).canonicalFilePath() == QFileInfo(script).canonicalFilePath()
        && arguments.at(2) == "gateway" && arguments.at(3) == "run";
}

std::optional<OpenClawError> OpenClawService::checkPort(bool &force) const
{
    force = false;
    const processes::PortListeners listeners = processes::listenersOn(quint16(m_port));
    if (!listeners.listening)
        return std::nullopt;
    for (qint64 pid : listeners.pids) {
        if (isRecordedGateway(pid) && runsOurGateway(pid)) {
            // A gateway of ours that outlived its app: the gateway frees the port itself.
            force = true;
            return std::nullopt;
        }
    }
    QString holder;
    if (!listeners.pids.isEmpty()) {
        const qint64 pid = listeners.pids.first();
        const QString name = processes::name(pid);
        holder = (name.isEmpty() ? QStringLiteral("a program") : name) + QStringLiteral(" (pid %1)").arg(pid);
    }
    return OpenClawError::portTaken(m_port, holder);
}

QString OpenClawService::openclawMjsPath() const
{
    QString executable = executablePathOverride();
    if (executable.isEmpty()) {
        executable = QCoreApplication::arguments().value(0);
        // A bare name was found through PATH, not in the current folder.
        if (!executable.contains(QLatin1Char('/')))
            executable = QCoreApplication::applicationFilePath();
    }
    QString folder = QFileInfo(executable).absolutePath();
    for (int i = 0; i < 10; ++i) {
        const QString candidate = (folder == QStringLiteral("/") ? QString() : folder) + QStringLiteral("/openclaw/openclaw.mjs");
        if (QFileInfo(candidate).isFile())
            return candidate;
        if (folder == QStringLiteral("/"))
            break;
        folder = QFileInfo(folder).absolutePath();
    }
    return QDir::homePath() + QStringLiteral("/ZOQ/openclaw/openclaw.mjs");
}

std::optional<QString> OpenClawService::findNode() const
{
    // The set-up puts a Node.js that suits the gateway beside it: <folder>/node/bin/node next
    // to <folder>/openclaw.
    const QString gatewayFolder = QFileInfo(QFileInfo(openclawMjsPath()).absolutePath()).absolutePath();
    const QString beside = gatewayFolder + QStringLiteral("/node/bin/node");
    if (QFileInfo(beside).isFile())
        return beside;
    if (QFileInfo(QStringLiteral("/usr/local/bin/node")).isFile())
        return QStringLiteral("/usr/local/bin/node");

    QProcess which;
    which.setProgram(QStringLiteral("/usr/bin/which"));
    which.setArguments({QStringLiteral("node")});
    which.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    which.setInputChannelMode(QProcess::ForwardedInputChannel);
    which.start();
    if (!which.waitForStarted(-1))
        return std::nullopt;
    which.waitForFinished(-1);
    const auto output = text::decodeUtf8Strict(which.readAllStandardOutput());
    if (!output)
        return std::nullopt;
    const QString path = output->trimmed();
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

QList<qint32> OpenClawService::descendants(qint32 pid)
{
    QList<qint32> queue{pid};
    QList<qint32> found;
    while (!queue.isEmpty()) {
        const qint32 current = queue.takeFirst();
        QProcess pgrep;
        pgrep.setProgram(QStringLiteral("/usr/bin/pgrep"));
        pgrep.setArguments({QStringLiteral("-P"), QString::number(current)});
        pgrep.setStandardInputFile(QProcess::nullDevice());
        pgrep.setStandardErrorFile(QProcess::nullDevice());
        pgrep.start();
        if (!pgrep.waitForStarted(-1))
            continue;
        pgrep.waitForFinished(-1);
        const auto output = text::decodeUtf8Strict(pgrep.readAllStandardOutput());
        if (!output)
            continue;
        for (const QString &piece : output->split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            QString trimmed = piece;
            while (!trimmed.isEmpty() && (trimmed.front() == QLatin1Char(' ') || trimmed.front() == QLatin1Char('\t')))
                trimmed.remove(0, 1);
            while (!trimmed.isEmpty() && (trimmed.back() == QLatin1Char(' ') || trimmed.back() == QLatin1Char('\t')))
                trimmed.chop(1);
            const auto number = wholeNumber(trimmed);
            if (!number || *number < std::numeric_limits<qint32>::min() || *number > std::numeric_limits<qint32>::max())
                continue;
            found.append(qint32(*number));
            queue.append(qint32(*number));
        }
    }
    return found;
}

void OpenClawService::endProcessTree(QProcess *process)
{
    const qint64 pid = launchedPid(process);
    if (pid < 1)
        return;
    auto running = [process] { return process->state() != QProcess::NotRunning; };
    // The gateway leads its own group, which holds the processes of its tree that have left it.
    auto signalAll = [&](const QList<qint32> &kids, int sig) {
        for (auto it = kids.crbegin(); it != kids.crend(); ++it)
            ::kill(*it, sig);
        // Once Qt has collected the process its id may belong to someone else; the group id
        // stays taken as long as one member lives.
        if (running())
            ::kill(pid_t(pid), sig);
        ::kill(pid_t(-pid), sig);
    };

    const QList<qint32> kids = descendants(qint32(pid));
    signalAll(kids, SIGTERM);
    bool ended = !running() || process->waitForFinished(2000);
    // Children whose parent has ended are no longer below it: keep the ones seen at first.
    QList<qint32> survivors;
    for (qint32 kid : kids) {
        if (processes::isAlive(kid))
            survivors.append(kid);
    }
    if (ended && survivors.isEmpty() && descendants(qint32(pid)).isEmpty() && !processes::groupHasLiving(pid))
        return;

    QList<qint32> again = descendants(qint32(pid));
    for (qint32 kid : survivors) {
        if (!again.contains(kid))
            again.prepend(kid);
    }
    signalAll(again, SIGKILL);
    if (running())
        process->waitForFinished(500);
    for (int i = 0; i < 25 && processes::groupHasLiving(pid); ++i)
        ::usleep(20000);
}

void OpenClawService::cancelPendingRestart()
{
    if (m_pendingRestart) {
        m_pendingRestart->stop();
        m_pendingRestart->deleteLater();
        m_pendingRestart = nullptr;
    }
}

QCoro::Task<> OpenClawService::start()
{
    if (m_isRunning)
        co_return;
    // One start at a time: a second call while one is under way launches nothing more and
    // returns with the first.
    if (m_activeStart != 0) {
        co_await qCoro(this, &OpenClawService::startFinished);
        co_return;
    }
    const quint64 id = ++m_startCounter;
    m_activeStart = id;
    cancelPendingRestart();

    setStatus(QStringLiteral("Preparing..."));
    seedWorkspace();
    m_port = portFromEnvironment();
    if (m_token.isEmpty())
        m_token = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    generateConfig();

    setStatus(QStringLiteral("Waking up ZOQ..."));
    QPointer<OpenClawService> self(this);
    const std::optional<OpenClawError> error = co_await spawnGateway(id);
    // Stopped meanwhile, or the process ended during its wait and its exit took over.
    if (!self || !startIsCurrent(id))
        co_return;
    if (!error) {
        setRunning(true);
        setStatus(QStringLiteral("Running"));
    } else {
        setStatus(QStringLiteral("Failed: ") + error->description());
    }
    finishActiveStart();
}

void OpenClawService::finishActiveStart()
{
    if (m_activeStart == 0)
        return;
    m_activeStart = 0;
    Q_EMIT startFinished();
}

QCoro::Task<> OpenClawService::restart()
{
    stop();
    m_restartCount = 0;
    co_await start();
}

QCoro::Task<std::optional<OpenClawError>> OpenClawService::spawnGateway(quint64 startId)
{
    const auto node = findNode();
    if (!node)
        co_return OpenClawError::nodeNotFound();
    const QString script = openclawMjsPath();
    if (!QFileInfo(script).isFile())
        co_return OpenClawError::openclawNotFound(script);

    // A process still held from a start that never answered would keep the port: end it first.
    if (QProcess *old = m_gatewayProcess) {
        m_gatewayProcess = nullptr;
        const qint64 oldPid = launchedPid(old);
        endProcessTree(old);
        forgetRecordedGateway(oldPid);
        old->deleteLater();
        if (m_watchdog)
            m_watchdog->standDown();
        g_gatewayGroup.store(0);
    }

    // --force makes the gateway end whatever listens on its port: only ever a gateway of ours.
    bool force = false;
    if (auto taken = checkPort(force))
        co_return *taken;

    auto *process = new QProcess(this);
    process->setProgram(*node);
    // The token travels in the environment: every local user can read a command line.
    QStringList arguments{script, QStringLiteral("gateway"), QStringLiteral("run"), QStringLiteral("--port"),
                          QString::number(m_port), QStringLiteral("--bind"), QStringLiteral("loopback"),
                          QStringLiteral("--auth"), QStringLiteral("token")};
    if (force)
        arguments.append(QStringLiteral("--force"));
    process->setArguments(arguments);

    const QString scriptDir = QFileInfo(script).absolutePath();
    QProcessEnvironment env = gatewayEnvironment(QProcessEnvironment::systemEnvironment());
    const QString inheritedPath = env.contains(QStringLiteral("PATH")) ? env.value(QStringLiteral("PATH")) : QStringLiteral("/usr/bin:/bin");
    env.insert(QStringLiteral("PATH"), QFileInfo(*node).absolutePath() + QStringLiteral(":/usr/local/bin:") + inheritedPath);
    env.insert(QStringLiteral("HOME"), QDir::homePath());
    env.insert(QStringLiteral("OPENCLAW_CONFIG_PATH"), dataDir() + QStringLiteral("/openclaw.json"));
    env.insert(QStringLiteral("OPENCLAW_GATEWAY_TOKEN"), m_token);
    env.insert(QStringLiteral("OPENCLAW_BUNDLED_SKILLS_DIR"), scriptDir + QStringLiteral("/skills"));
    // Everything the gateway keeps stays under the data folder, apart from any other install.
    env.insert(QStringLiteral("OPENCLAW_STATE_DIR"), dataDir() + QStringLiteral("/state"));
    // The launched process must stay the one that runs, or the supervisor loses it.
    env.insert(QStringLiteral("OPENCLAW_NO_RESPAWN"), QStringLiteral("1"));
    process->setProcessEnvironment(env);

    // None of the gateway's output is kept.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());

    const pid_t parent = ::getpid();
    process->setChildProcessModifier([parent] {
        // Its own group: the whole tree can be signalled at once, also after the gateway itself
        // has gone, and the terminal's Ctrl-C reaches the app only.
        ::setpgid(0, 0);
        // The gateway ends with the app, even when the app crashes.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(127);
        // Dispositions and masks are inherited; the gateway must answer the stop signals.
        ::signal(SIGTERM, SIG_DFL);
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGHUP, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
    });
    connect(process, &QProcess::finished, this, [this, process] { onProcessFinished(process); });

    process->start();
    if (!process->waitForStarted(-1)) {
        const QString reason = process->errorString();
        process->disconnect(this);
        process->deleteLater();
        co_return OpenClawError::launchFailed(reason);
    }
    m_gatewayProcess = process;
    const qint64 pid = process->processId();
    process->setProperty("zoqPid", pid);
    g_gatewayGroup.store(pid);
    // The parent-death signal reaches the gateway only; the watchdog ends the rest of its group.
    m_watchdog = std::make_shared<GroupWatchdog>();
    m_watchdog->watch(pid);

    QPointer<OpenClawService> self(this);
    QPointer<QProcess> guard(process);
    const std::optional<OpenClawError> error = co_await waitForHealthy(process, startId);
    if (self && !error && startIsCurrent(startId)) {
        m_restartCount = 0;
        // By now the gateway has settled its command line; a later start checks it against this.
        if (guard && m_gatewayProcess == guard)
            recordGateway(pid);
    }
    co_return error;
}

QCoro::Task<std::optional<OpenClawError>> OpenClawService::waitForHealthy(QProcess *process, quint64 startId)
{
    const QUrl url(baseURL() + QStringLiteral("/v1/chat/completions"));
    QPointer<QProcess> guard(process);
    QPointer<OpenClawService> self(this);
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    QElapsedTimer clock;
    clock.start();
    const qint64 deadline = scaledMs(120000);

    while (clock.elapsed() < deadline) {
        // A stop, or the end of the launched process, ends the wait at once.
        if (!startIsCurrent(startId) || !guard || m_gatewayProcess != guard)
            co_return OpenClawError::healthTimeout();
        QNetworkRequest request(url);
        request.setTransferTimeout(2000);
        std::unique_ptr<QNetworkReply> reply(manager.sendCustomRequest(request, "OPTIONS"));
        connect(guard.data(), &QProcess::finished, reply.get(), &QNetworkReply::abort);
        co_await qCoro(reply.get()).waitForFinished();
        if (!self)
            co_return OpenClawError::healthTimeout();
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() >= 1)
            co_return std::nullopt;
        reply.reset();
        if (!startIsCurrent(startId) || !guard || m_gatewayProcess != guard)
            co_return OpenClawError::healthTimeout();
        co_await QCoro::sleepFor(std::chrono::milliseconds(500));
        if (!self)
            co_return OpenClawError::healthTimeout();
    }
    co_return OpenClawError::healthTimeout();
}

void OpenClawService::onProcessFinished(QProcess *process)
{
    if (m_gatewayProcess != process) {
        // Ended by stop() or replaced; whoever let go of it deletes it.
        return;
    }
    const int status = process->exitCode();
    const qint64 pid = launchedPid(process);
    m_gatewayProcess = nullptr;
    process->deleteLater();
    // Nothing the gateway started may outlive it.
    forgetRecordedGateway(pid);
    qint64 expected = pid;
    g_gatewayGroup.compare_exchange_strong(expected, 0);
    endGroupLater(pid, std::exchange(m_watchdog, nullptr), this);
    setRunning(false);

    if (m_restartCount >= maxRestarts) {
        setStatus(QStringLiteral("Gateway crashed (code %1). Tap restart in Settings.").arg(status));
        // A start still waiting for this process ends here; the exit handling took over.
        finishActiveStart();
        return;
    }
    ++m_restartCount;
    const int delay = std::min(2 * m_restartCount, 10);
    setStatus(QStringLiteral("Restarting in %1s (%2/%3)...").arg(delay).arg(m_restartCount).arg(maxRestarts));

    cancelPendingRestart();
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, [this, timer] {
        if (m_pendingRestart == timer)
            m_pendingRestart = nullptr;
        timer->deleteLater();
        start();
    });
    m_pendingRestart = timer;
    timer->start(scaledMs(delay * 1000.0));
    finishActiveStart();
}

void OpenClawService::stop()
{
    QProcess *process = m_gatewayProcess;
    m_gatewayProcess = nullptr;
    m_restartCount = maxRestarts + 1;
    // Nothing starts after a stop: neither a start under way nor a pending restart.
    cancelPendingRestart();
    if (process) {
        const qint64 pid = launchedPid(process);
        endProcessTree(process);
        forgetRecordedGateway(pid);
        process->deleteLater();
    }
    if (m_watchdog) {
        m_watchdog->standDown();
        m_watchdog.reset();
    }
    if (process)
        g_gatewayGroup.store(0);
    setRunning(false);
    setStatus(QStringLiteral("Stopped"));
    finishActiveStart();
}
