#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QGraphicsEffect>
#include <QImage>
#include <QList>
#include <QHash>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QTimer;

// The widgets the first-run wizard's steps are built from.
namespace onboardingkit {

// The monospaced system font at a pixel size.
QFont mono(int pixelSize, QFont::Weight weight = QFont::Normal, bool italic = false);
// The default system font at a pixel size (emoji).
QFont system(int pixelSize, QFont::Weight weight = QFont::Normal);
// The system font with the colour emoji font first, so that symbols that have an emoji form
// (a bare U+26A1) are drawn as emoji.
QFont emoji(int pixelSize);
QColor alpha(QColor color, double opacity);

// A run of text with its own font and colour.
struct Run
{
    QString text;
    QFont font;
    QColor color;
};

// "**" markers split the text; the odd pieces are bold monospaced 10 px in full white, the
// others take the given font and colour.
QList<Run> markdownBold(const QString &text, const QFont &font, const QColor &color);

// Plain text (never rich text) that wraps onto as many lines as it needs, breaking inside words
// when a word is wider than the line; or, when elided, one line cut short with an ellipsis.
class TextView : public QWidget
{
    Q_OBJECT
public:
    TextView(const QString &text, const QFont &font, const QColor &color, QWidget *parent = nullptr);
    TextView(QList<Run> runs, QWidget *parent = nullptr);

    void setText(const QString &text);
    void setColor(const QColor &color);
    void setAlignment(Qt::Alignment alignment);
    void setLineSpacing(qreal extra);
    void setElided(bool elided);
    QString text() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void invalidate();

    QList<Run> m_runs;
    Qt::Alignment m_alignment = Qt::AlignLeft;
    qreal m_lineSpacing = 0;
    bool m_elided = false;
    // Measured once per width (and once unwrapped) until the text or its look changes.
    mutable QHash<int, int> m_heights;
    mutable std::optional<QSize> m_natural;
};

// A named symbol drawn in a square of the given side.
class SymbolView : public QWidget
{
    Q_OBJECT
public:
    SymbolView(const QString &name, int side, const QColor &color, QWidget *parent = nullptr);
    QString name() const { return m_name; }
    void setColor(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_name;
    QColor m_color;
};

// A rounded panel: a fill and a 1 px border along the same rounded rectangle.
class Panel : public QWidget
{
    Q_OBJECT
public:
    Panel(const QColor &fill, const QColor &border, qreal radius, QWidget *parent = nullptr);
    void setColors(const QColor &fill, const QColor &border);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_fill;
    QColor m_border;
    qreal m_radius;
};

// A button without platform chrome: its label (text, optionally after a symbol) on an optional
// rounded fill. Keyboard focus shows as an outline; Return, Enter and Space press it.
class Button : public QAbstractButton
{
    Q_OBJECT
public:
    struct Look
    {
        QFont font;
        QColor text;
        QColor fill = Qt::transparent;
        QColor disabledText;
        QColor disabledFill = Qt::transparent;
        qreal radius = 0;
        int padH = 0;
        int padV = 0;
        QString symbol;
        int symbolSide = 0;
        int symbolGap = 0;
        int maxWidth = 0; // grows up to this width when > 0
    };
    Button(const QString &text, Look look, QWidget *parent = nullptr);

    void setLook(const Look &look);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    Look m_look;
    // The outline shows for focus that came from the keyboard.
    bool m_keyboardFocus = false;
};

// The platform's small indeterminate progress indicator at half size; it turns only while shown.
class Spinner : public QWidget
{
    Q_OBJECT
public:
    explicit Spinner(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QTimer *m_timer;
    int m_phase = 0;
};

// Glows around what a widget draws: for each layer a blurred copy in the layer's colour, without
// offset, under the widget; like the platform's shadows, the radius is the blur's reach.
struct GlowLayer
{
    QColor color;
    qreal radius;
};
class GlowEffect : public QGraphicsEffect
{
    Q_OBJECT
public:
    GlowEffect(QList<GlowLayer> layers, QObject *parent = nullptr);
    QRectF boundingRectFor(const QRectF &rect) const override;

protected:
    void draw(QPainter *painter) override;
    void sourceChanged(ChangeFlags flags) override;

private:
    QList<GlowLayer> m_layers;
    QList<QImage> m_cache;
    qint64 m_cacheKey = 0;
};

void glow(QWidget *widget, const QColor &color, qreal radius);
void doubleGlow(QWidget *widget, const QColor &inner, qreal innerRadius, const QColor &outer, qreal outerRadius);

} // namespace onboardingkit
