#include "views/panel/ChatWindow.h"

#include "models/AppState.h"
#include "platform/ui/Compositor.h"
#include "services/AuthService.h"
#include "services/ChatService.h"
#include "services/ConnectorService.h"
#include "services/TaskDispatcher.h"
#include "views/panel/ChatScreenPlaceholders.h"
#include "views/look/Palette.h"
#include "views/panel/WindowManager.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QImageReader>
#include <QMutex>
#include <QPainterPath>
#include <QShortcut>
#include <QStackedLayout>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <utility>

static void initPanelResources()
{
    // The resource file lives in a static library: make sure the linker keeps it.
    Q_INIT_RESOURCE(zoq_resources);
}

namespace {
std::optional<std::optional<QImage>> g_cyberOverride;
std::optional<bool> g_translucentOverride;

const QColor kMidnight = palette::rgb(0.05, 0.05, 0.1);
// The ultra-thin material: a light or dark veil, see-through where a compositor shows what lies
// behind the panel, solid where none does. Nothing blurs what shows through, so the veil stays
// thick enough that the panel's texts keep their contrast over a white or a black desktop.
const QColor kMaterialDark(28, 28, 30);
const QColor kMaterialLight(246, 246, 248);
constexpr int kMaterialAlpha = 230;

QPainterPath roundedPath(const QRectF &rect)
{
    QPainterPath path;
    path.addRoundedRect(rect, ChatWindow::kCornerRadius, ChatWindow::kCornerRadius);
    return path;
}

QPalette schemePalette(bool dark)
{
    const QColor window = dark ? QColor(30, 30, 32) : QColor(242, 242, 247);
    const QColor text = dark ? QColor(255, 255, 255) : QColor(0, 0, 0);
    const QColor base = dark ? QColor(18, 18, 20) : QColor(255, 255, 255);
    const QColor button = dark ? QColor(52, 52, 56) : QColor(229, 229, 234);
    QPalette p(button, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, dark ? QColor(38, 38, 42) : QColor(246, 246, 248));
    p.setColor(QPalette::ToolTipBase, button);
    p.setColor(QPalette::ToolTipText, text);
    // Opaque greys: a faint white or black would lose its contrast over the translucent material.
    p.setColor(QPalette::PlaceholderText, palette::secondaryText(!dark));
    p.setColor(QPalette::BrightText, dark ? QColor(255, 255, 255) : QColor(0, 0, 0));
    p.setColor(QPalette::Highlight, dark ? QColor(10, 132, 255) : QColor(0, 122, 255));
    p.setColor(QPalette::HighlightedText, QColor(255, 255, 255));
    p.setColor(QPalette::Link, dark ? QColor(64, 156, 255) : QColor(0, 102, 204));
    const QColor disabled = dark ? QColor(255, 255, 255, 80) : QColor(0, 0, 0, 70);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabled);
    return p;
}

