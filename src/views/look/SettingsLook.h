#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>
#include <QWidget>

class QLabel;
class QScrollArea;
class QVBoxLayout;

// The look shared by the settings window's panes.
namespace settingslook {

QFont mono(int pixelSize, QFont::Weight weight = QFont::Normal, bool italic = false);
// The system font with the colour emoji font first: emoji that also have a plain text form
// (☀️, ⚡, 😊) are drawn in colour like the others.
QFont emoji(int pixelSize);
QColor withAlpha(QColor color, double alpha);
// A stylesheet colour with its opacity.
QString css(const QColor &color);

// A label that shows data: plain text, never rich text or Markdown.
QLabel *plainLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent = nullptr);

// A named symbol ("xmark", "pause.circle", ...) in color, from the app's one symbol set.
QIcon symbol(const QString &name, int pixelSize, const QColor &color);

// A vertically scrolling page on pureBlack with its scroll bar always shown, holding one
// left-aligned column inset 20 px with 16 px between items. Returns the column's layout.
QScrollArea *scrollingPage(QWidget *owner, QVBoxLayout **column);

// A caption in bold purple above a 1 px purple rule at 20 % opacity.
QWidget *sectionHeader(const QString &caption, int pixelSize, int gap, QWidget *parent = nullptr);

} // namespace settingslook

// Word-wrapped plain text cut after maxLines lines, the last one ending in an ellipsis.
class ElidedTextLabel : public QWidget
{
    Q_OBJECT
public:
    ElidedTextLabel(QString text, QFont font, QColor color, int maxLines, QWidget *parent = nullptr);

    QString text() const { return m_text; }
    int maxLines() const { return m_maxLines; }
    // The lines as drawn at the given width; laid out once per width.
    QStringList visibleLines(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    QFont m_font;
    QColor m_color;
    int m_maxLines;
    mutable QSize m_sizeHint;
};
