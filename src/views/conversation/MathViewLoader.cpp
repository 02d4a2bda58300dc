#include "views/conversation/MathViewLoader.h"

#include "utilities/Log.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>
#include <QMetaObject>
#include <QOpenGLContext>
#include <QWidget>

// Exported by QtGui; the web engine renders through the process-wide share context.
Q_GUI_EXPORT QOpenGLContext *qt_gl_global_share_context();
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext *context);

namespace mathview {
namespace {

Factory g_registered = nullptr;
Factory g_loaded = nullptr;
bool g_tried = false;
bool g_glReady = false;

QString modulePath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/libzoq_math.so");
}

QtMessageHandler g_previousHandler = nullptr;

void quietLateAttribute(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Setting the share attribute now is the point: the warning about it is noise.
    if (type == QtWarningMsg && message.contains(QLatin1String("must be set before QCoreApplication")))
        return;
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

// The web engine needs a global share context; made here, on first use, instead of at start.
bool ensureShareContext()
{
    if (g_glReady)
        return true;
    if (!qt_gl_global_share_context()) {
        g_previousHandler = qInstallMessageHandler(quietLateAttribute);
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        qInstallMessageHandler(g_previousHandler);
        auto *context = new QOpenGLContext(QCoreApplication::instance());
        if (!context->create()) {
            delete context;
            elog(QStringLiteral("Math view unavailable: no OpenGL context could be created"));
            return false;
        }
        qt_gl_set_global_share_context(context);
    }
    g_glReady = true;
    return true;
}

Factory factory()
{
    if (g_registered)
        return g_registered;
    if (g_tried)
        return g_loaded;
    g_tried = true;
    if (!ensureShareContext())
        return nullptr;
    QLibrary library(modulePath());
    library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
    if (!library.load()) {
        elog(QStringLiteral("Math view unavailable: %1").arg(library.errorString()));
        return nullptr;
    }
    g_loaded = reinterpret_cast<Factory>(library.resolve("zoq_create_math_view"));
    if (!g_loaded)
        elog(QStringLiteral("Math view unavailable: %1 has no view factory").arg(modulePath()));
    return g_loaded;
}

} // namespace

bool available()
{
    if (mathscripts::root().isEmpty())
        return false;
    return g_registered || g_loaded || (!g_tried && QFileInfo::exists(modulePath()));
}

QWidget *create(QWidget *parent)
{
    const Factory make = factory();
    if (!make || !ensureShareContext())
        return nullptr;
    return make(parent);
}

void setContent(QWidget *view, const QString &content)
{
    if (view)
        QMetaObject::invokeMethod(view, "setContent", Q_ARG(QString, content));
}

bool isLoaded()
{
    return g_loaded != nullptr || g_registered != nullptr;
}

void registerFactory(Factory factory)
{
    g_registered = factory;
}

} // namespace mathview