bool systemIsDark()
{
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

// Each step awaits the one before; nothing here reports a failure (the start-up screen shows the
// gateway's state).
QCoro::Task<> runCompletion(ChatWindow::CompletionSteps steps)
{
    co_await steps.loadConnectors();
    steps.startMatonPolling();
    co_await steps.startBackend();
    steps.startDispatcher();
}

// Clears the panel outside its rounded outline, over every screen, so that the translucent
// window's corners are antialiased whatever the screen paints.
class PanelCorners : public QWidget
{
public:
    explicit PanelCorners(QWidget *parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        // Most repaints are inside the panel, away from its corners.
        const int r = ChatWindow::kCornerRadius + 1;
        QRegion corners;
        for (const QPoint &at : {rect().topLeft(), QPoint(width() - r, 0), QPoint(0, height() - r), QPoint(width() - r, height() - r)})
            corners += QRect(at, QSize(r, r));
        if (!event->region().intersects(corners))
            return;
        if (m_outside.isEmpty() || m_outsideSize != size()) {
            m_outside = QPainterPath();
            m_outside.addRect(QRectF(rect()));
            m_outside = m_outside.subtracted(roundedPath(QRectF(rect())));
            m_outsideSize = size();
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        painter.fillPath(m_outside, Qt::black);
    }

private:
    QPainterPath m_outside;
    QSize m_outsideSize;
};
} // namespace

ChatWindow::ChatWindow(AppState *appState, AuthService *authService, ChatService *chatService, WindowManager *windowManager,
                       bool onboardingDone, QWidget *parent)
    : QWidget(parent), m_appState(appState), m_authService(authService), m_chatService(chatService),
      m_windowManager(windowManager), m_onboardingDone(onboardingDone)
{
    QPointer<ChatService> chat(chatService);
    m_completionSteps.loadConnectors = [] { return ConnectorService::shared().loadConnectors(); };
    m_completionSteps.startMatonPolling = [] { ConnectorService::shared().startMatonPolling(); };
    m_completionSteps.startBackend = [chat]() -> QCoro::Task<> {
        if (chat)
            co_await chat->startBackend();
    };
    // The launch starts the dispatcher only when onboarding was done before; a first run starts it
    // here, so that prompts scheduled during the first run fire in it.
    m_completionSteps.startDispatcher = [chat] {
        if (chat)
            TaskDispatcher::shared().start(chat);
    };

    // The panel is this view's window when the window manager hosts it; the window's visual is
    // fixed once it exists, so it is chosen here, before the panel is shown.
    m_translucent = g_translucentOverride.value_or(compositor::isActive());
    // Every theme paints each pixel of the panel: nothing needs filling under it first (a
    // translucent window is cleared, not filled).
    if (m_translucent)
        window()->setAttribute(Qt::WA_TranslucentBackground);
    else
        setAttribute(Qt::WA_OpaquePaintEvent);

    // The tray menu's quit key, also where there is no tray.
    auto *quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    connect(quit, &QShortcut::activated, this, [this] {
        if (m_windowManager)
            m_windowManager->requestQuit();
    });

    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    if (m_translucent)
        m_corners = new PanelCorners(this);

    connect(appState, &AppState::isExpandedChanged, this, [this] {
        if (m_windowManager && m_appState)
            m_windowManager->updatePanelSize(m_appState->isExpanded());
        refresh();
        applyFrame();
    });
    connect(appState, &AppState::themeChanged, this, &ChatWindow::applyTheme);
    connect(authService, &AuthService::sessionChanged, this, &ChatWindow::refresh);
    connect(chatService, &ChatService::isBackendRunningChanged, this, [this] {
        refresh();
        onBackendRunningChanged();
    });
    m_screen = chooseScreen();
    m_stack->setCurrentWidget(widgetFor(m_screen));
    applyTheme();
    applyFrame();
}

QWidget *ChatWindow::widgetFor(Screen screen)
{
    const int index = static_cast<int>(screen);
    if (!m_screens[index]) {
        QWidget *widget = nullptr;
        switch (screen) {
        case Screen::onboarding:
            widget = chatscreens::makeOnboardingScreen(&ConnectorService::shared(), m_authService,
                                                       [this] { completeOnboarding(); }, this);
            break;
        case Screen::loginPrompt:
            widget = chatscreens::makeLoginPromptScreen(this);
            break;
        case Screen::backendLoading:
            widget = chatscreens::makeBackendLoadingScreen(m_chatService, this);
            break;
        case Screen::expanded:
            widget = chatscreens::makeExpandedChatScreen(m_appState, m_chatService, m_windowManager, this);
            break;
        case Screen::collapsed:
            widget = chatscreens::makeCollapsedScreen(m_appState, m_chatService, m_windowManager, this);
            break;
        }
        m_screens[index] = widget;
        m_stack->addWidget(widget);
        // A new child lands on top: the corners stay above every screen.
        if (m_corners)
            m_corners->raise();
    }
    return m_screens[index];
}

QWidget *ChatWindow::currentScreenWidget() const
{
    return m_stack->currentWidget();
}

ChatWindow::Screen ChatWindow::chooseScreen() const
{
    if (!m_onboardingDone)
        return Screen::onboarding;
    // Where no account backend is configured nobody can sign in: the chat needs no session.
    if (m_authService && !m_authService->session() && m_authService->isBackendConfigured())
        return Screen::loginPrompt;
    if (!m_chatService || !m_chatService->isBackendRunning())
        return Screen::backendLoading;
    return m_appState && m_appState->isExpanded() ? Screen::expanded : Screen::collapsed;
}

void ChatWindow::refresh()
{
    const Screen next = chooseScreen();
    if (next == m_screen && m_stack->currentWidget())
        return;
    m_screen = next;
    m_stack->setCurrentWidget(widgetFor(next));
    applyFrame();
    Q_EMIT screenChanged();
}

void ChatWindow::completeOnboarding()
{
    if (m_onboardingDone)
        return;
    m_onboardingDone = true;
    refresh();
    runCompletion(m_completionSteps);
    // Does not wait for the services: the panel takes its expanded size while the gateway starts.
    if (m_appState) {
        AppState *state = m_appState;
        QTimer::singleShot(kFinishExpandDelayMs, state, [state] { state->expandIfNeeded(); });
    }
}

void ChatWindow::onBackendRunningChanged()
{
    if (!m_chatService || !m_chatService->isBackendRunning() || !m_appState || !m_authService)
        return;
    if (!m_authService->session() && m_authService->isBackendConfigured())
        return;
    AppState *state = m_appState;
    QTimer::singleShot(kGatewayUpExpandDelayMs, state, [state] { state->expandIfNeeded(); });
}

ChatWindow::Appearance ChatWindow::appearance() const
{
    switch (m_appState ? m_appState->theme() : AppTheme::cyber) {
    case AppTheme::system:
        return Appearance::system;
    case AppTheme::light:
        return Appearance::light;
    case AppTheme::dark:
    case AppTheme::midnight:
    case AppTheme::cyber:
        break;
    }
    return Appearance::dark;
}

bool ChatWindow::lightScheme() const
{
    switch (appearance()) {
    case Appearance::light:
        return true;
    case Appearance::dark:
        return false;
    case Appearance::system:
        break;
    }
    return !systemIsDark();
}

bool ChatWindow::isLightScheme(const QWidget *widget)
{
    const auto *panel = qobject_cast<const ChatWindow *>(widget);
    if (!panel)
        panel = panelOf(widget);
    return panel && panel->lightScheme();
}

void ChatWindow::applyTheme()
{
    switch (appearance()) {
    case Appearance::system:
        // An empty palette resolves to the application's own: the desktop's appearance.
        setPalette(QPalette());
        break;
    case Appearance::light:
        setPalette(schemePalette(false));
        break;
    case Appearance::dark:
        setPalette(schemePalette(true));
        break;
    }
    // The whole panel at once: a child that paints itself whole (the backdrop, the logo) is not
    // repainted by an update of this view alone.
    update();
    for (QWidget *child : findChildren<QWidget *>())
        child->update();
}

void ChatWindow::applyFrame()
{
    int maximum = QWIDGETSIZE_MAX;
    // Collapsed, the panel is as tall as its screen's content.
    if (m_appState && !m_appState->isExpanded()) {
        if (QWidget *screen = currentScreenWidget()) {
            const int hint = std::max(screen->sizeHint().height(), screen->minimumSizeHint().height());
            if (hint > 0)
                maximum = hint;
        }
    }
    setMaximumHeight(maximum);
}

void ChatWindow::updateShape()
{
    if (m_corners) {
        m_corners->setGeometry(rect());
        return;
    }
    // Without a compositor the window is shaped instead: no antialiasing, but no square corners.
    QWidget *host = window();
    const QPoint offset = mapTo(host, QPoint(0, 0));
    const QPolygon outline = roundedPath(QRectF(rect().translated(offset))).toFillPolygon().toPolygon();
    host->setMask(QRegion(outline));
}

void ChatWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateShape();
}

