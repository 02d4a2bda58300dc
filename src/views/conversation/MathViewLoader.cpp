/*
 * Loads the math view's module on first use and shares one page, in a window kept off screen,
 * among the bubbles that want math. A bubble asks with request() and becomes the owner at once or
 * waits in a queue; the page's signals then go to the owner alone, until release() or a live
 * request passes the page on. With no owner and nobody waiting the page is emptied and hidden, and
 * after an idle spell it is destroyed; the next request builds a new one. The view is reached only
 * by invokable names and string-based signals, so nothing here links against its class.
 */
#include "views/conversation/MathViewLoader.h"

#include "utilities/Clock.h"
#include "utilities/Log.h"
#include "views/conversation/KaTeXBubble.h"
#include "views/conversation/MarkdownDocument.h"
#include "views/look/Palette.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QTextLayout>
#include <QLibrary>
#include <QMetaObject>
#include <QOpenGLContext>
#include <QPixmap>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <malloc.h>

// Exported by QtGui; the web engine renders through the process-wide share context.
Q_GUI_EXPORT QOpenGLContext *qt_gl_global_share_context();
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext *context);

namespace mathview {
namespace {

// A registered factory wins over the loaded one, and with it the module is never opened.
Factory g_registered = nullptr;
Factory g_loaded = nullptr;
// Set before the first attempt to load, so a failure is final: later calls return the null
// g_loaded without trying or logging again.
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
    // Everything else still reaches the handler that was in place before.
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

// The page is drawn in software from end to end (the engine's compositor and Qt Quick's scene
// graph): it is only ever grabbed, and without GL neither the software GL's code nor its
// threads come into the process. Either can be chosen otherwise from the environment.
bool drawsInSoftware()
{
    static const bool software = [] {
        if (!qEnvironmentVariableIsSet("QT_QUICK_BACKEND"))
            qputenv("QT_QUICK_BACKEND", "software");
        QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
        // Flags that already mention the gpu are left as they are; otherwise the switch is
        // appended, so "--foo" becomes "--foo --disable-gpu".
        if (!flags.contains("gpu")) {
            flags += flags.isEmpty() ? "--disable-gpu" : " --disable-gpu";
            qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
        }
        // Read back rather than assumed, since the environment may have named another backend.
        return qgetenv("QT_QUICK_BACKEND") == "software";
    }();
    return software;
}

// The web engine needs a global share context when it draws with GL; made here, on first use,
// instead of at start.
bool ensureShareContext()
{
    if (g_glReady)
        return true;
    // Called for its effect on the environment, which has to be set before the engine starts and
    // reads it.
    drawsInSoftware();
    if (!qt_gl_global_share_context()) {
        // The filter is in place for this one call only; other messages pass through it unchanged.
        g_previousHandler = qInstallMessageHandler(quietLateAttribute);
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        qInstallMessageHandler(g_previousHandler);
        // The application owns the context, which therefore outlives each page made with it.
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

// Gives the function that makes views, or null. The module is opened at most once per process, and
// only after the share context exists.
Factory factory()
{
    if (g_registered)
        return g_registered;
    if (g_tried)
        return g_loaded;
    g_tried = true;
    if (!ensureShareContext())
        return nullptr;
    // Destroying a QLibrary does not unload it, so the resolved pointer stays good after this
    // local is gone.
    QLibrary library(modulePath());
    // A symbol the module lacks makes load() fail here, with a message, instead of stopping the
    // process at a later call.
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

// Answers without loading anything: before the first attempt the module file's presence is enough,
// afterwards only a factory that was really found counts. The answer can thus turn from true to
// false once a load has failed.
bool available()
{
    if (mathscripts::root().isEmpty())
        return false;
    return g_registered || g_loaded || (!g_tried && QFileInfo::exists(modulePath()));
}

QWidget *create(QWidget *parent)
{
    const Factory make = factory();
    // A registered factory returns early from factory(), so the share context has to be ensured
    // here as well.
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

// --- MathStage ---

MathStage &MathStage::shared()
{
    // Never deleted: the page is ended at quit, while the application still runs.
    static MathStage *stage = new MathStage();
    return *stage;
}

// Needs the application object to exist already, since the page's end is tied to its aboutToQuit
// signal.
MathStage::MathStage()
{
    m_idleTimer = new QTimer(this);
    m_idleTimer->setSingleShot(true);
    connect(m_idleTimer, &QTimer::timeout, this, &MathStage::checkIdle);
    connect(qApp, &QCoreApplication::aboutToQuit, this, &MathStage::endPage);
}

namespace {

// Drops every character that could end the quoted CSS string, then names a generic family as
// second choice: Noto Sans gives "Noto Sans", sans-serif. A name with nothing left gives the
// fallback alone.
QString cssFamily(const QFont &font, const char *fallback)
{
    QString family = font.family();
    family.remove(QRegularExpression(QStringLiteral("[^A-Za-z0-9 _-]")));
    return family.isEmpty() ? QString::fromLatin1(fallback) : QStringLiteral("\"%1\", %2").arg(family, QLatin1String(fallback));
}

// The alpha goes out as a fraction, as CSS expects: opaque white is rgba(255,255,255,1.0000).
QString cssColour(const QColor &c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF(), 0, 'f', 4);
}

// A line as tall as Qt lays it out in the Markdown view.
double lineHeightOf(QFont font, int pixelSize, bool bold = false)
{
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    QTextLayout layout(QStringLiteral("Xg"), font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    // The line has no height until it is given a width; 1000 is ample for two letters at text
    // sizes, so they do not wrap.
    line.setLineWidth(1000);
    layout.endLayout();
    return line.height();
}

QString lineHeight(QFont font, int pixelSize, bool bold = false)
{
    return QStringLiteral("%1px").arg(lineHeightOf(font, pixelSize, bold), 0, 'f', 3);
}

} // namespace

// Builds the page's style sheet from the Markdown look by filling named marks in a template. Marks
// are used instead of arg() numbers because the CSS has percent signs of its own. Each mark ends
// in a percent sign, so %BULLET% cannot match inside %BULLETX%.
QString MathStage::lookStyle()
{
    // The measures of the Markdown replies (MarkdownDocument, MarkdownView): the same gaps
    // between blocks, code boxes, quote bars, table rules and colours.
    const markdown::Look look = markdown::Look::reply();
    const int body = look.body.pixelSize();
    const int code = look.code.pixelSize();
    static const double headingScale[] = {1.45, 1.25, 1.12, 1.0, 0.95, 0.9};
    QString headings;
    for (int level = 1; level <= 6; ++level) {
        // With a body of 14 pixels, level 1 is 14 * 1.45 = 20.3, rounded to 20.
        const int size = qRound(body * headingScale[level - 1]);
        headings += QStringLiteral("h%1 { font-size: %2px; line-height: %3; }\n").arg(level).arg(size).arg(lineHeight(look.body, size, true));
    }
    const int gap = look.blockGap;
    QFont bodyFont = look.body;
    const QFontMetrics metrics(bodyFont);
    // With a line spacing of 18, an ascent of 14 and a space 4 wide, the disc is 6 across, sits at
    // left -10 (outside the item's text) and at top (14 - 6) / 2 + 1 = 5.
    const int bullet = metrics.lineSpacing() / 3;
    const int bulletX = -(bullet + metrics.horizontalAdvance(QLatin1Char(' ')));
    const int bulletY = (metrics.ascent() - bullet) / 2 + 1;
    QString css = QStringLiteral(
        "* { margin: 0; padding: 0; box-sizing: border-box; }\n"
        "html { background: %BG%; }\n"
        "body { font-family: %FAMILY%; font-size: %BODY%px; line-height: %LINE%; color: %TEXT%; padding-top: 8px; }\n"
        "#content { padding: 0 12px; overflow-wrap: anywhere; }\n"
        "p, ul, ol, pre, blockquote, table, hr, h1, h2, h3, h4, h5, h6, .katex-display { margin-top: %GAP%px; }\n"
        "#content > :first-child, blockquote > :first-child, li > p:first-child { margin-top: 0; }\n"
        "h1, h2, h3, h4, h5, h6 { margin-top: %HGAP%px; margin-bottom: 2px; font-weight: bold; color: %HEAD%; }\n"
        "%HEADINGS%"
        "strong, b { font-weight: bold; }\n"
        "ul, ol { padding-left: %INDENT%px; }\n"
        // Qt's bullet: a disc a third of a line across, a space before the text, at every depth.
        "ul > li { list-style: none; position: relative; }\n"
        "ul > li::before { content: \"\"; position: absolute; left: %BULLETX%px; top: %BULLETY%px; width: %BULLET%px;"
        " height: %BULLET%px; border-radius: 50%; background: currentColor; }\n"
        "li + li { margin-top: 2px; }\n"
        "li > p + p { margin-top: %ITEMGAP%px; }\n"
        "code { font-family: %MONO%; font-size: calc(1em - 1px); background: %CODEBG%; }\n"
        "pre { font-family: %MONO%; font-size: %CODE%px; line-height: %CODELINE%; background: %CODEBG%; border-radius: 6px;"
        " padding: %PAD%px %PAD%px %PAD%px %PADL%px; white-space: pre-wrap; overflow-wrap: anywhere; }\n"
        "pre code { font-size: %CODE%px; background: none; }\n"
        // The box's padding is the gap to what follows it.
        "pre + * { margin-top: 0; }\n"
        "blockquote { position: relative; padding-left: %QUOTE%px; color: %QUOTETEXT%; }\n"
        "blockquote::before { content: \"\"; position: absolute; left: 1px; top: 0; bottom: 0; width: 3px; background: %RULE%; }\n"
        "table { border-collapse: collapse; border-spacing: 0; margin-bottom: %GAP%px; }\n"
        "table:last-child { margin-bottom: 0; }\n"
        "th, td { border: 1px solid %RULE%; padding: 5px; vertical-align: top; }\n"
        "th { font-weight: 600; color: %HEAD%; }\n"
        "th:not([align]), td:not([align]) { text-align: left; }\n"
        "hr { border: 0; height: %LINE%; background: linear-gradient(%RULE%, %RULE%) no-repeat center / 100% 1px; }\n"
        "a { color: %LINK%; text-decoration: none; }\n"
        "::selection { background: rgba(48,140,198,0.99); color: #ffffff; }\n"
        ".katex-display { margin-bottom: 12px; overflow-x: auto; overflow-y: hidden; }\n"
        ".katex-display:last-child { margin-bottom: 0; }\n"
        ".katex { font-size: 1.2em; }\n");
    // Some gaps are derived here: a block gap of 8 gives headings 8 + 6 = 14 above them and
    // paragraphs within an item 8 / 2 + 2 = 6.
    css.replace(QLatin1String("%HEADINGS%"), headings)
        .replace(QLatin1String("%BG%"), cssColour(palette::darkBg))
        .replace(QLatin1String("%FAMILY%"), cssFamily(look.body, "sans-serif"))
        .replace(QLatin1String("%MONO%"), cssFamily(look.code, "monospace"))
        .replace(QLatin1String("%BODY%"), QString::number(body))
        .replace(QLatin1String("%CODE%"), QString::number(code))
        .replace(QLatin1String("%LINE%"), lineHeight(look.body, body))
        .replace(QLatin1String("%CODELINE%"), lineHeight(look.code, code))
        .replace(QLatin1String("%TEXT%"), cssColour(look.text))
        .replace(QLatin1String("%HEAD%"), cssColour(look.heading))
        .replace(QLatin1String("%LINK%"), cssColour(look.link))
        .replace(QLatin1String("%CODEBG%"), cssColour(look.codeBackground))
        .replace(QLatin1String("%RULE%"), cssColour(look.rule))
        .replace(QLatin1String("%QUOTETEXT%"), cssColour(look.quoteText))
        .replace(QLatin1String("%BULLETX%"), QString::number(bulletX))
        .replace(QLatin1String("%BULLETY%"), QString::number(bulletY))
        .replace(QLatin1String("%BULLET%"), QString::number(bullet))
        .replace(QLatin1String("%GAP%"), QString::number(gap))
        .replace(QLatin1String("%HGAP%"), QString::number(gap + 6))
        .replace(QLatin1String("%ITEMGAP%"), QString::number(gap / 2 + 2))
        .replace(QLatin1String("%INDENT%"), QString::number(look.indentWidth))
        .replace(QLatin1String("%PADL%"), QString::number(markdown::codePadding + 2))
        .replace(QLatin1String("%PAD%"), QString::number(markdown::codePadding))
        .replace(QLatin1String("%QUOTE%"), QString::number(markdown::quoteIndent));
    return css;
}

// Makes the window and the view if they are not there. When the view cannot be had the window is
// kept and used again at the next try.
bool MathStage::ensureView()
{
    if (m_view)
        return true;
    if (!m_window) {
        m_window = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint);
        // The window counts as shown, so the view in it is laid out and can be grabbed, yet
        // nothing appears on the screen.
        m_window->setAttribute(Qt::WA_DontShowOnScreen);
        m_window->setAttribute(Qt::WA_ShowWithoutActivating);
        m_window->setObjectName(QStringLiteral("mathStage"));
    }
    QWidget *view = mathview::create(m_window);
    if (!view)
        return false;
    m_view = view;
    QMetaObject::invokeMethod(view, "setLookStyle", Q_ARG(QString, lookStyle()));
    // The view is a plain QWidget to this code, so signals are matched by their text at run time;
    // a renamed signal still compiles and only logs a warning.
    connect(view, SIGNAL(heightChanged(double)), this, SLOT(onHeight(double)));
    connect(view, SIGNAL(loadFinished(bool)), this, SLOT(onLoaded()));
    connect(view, SIGNAL(selectionChanged()), this, SLOT(onSelection()));
    connect(view, SIGNAL(drawn(double)), this, SLOT(onDrawn(double)));
    Q_EMIT pageChanged(true);
    return true;
}

// Gives the page to the bubble at once when it is live or the page is free, and queues it
// otherwise. The current owner's repeated call only stops the idle timer.
void MathStage::request(KaTeXBubble *bubble, bool live)
{
    if (!bubble)
        return;
    m_idleTimer->stop();
    if (m_owner == bubble)
        return;
    if (live || !m_owner) {
        m_waiting.removeAll(bubble);
        if (KaTeXBubble *previous = m_owner) {
            // Cleared before the old owner is told, so that a release() from within pageLost()
            // finds no ownership to give up and schedules nothing. The old owner is not queued
            // again here; it has to ask anew.
            m_owner = nullptr;
            previous->pageLost();
        }
        serve(bubble);
        return;
    }
    if (!m_waiting.contains(bubble))
        m_waiting.append(bubble);
}

// Withdraws a waiting bubble or frees the page; for a bubble that is neither waiting nor owner it
// does nothing.
void MathStage::release(KaTeXBubble *bubble)
{
    m_waiting.removeAll(bubble);
    if (m_owner != bubble)
        return;
    m_owner = nullptr;
    m_idleSince = Clock::nowMs();
    // Deferred: the bubble that let go may be in the middle of its own event.
    QTimer::singleShot(0, this, &MathStage::serveNext);
}

void MathStage::serveNext()
{
    // A request may have taken the free page between release() and this deferred call; the queue
    // then waits for the next release.
    if (m_owner)
        return;
    // Null entries go first, because serve() uses its bubble unchecked.
    m_waiting.removeAll(nullptr);
    if (!m_waiting.isEmpty()) {
        serve(m_waiting.takeFirst());
        return;
    }
    // Nothing to show: the page stays, empty and hidden, for the next math reply.
    if (m_view) {
        // Zero marks the height as unknown, so serve() does not hand the old one to the next
        // owner.
        m_lastHeight = 0;
        mathview::setContent(m_view, QString());
        m_window->hide();
    }
    m_idleTimer->start(int(idleMs));
}

// Makes the bubble the owner and puts its content on the page. If there is no view the bubble
// hears pageLost() and the page stays without an owner.
void MathStage::serve(KaTeXBubble *bubble)
{
    if (!ensureView()) {
        bubble->pageLost();
        return;
    }
    m_owner = bubble;
    // The page follows the bubble to its screen, whose pixel ratio decides how finely it is drawn.
    if (QScreen *screen = bubble->screen(); screen && m_window->screen() != screen)
        m_window->setScreen(screen);
    // Sized before it is shown and filled, so the page is laid out at the bubble's width; this
    // needs m_owner to be set already.
    fitToOwner();
    m_window->show();
    m_view->show();
    // The same content again loads nothing: its last height is handed on.
    QString loaded;
    // Asked before setContent(), after which the two would match regardless. The view lives in
    // this thread, so the call is direct and the result is there on return.
    QMetaObject::invokeMethod(m_view, "content", Q_RETURN_ARG(QString, loaded));
    const bool same = loaded == bubble->content() && m_lastHeight > 0;
    mathview::setContent(m_view, bubble->content());
    // The bubble learns that it has the page before any height or drawing is reported to it.
    bubble->pageTaken();
    if (same) {
        bubble->pageHeight(m_lastHeight);
        bubble->pageDrawn(m_lastDrawn);
    }
}

// Gives the window and the view the owner's size, at least 1 by 1: a bubble 600 wide with no
// height yet gives 600 by 1. Equal sizes are skipped to spare the page a new layout.
void MathStage::fitToOwner()
{
    if (!m_owner || !m_view)
        return;
    const QSize size(std::max(1, m_owner->width()), std::max(1, m_owner->height()));
    if (m_window->size() != size)
        m_window->resize(size);
    if (m_view->geometry() != QRect(QPoint(0, 0), size))
        m_view->setGeometry(QRect(QPoint(0, 0), size));
}

// A null pixmap when there is no page.
QPixmap MathStage::grab() const
{
    return m_view ? m_view->grab() : QPixmap();
}

// Zero when there is no page.
qint64 MathStage::rendererPid() const
{
    qint64 pid = 0;
    if (m_view)
        QMetaObject::invokeMethod(m_view, "rendererPid", Q_RETURN_ARG(qint64, pid));
    return pid;
}

void MathStage::onHeight(double height)
{
    // Kept even when nobody owns the page, for serve() to pass on if the same content is asked for
    // again.
    m_lastHeight = height;
    if (m_owner)
        m_owner->pageHeight(height);
}

void MathStage::onDrawn(double viewHeight)
{
    m_lastDrawn = viewHeight;
    if (m_owner)
        m_owner->pageDrawn(viewHeight);
}

void MathStage::onLoaded()
{
    if (m_owner)
        m_owner->pageChanged();
}

void MathStage::onSelection()
{
    if (!m_owner || !m_view)
        return;
    // The signal carries no state, so the view is asked whether anything is selected.
    bool has = false;
    QMetaObject::invokeMethod(m_view, "hasSelection", Q_RETURN_ARG(bool, has));
    m_owner->pageSelection(has);
}

void MathStage::checkIdle()
{
    if (m_owner || !m_waiting.isEmpty() || !m_view)
        return;
    // Time still to wait since the page was let go; a timer that fires 20 ms early leaves 20 and
    // is started again for that long.
    const qint64 left = idleMs - (Clock::nowMs() - m_idleSince);
    if (left > 0) {
        // The cap matters if the clock was set back: the time left would then exceed the whole
        // idle span.
        m_idleTimer->start(int(std::min<qint64>(left, idleMs)));
        return;
    }
    endPage();
}

// Destroys the page, both after the idle spell and at quit. Calling it without a page is harmless:
// deleting null does nothing and no signal is sent.
void MathStage::endPage()
{
    if (KaTeXBubble *owner = m_owner) {
        // As in request(), ownership ends before the bubble hears of it.
        m_owner = nullptr;
        owner->pageLost();
    }
    m_waiting.clear();
    m_idleTimer->stop();
    // Noted now, because the view is the window's child and goes with it.
    const bool had = m_view;
    // The view takes its page with it, and the last page the profile; the renderer process ends.
    delete m_window;
    // Both are cleared so that ensureView() builds a new pair at the next request.
    m_window = nullptr;
    m_view = nullptr;
    if (had) {
        // What the engine freed goes back to the system rather than waiting in the heap.
        malloc_trim(0);
        Q_EMIT pageChanged(false);
    }
}
