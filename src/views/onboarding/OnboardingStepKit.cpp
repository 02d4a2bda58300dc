/*
 * Builds the shared pieces of the onboarding steps: texts, line edits, button looks, headers,
 * cards and footers. The free functions at the top make single widgets, layouts or looks, and the
 * OnboardingView methods below combine them. Those methods return a box without a parent, which
 * the caller has to place in a widget's layout to give it an owner. Footers are also recorded in
 * m_footers with their label and enabled callbacks, while clicks go to OnboardingState or to the
 * action passed in.
 */
#include "views/onboarding/OnboardingView.h"

#include "views/onboarding/OnboardingState.h"
#include "views/onboarding/OnboardingViewParts.h"
#include "views/look/Palette.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

using namespace onboardingkit;

namespace onboardingview {

TextView *text(const QString &content, const QFont &font, const QColor &color, QWidget *parent)
{
    auto *view = new TextView(content, font, color, parent);
    return view;
}

// The look lives in one style sheet, so a later setStyleSheet() on the returned edit replaces all
// of it, focus and disabled rules included. inset counts border and padding together and should be
// at least 1, as the border takes one pixel of it.
QLineEdit *field(const QString &placeholder, const QFont &font, const QColor &textColor, const QColor &fill,
                 const QColor &border, int radius, int inset, QWidget *parent)
{
    auto *edit = new QLineEdit(parent);
    edit->setPlaceholderText(placeholder);
    edit->setFont(font);
    edit->setFrame(false);
    // The placeholders fill in number order: three colours take %1 to %3, then radius %4, padding
    // %5, and the last three colours %6 to %8, so the calls must keep this order. HexArgb keeps
    // the alpha, which plain name() would drop. With inset 10 the padding is 9px, and the 1px
    // border makes up the rest.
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

// The row has no owner until the caller adds it to a layout, but its two widgets already belong to
// parent, so parent should be the widget that holds that layout.
QHBoxLayout *symbolTitle(const QString &icon, int iconSize, const QString &title, const QFont &font,
                         const QColor &color, QWidget *parent)
{
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(new SymbolView(icon, iconSize, color, parent), 0, Qt::AlignVCenter);
    row->addWidget(text(title, font, color, parent), 0, Qt::AlignVCenter);
    row->addStretch(1);
    return row;
}

// Centres a widget that has a maximum width. The 1000 to 1 stretch gives it nearly all the room up
// to that maximum, and the rest is split evenly: capped at 260 in a 400 px row, it leaves 70 px on
// each side.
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

// The disabled text has the same colour as the enabled one, so this look gives no sign of being
// switched off.
Button::Look plainLook(const QFont &font, const QColor &color)
{
    Button::Look look;
    look.font = font;
    look.text = color;
    look.disabledText = color;
    return look;
}

} // namespace onboardingview

using namespace onboardingview;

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

// Puts an optional Skip on the left, then a hidden spinner and the primary button on the right.
// The two getters are not called here but stored in m_footers, so whatever they capture must live
// as long as that entry. action has to hold a function, because an empty std::function throws when
// called.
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
    // The entry keeps bare pointers to row and its children, so it is usable only while row
    // exists. stepMaton() reads the last entry right after its call to navRow(), which relies on
    // this append.
    m_footers.append({row, spinner, primary, std::move(primaryLabel), std::move(primaryEnabled)});
    return row;
}

// column() must run first, because it creates the layout that receives the header. The caller goes
// on filling the same layout through the out parameter.
QWidget *OnboardingView::headedStep(const QString &title, const QString &subtitle, QVBoxLayout **layout)
{
    QWidget *box = column(20, 20, 20, 20, 16, layout);
    (*layout)->addWidget(header(title, subtitle));
    return box;
}

QWidget *OnboardingView::continueRow()
{
    return navRow(
        true, [] { return std::nullopt; }, [] { return true; }, [this] { m_state->primary(); });
}

QWidget *OnboardingView::welcomePoint(const QString &icon, const QString &sentence)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(20, 0, 20, 0);
    layout->setSpacing(12);
    // The fixed 36 px column makes the sentences of all rows start at the same place, whatever the
    // width of the badge text, and right alignment puts the badge next to its sentence.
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
    layout->addLayout(symbolTitle(icon, 13, title, mono(12, QFont::Bold), color, card));
    for (const QString &line : lines) {
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        auto *bullet = text(QStringLiteral("\u2022"), system(10), alpha(color, 0.5), card);
        // With a fixed size the bullet keeps its own width, and the stretch of 1 gives the rest of
        // the row to the text.
        bullet->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        row->addWidget(bullet, 0, Qt::AlignTop);
        row->addWidget(new TextView(markdownBold(line, mono(10), alpha(Qt::white, 0.7)), card), 1, Qt::AlignTop);
        layout->addLayout(row);
    }
    return card;
}

// Binds the edit to the string behind value, which is read once here and overwritten on each text
// change. The bare pointer is captured, so the string must outlive the edit, and a later change to
// it from elsewhere does not show in the field.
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
    edit->setAccessibleName(label);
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
    layout->addLayout(symbolTitle(icon, 14, title, mono(13, QFont::Bold), color, card));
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

// The margins come in the order left, top, right, bottom. layout is written without a check, so it
// must not be null; the layout it receives belongs to the returned box.
QWidget *OnboardingView::column(int left, int top, int right, int bottom, int spacing, QVBoxLayout **layout)
{
    auto *box = new QWidget;
    auto *l = new QVBoxLayout(box);
    l->setContentsMargins(left, top, right, bottom);
    l->setSpacing(spacing);
    *layout = l;
    return box;
}
