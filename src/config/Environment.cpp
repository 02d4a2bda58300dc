/*
 * Merges the configuration sources into one process-wide hash and hands out copies of it. The
 * first call to env() or load() builds the hash under a lock from the process environment and a
 * .env file, and later calls reuse it. When no .env file applied, load() also starts one keychain
 * read, and coroutines that call it meanwhile queue on a shared record until that read finishes. A
 * read is known by the address of its record, so items belonging to a discarded build are dropped.
 * The lock is not recursive, so it is released before waiters resume or keychain items are merged.
 */
#include "config/Environment.h"

#include "utilities/Keychain.h"
#include "utilities/Log.h"
#include "utilities/Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

#include <coroutine>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace {
struct Dictionary
{
    QHash<QString, QString> values;
    bool fromEnvFile = false; // a readable .env file applied: the keychain stays out
};

// Null until the first build and again after resetForTesting(); touch it only with buildMutex()
// held.
std::unique_ptr<Dictionary> &dictionary()
{
    static std::unique_ptr<Dictionary> d;
    return d;
}
std::mutex &buildMutex()
{
    static std::mutex m;
    return m;
}
QString &exeDirOverride()
{
    static QString dir;
    return dir;
}

QString executableDir()
{
    if (!exeDirOverride().isEmpty())
        return exeDirOverride();
    // The link names the running binary itself, so the folder depends neither on the working
    // directory nor on how the program was started.
    const QFileInfo exe(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")));
    return exe.absolutePath();
}

bool existsAt(const QString &path)
{
    // Existence only: a folder named .env also ends the search.
    return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
}

// Tab and every Unicode space separator; not the line breaks, which split lines.
bool isBlank(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

QString trimBlank(const QString &s)
{
    qsizetype begin = 0, end = s.size();
    while (begin < end && isBlank(s.at(begin)))
        ++begin;
    while (end > begin && isBlank(s.at(end - 1)))
        --end;
    return s.mid(begin, end - begin);
}

bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    // CR and LF each end a line, so CRLF yields an extra empty line, which applyEnvText() skips.
    return u == 0x0A || u == 0x0B || u == 0x0C || u == 0x0D || u == 0x85 || u == 0x2028 || u == 0x2029;
}

bool isQuote(QChar c)
{
    return c == QLatin1Char('"') || c == QLatin1Char('\'');
}

// The keychain read of one build of the dictionary, and the coroutines waiting for it.
struct KeychainRead
{
    bool started = false;
    bool done = false;
    std::vector<std::coroutine_handle<>> waiters;

    void finish()
    {
        // Set before resuming, so a resumed coroutine that awaits this read again goes straight
        // on. The list is swapped out first because a resumed coroutine could otherwise change it
        // during the loop.
        done = true;
        for (std::coroutine_handle<> h : std::exchange(waiters, {}))
            h.resume();
    }
};

struct KeychainReadAwaiter
{
    // Shared ownership keeps the record alive while the coroutine is suspended, even if a reset
    // replaces the current one.
    std::shared_ptr<KeychainRead> read;
    bool await_ready() const noexcept { return read->done; }
    void await_suspend(std::coroutine_handle<> h) { read->waiters.push_back(h); }
    void await_resume() const noexcept {}
};

std::shared_ptr<KeychainRead> &currentRead()
{
    static auto read = std::make_shared<KeychainRead>();
    return read;
}

// Runs with the build lock held, so nothing called from here may use env() or value(), which take
// the same lock.
std::unique_ptr<Dictionary> build()
{
    auto d = std::make_unique<Dictionary>();
    const QProcessEnvironment pe = QProcessEnvironment::systemEnvironment();
    for (const QString &key : pe.keys())
        d->values.insert(key, pe.value(key));

    // File values replace environment values of the same name. A file that cannot be opened or is
    // not valid UTF-8 leaves fromEnvFile false, so the keychain is read instead.
    if (const auto path = Environment::findEnvFile()) {
        QFile file(*path);
        if (file.open(QIODevice::ReadOnly)) {
            if (const auto content = text::decodeUtf8Strict(file.readAll())) {
                Environment::applyEnvText(*content, d->values);
                d->fromEnvFile = true;
            }
        }
    }
    return d;
}

// Call with the build lock held.
Dictionary &built()
{
    if (!dictionary())
        dictionary() = build();
    return *dictionary();
}

// Whether the items went in: a dictionary rebuilt meanwhile (tests) is not this read's.
bool merge(const std::shared_ptr<KeychainRead> &read, const QMap<QString, QString> &items)
{
    std::lock_guard lock(buildMutex());
    if (read != currentRead() || !dictionary())
        return false;
    // Keychain items replace environment values of the same name.
    for (auto it = items.cbegin(); it != items.cend(); ++it)
        dictionary()->values.insert(it.key(), it.value());
    return true;
}

QCoro::Task<> readKeychain(std::shared_ptr<KeychainRead> read)
{
    // A keyring waiting to be unlocked answers when the user has unlocked it: that answer counts.
    std::weak_ptr<KeychainRead> weak = read;
    // The callback holds the record weakly, so waiting for a late answer does not keep a discarded
    // read alive.
    std::function<void(QMap<QString, QString>)> lateItems = [weak](QMap<QString, QString> items) {
        const std::shared_ptr<KeychainRead> late = weak.lock();
        if (!late || !merge(late, items))
            return;
        elog(QStringLiteral("Keychain answered after the wait: %1 items joined the configuration").arg(items.size()));
        Q_EMIT EnvironmentEvents::shared().lateKeychainItems();
    };
    auto reading = Keychain::readAll(std::move(lateItems));
    const auto items = co_await reading;
    if (items)
        merge(read, *items);
    // Reached with or without items, so a keychain that gave nothing still releases the waiters.
    // merge() has let go of the lock by now, so they can call env() at once.
    read->finish();
}
} // namespace

