/*
 * Builds the shared pieces of the settings panes: fonts, stylesheet colours, labels, a scrolling
 * page and section headers, plus a widget that paints wrapped, elided text. The section header is
 * put together from the label, font and opacity helpers, while symbols are passed straight on to
 * the symbol set. The text widget asks elidedtext::lines() for its lines both when it measures and
 * when it paints, so the height it reports matches what it draws.
 */
#include "views/look/SettingsLook.h"

#include "views/look/ElidedText.h"

#include "views/look/Palette.h"
#include "views/look/Symbols.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QTextLayout>
#include <QVBoxLayout>

namespace settingslook {

QFont mono(int pixelSize, QFont::Weight weight, bool italic)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::TypeWriter);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    font.setItalic(italic);
    return font;
}

// Scales the opacity the colour already has instead of replacing it: a colour at 0.5 taken with
// 0.2 ends at 0.1.
QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(static_cast<float>(color.alphaF() * alpha));
    return color;
}

QString css(const QColor &color)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(QString::number(color.alphaF(), 'f', 3));
}

QLabel *plainLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // Left to itself, QLabel guesses the format and would render text that looks like HTML as rich
    // text.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; background: transparent; }").arg(css(color)));
    return label;
}

QFont emoji(int pixelSize)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(pixelSize);
    // font.family() is read before the list replaces it, so the system family stays as the
    // fallback for characters the emoji font lacks.
    font.setFamilies({QStringLiteral("Noto Color Emoji"), font.family()});
    return font;
}

QIcon symbol(const QString &name, int pixelSize, const QColor &color)
{
    return symbols::icon(name, pixelSize, color);
}

// Gives owner its top-level layout, so owner must not have one yet, and writes through column
// without a check, so column must not be null. Everything created here ends up owned by owner.
QScrollArea *scrollingPage(QWidget *owner, QVBoxLayout **column)
{
    auto *outer = new QVBoxLayout(owner);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(owner);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: %1; border: none; }").arg(palette::pureBlack.name()));
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("pageContent"));
    // Selecting by object name keeps this background from spreading to the widgets placed in the
    // column.
    content->setStyleSheet(QStringLiteral("#pageContent { background: %1; }").arg(palette::pureBlack.name()));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);
    // Keeps a short column at the top; otherwise the spare height would be shared out among the
    // items.
    layout->setAlignment(Qt::AlignTop);
    scroll->setWidget(content);
    outer->addWidget(scroll);
    *column = layout;
    return scroll;
}

QWidget *sectionHeader(const QString &caption, int pixelSize, int gap, QWidget *parent)
{
    auto *header = new QWidget(parent);
    header->setObjectName(QStringLiteral("sectionHeader"));
    auto *layout = new QVBoxLayout(header);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(gap);
    auto *title = plainLabel(caption, mono(pixelSize, QFont::Bold), palette::cyberPurple, header);
    title->setObjectName(QStringLiteral("sectionCaption"));
    auto *rule = new QFrame(header);
    rule->setFixedHeight(1);
    rule->setStyleSheet(QStringLiteral("QFrame { background: %1; border: none; }").arg(css(withAlpha(palette::cyberPurple, 0.2))));
    layout->addWidget(title);
    layout->addWidget(rule);
    return header;
}

} // namespace settingslook

ElidedTextLabel::ElidedTextLabel(QString text, QFont font, QColor color, int maxLines, QWidget *parent)
    : QWidget(parent), m_text(std::move(text)), m_font(std::move(font)), m_color(std::move(color)), m_maxLines(maxLines)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QStringList ElidedTextLabel::visibleLines(int width) const
{
    return elidedtext::lines(m_text, m_font, width, m_maxLines);
}

int ElidedTextLabel::heightForWidth(int width) const
{
    // Text without any line still takes the height of one, so the widget does not collapse.
    const int count = qMax<qsizetype>(1, visibleLines(width).size());
    return qCeil(QFontMetricsF(m_font).lineSpacing() * count);
}

QSize ElidedTextLabel::sizeHint() const
{
    // The text never changes: measured once.
    if (!m_sizeHint.isValid()) {
        // The extra pixel makes up for rounding, so that a short text does not wrap at its own
        // hint: 120.3 px of text asks for 122. A text of 900 px asks for 400 and the height of its
        // wrapped lines.
        const int width = qMin(400, qCeil(QFontMetricsF(m_font).horizontalAdvance(m_text)) + 1);
        m_sizeHint = QSize(width, heightForWidth(width));
    }
    return m_sizeHint;
}

QSize ElidedTextLabel::minimumSizeHint() const
{
    return QSize(20, qCeil(QFontMetricsF(m_font).lineSpacing()));
}

void ElidedTextLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setFont(m_font);
    painter.setPen(m_color);
    const QFontMetricsF metrics(m_font);
    // drawText() takes the baseline, so the first line sits one ascent below the top edge.
    qreal y = metrics.ascent();
    for (const QString &line : visibleLines(width())) {
        painter.drawText(QPointF(0, y), line);
        y += metrics.lineSpacing();
    }
}
