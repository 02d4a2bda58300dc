#pragma once

#include <QImage>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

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
    QString displayText() const { return m_display; }
    double glowFactor() const { return m_glow; }
    // The height the font size follows (the home screen's); the widget's own when unset.
    void setReferenceHeight(int height);
    // The drawn art's width (0 while there is none).
    int artWidth() const;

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

    // Test hooks: one tick of each timer.
    void glowStep();
    void glitchStep();

Q_SIGNALS:
    void artWidthChanged(int width);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void load();
    void setDisplay(const QString &text);
    double fontPixels() const;
    void rebuildImages();

    Mode m_mode;
    Style m_style;
    QString m_source;
    QString m_display;
    double m_glow = initialGlow;
    int m_referenceHeight = -1;
    QTimer *m_glowTimer = nullptr;
    QTimer *m_glitchTimer = nullptr;
    QImage m_text, m_glowNear, m_glowFar;
    bool m_imagesDirty = true;
    int m_lastArtWidth = 0;
};