void Environment::applyEnvText(const QString &text, QHash<QString, QString> &into)
{
    qsizetype start = 0;
    const qsizetype n = text.size();
    // Runs one step past the end so that a last line without a line break is handled too.
    for (qsizetype i = 0; i <= n; ++i) {
        if (i < n && !isLineBreak(text.at(i)))
            continue;
        QString line = trimBlank(text.mid(start, i - start));
        start = i + 1;
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // Leading equals signs are not separators: "=A=b" gives key "A" and value "b".
        qsizetype k = 0;
        while (k < line.size() && line.at(k) == QLatin1Char('='))
            ++k;
        const qsizetype eq = line.indexOf(QLatin1Char('='), k);
        if (eq < 0 || eq + 1 >= line.size())
            continue;
        const QString key = trimBlank(line.mid(k, eq - k));
        QString value = trimBlank(line.mid(eq + 1));
        // Strips whole runs of either quote from both ends without pairing them; blanks inside the
        // quotes stay. The line TOKEN = "a=b" gives key TOKEN and value a=b, as the first
        // separator splits it.
        qsizetype vb = 0, ve = value.size();
        while (vb < ve && isQuote(value.at(vb)))
            ++vb;
        while (ve > vb && isQuote(value.at(ve - 1)))
            --ve;
        value = value.mid(vb, ve - vb);
        // An empty value is skipped, so it cannot blank out one already in the dictionary. Of
        // duplicate keys, the last with a value wins.
        if (value.isEmpty())
            continue;
        into.insert(key, value);
    }
}

// The first existing path ends the search even if it later proves unreadable: executable folder,
// working directory, up to eight parent folders, then home.
std::optional<QString> Environment::findEnvFile()
{
    const QString exeDir = executableDir();
    const QString first = exeDir + QStringLiteral("/.env");
    if (existsAt(first))
        return first;
    const QString cwd = QDir::currentPath() + QStringLiteral("/.env");
    if (existsAt(cwd))
        return cwd;
    QString dir = exeDir;
    for (int step = 1; step <= 8; ++step) {
        QString parent = QFileInfo(dir).absolutePath();
        if (dir == QStringLiteral("/"))
            parent = QStringLiteral("/");
        dir = parent;
        // Empty at the root, so the candidate is "/.env" and not "//.env". A parent's file counts
        // only beside the manifest, so an unrelated .env higher up is passed over.
        const QString base = dir == QStringLiteral("/") ? QString() : dir;
        const QString candidate = base + QStringLiteral("/.env");
        if (existsAt(candidate) && existsAt(base + QLatin1Char('/') + packageManifestName()))
            return candidate;
    }
    const QString home = QDir::homePath() + QStringLiteral("/.zoq/.env");
    if (existsAt(home))
        return home;
    return std::nullopt;
}

QHash<QString, QString> Environment::env()
{
    // Built once; concurrent first readers wait for the one build.
    std::lock_guard lock(buildMutex());
    return built().values;
}

QCoro::Task<> Environment::load()
{
    const std::shared_ptr<KeychainRead> read = currentRead();
    if (!read->started) {
        // Set before the read starts, so a second load() during the wait joins it instead of
        // starting another.
        read->started = true;
        bool fromEnvFile = false;
        {
            std::lock_guard lock(buildMutex());
            fromEnvFile = built().fromEnvFile;
        }
        // The task runs on without being awaited here; the awaiter below waits on the shared
        // record instead, as later callers do.
        if (fromEnvFile)
            read->finish();
        else
            readKeychain(read);
    }
    KeychainReadAwaiter awaiter{read};
    co_await awaiter;
}

bool Environment::isLoaded()
{
    // Also true when a .env file applied or the keychain gave nothing.
    return currentRead()->done;
}

std::optional<QString> Environment::value(const QString &key)
{
    const auto d = env();
    const auto it = d.constFind(key);
    if (it == d.cend() || it->isEmpty())
        return std::nullopt;
    return *it;
}

bool Environment::devMode()
{
    const auto d = env();
    const auto it = d.constFind(QStringLiteral("DEV_MODE"));
    return it != d.cend() && it->toLower() == QStringLiteral("true");
}

void Environment::resetForTesting()
{
    // The new record makes merge() refuse items from the old read, whose waiters are still resumed
    // by its own finish().
    std::lock_guard lock(buildMutex());
    dictionary().reset();
    currentRead() = std::make_shared<KeychainRead>();
}

void Environment::setExecutableDirForTesting(const QString &dir)
{
    exeDirOverride() = dir;
}

EnvironmentEvents &EnvironmentEvents::shared()
{
    // Never deleted, so it stays valid while other statics are destroyed at exit.
    static EnvironmentEvents *events = new EnvironmentEvents;
    return *events;
}
