/*
 * Shows and edits two connections, a Maton key and iMessage, as cards in a settings pane. A press
 * on a button or the switch schedules a request to the service without moving the display;
 * connectorsChanged then leads to refresh(), which sets the boxes, the status text and the switch
 * from the current state. Each time the pane is shown, the key field is cleared and masked and
 * appear() loads the connectors, then the environment, before filling the field. Delayed work is
 * tied to the view's lifetime by the timers' context object and, in the coroutine, by a guarded
 * pointer.
 */
#include "views/settings/ConnectorsView.h"

#include "config/Environment.h"
#include "services/ConnectorService.h"
#include "views/look/Palette.h"
#include "views/look/Symbols.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
const QString kMatonType = QStringLiteral("maton_key");
const QString kIMessageType = QStringLiteral("imessage");

// One opener for all views, returned by reference so that setUrlOpenerForTesting() can replace it.
// It starts out empty, which open() takes as a request for the desktop's own handler.
ConnectorsView::UrlOpener &urlOpener()
{
    static ConnectorsView::UrlOpener opener;
    return opener;
}

QFont monospaced(int pixels, QFont::Weight weight = QFont::Normal)
{
    QFont font(QStringLiteral("monospace"));
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

QColor withAlpha(QColor c, double alpha)
{
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}

// Red, green and blue are written as 0 to 255, the alpha as a fraction from 0 to 1: opaque Qt::red
// becomes rgba(255,0,0,1).
QString css(const QColor &c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

// Stand-ins for the symbol set: a glyph of the default fonts, named by the symbol it replaces.
QLabel *symbolLabel(const QString &symbol, int pixels, const QColor &colour, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setProperty("symbol", symbol);
    label->setPixmap(symbols::icon(symbol, pixels, colour).pixmap(pixels, pixels));
    label->setStyleSheet(QStringLiteral("background: transparent;"));
    return label;
}

// An open eye, crossed out for "eye.slash".
QIcon eyeIcon(bool slashed, const QColor &colour, int size)
{
    return symbols::icon(slashed ? QStringLiteral("eye.slash") : QStringLiteral("eye"), size, colour);
}

QLabel *textLabel(const QString &text, const QFont &font, const QColor &colour, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // Keeps Qt from guessing rich text, so markup characters in a text are shown as they are.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(css(colour)));
    return label;
}

QPushButton *plainButton(const QString &text, const QFont &font, const QColor &colour, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setFont(font);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none; padding: 0; }")
                              .arg(css(colour)));
    return button;
}

// A card with a coloured header over its own rows.
QWidget *abilityCard(const QString &icon, const QString &title, const QColor &colour, const QList<QWidget *> &content,
                     QWidget *parent)
{
    auto *card = new QFrame(parent);
    card->setObjectName(QStringLiteral("abilityCard"));
    // The object name in the selector matters: QLabel derives from QFrame, so a rule for plain
    // QFrame would draw the border and background around the labels inside the card as well.
    card->setStyleSheet(QStringLiteral("QFrame#abilityCard { background: %1; border: 1px solid %2; border-radius: 6px; }")
                            .arg(css(palette::darkBg), css(withAlpha(colour, 0.15))));
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    auto *header = new QHBoxLayout;
    header->setSpacing(6);
    header->addWidget(symbolLabel(icon, 10, colour, card));
    header->addWidget(textLabel(title, monospaced(10, QFont::Bold), colour, card));
    header->addStretch(1);
    layout->addLayout(header);
    for (QWidget *row : content) {
        // The rows arrive with another parent; from here the card owns them. Changing the parent
        // hides a widget that was showing, so the cards are built before refresh() decides what is
        // visible.
        row->setParent(card);
        layout->addWidget(row);
    }
    return card;
}

