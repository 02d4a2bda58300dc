/*
 * Turns Markdown with math into a web page and tells the host how tall the result is and when it
 * has drawn. setContent decides when to load, and loadNow numbers the load and hands the built
 * HTML to the engine. The page answers by printing lines to its console, which the page class
 * parses and passes back to the view. Each answer carries its load number, and the view drops
 * those that don't match the newest load. All views share one profile, made on first use and
 * deleted with the last view. Wheel and key events meant for the page are filtered, so that
 * scrolling and shortcuts reach the widgets around it.
 */
#include "views/conversation/KaTeXWebView.h"

#include "views/conversation/MathViewLoader.h"

#include <QChildEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QRegularExpression>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWheelEvent>

#include <cmath>
#include <functional>

#include <unistd.h>

namespace {

// Both prefixes must match what report() and drawn() print in kSuffix; a line that starts with
// neither is dropped.
const QString kReportPrefix = QStringLiteral("sizeUpdate:");
const QString kDrawnPrefix = QStringLiteral("drawn:");

// Lets the page read its own scripts and fonts and nothing else: no remote address, no other
// local file.
class LocalOnlyInterceptor : public QWebEngineUrlRequestInterceptor
{
public:
    // The root is compared as plain text, so it must be a cleaned path without a slash at its end.
    // An empty root lets no file through.
    explicit LocalOnlyInterceptor(QString root, QObject *parent) : QWebEngineUrlRequestInterceptor(parent), m_root(std::move(root)) {}

    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        const QUrl url = info.requestUrl();
        const QString scheme = url.scheme();
        if (scheme == QLatin1String("data") || scheme == QLatin1String("about") || scheme == QLatin1String("blob"))
            return;
        if (scheme == QLatin1String("file") && !m_root.isEmpty()) {
            // Cleaning first resolves "..", so "<root>/../x" is compared as the sibling it really
            // names. The slash added to the root keeps a folder such as "node_modules2" from
            // passing as "node_modules".
            const QString path = QDir::cleanPath(url.toLocalFile());
            if (path.startsWith(m_root + QLatin1Char('/')))
                return;
        }
        info.block(true);
    }

private:
    QString m_root;
};

// The page's way back to the host: its script has no other channel here than the console, and this
// class turns those lines into two callbacks. Both run inside the engine's own callback.
class MathPage : public QWebEnginePage
{
public:
    MathPage(QWebEngineProfile *profile, QObject *parent, std::function<void(int, const QVariant &)> onReport,
             std::function<void(int, double)> onDrawn)
        : QWebEnginePage(profile, parent), m_onReport(std::move(onReport)), m_onDrawn(std::move(onDrawn))
    {
    }

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &message, int, const QString &) override
    {
        if (message.startsWith(kDrawnPrefix)) {
            const QStringList parts = message.mid(kDrawnPrefix.size()).split(QLatin1Char(':'));
            // "drawn:7:480" gives load 7 and height 480. A missing or unreadable load number
            // becomes 0, which matches no load, as they count from 1.
            m_onDrawn(parts.value(0).toInt(), parts.value(1).toDouble());
            return;
        }
        if (!message.startsWith(kReportPrefix))
            return;
        // "sizeUpdate:<load>:<height>": a report of an earlier load is told apart.
        const QStringList parts = message.mid(kReportPrefix.size()).split(QLatin1Char(':'));
        // "sizeUpdate:3:184.5" gives load 3 and the number 184.5. An unreadable load becomes -1,
        // which the load counter never equals. An unreadable height, or a line with extra parts,
        // is passed on as text, which acceptedHeight refuses by its type.
        bool idOk = false, ok = false;
        const int load = parts.value(0).toInt(&idOk);
        const double value = parts.value(1).toDouble(&ok);
        m_onReport(idOk ? load : -1, ok && parts.size() == 2 ? QVariant(value) : QVariant(message));
    }

    // A clicked link opens in the browser (web and mail addresses only); the math page itself
    // never leaves its own content.
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override
    {
        if (type == NavigationTypeLinkClicked) {
            const QString scheme = url.scheme().toLower();
            if (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto"))
                QDesktopServices::openUrl(url);
            // Refused for every clicked link, also one just opened outside, so a click never
            // replaces the typeset reply.
            return false;
        }
        if (type == NavigationTypeFormSubmitted || type == NavigationTypeBackForward || type == NavigationTypeReload)
            return false;
        // setHtml delivers its text as a data: address, so refusing that scheme would leave the
        // page blank. Frames inside the page may not navigate at all.
        return isMainFrame ? url.scheme() == QLatin1String("data") || url.isEmpty() || url.scheme() == QLatin1String("file")
                           : false;
    }

    // With no page to return, a request for a new window or tab opens nothing.
    QWebEnginePage *createWindow(WebWindowType) override { return nullptr; }

private:
    std::function<void(int, const QVariant &)> m_onReport;
    std::function<void(int, double)> m_onDrawn;
};

