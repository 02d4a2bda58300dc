#pragma once

#include "views/conversation/MarkdownDocument.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QTextBrowser>
#include <QUrl>

#include <memory>

class QTimer;

// Read-only, selectable text that grows to fit its content (no scroll bars), in the one look of
// replies. Markdown is built straight into the document; a reply that streams is formatted as
// it grows: finished blocks stay as they are and only the last one is built again, at most
// once per frame and within a few milliseconds of work per frame.
class MarkdownView : public QTextBrowser
{
    Q_OBJECT
public:
    explicit MarkdownView(QWidget *parent = nullptr, markdown::Look look = markdown::Look::reply());
    ~MarkdownView() override;

    // Markdown at once (large texts finish over the next frames).
    void setMarkdown(const QString &markdown);
    // Plain text (never parsed).
    void setPlainContent(const QString &text);
    // A reply that may still grow: built in the next frame.
    void setStreamingMarkdown(QStringView markdown);

    // What of the text can be shown (at most the shown limit), and the whole text's size.
    QString source() const { return m_builder->source(); }
    qsizetype sourceSize() const { return m_builder->sourceSize(); }
    bool showsMarkdown() const { return !m_builder->isPlain(); }
    // Whether the document shows all of the text yet.
    bool isComplete() const { return m_builder->isComplete(); }
    const markdown::Look &look() const { return m_look; }
    qsizetype finishedSource() const { return m_builder->finishedSource(); }
    // Whether the last step changed the text's height.
    bool lastStepResized() const { return m_stepResized; }
    bool canContinueElsewhere() const { return m_builder->canContinueElsewhere(); }
    // Keeps only the first n characters of the source (the rest goes on in another view).
    void endAt(qsizetype n);
    void setShownLimit(qsizetype limit) { m_builder->setShownLimit(limit); }
    // The width the text wants, up to the given limit.
    int idealWidth(int limit) const;
    // A view that has not been laid out yet starts at this width (that of the view above it)
    // instead of laying its first text out at an unbounded width and then again.
    void startAtWidth(int width);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // A picture the bubble has loaded, shown where the text names it. The view itself never
    // fetches or reads a file: a picture it has not been given takes no room.
    void setImage(const QString &address, const QPixmap &picture);

    // The one colour the view is shown on (invalid: not one colour). A streaming text then
    // draws its final blocks from a picture of them.
    void setGround(const QColor &colour) { m_ground = colour; }

    // Links of these schemes open in the browser; others do nothing.
    static bool opensLink(const QUrl &url);
    // Work per frame while a large text is built, and the frame.
    static constexpr int frameMs = 16;
    static constexpr int workPerFrameMs = 3;
    // The least a step builds, so that a slow step still moves on.
    static constexpr qsizetype minStepChars = 256;
    // A text up to this long takes a new width at once (its layout costs about a millisecond).
    static constexpr int layOutAtOnceChars = 2048;

Q_SIGNALS:
    // The document shows all of the text.
    void rendered();
    // A step of building is done.
    void stepped();

protected:
    QVariant loadResource(int type, const QUrl &name) override;
    QMimeData *createMimeDataFromSelection() const override;
    void paintEvent(QPaintEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void scheduleBuild();
    void buildStep();
    void layOutAt(int width) const;
    void applyPendingWidth();
    void queueWidth();
    static void layOutWaiting();
    void paintDecorations(QPainter &painter, const QRectF &clip) const;
    void paintText(QPaintEvent *event);
    int finishedTop() const;
    bool snapshotCovers(const QRect &need);
    void dropSnapshot();
    bool wrapsFrom(int position) const;
    bool wraps() const;

    markdown::Look m_look;
    std::unique_ptr<markdown::DocumentBuilder> m_builder;
    QTimer *m_buildTimer = nullptr;
    QElapsedTimer m_sinceBuild;
    mutable int m_layoutWidth = -1;
    qreal m_steppedHeight = 0;
    // Whether a line breaks at the width the text is laid out at.
    enum class Wraps { unknown, no, yes };
    mutable Wraps m_wraps = Wraps::unknown;
    bool m_widenAtOnce = false;
    // While the text streams: its final blocks as drawn, from top down to bottom (view pixels).
    struct Snapshot
    {
        QImage image;
        int top = 0;
        int bottom = 0;
        int width = -1;
        qreal dpr = 0;
    };
    Snapshot m_snapshot;
    bool m_streaming = false;
    QColor m_ground;
    QTimer *m_dropSnapshot = nullptr;
    bool m_stepResized = true;
    int m_pendingWidth = -1;
    bool m_waitsInQueue = false;
};