// The switch shows the store's answer only: pressing it asks for the change and leaves the
// position alone until the store's list has changed.
class ToggleSwitch : public QAbstractButton
{
public:
    explicit ToggleSwitch(QWidget *parent) : QAbstractButton(parent)
    {
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        // The platform's switch, scaled to 0.7.
        setFixedSize(qRound(38 * 0.7), qRound(22 * 0.7));
    }

protected:
    // The base class would flip the checked state on a click. With this empty, clicked() is still
    // emitted but isChecked() keeps the old value, which is why toggleIMessage() negates it; the
    // position moves when refresh() calls setChecked().
    void nextCheckState() override {}
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(Qt::NoPen);
        p.setBrush(isChecked() ? palette::cyberGreen : withAlpha(Qt::gray, 0.5));
        p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
        // The knob leaves 2 pixels around it. In the 27 x 15 widget (38 and 22 times 0.7, rounded)
        // the track is 26 x 14 from 0.5, so the knob is 10 wide, with its left at 2.5 when off and
        // 14.5 when on.
        const qreal d = track.height() - 4;
        const qreal x = isChecked() ? track.right() - 2 - d : track.left() + 2;
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(x, track.top() + 2, d, d));
    }
};
} // namespace

// A null service is allowed: both connections then read as absent, apart from a key in the
// environment, and requests do nothing. Both SERVICES boxes are built once and refresh() switches
// between them, so the widgets and their signal connections survive a change of state.
ConnectorsView::ConnectorsView(ConnectorService *connectorService, QWidget *parent)
    : QWidget(parent), m_service(connectorService)
{
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, palette::pureBlack);
    setPalette(pal);

    // SERVICES, connected: the status row and the manage link.
    m_connectedBox = new QWidget(this);
    auto *connectedLayout = new QVBoxLayout(m_connectedBox);
    connectedLayout->setContentsMargins(0, 0, 0, 0);
    connectedLayout->setSpacing(8);
    {
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        auto *dot = new QLabel(m_connectedBox);
        dot->setFixedSize(6, 6);
        dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 3px;").arg(css(palette::cyberGreen)));
        auto *glow = new QGraphicsDropShadowEffect(dot);
        glow->setColor(palette::cyberGreen);
        glow->setBlurRadius(6);
        glow->setOffset(0, 0);
        dot->setGraphicsEffect(glow);
        row->addWidget(dot);
        row->addWidget(textLabel(QStringLiteral("Maton Gateway"), monospaced(11, QFont::Medium), palette::cyberGreen, m_connectedBox));
        row->addStretch(1);
        m_disconnectButton = new QPushButton(QStringLiteral("DISCONNECT"), m_connectedBox);
        m_disconnectButton->setFont(monospaced(8, QFont::Bold));
        m_disconnectButton->setCursor(Qt::PointingHandCursor);
        m_disconnectButton->setStyleSheet(
            QStringLiteral("QPushButton { color: %1; background: transparent; border: 1px solid %2; border-radius: 3px; padding: 3px 8px; }")
                .arg(css(withAlpha(Qt::red, 0.8)), css(withAlpha(Qt::red, 0.3))));
        row->addWidget(m_disconnectButton);
        connectedLayout->addLayout(row);

        const QString domain = QUrl(ConnectorService::matonWebsite()).host().toUpper();
        m_manageLink = plainButton(QStringLiteral("MANAGE ON ") + domain, monospaced(9, QFont::Medium), palette::cyberCyan,
                                   m_connectedBox);
        m_manageLink->setIcon(symbols::icon(QStringLiteral("arrow.up.right.square"), 9, palette::cyberCyan));
        m_manageLink->setIconSize(QSize(9, 9));
        m_manageLink->setProperty("symbol", QStringLiteral("arrow.up.right.square"));
        connectedLayout->addWidget(m_manageLink, 0, Qt::AlignLeft);
    }

    // SERVICES, no key: the key entry and the link to get one.
    m_entryBox = new QWidget(this);
    auto *entryLayout = new QVBoxLayout(m_entryBox);
    entryLayout->setContentsMargins(0, 0, 0, 0);
    entryLayout->setSpacing(8);
    {
        auto *row = new QHBoxLayout;
        row->setSpacing(6);
        m_keyField = new QLineEdit(m_entryBox);
        m_keyField->setPlaceholderText(QStringLiteral("Maton API key"));
        m_keyField->setEchoMode(QLineEdit::Password);
        m_keyField->setAccessibleName(QStringLiteral("Maton API key"));
        m_keyField->setFont(monospaced(10));
        m_keyField->setStyleSheet(
            QStringLiteral("QLineEdit { color: %1; background: %2; border: 1px solid %3; border-radius: 3px; padding: 6px; }")
                .arg(css(palette::cyberGreen), css(palette::pureBlack), css(palette::cyberDim)));
        row->addWidget(m_keyField, 1);

        m_revealButton = new QToolButton(m_entryBox);
        m_revealButton->setAutoRaise(true);
        m_revealButton->setCursor(Qt::PointingHandCursor);
        m_revealButton->setStyleSheet(QStringLiteral("QToolButton { background: transparent; border: none; }"));
        m_revealButton->setIconSize(QSize(12, 12));
        row->addWidget(m_revealButton);

        m_saveButton = new QPushButton(QStringLiteral("SAVE"), m_entryBox);
        m_saveButton->setFont(monospaced(9, QFont::Bold));
        m_saveButton->setCursor(Qt::PointingHandCursor);
        m_saveButton->setStyleSheet(
            QStringLiteral("QPushButton { color: black; background: %1; border: none; border-radius: 3px; padding: 5px 10px; }"
                           "QPushButton:disabled { background: %2; }")
                .arg(css(palette::cyberCyan), css(withAlpha(palette::cyberCyan, 0.4))));
        row->addWidget(m_saveButton);
        entryLayout->addLayout(row);

        m_keyLink = plainButton(QStringLiteral("GET API KEY"), monospaced(9, QFont::Medium), palette::cyberCyan, m_entryBox);
        entryLayout->addWidget(m_keyLink, 0, Qt::AlignLeft);
    }

    // IMESSAGE: the state in words and the switch.
    auto *imessageRow = new QWidget(this);
    {
        auto *row = new QHBoxLayout(imessageRow);
        row->setContentsMargins(0, 0, 0, 0);
        m_imessageStatus = textLabel(QString(), monospaced(10), Qt::gray, imessageRow);
        row->addWidget(m_imessageStatus);
        row->addStretch(1);
        m_imessageSwitch = new ToggleSwitch(imessageRow);
        m_imessageSwitch->setAccessibleName(QStringLiteral("iMessage"));
        row->addWidget(m_imessageSwitch);
    }

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    layout->addWidget(abilityCard(QStringLiteral("globe"), QStringLiteral("SERVICES"), palette::cyberCyan,
                                  {m_connectedBox, m_entryBox}, this));
    layout->addWidget(abilityCard(QStringLiteral("message.fill"), QStringLiteral("IMESSAGE"), palette::cyberGreen,
                                  {imessageRow}, this));
    layout->addStretch(1);

    // textChanged also fires for clear() and setText(), so the button follows the field when
    // showEvent(), appear() or disconnectMaton() change it.
    connect(m_keyField, &QLineEdit::textChanged, this, [this] { m_saveButton->setEnabled(!m_keyField->text().isEmpty()); });
    connect(m_revealButton, &QToolButton::clicked, this, [this] { setShowMatonKey(!m_showMatonKey); });
    connect(m_saveButton, &QPushButton::clicked, this, &ConnectorsView::save);
    connect(m_disconnectButton, &QPushButton::clicked, this, &ConnectorsView::disconnectMaton);
    connect(m_manageLink, &QPushButton::clicked, this, [] { open(QUrl(ConnectorService::matonWebsite() + QLatin1Char('/'))); });
    connect(m_keyLink, &QPushButton::clicked, this, [] { open(QUrl(ConnectorService::matonWebsite() + QStringLiteral("/settings"))); });
    // Connected to clicked, not toggled: setChecked() in refresh() emits toggled too, which would
    // send the service's own answer back to it as a new request.
    connect(m_imessageSwitch, &QAbstractButton::clicked, this, &ConnectorsView::toggleIMessage);
    // save(), disconnectMaton() and toggleIMessage() do not refresh the view themselves; this
    // signal brings their results on screen.
    if (m_service)
        connect(m_service, &ConnectorService::connectorsChanged, this, &ConnectorsView::refresh);

    // A field that starts empty has emitted no textChanged yet, so the first state is set by hand.
    m_saveButton->setEnabled(false);
    setShowMatonKey(false);
    refresh();
}