void ChatWindow::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    if (!m_corners && !isWindow())
        updateShape();
}

namespace {
// Read as PNG and nothing else: guessing the kind would load every image plugin to ask it first.
QImage readPng(const QString &path)
{
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

// The first readable picture of the lookup, and where it was.
std::optional<QImage> locateCyberBackground(const QString &bundledResource, const QString &executablePath,
                                            QString *foundAt)
{
    QImage image = readPng(bundledResource);
    if (!image.isNull()) {
        *foundAt = bundledResource;
        return image;
    }
    QDir folder = QFileInfo(executablePath).absoluteDir();
    for (int i = 0; i < 8; ++i) {
        const QString path = folder.filePath(QStringLiteral("Sources/Resources/CyberBackground.png"));
        image = readPng(path);
        if (!image.isNull()) {
            *foundAt = path;
            return image;
        }
        if (!folder.cdUp())
            break;
    }
    return std::nullopt;
}
} // namespace

std::optional<QImage> ChatWindow::cyberBackgroundImage()
{
    if (g_cyberOverride)
        return *g_cyberOverride;
    // Where the picture is gets looked up once per process (thread-safe), an absent one is not
    // looked for again; the decoded picture is not kept, only what is drawn of it.
    static QString foundAt;
    static std::optional<QImage> first = [] {
        initPanelResources();
        return locateCyberBackground(QStringLiteral(":/CyberBackground.png"),
                                     QCoreApplication::arguments().value(0), &foundAt);
    }();
    static QMutex firstLock;
    {
        QMutexLocker lock(&firstLock);
        if (first)
            return std::exchange(first, std::nullopt);
    }
    if (foundAt.isEmpty())
        return std::nullopt;
    const QImage image = readPng(foundAt);
    if (image.isNull())
        return std::nullopt;
    return image;
}

std::optional<QImage> ChatWindow::findCyberBackground(const QString &bundledResource, const QString &executablePath)
{
    QString foundAt;
    return locateCyberBackground(bundledResource, executablePath, &foundAt);
}

void ChatWindow::setCyberBackgroundForTesting(std::optional<std::optional<QImage>> image)
{
    g_cyberOverride = std::move(image);
}

void ChatWindow::setTranslucentPanelForTesting(std::optional<bool> translucent)
{
    g_translucentOverride = translucent;
}

const QPixmap &ChatWindow::cyberPixmapFor(QSize size, qreal devicePixelRatio)
{
    // Which picture: a test's own, or the process's (the same file for the whole run).
    const qint64 source = g_cyberOverride ? (*g_cyberOverride ? (*g_cyberOverride)->cacheKey() : -1) : 0;
    const qint64 key = (qint64(size.width()) << 32) ^ (qint64(size.height()) << 8) ^ qint64(devicePixelRatio * 16) ^ source;
    // Decoding happens only when the size, the scale or the picture changes, never per paint;
    // also when there is nothing to draw.
    if (m_cyberPixmapValid && m_cyberPixmapKey == key)
        return m_cyberPixmap;
    m_cyberPixmapKey = key;
    m_cyberPixmapValid = true;
    m_cyberPixmap = QPixmap();
    if (size.isEmpty())
        return m_cyberPixmap;
    const std::optional<QImage> image = cyberBackgroundImage();
    if (!image || image->isNull())
        return m_cyberPixmap;
    // Scaled to fill, kept at its aspect ratio, centred across and aligned at the top.
    const qreal scale = std::max(qreal(size.width()) / image->width(), qreal(size.height()) / image->height());
    const QSizeF drawn(image->width() * scale, image->height() * scale);
    QPixmap pixmap(QSize(std::ceil(size.width() * devicePixelRatio), std::ceil(size.height() * devicePixelRatio)));
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(palette::pureBlack);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(QPointF((size.width() - drawn.width()) / 2, 0), drawn), *image);
    painter.end();
    m_cyberPixmap = pixmap;
    return m_cyberPixmap;
}

