#include "views/onboarding/OnboardingView.h"

#include "services/AuthService.h"
#include "services/ConnectorService.h"
#include "views/onboarding/OnboardingKit.h"
#include "views/onboarding/OnboardingState.h"
#include "views/look/Palette.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QFocusEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QVBoxLayout>
#include <QVariantAnimation>

using namespace onboardingkit;

namespace {

const QColor heartbeatRed = palette::rgb(1.0, 0.4, 0.4);
constexpr int kStepMs = 200;
constexpr int kProgressMs = 300;

OnboardingView::UrlOpener &urlOpener()
{
    static OnboardingView::UrlOpener opener;
    return opener;
}

TextView *text(const QString &content, const QFont &font, const QColor &color, QWidget *parent)
{
    auto *view = new TextView(content, font, color, parent);
    return view;
}

// The thin bar under the top bar: one eighth per step, easing to its new width.
class ProgressBar : public QWidget
{
public:
    explicit ProgressBar(QWidget *parent) : QWidget(parent), m_animation(new QVariantAnimation(this))
    {
        setFixedHeight(2);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        m_animation->setDuration(kProgressMs);
        m_animation->setEasingCurve(QEasingCurve::InOutQuad);
        QObject::connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
            m_fraction = value.toDouble();
            update();
        });
    }
    void setFraction(double target, bool animated)
    {
        m_animation->stop();
        if (!animated || !isVisible()) {
            m_fraction = target;
            update();
            return;
        }
        m_animation->setStartValue(m_fraction);
        m_animation->setEndValue(target);
        m_animation->start();
    }
    double fraction() const { return m_fraction; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), alpha(palette::cyberGreen, 0.08));
        p.fillRect(QRectF(0, 0, width() * m_fraction, height()), alpha(palette::cyberGreen, 0.5));
    }

private:
    QVariantAnimation *m_animation;
    double m_fraction = 0;
};

// A whole card as one button: its children only show, the card takes the clicks and the keys.
class CardButton : public QAbstractButton
{
public:
    explicit CardButton(QWidget *parent) : QAbstractButton(parent)
    {
        setFocusPolicy(Qt::TabFocus);
        setCursor(Qt::PointingHandCursor);
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    void setSelected(bool selected)
    {
        m_selected = selected;
        update();
    }
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }
    QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QSize(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setBrush(m_selected ? alpha(palette::cyberGreen, 0.08) : palette::darkBg);
        QColor border = m_selected ? alpha(palette::cyberGreen, 0.5) : alpha(Qt::white, 0.06);
        if (hasFocus() && m_keyboardFocus)
            border = palette::cyberCyan;
        p.setPen(QPen(border, 1));
        p.drawRoundedRect(box, 8, 8);
    }
    void focusInEvent(QFocusEvent *event) override
    {
        m_keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
        QAbstractButton::focusInEvent(event);
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        m_keyboardFocus = true;
        update();
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            click();
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }

private:
    bool m_selected = false;
    bool m_keyboardFocus = false;
};

QLineEdit *field(const QString &placeholder, const QFont &font, const QColor &textColor, const QColor &fill,
                 const QColor &border, int radius, int inset, QWidget *parent)
{
    auto *edit = new QLineEdit(parent);
    edit->setPlaceholderText(placeholder);
    edit->setFont(font);
    edit->setFrame(false);
    edit->setStyleSheet(
        QStringLiteral(
            "QLineEdit { color: %1; background: %2; border: 1px solid %3; border-radius: %4px; padding: %5px; "
            "selection-background-color: %6; selection-color: black; }"
            "QLineEdit:focus { border: 1px solid %7; }"
            "QLineEdit:disabled { color: %8; }")
            .arg(textColor.name(QColor::HexArgb), fill.name(QColor::HexArgb), border.name(QColor::HexArgb))
            .arg(radius)
            .arg(inset - 1)
            .arg(alpha(palette::cyberGreen, 0.6).name(QColor::HexArgb),
                 alpha(palette::cyberGreen, 0.6).name(QColor::HexArgb), alpha(textColor, 0.4).name(QColor::HexArgb)));
    QPalette pal = edit->palette();
    pal.setColor(QPalette::PlaceholderText, alpha(Qt::white, 0.3));
    edit->setPalette(pal);
    edit->setAttribute(Qt::WA_MacShowFocusRect, false);
    return edit;
}

// A row that centres a width-capped button and lets it grow up to its cap.
QHBoxLayout *centred(QWidget *capped)
{
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addStretch(1);
    row->addWidget(capped, 1000);
    row->addStretch(1);
    return row;
}

Button::Look primaryLook()
{
    Button::Look look;
    look.font = mono(11, QFont::Bold);
    look.text = Qt::black;
    look.fill = palette::cyberGreen;
    look.disabledText = alpha(Qt::black, 0.5);
    look.disabledFill = alpha(palette::cyberGreen, 0.3);
    look.radius = 6;
    look.padH = 18;
    look.padV = 9;
    return look;
}

// The wide green buttons of the welcome, sign-in and finish steps.
Button::Look wideLook(const QFont &font, int radius, int padV, int maxWidth)
{
    Button::Look look;
    look.font = font;
    look.text = Qt::black;
    look.fill = palette::cyberGreen;
    look.radius = radius;
    look.padV = padV;
    look.padH = 8;
    look.maxWidth = maxWidth;
    return look;
}

Button::Look plainLook(const QFont &font, const QColor &color)
{
    Button::Look look;
    look.font = font;
    look.text = color;
    look.disabledText = color;
    return look;
}

} // namespace

