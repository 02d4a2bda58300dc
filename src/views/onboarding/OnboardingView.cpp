#include "views/onboarding/OnboardingView.h"

#include "services/AuthService.h"
#include "services/ConnectorService.h"
#include "views/onboarding/OnboardingKit.h"
#include "views/onboarding/OnboardingState.h"
#include "views/onboarding/OnboardingViewParts.h"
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

using namespace onboardingview;

namespace {

constexpr int kStepMs = 200;
constexpr int kProgressMs = 300;

OnboardingView::UrlOpener &urlOpener()
{
    static OnboardingView::UrlOpener opener;
    return opener;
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