QString ConnectorsView::matonKeyInput() const
{
    return m_keyField->text();
}

void ConnectorsView::setUrlOpenerForTesting(UrlOpener opener)
{
    urlOpener() = std::move(opener);
}

void ConnectorsView::open(const QUrl &url)
{
    if (urlOpener())
        urlOpener()(url);
    else
        QDesktopServices::openUrl(url);
}

// Either source is enough: a connector in the service, or a non-empty MATON_API_KEY in the
// environment, which counts even when there is no service.
bool ConnectorsView::hasMaton() const
{
    if (m_service && m_service->isConnected(kMatonType))
        return true;
    return !Environment::env().value(QStringLiteral("MATON_API_KEY")).isEmpty();
}

// Both boxes are set from one value, so exactly one of them is shown. Calling it again does no
// harm to the service's state, since setChecked() emits no clicked() and so starts no request.
void ConnectorsView::refresh()
{
    const bool connected = hasMaton();
    m_connectedBox->setVisible(connected);
    m_entryBox->setVisible(!connected);

    const bool imessage = m_service && m_service->isConnected(kIMessageType);
    m_imessageStatus->setText(imessage ? QStringLiteral("Enabled — confirms before sending") : QStringLiteral("Disabled"));
    m_imessageStatus->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                                        .arg(css(imessage ? palette::cyberGreen : withAlpha(Qt::gray, 0.5))));
    m_imessageSwitch->setChecked(imessage);
    m_imessageSwitch->update();
}