OnboardingView::OnboardingView(ConnectorService *connectorService, AuthService *authService,
                               std::function<void()> onComplete, QWidget *parent)
    : QWidget(parent), m_state(new OnboardingState(connectorService, authService, std::move(onComplete), this))
{
    setObjectName(QStringLiteral("onboarding"));
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    m_topBar = new QWidget(this);
    auto *bar = new QHBoxLayout(m_topBar);
    bar->setContentsMargins(20, 14, 20, 4);
    auto *brand = text(QStringLiteral("ZOQ"), mono(14, QFont::Bold), palette::cyberGreen, m_topBar);
    brand->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    glow(brand, alpha(palette::cyberGreen, 0.6), 6);
    bar->addWidget(brand, 0, Qt::AlignVCenter);
    bar->addStretch(1);
    m_counter = text(QString(), mono(9, QFont::DemiBold), palette::cyberDim, m_topBar);
    m_counter->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    bar->addWidget(m_counter, 0, Qt::AlignVCenter);
    root->addWidget(m_topBar);

    m_progress = new ProgressBar(this);
    root->addWidget(m_progress);

    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setStyleSheet(QStringLiteral(
        "QScrollArea { background: transparent; border: none; }"
        "QScrollBar:vertical { background: transparent; width: 6px; margin: 2px 0; }"
        "QScrollBar::handle:vertical { background: rgba(255,255,255,0.18); border-radius: 3px; min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
    m_scroll->viewport()->setAutoFillBackground(false);
    auto *content = new QWidget;
    content->setAutoFillBackground(false);
    m_pages = new QVBoxLayout(content);
    m_pages->setContentsMargins(0, 0, 0, 0);
    m_pages->setSpacing(0);
    m_scroll->setWidget(content);
    // setWidget() turns the content's own background on; the wizard's black shows through.
    content->setAutoFillBackground(false);
    root->addWidget(m_scroll, 1);

    connect(m_state, &OnboardingState::stepChanged, this, [this] { showStep(true); });
    connect(m_state, &OnboardingState::sessionChanged, this, &OnboardingView::refresh);
    connect(m_state, &OnboardingState::savingKeyChanged, this, &OnboardingView::refresh);
    connect(m_state, &OnboardingState::connectorsChanged, this, &OnboardingView::refresh);
    connect(m_state, &OnboardingState::selectedPersonalityChanged, this, &OnboardingView::refresh);
    connect(m_state, &OnboardingState::editablePromptsChanged, this, &OnboardingView::rebuildPromptRows);
    connect(m_state, &OnboardingState::addFormChanged, this, [this] {
        if (!m_newEmoji)
            return;
        m_newEmoji->setText(m_state->newEmoji());
        m_newLabel->setText(m_state->newLabel());
        m_newPrompt->setText(m_state->newPrompt());
    });

    showStep(false);
}

OnboardingView::~OnboardingView() = default;

int OnboardingView::step() const
{
    return m_state->step();
}

QWidget *OnboardingView::currentStepWidget() const
{
    const int s = m_state->step();
    return s >= 1 && s <= 8 ? m_page[s] : nullptr;
}

double OnboardingView::progressFraction() const
{
    return static_cast<ProgressBar *>(m_progress)->fraction();
}

void OnboardingView::setUrlOpenerForTesting(UrlOpener opener)
{
    urlOpener() = std::move(opener);
}

void OnboardingView::open(const QUrl &url)
{
    if (!url.isValid())
        return;
    if (urlOpener())
        urlOpener()(url);
    else
        QDesktopServices::openUrl(url);
}

void OnboardingView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette::pureBlack);
}

void OnboardingView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Coming on screen, not the panel window being shown again.
    if (!m_appeared || m_leftScreen) {
        m_appeared = true;
        m_leftScreen = false;
        m_state->appear();
        focusStep();
    }
}

void OnboardingView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Hidden itself (the panel switched screens), not with its window.
    if (isHidden())
        m_leftScreen = true;
}

// --- Shared builders ---

QWidget *OnboardingView::header(const QString &title, const QString &subtitle)
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 4);
    layout->setSpacing(8);
    layout->addWidget(text(title, mono(16, QFont::Bold), Qt::white, box));
    auto *sub = text(subtitle, mono(12), palette::cyberDim, box);
    sub->setLineSpacing(3);
    layout->addWidget(sub);
    return box;
}

QWidget *OnboardingView::navRow(bool showSkip, std::function<std::optional<QString>()> primaryLabel,
                                std::function<bool()> primaryEnabled, std::function<void()> action)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 0);
    if (showSkip) {
        auto *skip = new Button(QStringLiteral("Skip"), plainLook(mono(10, QFont::Medium), alpha(Qt::white, 0.3)), row);
        skip->setObjectName(QStringLiteral("onboardingSkip"));
        connect(skip, &QAbstractButton::clicked, m_state, &OnboardingState::skip);
        layout->addWidget(skip, 0, Qt::AlignVCenter);
    }
    layout->addStretch(1);
    auto *spinner = new Spinner(row);
    spinner->setObjectName(QStringLiteral("onboardingSpinner"));
    spinner->setVisible(false);
    layout->addWidget(spinner, 0, Qt::AlignVCenter);
    auto *primary = new Button(QStringLiteral("Continue"), primaryLook(), row);
    primary->setObjectName(QStringLiteral("onboardingPrimary"));
    connect(primary, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
    layout->addWidget(primary, 0, Qt::AlignVCenter);
    m_footers.append({row, spinner, primary, std::move(primaryLabel), std::move(primaryEnabled)});
    return row;
}

QWidget *OnboardingView::welcomePoint(const QString &icon, const QString &sentence)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(20, 0, 20, 0);
    layout->setSpacing(12);
    auto *badgeBox = new QWidget(row);
    badgeBox->setFixedWidth(36);
    auto *badgeLayout = new QVBoxLayout(badgeBox);
    badgeLayout->setContentsMargins(0, 2, 0, 0);
    auto *badge = text(icon, mono(9, QFont::Bold), alpha(palette::cyberGreen, 0.6), badgeBox);
    badge->setAlignment(Qt::AlignRight);
    badgeLayout->addWidget(badge);
    layout->addWidget(badgeBox, 0, Qt::AlignTop);
    layout->addWidget(text(sentence, mono(11), alpha(Qt::white, 0.75), row), 0, Qt::AlignTop);
    layout->addStretch(1);
    return row;
}