// Counts the living views; the destructor that brings it to 0 also ends g_profile.
int g_views = 0;
QWebEngineProfile *g_profile = nullptr;

// The engine reads these variables when it starts, so they must be set before the first profile is
// made. Both the view's constructor and sharedProfile call this, and the flag makes later calls do
// nothing.
void prepareEngineEnvironment()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    // Chromium's sandbox refuses to run as root.
    if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Every math bubble shares one renderer process (each costs about 200 MB).
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    // A limit already set from outside wins. Otherwise the flag is appended, with a space if other
    // flags stand before it.
    if (!flags.contains("--renderer-process-limit")) {
        if (!flags.isEmpty())
            flags += ' ';
        flags += "--renderer-process-limit=1";
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    }
}

QString escapeForScript(const QString &content)
{
    QString s = content;
    // Backslashes go first: done later, this would double the ones added below, and the \" made
    // from a quote would become \\", which ends the string literal early.
    s.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    s.replace(QLatin1Char('"'), QLatin1String("\\\""));
    s.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    // CRLF thus becomes a single line break in the script.
    s.remove(QLatin1Char('\r'));
    s.replace(QLatin1Char('<'), QLatin1String("\\u003c"));
    // Line and paragraph separators end a string literal in older script engines.
    s.replace(QChar(0x2028), QLatin1String("\\u2028"));
    s.replace(QChar(0x2029), QLatin1String("\\u2029"));
    return s;
}