// Field, icon and accessible name change together here. The button names the action it offers, not
// the state: with the key visible it shows the crossed-out eye and reads "Hide key".
void ConnectorsView::setShowMatonKey(bool show)
{
    m_showMatonKey = show;
    m_keyField->setEchoMode(show ? QLineEdit::Normal : QLineEdit::Password);
    const QString symbol = show ? QStringLiteral("eye.slash") : QStringLiteral("eye");
    m_revealButton->setProperty("symbol", symbol);
    m_revealButton->setAccessibleName(show ? QStringLiteral("Hide key") : QStringLiteral("Show key"));
    m_revealButton->setIcon(eyeIcon(show, palette::cyberDim, 12));
}

void ConnectorsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, such as restoring a minimised window; a key
    // being typed must survive those.
    if (event->spontaneous())
        return;
    // Each time the pane comes on screen it starts afresh: empty, masked field, then the load.
    m_keyField->clear();
    setShowMatonKey(false);
    QPointer<ConnectorsView> self(this);
    QTimer::singleShot(0, this, [self] { appear(self); });
}

// Takes the view as a guarded pointer by value, so the coroutine holds its own copy while
// suspended. The view may be deleted during a wait, hence the new check after each co_await before
// anything of it is touched.
QCoro::Task<> ConnectorsView::appear(QPointer<ConnectorsView> self)
{
    if (!self || !self->m_service)
        co_return;
    co_await self->m_service->loadConnectors();
    if (!self)
        co_return;
    // The configuration's keychain items may still be on their way at launch.
    co_await Environment::load();
    if (!self)
        co_return;
    self->m_keyField->setText(Environment::env().value(QStringLiteral("MATON_API_KEY")));
    // The environment has just been loaded and hasMaton() depends on it, so the boxes are worked
    // out again even if the connectors did not change.
    self->refresh();
}

// The timer is bound to the view, so a view deleted before it fires sends nothing.
void ConnectorsView::save()
{
    // The key goes to the store as typed, read when the task runs.
    QTimer::singleShot(0, this, [this] {
        if (m_service)
            m_service->saveConnector(kMatonType, QStringLiteral("Maton API Key"), {{QStringLiteral("api_key"), m_keyField->text()}});
    });
}

// The field is emptied right away, so the entry box is blank if the service's answer brings it
// back.
void ConnectorsView::disconnectMaton()
{
    m_keyField->clear();
    QTimer::singleShot(0, this, [this] {
        if (m_service)
            m_service->disconnectConnector(kMatonType);
    });
}

void ConnectorsView::toggleIMessage()
{
    // Fixed at the press: with the switch off this is true and asks to enable, even if a refresh
    // changes the switch before the timer fires.
    const bool on = !m_imessageSwitch->isChecked();
    QTimer::singleShot(0, this, [this, on] {
        if (!m_service)
            return;
        // Turning off removes the connector altogether; no entry with "enabled" set to false is
        // written.
        if (on)
            m_service->saveConnector(kIMessageType, QStringLiteral("iMessage"), {{QStringLiteral("enabled"), QStringLiteral("true")}});
        else
            m_service->disconnectConnector(kIMessageType);
    });
}
