#pragma once

#include "views/panel/ImageBlend.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QImage>
#include <QRegion>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QPainter;
class QRandomGenerator;
class QTimer;

// The animated ASCII art: behind the expanded conversation (backdrop) and above the home
// screen's greeting (logo). The glow breathes on a fast timer; a second timer scrambles a few
// lines with random glyphs and puts them back a few hundredths of a second later.
class AsciiBackdrop : public QWidget
{
    Q_OBJECT
public:
    enum class Mode {
        backdrop, // fills the widget, centred and clipped; reads the art once while shown
        logo,     // natural size at the bottom centre; reads the art every time it is shown
    };
    struct Style
    {
        int glitchIntervalMs;
        int linesMin, linesMax;
        int replacementsMin, replacementsMax;
    };
    static Style styleFor(Mode mode);

    explicit AsciiBackdrop(Mode mode, QWidget *parent = nullptr);

    Mode mode() const { return m_mode; }
    QString sourceText() const { return m_source; }
    QString displayText() const;
    double glowFactor() const { return m_glow; }
    // The height the font size follows (the home screen's); the widget's own when unset. With
    // fitWithin, the art is drawn smaller where it would not fit those bounds at that size, and
    // not at all where it fits at no size.
    void setReferenceHeight(int height, QSize fitWithin = QSize());
    bool artHidden() const { return m_fitPixels == 0; }
    // What lies under the widget, painted by it before the art: the widget then paints itself
    // whole, and its repaints draw nothing beneath it. Null: drawn over its parent as usual.
    void setUnderlay(std::function<void(QPainter &, const QRegion &)> paint);
    // The drawn art's width (0 while there is none).
    int artWidth() const;
    // Where the art's text lies in the widget (its glow reaches glowMargin further); empty while
    // there is none.
    QRect textRect() const;

    QSize sizeHint() const override;

    // The art from the "ZOQAscii" resource, or src/resources/ZOQAscii.txt in one of the eight
    // folders from the executable's upward; its first 60 % of lines.
    static std::optional<QString> loadArt();
    static std::optional<QString> loadArtFrom(const QString &resource, const QString &startFolder);
    static QString trimArt(const QString &text);
    static double glowAt(double secondsSinceEpoch);
    static QString glitch(const QString &source, const Style &style, QRandomGenerator &random);
    static const QStringList &glitchChars();

    static constexpr double initialGlow = 0.89;
    static constexpr int glowIntervalMs = 50;
    // The glow is drawn again once it has moved the art's opacity by this much: about three
    // levels of an 8-bit colour, below what the eye tells apart in a slow breath.
    static constexpr double glowRepaintStep = 0.012;
    static constexpr int glowMargin = 12;

    // Test hooks: one tick of each timer; a glitch with the given draws.
    void glowStep();
    void glitchStep();
    void glitchStep(QRandomGenerator &random);

Q_SIGNALS:
    void artWidthChanged(int width);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // A line the glitch has changed: the few changed cells of a line in a grid of equal cells,
    // or a whole rendered band for a line whose characters are not all one cell wide.
    struct Strip
    {
        int line;
        QList<QPair<int, QString>> cells; // cell index, glyph shown there
        QImage image;
        QString text; // the line shown, for a rendered band
    };
    bool hasDisplay() const { return !artHidden() && (m_displayStale || !m_display.isEmpty()); }
    void load();
    void setDisplay(const QString &text);
    double fontPixels() const;
    double naturalPixels() const;
    double fittedPixels() const;
    QFont fontAt(double pixels) const;
    void rebuildImages();
    void rebuildStrips();
    void applyGlitch(QRandomGenerator &random);
    QImage bandImage(const QString &line, int index, double width) const;
    void composeShown();
    int nextGlowDelay(qint64 now) const;
    QFont artFont() const;
    QImage renderLines(const QStringList &lines, double width) const;
    const imageblend::Trimmed &glyphSprite(const QString &glyph);
    QPointF artOrigin() const;
    QStringView cellAt(qsizetype line, qsizetype cell) const;
    QStringList cellsOf(qsizetype line) const;
    QRect lineRect(int line) const;
    void updateLines(const QList<Strip> &before);
    bool carryGlow();
    bool nextLinesPaintWithin(int ms) const;
    bool glowRidesAlong() const;
    QRect artRect() const;

    Mode m_mode;
    Style m_style;
    QString m_source;
    // Empty and stale while a glitch's strips say what is shown.
    mutable QString m_display;
    mutable bool m_displayStale = false;
    double m_glow = initialGlow;
    int m_referenceHeight = -1;
    QSize m_fitWithin;
    double m_fitPixels = -1;
    QTimer *m_glowTimer = nullptr;
    QTimer *m_glitchTimer = nullptr;
    QTimer *m_restoreTimer = nullptr;
    // The source art with its two glows composed once per font size; a glitch redraws only its
    // lines, from strips of their own, so a tick costs a few lines and not the whole art.
    QImage m_base;
    QList<Strip> m_strips;
    double m_lineHeight = 0;
    double m_cellWidth = 0;
    QStringList m_sourceLines;
    // A line's cells: none where its characters are not one cell each; else their number, with
    // the clusters kept only where a cell is more than one character (most art is plain text).
    struct CellLine
    {
        qsizetype count = 0;
        QStringList clusters;
    };
    QList<CellLine> m_sourceCells;
    // The base with the strips drawn in, and the rows they changed (device pixels: first, count).
    QImage m_shown;
    QList<QPair<int, int>> m_shownRows;
    QPair<int, int> m_drawnRows; // the rows of the art that hold anything, in logical pixels from its top
    QHash<QString, imageblend::Trimmed> m_sprites; // a glitch glyph with its glow, per font size
    double m_ascent = 0;
    double m_fontPixels = 0;
    bool m_imagesDirty = true;
    int m_lastArtWidth = 0;
    double m_paintedOpacity = -1;
    bool m_restorePending = false;
    QDeadlineTimer m_restoreAt;
    std::function<void(QPainter &, const QRegion &)> m_underlay;
};

namespace asciibackdrop {
// The characters of a line as a reader counts them (emoji and combining marks whole).
QStringList graphemes(const QString &line);
} // namespace asciibackdrop