// The page's own look when the host gives none.
const char *const kBuiltinStyle = R"ZOQ(* { margin: 0; padding: 0; box-sizing: border-box; }
body { font-family: %FAMILY%, system-ui, sans-serif; font-size: 13px; line-height: 1.6; color: #e0e0e0; background: transparent; padding-top: 8px; }
#content { padding: 0 12px; word-wrap: break-word; overflow-wrap: break-word; }
p { margin-bottom: 8px; }
p:last-child { margin-bottom: 0; }
h1, h2, h3, h4 { margin: 10px 0 6px; font-weight: 600; }
h1 { font-size: 18px; } h2 { font-size: 16px; } h3 { font-size: 15px; }
ul, ol { margin: 4px 0 8px 20px; }
li { margin-bottom: 2px; }
code { background: rgba(255,255,255,0.1); padding: 1px 4px; border-radius: 3px; font-size: 13px; }
pre { background: rgba(255,255,255,0.08); padding: 8px; border-radius: 6px; overflow-x: auto; margin: 8px 0; }
pre code { background: none; padding: 0; }
.katex-display { margin: 12px 0; overflow-x: auto; overflow-y: hidden; }
.katex { font-size: 1.2em; }
strong { font-weight: 600; }
a { color: #6cb4ff; })ZOQ";

// Ends inside an open string literal: the escaped content follows directly, and kSuffix begins
// with the closing quote. The script and style paths are relative and resolve against the base
// address that loadNow passes.
const char *const kPrefix = R"ZOQ(<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<link rel="stylesheet" href="katex/dist/katex.min.css">
<script src="katex/dist/katex.min.js"></script>
<script src="katex/dist/contrib/auto-render.min.js"></script>
<script src="marked/marked.min.js"></script>
<script src="dompurify/dist/purify.min.js"></script>
<style>
%STYLE%
</style>
</head>
<body>
<div id="content"></div>
<script>
const loadId = %LOAD%;
const raw = ")ZOQ";

// Formulas are swapped for marks such as %%MATH0%% before marked runs, or Markdown would eat their
// backslashes and read a_1 as emphasis. They go back through a function, because "$$" in a plain
// replacement string would shrink to "$". Cleaning comes after that and before KaTeX, so KaTeX's
// own markup is not stripped. A single "$" is no delimiter. Height is reported once the fonts are
// ready, as they change it, and again whenever the content's size changes.
const char *const kSuffix = R"ZOQ(";
const mathBlocks = [];
let protectedText = raw;
function save(match) { mathBlocks.push(match); return "%%MATH" + (mathBlocks.length - 1) + "%%"; }
protectedText = protectedText.replace(/\\\[([\s\S]*?)\\\]/g, save);
protectedText = protectedText.replace(/\$\$([\s\S]*?)\$\$/g, save);
protectedText = protectedText.replace(/\\\(([\s\S]*?)\\\)/g, save);
let html = marked.parse(protectedText);
// A formula goes back as text: auto-render reads it from the text of the page, so "a<b" stays
// "a<b" instead of opening a tag.
function escapeHtml(s) { return s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;"); }
for (let i = 0; i < mathBlocks.length; i++) {
  const block = escapeHtml(mathBlocks[i]);
  html = html.replace("%%MATH" + i + "%%", function () { return block; });
}
const content = document.getElementById("content");
content.innerHTML = DOMPurify.sanitize(html);
renderMathInElement(content, {
  delimiters: [
    { left: "$$", right: "$$", display: true },
    { left: "\\[", right: "\\]", display: true },
    { left: "\\(", right: "\\)", display: false }
  ],
  throwOnError: false
});
function report() { console.log("sizeUpdate:" + loadId + ":" + content.getBoundingClientRect().height); drawn(); }
// Two frames later the page has drawn at its present size: the host may take its picture.
function drawn() {
  requestAnimationFrame(function () { requestAnimationFrame(function () { console.log("drawn:" + loadId + ":" + window.innerHeight); }); });
}
window.addEventListener("resize", drawn);
setTimeout(function () { document.fonts.ready.then(report); }, 100);
if (window.ResizeObserver) new ResizeObserver(function () { document.fonts.ready.then(report); }).observe(content);
</script>
</body>
</html>
)ZOQ";

} // namespace

KaTeXWebView::KaTeXWebView(QWidget *parent) : QWebEngineView(parent)
{
    prepareEngineEnvironment();
    ++g_views;
    setContextMenuPolicy(Qt::NoContextMenu);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::ClickFocus);
    setMinimumWidth(1);

    // Fires once per wait and loads whatever m_content holds by then, so text that arrived during
    // the wait is included.
    m_throttle = new QTimer(this);
    m_throttle->setSingleShot(true);
    connect(m_throttle, &QTimer::timeout, this, &KaTeXWebView::loadNow);

    // A second source of the height beside the page's console reports. It runs for failed loads
    // too: without the content element the script returns 0, which acceptedHeight refuses.
    connect(this, &QWebEngineView::loadFinished, this, [this](bool) {
        if (!m_page)
            return;
        // The result arrives later, when the view may be gone or already on another load; the
        // pointer and the captured number cover both.
        QPointer<KaTeXWebView> self(this);
        const int load = m_loads;
        m_page->runJavaScript(QStringLiteral("document.getElementById('content') ? document.getElementById('content').scrollHeight : 0"),
                              [self, load](const QVariant &result) {
                                  if (self)
                                      self->onReport(load, result);
                              });
    });
}

KaTeXWebView::~KaTeXWebView()
{
    // The page goes before the profile it renders with.
    delete m_page.data();
    // Resetting the pointer matters: the next view then gets a new profile from sharedProfile
    // instead of the deleted one.
    if (--g_views == 0 && g_profile) {
        delete g_profile;
        g_profile = nullptr;
    }
}

void KaTeXWebView::ensurePage()
{
    if (m_page)
        return;
    // Made once the view is on screen: a page bound to a view whose window has never been
    // shown does not finish loading.
    auto *mathPage = new MathPage(sharedProfile(), this, [this](int load, const QVariant &report) { onReport(load, report); },
                                  [this](int load, double height) {
                                      if (load == m_loads)
                                          Q_EMIT drawn(height);
                                  });
    mathPage->setBackgroundColor(Qt::transparent);
    // The page is made late, so its signal is passed on through the view, which callers can
    // connect to before any page exists.
    connect(mathPage, &QWebEnginePage::selectionChanged, this, &KaTeXWebView::selectionChanged);
    m_page = mathPage;
    setPage(mathPage);
}

