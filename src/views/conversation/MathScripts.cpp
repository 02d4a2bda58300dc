/*
 * Finds the folder of the math page's scripts by walking up from the executable's folder, and
 * keeps the first answer, found or empty, for the life of the process.
 */
#include "views/conversation/MathViewLoader.h"

#include "utilities/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

// Also built into the math module, which has no other part of the app.
QString mathscripts::root()
{
    static const QString root = [] {
        const QString probe = QStringLiteral("web/node_modules/katex/dist/katex.min.js");
        QDir dir(QCoreApplication::applicationDirPath());
        // Tries the executable's folder and up to seven parents: from /a/build/bin, scripts under
        // /a are found at i = 2.
        for (int i = 0; i < 8; ++i) {
            if (QFileInfo::exists(dir.filePath(probe)))
                return QDir::cleanPath(dir.filePath(QStringLiteral("web/node_modules")));
            if (!dir.cdUp())
                break;
        }
        elog(QStringLiteral("Math page scripts not found under web/node_modules near %1; math shows unformatted")
                 .arg(QCoreApplication::applicationDirPath()));
        return QString();
    }();
    return root;
}