QWidget *OnboardingView::featureCard(const QString &icon, const QString &title, const QColor &color,
                                     const QStringList &lines)
{
    auto *card = new Panel(alpha(color, 0.04), alpha(color, 0.12), 8);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    titleRow->addWidget(new SymbolView(icon, 13, color, card), 0, Qt::AlignVCenter);
    titleRow->addWidget(text(title, mono(12, QFont::Bold), color, card), 0, Qt::AlignVCenter);
    titleRow->addStretch(1);
    layout->addLayout(titleRow);
    for (const QString &line : lines) {
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        auto *bullet = text(QStringLiteral("\u2022"), system(10), alpha(color, 0.5), card);
        bullet->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        row->addWidget(bullet, 0, Qt::AlignTop);
        row->addWidget(new TextView(markdownBold(line, mono(10), alpha(Qt::white, 0.7)), card), 1, Qt::AlignTop);
        layout->addLayout(row);
    }
    return card;
}

QWidget *OnboardingView::inputField(const QString &label, const QString &placeholder, QString *value,
                                    const QString &name)
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    layout->addWidget(text(label.toUpper(), mono(9, QFont::Bold), palette::cyberCyan, box));
    auto *edit = field(placeholder, mono(12), Qt::white, palette::darkBg, alpha(Qt::white, 0.08), 6, 10, box);
    edit->setObjectName(name);
    edit->setText(*value);
    connect(edit, &QLineEdit::textChanged, this, [value](const QString &typed) { *value = typed; });
    layout->addWidget(edit);
    return box;
}

QWidget *OnboardingView::powerFeature(const QString &icon, const QString &title, const QColor &color,
                                      const QString &what, const QStringList &examples, const QString &note)
{
    auto *card = new Panel(alpha(color, 0.04), alpha(color, 0.12), 8);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(10);
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    titleRow->addWidget(new SymbolView(icon, 14, color, card), 0, Qt::AlignVCenter);
    titleRow->addWidget(text(title, mono(13, QFont::Bold), color, card), 0, Qt::AlignVCenter);
    titleRow->addStretch(1);
    layout->addLayout(titleRow);
    auto *description = text(what, mono(10), alpha(Qt::white, 0.7), card);
    description->setLineSpacing(2);
    layout->addWidget(description);
    auto *list = new QVBoxLayout;
    list->setSpacing(5);
    for (const QString &example : examples) {
        auto *row = new QHBoxLayout;
        row->setSpacing(6);
        auto *arrow = new SymbolView(QStringLiteral("arrow.right"), 9, alpha(color, 0.5), card);
        row->addWidget(arrow, 0, Qt::AlignTop);
        row->addWidget(text(example, mono(9), palette::cyberDim, card), 1, Qt::AlignTop);
        list->addLayout(row);
    }
    layout->addLayout(list);
    layout->addWidget(text(note, mono(9, QFont::Normal, true), alpha(Qt::white, 0.35), card));
    return card;
}

QWidget *OnboardingView::column(int left, int top, int right, int bottom, int spacing, QVBoxLayout **layout)
{
    auto *box = new QWidget;
    auto *l = new QVBoxLayout(box);
    l->setContentsMargins(left, top, right, bottom);
    l->setSpacing(spacing);
    *layout = l;
    return box;
}

// --- Steps ---