QWebEngineProfile *KaTeXWebView::sharedProfile()
{
    if (g_profile)
        return g_profile;
    prepareEngineEnvironment();
    g_profile = new QWebEngineProfile(); // off the record: nothing is stored on disk
    g_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    g_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    // The interceptor belongs to the profile and goes with it. It takes the script folder once, so
    // another folder counts only from the next profile on.
    g_profile->setUrlRequestInterceptor(new LocalOnlyInterceptor(scriptRoot(), g_profile));
    QWebEngineSettings *s = g_profile->settings();
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    // The page's base is a local folder, so it needs file access to fetch its scripts, styles and
    // fonts; the interceptor narrows that to the script folder.
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    s->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    s->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    return g_profile;
}

QString KaTeXWebView::scriptRoot()
{
    return mathscripts::root();
}

QString KaTeXWebView::buildHTML(const QString &content, const QString &lookStyle, int load)
{
    // The page uses the family of the Markdown replies, so both kinds of reply read alike.
    static const QString builtin = [] {
        // Worked out at the first call and kept, so a later change of the application font doesn't
        // reach the built-in style.
        QString family = QFont().family();
        // The name lands inside a quoted CSS string, so quotes, braces and the like are dropped:
        // "Noto Sans" stays as it is. If nothing is left, plain sans-serif is used.
        family.remove(QRegularExpression(QStringLiteral("[^A-Za-z0-9 _-]")));
        return QString::fromUtf8(kBuiltinStyle)
            .replace(QLatin1String("%FAMILY%"), family.isEmpty() ? QStringLiteral("sans-serif") : QLatin1Char('"') + family + QLatin1Char('"'));
    }();
    // A style sheet never closes its element early.
    QString style = lookStyle.isEmpty() ? builtin : lookStyle;
    // "</style>" becomes "\3c /style>". \3c is the CSS escape for "<", and the space after it ends
    // the escape.
    style.replace(QLatin1Char('<'), QLatin1String("\\3c "));
    // The content is joined on after the replacements, so a reply that itself contains "%STYLE%"
    // or "%LOAD%" keeps that text.
    return QString::fromUtf8(kPrefix).replace(QLatin1String("%STYLE%"), style).replace(QLatin1String("%LOAD%"), QString::number(load)) +
           escapeForScript(content) + QString::fromUtf8(kSuffix);
}

void KaTeXWebView::copySelection()
{
    if (m_page)
        m_page->triggerAction(QWebEnginePage::Copy);
}

bool KaTeXWebView::hasSelection() const
{
    return m_page && m_page->hasSelection();
}

qint64 KaTeXWebView::rendererPid() const
{
    return m_page ? m_page->renderProcessPid() : 0;
}

// Both height sources end up here. A report of 184 gives 200; a report of 10 gives nothing.
std::optional<double> KaTeXWebView::acceptedHeight(const QVariant &report)
{
    switch (report.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        break;
    default:
        return std::nullopt;
    }
    const double value = report.toDouble();
    // Written as a negated comparison so that NaN, for which every comparison is false, is refused
    // as well; infinity needs the second test.
    if (!(value > 10.0) || !std::isfinite(value))
        return std::nullopt;
    return value + 16.0;
}

