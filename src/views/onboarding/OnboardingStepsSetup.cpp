/*
 * Builds the personality step and the Maton key step. Both start from headedStep(), pass the
 * user's input to OnboardingState and keep some widgets in members so that they can be reached
 * after the step is built. A personality card reports its id through setSelectedPersonality(),
 * while the key field writes matonKeyInput and then calls refresh() itself. stepMaton() also takes
 * its primary button from the footer that navRow() has just recorded.
 */
#include "views/onboarding/OnboardingView.h"

#include "services/ConnectorService.h"
#include "views/onboarding/OnboardingState.h"
#include "views/onboarding/OnboardingViewParts.h"
#include "views/look/Palette.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

using namespace onboardingview;

QWidget *OnboardingView::stepPersonality()
{
    QVBoxLayout *layout = nullptr;
    QWidget *box = headedStep(
        QStringLiteral("Choose your ZOQ's personality"),
        QStringLiteral("This shapes how ZOQ talks to you. You can change it anytime in Settings."), &layout);
    auto *cards = new QVBoxLayout;
    cards->setSpacing(8);
    // Matters if the step is built again, as the list would otherwise keep pointers to the earlier
    // cards next to the new ones.
    m_personalityCards.clear();
    for (const Personality &personality : OnboardingState::personalities()) {
        auto *card = new CardButton(box);
        // The personalityId property ties a card to its personality, and the object names of its
        // children (name, desc, check) let them be found again from the card. Nothing in this loop
        // marks the selected card, so all of them start with the same colours.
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
        // The id is copied into the lambda because personality is a loop reference that is no
        // longer valid when the click comes.
        connect(card, &QAbstractButton::clicked, m_state,
                [this, id = personality.id] { m_state->setSelectedPersonality(id); });
        cards->addWidget(card);
        m_personalityCards.append(card);
    }
    layout->addLayout(cards);
    layout->addWidget(continueRow());
    layout->addStretch(1);
    return box;
}

QWidget *OnboardingView::stepMaton()
{
    QVBoxLayout *layout = nullptr;
    QWidget *box = headedStep(QStringLiteral("Connect your apps"),
                              QStringLiteral("ZOQ uses the Maton gateway to access 140+ apps with a single API key "
                                             "\u2014 Gmail, Calendar, Slack, Notion, Stripe, HubSpot, and more."),
                              &layout);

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
    // Six tiles plus 134 make the 140 named in the subtitle, so a change to the tile list or to
    // that number has to be matched here.
    auto *more = text(QStringLiteral("+134"), mono(10, QFont::Bold), alpha(palette::cyberCyan, 0.5), box);
    more->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    icons->addWidget(more, 0, Qt::AlignVCenter);
    icons->addStretch(1);
    layout->addLayout(icons);

    // This panel and m_matonCard are both created on every build, one for the connected case and
    // one for entering a key. The method does not choose between them.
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
        m_matonField->setAccessibleName(QStringLiteral("Maton API key"));
        m_matonField->setEchoMode(QLineEdit::Password);
        // The text goes straight into a data member and not through a setter, so refresh() is
        // called by hand. The assignment must come first, or refresh() would work with the
        // previous text. This runs on each edit, and also when code sets or clears the field.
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
        // The label shows only the host, without scheme or path, while the click opens the full
        // address.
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

    // The label is asked from the state on each call, so it can change after the footer is built,
    // while the enabled getter is fixed at true.
    layout->addWidget(navRow(
        true, [this] { return m_state->primaryLabel(); }, [] { return true; }, [this] { m_state->primary(); }));
    // navRow() appends its entry at the end of m_footers, so last() is this step's footer only as
    // long as no other footer is built between these two statements.
    m_matonPrimary = m_footers.last().primary;
    layout->addStretch(1);
    return box;
}