ChatWindow *ChatWindow::panelOf(const QWidget *widget)
{
    for (QWidget *w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto *panel = qobject_cast<ChatWindow *>(w))
            return panel;
    }
    return nullptr;
}

void ChatWindow::paintBackgroundUnder(const QWidget *widget, QPainter &painter, const QRegion &region)
{
    ChatWindow *panel = panelOf(widget);
    if (!panel)
        return;
    // Once per repaint, not per rectangle: a glitch repaints a handful of thin bands.
    const QPoint offset = widget->mapTo(panel, QPoint(0, 0));
    painter.save();
    painter.translate(-offset);
    for (const QRect &rect : region)
        panel->paintThemeBackground(painter, rect.translated(offset));
    painter.restore();
}

void ChatWindow::paintThemeBackground(QPainter &painter, const QRect &exposed)
{
    const QRect area = exposed.isNull() ? rect() : exposed & rect();
    switch (m_appState ? m_appState->theme() : AppTheme::cyber) {
    case AppTheme::cyber: {
        // The picture is opaque and covers the panel: the black shows only without it.
        const QPixmap &picture = cyberPixmapFor(rect().size(), devicePixelRatioF());
        if (picture.isNull())
            painter.fillRect(area, palette::pureBlack);
        else {
            const double dpr = picture.devicePixelRatioF();
            painter.drawPixmap(QRectF(area), picture, QRectF(QPointF(area.topLeft()) * dpr, QSizeF(area.size()) * dpr));
        }
        break;
    }
    case AppTheme::midnight:
        painter.fillRect(area, kMidnight);
        break;
    case AppTheme::system:
    case AppTheme::light:
    case AppTheme::dark: {
        QColor material = lightScheme() ? kMaterialLight : kMaterialDark;
        if (m_translucent)
            material.setAlpha(kMaterialAlpha);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(area, material);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        break;
    }
    }
}

void ChatWindow::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    // Only the exposed rectangles: a clip of many small ones over the whole panel would walk
    // every row of the picture. Each draw keeps to its rectangle, so no clip is needed.
    for (const QRect &r : event->region())
        paintThemeBackground(painter, r);
}

void ChatWindow::contextMenuEvent(QContextMenuEvent *event)
{
    // Desktops without a tray still need a way out.
    QMenu menu(this);
    QAction *hide = menu.addAction(QStringLiteral("Hide Chat"));
    QAction *quit = menu.addAction(QStringLiteral("Quit ZOQ"));
    QAction *chosen = menu.exec(event->globalPos());
    if (!m_windowManager)
        return;
    if (chosen == hide)
        m_windowManager->hideWindow();
    else if (chosen == quit)
        m_windowManager->requestQuit();
}