// Ctrl+C and Shift+Right stay with the page; Ctrl+F and Ctrl+Shift+C do not, as the modifiers must
// be exactly Ctrl. The keypad flag is masked out since it says only where the key sits.
bool KaTeXWebView::keepsShortcut(QKeyCombination combination)
{
    const Qt::KeyboardModifiers mods = combination.keyboardModifiers() & ~Qt::KeypadModifier;
    if (!(mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return true; // not a shortcut: selection keys stay with the page
    return mods == Qt::ControlModifier && combination.key() == Qt::Key_C;
}

void KaTeXWebView::setContent(const QString &content)
{
    m_content = content;
    // Also cancels a waiting load: if the text grew and then went back to what the page already
    // shows, there is nothing left to do.
    if (m_hasLoaded && content == m_loadedContent) {
        m_throttle->stop();
        return;
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 since = now - m_lastLoadMs;
    // Text counts as growing when it begins with what was last loaded. Before the first load
    // nothing does, so that one isn't delayed.
    const bool grows = m_hasLoaded && content.startsWith(m_loadedContent);
    if (!grows || since >= throttleMs) {
        m_throttle->stop();
        loadNow();
    } else if (!m_throttle->isActive()) {
        // With a load at 1000 ms and more text at 1100 ms, the timer runs 200 ms and loads at 1300
        // ms. It is not restarted while active, or a steady stream of text would postpone the load
        // forever.
        m_throttle->start(int(throttleMs - since));
    }
}

void KaTeXWebView::loadNow()
{
    // A hidden view only notes that a load is due; showEvent does it later with the newest
    // content.
    if (!isVisible()) {
        m_pending = true;
        return;
    }
    m_pending = false;
    ensurePage();
    m_hasLoaded = true;
    m_loadedContent = m_content;
    m_lastLoadMs = QDateTime::currentMSecsSinceEpoch();
    const QString root = scriptRoot();
    // Raised before the page is built, so the page carries the number onReport compares with. From
    // here on, reports of the previous page are stale.
    ++m_loads;
    // The slash at the end matters: without it "katex/dist" would resolve beside the script folder
    // instead of inside it.
    setHtml(buildHTML(m_content, m_lookStyle, m_loads), root.isEmpty() ? QUrl() : QUrl::fromLocalFile(root + QLatin1Char('/')));
    Q_EMIT loadCount(m_loads);
}

void KaTeXWebView::onReport(int load, const QVariant &report)
{
    if (load != m_loads)
        return;
    if (const auto height = acceptedHeight(report)) {
        // Queued, as the page's reports arrive in the middle of the engine's own callbacks.
        QPointer<KaTeXWebView> self(this);
        const double h = *height;
        // The load is compared again when the queued call runs, as a new one may have started in
        // between.
        QTimer::singleShot(0, this, [self, h, load] {
            if (self && self->m_loads == load)
                Q_EMIT self->heightChanged(h);
        });
    }
}

void KaTeXWebView::showEvent(QShowEvent *event)
{
    // Before the base class, which would otherwise make a default page of its own.
    ensurePage();
    QWebEngineView::showEvent(event);
    // Left to the event loop, and checked again there, since a setContent in the meantime may
    // already have loaded.
    if (m_pending)
        QTimer::singleShot(0, this, [this] {
            if (m_pending)
                loadNow();
        });
}

bool KaTeXWebView::event(QEvent *event)
{
    // Input goes to child widgets the engine creates, not to the view, so each gets the filter as
    // it appears. A child may not yet be a complete widget when added, hence the second event.
    // Installing the filter twice doesn't make it run twice.
    if (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildPolished) {
        if (auto *child = qobject_cast<QWidget *>(static_cast<QChildEvent *>(event)->child()))
            child->installEventFilter(this);
    }
    return QWebEngineView::event(event);
}

bool KaTeXWebView::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Wheel: {
        // Hand the wheel to the nearest widget around the view that takes it (the chat list).
        auto *wheel = static_cast<QWheelEvent *>(event);
        // Climbs from the parent until a widget accepts the wheel, and goes no further than the
        // window. Each gets its own copy, with the position in its own coordinates.
        for (QWidget *w = parentWidget(); w; w = w->parentWidget()) {
            QWheelEvent copy(w->mapFromGlobal(wheel->globalPosition()), wheel->globalPosition(), wheel->pixelDelta(),
                             wheel->angleDelta(), wheel->buttons(), wheel->modifiers(), wheel->phase(), wheel->inverted(),
                             wheel->source(), wheel->pointingDevice());
            copy.setAccepted(false);
            QCoreApplication::sendEvent(w, &copy);
            if (copy.isAccepted() || w->isWindow())
                break;
        }
        // Consumed even if nobody took it, so the page itself never scrolls.
        return true;
    }
    // Qt sends this before it triggers a shortcut, and a widget that accepts it gets the key as a
    // normal press instead. Stopping it here unaccepted keeps the page from claiming, say, Ctrl+F.
    case QEvent::ShortcutOverride: {
        auto *key = static_cast<QKeyEvent *>(event);
        if (keepsShortcut(key->keyCombination()))
            return false;
        event->ignore(); // the application's own shortcuts may take it
        return true;
    }
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto *key = static_cast<QKeyEvent *>(event);
        if (keepsShortcut(key->keyCombination()))
            return false;
        // A key that doesn't belong to the page goes to the parent as a copy, and the original
        // ends here with or without a parent.
        if (QWidget *p = parentWidget()) {
            QKeyEvent copy(key->type(), key->key(), key->modifiers(), key->text(), key->isAutoRepeat(), ushort(key->count()));
            QCoreApplication::sendEvent(p, &copy);
        }
        return true;
    }
    default:
        break;
    }
    return QWebEngineView::eventFilter(watched, event);
}
