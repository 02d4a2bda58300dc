// Seeding of the agent's workspace and skills from the gateway's own templates.
#include "services/OpenClawService.h"

#include "utilities/Files.h"
#include "utilities/Log.h"
#include "utilities/Text.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

const QString soulText = QStringLiteral(
    "# SOUL.md - Who You Are\n\n_You're not a chatbot. You're becoming someone._\n\n"
    "**Be genuinely helpful, not performatively helpful.** Skip the filler words \u2014 just help.\n\n"
    "**Be resourceful before asking.** Try to figure it out. Read the file. Check the context. "
    "Search for it. Then ask if you're stuck.");

const QString userStub = QStringLiteral("# User Context\n\n(Add personal context, preferences, and background here)");

// A dangling symbolic link counts as present here: QFileInfo::exists() follows the link and
// reports false when its target is gone. Callers thus leave such a link alone instead of writing
// in its place.
bool existsAt(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Drops a front-matter block whose closing line is exactly three hyphens.
QString withoutFrontMatter(const QString &text)
{
    if (!text.startsWith(QStringLiteral("---")))
        return text;
    // The search starts at the newline that ends the opening line, so an empty block is matched
    // too. For "---\na: b\n---\nText" the match is at 8 and mid(13) gives "Text". A block that is
    // not closed this way leaves the text whole.
    const qsizetype end = text.indexOf(QStringLiteral("\n---\n"), 3);
    if (end < 0)
        return text;
    return text.mid(end + 5);
}

// Copies a folder's files and subfolders; stops at the first failure, leaving what was copied.
bool copyTree(const QString &from, const QString &to)
{
    if (!QDir().mkpath(to))
        return false;
    const QDir source(from);
    // Hidden and System bring in dot files and broken links, which a plain listing skips. A broken
    // link then fails in QFile::copy and ends the copy.
    const QFileInfoList entries =
        source.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        const QString target = to + QLatin1Char('/') + entry.fileName();
        // isDir() follows links, so a link to a folder is copied as a real folder with its
        // contents.
        if (entry.isDir()) {
            if (!copyTree(entry.filePath(), target))
                return false;
        } else if (!QFile::copy(entry.filePath(), target)) {
            return false;
        }
    }
    return true;
}

} // namespace

void OpenClawService::seedWorkspace()
{
    const QString data = dataDir();
    files::ensurePrivateDir(data + QStringLiteral("/workspace/memory"));
    files::ensurePrivateDir(data + QStringLiteral("/skills"));
    // The gateway's log holds what the user and the agent said: the user's alone, also when an
    // earlier run made the folder open to others.
    const QString logs = logDir();
    files::ensurePrivateDir(logs);
    // chmod follows symbolic links, so a linked log folder is left out: the call would change the
    // mode of the folder it points to.
    if (QFileInfo(logs).isDir() && !QFileInfo(logs).isSymLink())
        ::chmod(QFile::encodeName(logs).constData(), 0700);
    writeDefaultWorkspaceFiles();
}

// Fills gaps only: a file already in the workspace is skipped, so what the user or the agent
// changed there survives each start. The text comes from the gateway's template, else from the
// built-in one; with neither, no file is written.
void OpenClawService::writeDefaultWorkspaceFiles()
{
    const QString scriptDir = QFileInfo(openclawMjsPath()).absolutePath();
    const QString templates = scriptDir + QStringLiteral("/docs/reference/templates/");
    const QString workspace = dataDir() + QStringLiteral("/workspace/");

    struct Seed
    {
        QString templateName;
        QString fileName;
        std::optional<QString> builtIn;
    };
    const QList<Seed> seeds = {{QStringLiteral("SOUL.md"), QStringLiteral("SOUL.md"), soulText},
                               {QStringLiteral("AGENTS.md"), QStringLiteral("AGENTS.md"), std::nullopt},
                               {QStringLiteral("USER.md"), QStringLiteral("USER.md"), userStub},
                               {QStringLiteral("IDENTITY.md"), QStringLiteral("IDENTITY.md"), std::nullopt}};
    for (const Seed &seed : seeds) {
        const QString target = workspace + seed.fileName;
        if (existsAt(target))
            continue;
        std::optional<QString> text;
        const QString source = templates + seed.templateName;
        if (QFileInfo(source).isFile()) {
            if (const auto bytes = files::readAll(source)) {
                // Bytes that are not valid UTF-8 leave the text unset, as a missing template does,
                // and the built-in text takes over.
                if (const auto decoded = text::decodeUtf8Strict(*bytes))
                    text = withoutFrontMatter(*decoded);
            }
        }
        // Tests for presence, not content: a template left empty once its front matter is gone
        // still wins over the built-in text.
        if (!text)
            text = seed.builtIn;
        QString why;
        // A failed write leaves no file, so the seed is tried again at the next start.
        if (text && !files::writeAtomic(target, text->toUtf8(), &why))
            elog(QStringLiteral("Workspace: cannot write %1: %2").arg(target, why));
    }

    const QString dest = dataDir() + QStringLiteral("/skills/api-gateway");
    if (existsAt(dest))
        return;
    files::ensurePrivateDir(dest);
    const QString source = scriptDir + QStringLiteral("/skills/api-gateway");
    if (!existsAt(source))
        return;
    // rmdir removes the folder only while it is empty; copyTree then makes it again through
    // mkpath.
    QDir().rmdir(dest);
    copyTree(source, dest);
}
