/*
 * Builds the welcome screen and the sign-in step of onboarding. The welcome step lays out its own
 * column and leads to OnboardingState::next() from a single button, without a shared footer. The
 * sign-in step creates three alternative middle parts, for signed in, signed out and no account
 * service, and stores each in a member so that it can be reached later. Signing in happens in the
 * browser, and the footer's primary button takes its enabled state from OnboardingState.
 */
#include "views/onboarding/OnboardingView.h"

#include "services/AuthService.h"
#include "views/onboarding/OnboardingState.h"
#include "views/onboarding/OnboardingViewParts.h"
#include "views/look/Palette.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

using namespace onboardingview;

QWidget *OnboardingView::stepWelcome()
{
    QVBoxLayout *layout = nullptr;
    // The column has a spacing of 0, so the gaps below are set one by one with addSpacing(). The
    // expanding spacers prefer 60, 40 and 30 px; they take up spare height and can shrink below
    // those values when the window is short.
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
    // welcomePoint() returns a row without a parent, and points is not attached to a widget yet
    // either; the addLayout() call below is what makes box the parent of the rows.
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
    // navRow() gives its button the same object name, so a search for this one has to start from
    // this step's box.
    start->setObjectName(QStringLiteral("onboardingPrimary"));
    glow(start, alpha(palette::cyberGreen, 0.4), 10);
    // Goes to next() directly, where the footers of the other steps go through primary(). No entry
    // is added to m_footers, so work done over that list does not reach this button.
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

// All three panels are built on every call and none is hidden here, so the choice between them has
// to be applied afterwards. Each sits directly in the column, where a hidden widget takes up
// neither room nor the 24 px spacing.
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
        // The click only opens the browser. Nothing here waits for the sign-in or handles its
        // result, so showing the signed-in panel depends on a later update of the view.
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

    // Matches the spacer at the top, so spare height goes both above and below the content and
    // keeps it near the middle, with the footer at the bottom.
    layout->addSpacerItem(new QSpacerItem(0, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    // The enabled getter asks the state on each call, unlike the ones in continueRow() and
    // stepMaton(), which return true, so the button can follow a change in the state without the
    // footer being rebuilt.
    layout->addWidget(navRow(
        true, [] { return std::nullopt; }, [this] { return m_state->primaryEnabled(); },
        [this] { m_state->primary(); }));
    return box;
}