QWidget *OnboardingView::stepWelcome()
{
    QVBoxLayout *layout = nullptr;
    QWidget *box = column(30, 0, 30, 0, 0, &layout);
    layout->addSpacerItem(new QSpacerItem(0, 60, QSizePolicy::Minimum, QSizePolicy::Expanding));

    auto *title = text(QStringLiteral("ZOQ"), mono(48, QFont::Bold), palette::cyberGreen, box);
    title->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    doubleGlow(title, alpha(palette::cyberGreen, 0.8), 16, alpha(palette::cyberGreen, 0.4), 32);
    layout->addWidget(title, 0, Qt::AlignHCenter);
    layout->addSpacing(16);

    QFont tracked = mono(10, QFont::Medium);
    tracked.setLetterSpacing(QFont::AbsoluteSpacing, 3);
    auto *tagline = text(QStringLiteral("AN AI ASSISTANT FOR LINUX"), tracked, alpha(palette::cyberGreen, 0.7), box);
    tagline->setAlignment(Qt::AlignHCenter);
    layout->addWidget(tagline);
    layout->addSpacing(12);

    auto *lines =
        text(QStringLiteral("Lives in your tray.\nReaches across your computer."), mono(14), palette::cyberDim, box);
    lines->setAlignment(Qt::AlignHCenter);
    lines->setLineSpacing(4);
    layout->addWidget(lines);
    layout->addSpacing(30);

    auto *points = new QVBoxLayout;
    points->setSpacing(10);
    points->addWidget(welcomePoint(QStringLiteral("hey zoq"),
                                   QStringLiteral("Summon from the tray \u2014 speak, type, or drag your screen in")));
    points->addWidget(welcomePoint(
        QStringLiteral("140+"), QStringLiteral("Gmail, Calendar, Slack, Notion, and 140+ more apps \u2014 one key")));
    points->addWidget(
        welcomePoint(QStringLiteral("soul"),
                     QStringLiteral("Persistent memory \u2014 she learns your preferences and rewrites herself")));
    points->addWidget(
        welcomePoint(QStringLiteral("local"),
                     QStringLiteral("Runs locally on your computer \u2014 your data never leaves your device")));
    layout->addLayout(points);
    layout->addSpacerItem(new QSpacerItem(0, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

    auto *start = new Button(QStringLiteral("Let's set up ZOQ"), wideLook(mono(14, QFont::Bold), 8, 14, 280), box);
    start->setObjectName(QStringLiteral("onboardingPrimary"));
    glow(start, alpha(palette::cyberGreen, 0.4), 10);
    connect(start, &QAbstractButton::clicked, m_state, &OnboardingState::next);
    layout->addLayout(centred(start));
    m_focusTarget[1] = start;
    layout->addSpacing(20);

    auto *minutes = text(QStringLiteral("Takes about 2 minutes"), mono(10), alpha(palette::cyberDim, 0.6), box);
    minutes->setAlignment(Qt::AlignHCenter);
    layout->addWidget(minutes);
    layout->addSpacerItem(new QSpacerItem(0, 30, QSizePolicy::Minimum, QSizePolicy::Expanding));
    return box;
}

QWidget *OnboardingView::stepLogin()
{
    QVBoxLayout *layout = nullptr;
    // The footer keeps the other steps' 20 px from the bottom edge.
    QWidget *box = column(24, 0, 24, 20, 24, &layout);
    layout->addSpacerItem(new QSpacerItem(0, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    layout->addWidget(header(QStringLiteral("Create your account"),
                             QStringLiteral("Sign in to save your preferences and sync across devices.")),
                      0, Qt::AlignHCenter);

    // Signed in: who it is.
    m_signedInPanel = new QWidget(box);
    {
        auto *panel = new QVBoxLayout(m_signedInPanel);
        panel->setContentsMargins(0, 20, 0, 20);
        panel->setSpacing(12);
        panel->addWidget(
            new SymbolView(QStringLiteral("checkmark.circle.fill"), 32, palette::cyberGreen, m_signedInPanel), 0,
            Qt::AlignHCenter);
        auto *done =
            text(QStringLiteral("You're signed in!"), mono(14, QFont::DemiBold), palette::cyberGreen, m_signedInPanel);
        done->setAlignment(Qt::AlignHCenter);
        panel->addWidget(done);
        m_signedInEmail = text(QString(), mono(11), palette::cyberDim, m_signedInPanel);
        m_signedInEmail->setAlignment(Qt::AlignHCenter);
        panel->addWidget(m_signedInEmail);
    }
    layout->addWidget(m_signedInPanel);

    // Signed out: the browser sign-in and its hint.
    m_signInBox = new QWidget(box);
    {
        auto *panel = new QVBoxLayout(m_signInBox);
        panel->setContentsMargins(0, 0, 0, 0);
        panel->setSpacing(24);
        Button::Look look = wideLook(mono(13, QFont::DemiBold), 6, 12, 280);
        look.symbol = QStringLiteral("person.circle.fill");
        look.symbolSide = 16;
        look.symbolGap = 10;
        auto *signIn = new Button(QStringLiteral("Sign in with browser"), look, m_signInBox);
        signIn->setObjectName(QStringLiteral("onboardingSignIn"));
        connect(signIn, &QAbstractButton::clicked, this, [] { AuthService::openLoginInBrowser(); });
        panel->addLayout(centred(signIn));
        auto *hint = text(QStringLiteral("Opens your browser \u2014 you'll be redirected back automatically"), mono(9),
                          alpha(palette::cyberDim, 0.6), m_signInBox);
        hint->setAlignment(Qt::AlignHCenter);
        panel->addWidget(hint);
    }
    layout->addWidget(m_signInBox);

    // No account backend here: nothing to sign in to.
    m_noBackendPanel = new QWidget(box);
    {
        auto *panel = new QVBoxLayout(m_noBackendPanel);
        panel->setContentsMargins(0, 20, 0, 20);
        panel->setSpacing(12);
        panel->addWidget(new SymbolView(QStringLiteral("person.circle.fill"), 32, palette::cyberDim, m_noBackendPanel),
                         0, Qt::AlignHCenter);
        auto *none = text(QStringLiteral("No account service is configured"), mono(14, QFont::DemiBold),
                          alpha(Qt::white, 0.85), m_noBackendPanel);
        none->setAlignment(Qt::AlignHCenter);
        panel->addWidget(none);
        auto *why = text(QStringLiteral("Continue without an account \u2014 past chats and sync need one."), mono(11),
                         palette::cyberDim, m_noBackendPanel);
        why->setAlignment(Qt::AlignHCenter);
        panel->addWidget(why);
    }
    layout->addWidget(m_noBackendPanel);

    layout->addSpacerItem(new QSpacerItem(0, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    layout->addWidget(navRow(
        true, [] { return std::nullopt; }, [this] { return m_state->primaryEnabled(); },
        [this] { m_state->primary(); }));
    return box;
}

QWidget *OnboardingView::stepPersonality()
{
    QVBoxLayout *layout = nullptr;
    QWidget *box = column(20, 20, 20, 20, 16, &layout);
    layout->addWidget(
        header(QStringLiteral("Choose your ZOQ's personality"),
               QStringLiteral("This shapes how ZOQ talks to you. You can change it anytime in Settings.")));
    auto *cards = new QVBoxLayout;
    cards->setSpacing(8);
    m_personalityCards.clear();
    for (const Personality &personality : OnboardingState::personalities()) {
        auto *card = new CardButton(box);
        card->setObjectName(QStringLiteral("personality_") + personality.id);
        card->setAccessibleName(personality.name);
        card->setProperty("personalityId", personality.id);
        auto *row = new QHBoxLayout(card);
        row->setContentsMargins(12, 12, 12, 12);
        row->setSpacing(12);
        auto *emoji = text(personality.emoji, onboardingkit::emoji(22), Qt::white, card);
        emoji->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        row->addWidget(emoji, 0, Qt::AlignVCenter);
        auto *words = new QVBoxLayout;
        words->setSpacing(3);
        auto *name = text(personality.name, mono(12, QFont::Bold), Qt::white, card);
        name->setObjectName(QStringLiteral("name"));
        words->addWidget(name);
        auto *desc = text(personality.desc, mono(10), Qt::white, card);
        desc->setObjectName(QStringLiteral("desc"));
        words->addWidget(desc);
        row->addLayout(words, 1);
        auto *check = new SymbolView(QStringLiteral("checkmark.circle.fill"), 16, palette::cyberGreen, card);
        check->setObjectName(QStringLiteral("check"));
        row->addWidget(check, 0, Qt::AlignVCenter);
        connect(card, &QAbstractButton::clicked, m_state,
                [this, id = personality.id] { m_state->setSelectedPersonality(id); });
        cards->addWidget(card);
        m_personalityCards.append(card);
    }
    layout->addLayout(cards);
    layout->addWidget(navRow(
        true, [] { return std::nullopt; }, [] { return true; }, [this] { m_state->primary(); }));
    layout->addStretch(1);
    return box;
}

QWidget *OnboardingView::stepMaton()
{
    QVBoxLayout *layout = nullptr;
    QWidget *box = column(20, 20, 20, 20, 16, &layout);
    layout->addWidget(
        header(QStringLiteral("Connect your apps"),
               QStringLiteral("ZOQ uses the Maton gateway to access 140+ apps with a single API key \u2014 "
                              "Gmail, Calendar, Slack, Notion, Stripe, HubSpot, and more.")));

    auto *icons = new QHBoxLayout;
    icons->setSpacing(6);
    for (const char *name :
         {"envelope.fill", "calendar", "bubble.left.fill", "doc.text.fill", "cart.fill", "person.2.fill"}) {
        auto *tile = new Panel(alpha(palette::cyberCyan, 0.08), Qt::transparent, 6, box);
        tile->setFixedSize(28, 28);
        auto *tileLayout = new QVBoxLayout(tile);
        tileLayout->setContentsMargins(0, 0, 0, 0);
        tileLayout->addWidget(new SymbolView(QString::fromLatin1(name), 12, alpha(palette::cyberCyan, 0.7), tile), 0,
                              Qt::AlignCenter);
        icons->addWidget(tile);
    }
    auto *more = text(QStringLiteral("+134"), mono(10, QFont::Bold), alpha(palette::cyberCyan, 0.5), box);
    more->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    icons->addWidget(more, 0, Qt::AlignVCenter);
    icons->addStretch(1);
    layout->addLayout(icons);

    m_matonConnected = new Panel(alpha(palette::cyberGreen, 0.06), alpha(palette::cyberGreen, 0.3), 8, box);
    {
        auto *row = new QHBoxLayout(m_matonConnected);
        row->setContentsMargins(12, 12, 12, 12);
        row->setSpacing(8);
        row->addWidget(
            new SymbolView(QStringLiteral("checkmark.circle.fill"), 16, palette::cyberGreen, m_matonConnected), 0,
            Qt::AlignVCenter);
        row->addWidget(text(QStringLiteral("Maton is connected"), mono(12, QFont::DemiBold), palette::cyberGreen,
                            m_matonConnected),
                       0, Qt::AlignVCenter);
        row->addStretch(1);
    }
    layout->addWidget(m_matonConnected);

    m_matonCard = new Panel(palette::darkBg, alpha(Qt::white, 0.06), 8, box);
    {
        auto *card = new QVBoxLayout(m_matonCard);
        card->setContentsMargins(14, 14, 14, 14);
        card->setSpacing(10);
        card->addWidget(text(QStringLiteral("MATON API KEY"), mono(9, QFont::Bold), palette::cyberCyan, m_matonCard));
        m_matonField = field(QStringLiteral("Paste your key here"), mono(12), palette::cyberGreen, palette::pureBlack,
                             alpha(Qt::white, 0.1), 6, 10, m_matonCard);
        m_matonField->setObjectName(QStringLiteral("matonKeyInput"));
        m_matonField->setEchoMode(QLineEdit::Password);
        connect(m_matonField, &QLineEdit::textChanged, this, [this](const QString &typed) {
            m_state->matonKeyInput = typed;
            refresh();
        });
        card->addWidget(m_matonField);

        Button::Look look = plainLook(mono(10, QFont::Medium), palette::cyberCyan);
        look.symbol = QStringLiteral("arrow.up.right.square");
        look.symbolSide = 9;
        look.symbolGap = 4;
        const QString site = ConnectorService::matonWebsite();
        auto *link = new Button(QStringLiteral("Get your key at ") + QUrl(site).host(), look, m_matonCard);
        link->setObjectName(QStringLiteral("matonLink"));
        connect(link, &QAbstractButton::clicked, this, [site] { open(QUrl(site)); });
        auto *linkRow = new QHBoxLayout;
        linkRow->addWidget(link);
        linkRow->addStretch(1);
        card->addLayout(linkRow);
        card->addWidget(text(QStringLiteral("Your key is stored locally in your keyring. It never leaves your device."),
                             mono(9), alpha(palette::cyberDim, 0.5), m_matonCard));
    }
    layout->addWidget(m_matonCard);

    layout->addWidget(navRow(
        true, [this] { return m_state->primaryLabel(); }, [] { return true; }, [this] { m_state->primary(); }));
    m_matonPrimary = m_footers.last().primary;
    layout->addStretch(1);
    return box;
}

QWidget *OnboardingView::stepFeatures()
{
    QVBoxLayout *layout = nullptr;
    QWidget *box = column(20, 20, 20, 20, 16, &layout);
    layout->addWidget(header(QStringLiteral("How to talk to ZOQ"),
                             QStringLiteral("Beyond typing, here are a few ways to interact.")));
    layout->addWidget(
        featureCard(QStringLiteral("mic.fill"), QStringLiteral("Voice"), palette::cyberCyan,
                    {QStringLiteral("Say **\"Hey ZOQ\"** to start talking hands-free"),
                     QStringLiteral("ZOQ stays in conversation mode \u2014 no need to repeat the wake word"),
                     QStringLiteral("Say **\"Thank you, that's enough\"** or **\"Stop listening\"** to end")}));
    layout->addWidget(featureCard(QStringLiteral("eye.fill"), QStringLiteral("Screen context"), palette::cyberPurple,
                                  {QStringLiteral("Toggle the **eye icon** in the chat bar"),
                                   QStringLiteral("ZOQ captures your screen with each message"),
                                   QStringLiteral("Great for: \"What's this error?\" or \"Fix this design\"")}));
    layout->addWidget(featureCard(QStringLiteral("photo.on.rectangle"), QStringLiteral("Images"), palette::cyberGreen,
                                  {QStringLiteral("Drag and drop or paste images into the chat"),
                                   QStringLiteral("ZOQ can analyze photos, documents, screenshots")}));
    layout->addWidget(navRow(
        true, [] { return std::nullopt; }, [] { return true; }, [this] { m_state->primary(); }));
    layout->addStretch(1);
    return box;
}

QWidget *OnboardingView::stepAboutYou()
{
    QVBoxLayout *layout = nullptr;
    QWidget *box = column(20, 20, 20, 20, 16, &layout);
    layout->addWidget(
        header(QStringLiteral("Tell ZOQ about yourself"),
               QStringLiteral("This helps ZOQ be useful from the start. She'll learn more as you chat.")));
    layout->addWidget(inputField(QStringLiteral("Your name"), QStringLiteral("What should ZOQ call you?"),
                                 &m_state->userName, QStringLiteral("userName")));
    layout->addWidget(inputField(QStringLiteral("What you do"), QStringLiteral("e.g. Founder, Student, Engineer"),
                                 &m_state->userRole, QStringLiteral("userRole")));
    layout->addWidget(inputField(QStringLiteral("How you'll use ZOQ"),
                                 QStringLiteral("e.g. Email triage, daily planning, research"), &m_state->userGoal,
                                 QStringLiteral("userGoal")));
    QWidget *footer = navRow(
        true, [] { return std::nullopt; }, [] { return true; }, [this] { m_state->primary(); });
    layout->addWidget(footer);
    layout->addStretch(1);
    // Return in a field is the footer's primary button.
    Button *primary = m_footers.last().primary;
    for (auto *edit : box->findChildren<QLineEdit *>())
        connect(edit, &QLineEdit::returnPressed, primary, &QAbstractButton::click);
    m_focusTarget[6] = box->findChild<QLineEdit *>(QStringLiteral("userName"));
    return box;
}

QWidget *OnboardingView::stepHomeMessages()
{
    QVBoxLayout *layout = nullptr;
    QWidget *box = column(20, 20, 20, 20, 16, &layout);
    layout->addWidget(
        header(QStringLiteral("Customize your home screen"),
               QStringLiteral("These quick actions appear when you open ZOQ. Tap to edit, swipe to remove, or "
                              "add your own.")));
    auto *rows = new QWidget(box);
    m_promptRows = new QVBoxLayout(rows);
    m_promptRows->setContentsMargins(0, 0, 0, 0);
    m_promptRows->setSpacing(6);
    layout->addWidget(rows);

    auto *form = new Panel(palette::darkBg, alpha(Qt::white, 0.06), 6, box);
    {
        auto *formLayout = new QVBoxLayout(form);
        formLayout->setContentsMargins(12, 12, 12, 12);
        formLayout->setSpacing(8);
        formLayout->addWidget(text(QStringLiteral("ADD YOUR OWN"), mono(9, QFont::Bold), palette::cyberCyan, form));
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        const QColor border = alpha(Qt::white, 0.1);
        m_newEmoji = field(QStringLiteral("\U0001F60A"), onboardingkit::emoji(14), Qt::white, palette::pureBlack, border, 4, 6, form);
        m_newEmoji->setObjectName(QStringLiteral("newEmoji"));
        m_newEmoji->setFixedWidth(32 + 12);
        row->addWidget(m_newEmoji, 0, Qt::AlignVCenter);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(4);
        m_newLabel =
            field(QStringLiteral("Label"), mono(11), palette::cyberGreen, palette::pureBlack, border, 4, 6, form);
        m_newLabel->setObjectName(QStringLiteral("newLabel"));
        texts->addWidget(m_newLabel);
        m_newPrompt = field(QStringLiteral("What should ZOQ do?"), mono(10), palette::cyberGreen, palette::pureBlack,
                            border, 4, 6, form);
        m_newPrompt->setObjectName(QStringLiteral("newPrompt"));
        texts->addWidget(m_newPrompt);
        row->addLayout(texts, 1);
        Button::Look look = plainLook(system(20), palette::cyberGreen);
        look.symbol = QStringLiteral("plus.circle.fill");
        look.symbolSide = 20;
        auto *add = new Button(QString(), look, form);
        add->setObjectName(QStringLiteral("addPrompt"));
        add->setAccessibleName(QStringLiteral("Add"));
        connect(add, &QAbstractButton::clicked, m_state, &OnboardingState::addPrompt);
        row->addWidget(add, 0, Qt::AlignVCenter);
        formLayout->addLayout(row);
        connect(m_newEmoji, &QLineEdit::textChanged, m_state, &OnboardingState::setNewEmoji);
        connect(m_newLabel, &QLineEdit::textChanged, m_state, &OnboardingState::setNewLabel);
        connect(m_newPrompt, &QLineEdit::textChanged, m_state, &OnboardingState::setNewPrompt);
    }
    layout->addWidget(form);
    layout->addWidget(navRow(
        true, [] { return std::nullopt; }, [] { return true; }, [this] { m_state->primary(); }));
    layout->addStretch(1);
    rebuildPromptRows();
    return box;
}

QWidget *OnboardingView::stepScheduling()
{
    QVBoxLayout *layout = nullptr;
    QWidget *box = column(20, 20, 20, 20, 16, &layout);
    layout->addWidget(
        header(QStringLiteral("Power features"),
               QStringLiteral("ZOQ gets smarter and more useful over time. Here's what's running under the hood.")));
    layout->addWidget(powerFeature(
        QStringLiteral("clock.badge.checkmark.fill"), QStringLiteral("Scheduled Tasks"), palette::cyberCyan,
        QStringLiteral(
            "ZOQ runs prompts automatically on a half-hour schedule. Tasks fire on the :00 and :30 marks when ZOQ "
            "is open. If your computer was asleep, she catches up when you return."),
        {QStringLiteral("\"Every morning at 7, summarize my emails and calendar.\""),
         QStringLiteral("\"Every weekday at 5:30pm, give me an end-of-day recap.\""),
         QStringLiteral("\"Tomorrow at 9am, remind me to call the dentist.\"")},
        QStringLiteral(
            "ZOQ can't send push notifications \u2014 for exact-time alerts, she'll create a Google Calendar event "
            "instead.")));
    layout->addWidget(powerFeature(
        QStringLiteral("book.closed.fill"), QStringLiteral("Playbooks"), palette::cyberPurple,
        QStringLiteral(
            "Step-by-step procedures ZOQ follows for complex tasks like replying to emails, creating calendar "
            "events, or posting in Slack. ZOQ reads the playbook before acting \u2014 she doesn't improvise."),
        {QStringLiteral("Pre-built: email replies, Slack messages, Notion pages, spreadsheets, CRM lookups"),
         QStringLiteral("\"No, do it like this: first get the thread ID, then...\" \u2014 ZOQ saves your correction "
                        "automatically"),
         QStringLiteral("ZOQ never says \"playbook\" \u2014 she just quietly gets better")},
        QStringLiteral("When ZOQ gets something wrong, just tell her the right way. She'll remember permanently.")));
    layout->addWidget(powerFeature(
        QStringLiteral("heart.fill"), QStringLiteral("Heartbeat"), heartbeatRed,
        QStringLiteral(
            "Every 30 minutes, ZOQ checks your inbox, calendar, Slack, and Notion in the background. She only "
            "interrupts you if something is urgent \u2014 otherwise she quietly logs it to memory."),
        {QStringLiteral("Alerts you if a meeting starts in < 30 minutes"),
         QStringLiteral("Surfaces urgent emails from real people (not newsletters)"),
         QStringLiteral("Keeps her memory files organized and up to date")},
        QStringLiteral("Stays quiet at night (11pm\u20138am) and when nothing's new.")));

    auto *finish = new Button(QStringLiteral("Start using ZOQ \u2192"), wideLook(mono(13, QFont::Bold), 8, 12, 260), box);
    finish->setObjectName(QStringLiteral("onboardingFinish"));
    glow(finish, alpha(palette::cyberGreen, 0.4), 8);
    connect(finish, &QAbstractButton::clicked, m_state, &OnboardingState::finish);
    layout->addLayout(centred(finish));
    m_focusTarget[8] = finish;
    layout->addStretch(1);
    return box;
}

// --- Switching and following the state ---

QWidget *OnboardingView::page(int s)
{
    if (s < 1 || s > 8)
        return nullptr;
    if (!m_page[s]) {
        QWidget *built = nullptr;
        switch (s) {
        case 1:
            built = stepWelcome();
            break;
        case 2:
            built = stepLogin();
            break;
        case 3:
            built = stepPersonality();
            break;
        case 4:
            built = stepMaton();
            break;
        case 5:
            built = stepFeatures();
            break;
        case 6:
            built = stepAboutYou();
            break;
        case 7:
            built = stepHomeMessages();
            break;
        default:
            built = stepScheduling();
            break;
        }
        built->setObjectName(QStringLiteral("onboardingStep%1").arg(s));
        built->setVisible(false);
        m_pages->addWidget(built);
        m_page[s] = built;
    }
    return m_page[s];
}

void OnboardingView::showStep(bool animated)
{
    const int s = m_state->step();
    QWidget *current = page(s);
    for (int i = 1; i <= 8; ++i) {
        if (m_page[i] && m_page[i] != current)
            m_page[i]->setVisible(false);
    }
    m_topBar->setVisible(s >= 2);
    m_progress->setVisible(s >= 2);
    m_counter->setText(QStringLiteral("%1 / %2").arg(s).arg(OnboardingState::stepCount));
    static_cast<ProgressBar *>(m_progress)->setFraction(s * 0.125, animated);
    refresh();
    if (current) {
        current->setVisible(true);
        m_scroll->verticalScrollBar()->setValue(0);
        if (animated && isVisible()) {
            auto *fade = new QGraphicsOpacityEffect(current);
            fade->setOpacity(0);
            current->setGraphicsEffect(fade);
            auto *animation = new QPropertyAnimation(fade, "opacity", fade);
            animation->setDuration(kStepMs);
            animation->setEasingCurve(QEasingCurve::InOutQuad);
            animation->setStartValue(0.0);
            animation->setEndValue(1.0);
            // Drawing through the effect costs every frame: drop it once the page is in.
            QPointer<QWidget> target(current);
            connect(animation, &QPropertyAnimation::finished, current, [target] {
                if (target)
                    target->setGraphicsEffect(nullptr);
            });
            animation->start();
        }
    }
    focusStep();
}

void OnboardingView::focusStep()
{
    const int s = m_state->step();
    if (!isVisible() || s < 1 || s > 8 || !m_page[s])
        return;
    // Where the keyboard starts on each step: the field to fill in, else the button that moves on.
    auto usable = [](QWidget *w) { return w && w->isVisible() && w->isEnabled() ? w : nullptr; };
    auto primaryOf = [&](int step) -> QWidget * {
        for (const Footer &footer : m_footers) {
            if (m_page[step]->isAncestorOf(footer.row))
                return usable(footer.primary);
        }
        return nullptr;
    };
    QWidget *target = nullptr;
    switch (s) {
    case 2:
        target = primaryOf(2);
        if (!target)
            target = usable(m_page[2]->findChild<QWidget *>(QStringLiteral("onboardingSignIn")));
        if (!target)
            target = usable(m_page[2]->findChild<QWidget *>(QStringLiteral("onboardingSkip")));
        break;
    case 3:
        for (QWidget *card : m_personalityCards) {
            if (card->property("personalityId").toString() == m_state->selectedPersonality())
                target = card;
        }
        break;
    case 4:
        target = usable(m_matonField);
        if (!target)
            target = primaryOf(4);
        break;
    case 6:
        target = m_focusTarget[6];
        break;
    case 1:
    case 8:
        target = m_focusTarget[s];
        break;
    default:
        target = primaryOf(s);
        break;
    }
    if (target)
        target->setFocus(Qt::OtherFocusReason);
}

void OnboardingView::refresh()
{
    const bool saving = m_state->savingKey();
    for (const Footer &footer : m_footers) {
        footer.spinner->setVisible(saving);
        footer.primary->setText(footer.primaryLabel().value_or(QStringLiteral("Continue")));
        footer.primary->setAccessibleName(footer.primary->text());
        footer.primary->updateGeometry();
        footer.primary->setEnabled(footer.primaryEnabled());
    }

    if (m_signedInPanel) {
        const bool backend = m_state->isBackendConfigured();
        const bool loggedIn = m_state->isLoggedIn();
        m_signedInPanel->setVisible(loggedIn);
        m_signInBox->setVisible(!loggedIn && backend);
        m_noBackendPanel->setVisible(!loggedIn && !backend);
        const auto email = m_state->signedInEmail();
        m_signedInEmail->setVisible(email.has_value());
        m_signedInEmail->setText(email.value_or(QString()));
    }

    for (QWidget *widget : m_personalityCards) {
        auto *card = static_cast<CardButton *>(widget);
        const bool selected = card->property("personalityId").toString() == m_state->selectedPersonality();
        card->setSelected(selected);
        if (auto *name = card->findChild<TextView *>(QStringLiteral("name")))
            name->setColor(selected ? palette::cyberGreen : alpha(Qt::white, 0.85));
        if (auto *desc = card->findChild<TextView *>(QStringLiteral("desc")))
            desc->setColor(selected ? palette::cyberDim : alpha(Qt::white, 0.45));
        if (auto *check = card->findChild<SymbolView *>(QStringLiteral("check")))
            check->setVisible(selected);
    }

    if (m_matonCard) {
        const bool connected = m_state->isMatonConnected();
        const bool hadFocus = m_matonField->hasFocus();
        m_matonConnected->setVisible(connected);
        m_matonCard->setVisible(!connected);
        m_matonField->setEnabled(!saving);
        // Focus that the field loses to the save or to the connected row goes to the footer.
        if (hadFocus && (!m_matonField->isEnabled() || !m_matonField->isVisible()) && m_matonPrimary)
            m_matonPrimary->setFocus(Qt::OtherFocusReason);
    }
}

void OnboardingView::rebuildPromptRows()
{
    if (!m_promptRows)
        return;
    while (QLayoutItem *item = m_promptRows->takeAt(0)) {
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    QWidget *owner = m_promptRows->parentWidget();
    // A row removed from the keyboard hands the focus to the row that takes its place.
    int focusedRow = -1;
    if (QWidget *focused = QApplication::focusWidget(); focused && owner->isAncestorOf(focused))
        focusedRow = focused->property("promptIndex").toInt();
    const QList<QuickPrompt> &prompts = m_state->editablePrompts();
    for (int i = 0; i < prompts.size(); ++i) {
        const QuickPrompt &prompt = prompts.at(i);
        auto *row = new Panel(palette::darkBg, alpha(Qt::white, 0.06), 6, owner);
        row->setObjectName(QStringLiteral("promptRow"));
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(10, 10, 10, 10);
        layout->setSpacing(10);
        auto *emoji = text(prompt.emoji, onboardingkit::emoji(16), Qt::white, row);
        emoji->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        layout->addWidget(emoji, 0, Qt::AlignVCenter);
        auto *words = new QVBoxLayout;
        words->setSpacing(2);
        words->addWidget(text(prompt.label, mono(11, QFont::DemiBold), palette::cyberGreen, row));
        auto *line = text(prompt.prompt, mono(9), palette::cyberDim, row);
        line->setElided(true);
        line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        words->addWidget(line);
        layout->addLayout(words, 1);
        Button::Look look = plainLook(system(9, QFont::Bold), alpha(Qt::white, 0.3));
        look.symbol = QStringLiteral("xmark");
        look.symbolSide = 9;
        look.padH = 2;
        look.padV = 2;
        auto *remove = new Button(QString(), look, row);
        remove->setObjectName(QStringLiteral("removePrompt"));
        remove->setAccessibleName(QStringLiteral("Remove ") + prompt.label);
        remove->setProperty("promptIndex", i);
        connect(remove, &QAbstractButton::clicked, m_state, [this, i] { m_state->removePrompt(i); });
        layout->addWidget(remove, 0, Qt::AlignVCenter);
        m_promptRows->addWidget(row);
        if (i == qMin<int>(focusedRow, prompts.size() - 1))
            remove->setFocus(Qt::OtherFocusReason);
    }
    if (focusedRow >= 0 && prompts.isEmpty() && m_newEmoji)
        m_newEmoji->setFocus(Qt::OtherFocusReason);
}
