#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

class QTimer;

// A reply with math: the math page in a rounded box exactly as tall as the page reports (60 px
// until the first report). Once typeset and at rest it is a picture of the page, made once per
// width and scale; the page itself is borrowed from the one math stage (MathStage) while it
// typesets, and while the pointer is over the bubble or it holds a selection: then the bubble
// shows the page's own frames and hands it the pointer, so text can be selected and copied.
class KaTeXBubble : public QWidget
{
    Q_OBJECT
public:
    explicit KaTeXBubble(const QString &content, QWidget *parent = nullptr);
    ~KaTeXBubble() override;

    QString content() const { return m_content; }
    void setContent(const QString &content);
    double bubbleHeight() const { return m_height; }
    // The math page's view while this bubble has it (a KaTeXWebView), else null.
    QWidget *webView() const;

    static constexpr double initialHeight = 60;
    static constexpr int cornerRadius = 12;
    // Whether the page has been shown (until then the source text shows).
    bool isTypeset() const { return !m_frame.isNull(); }
    // Whether the bubble shows the live page (pointer over it, or a selection in it).
    bool isLive() const { return m_live; }
    // A picture of the current content at the current width and scale, and the picture.
    bool hasPicture() const;
    QImage picture() const { return m_picture.image; }
    // What the bubble draws now: the picture, or the live page's last frame.
    QImage shownFrame() const { return m_frame; }
    static constexpr qsizetype placeholderChars = 2000;
    // After a report or a load, the page is grabbed once it has drawn (two grabs alike).
    static constexpr int settleMs = 120;
    // The pointer may leave for a moment (onto the copy button) before the page goes.
    static constexpr int leaveMs = 400;

    // Called by the stage.
    void pageTaken();
    void pageLost();
    void pageHeight(double height);
    void pageChanged();
    void pageSelection(bool has);
    void pageDrawn(double viewHeight);

Q_SIGNALS:
    void bubbleHeightChanged(double height);
    // A picture of the current content is ready.
    void typeset();
    void liveChanged(bool live);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    struct Picture
    {
        QImage image;
        int width = 0;
        qreal scale = 0;
        quint64 revision = 0;
        double height = 0;
    };

    void setBubbleHeight(double height);
    // Asks for the page, keeps it or gives it back, by what the bubble needs now.
    void decide();
    void giveBack();
    // Neither owning the page nor live any more; whether it was live.
    bool leavePage();
    bool wantsLive() const;
    void settle();
    void refreshLive();
    bool forward(QMouseEvent *event);
    QImage compose(const QPixmap &grab) const;
    bool matches(const Picture &picture) const;

    QString m_content;
    quint64 m_revision = 1;
    double m_height = initialHeight;
    Picture m_picture;
    Picture m_previous;
    QImage m_frame;
    QImage m_lastGrab;
    int m_grabTries = 0;
    int m_waits = 0;
    int m_sameGrabs = 0;
    bool m_reported = false;
    bool m_drawn = false;
    bool m_owning = false;
    bool m_live = false;
    bool m_hovered = false;
    bool m_selection = false;
    QTimer *m_settle = nullptr;
    QTimer *m_leave = nullptr;
    QTimer *m_liveFrames = nullptr;
    int m_liveTicks = 0;
};


// The one math page of the app. It never sits in the panel: a window that has once held a web
// view composes every later repaint through GL (software GL here), even after the view has left.
// The page lives in an off-screen window of its own; a math bubble borrows it to typeset its
// reply (then keeps a picture of it) or, while the pointer is over it or it holds a selection,
// shows the page's frames and hands it the pointer. One bubble has the page at a time: the
// others wait their turn. The page and its renderer process stay for the next math reply and go
// after a minute in which no bubble had them.
class MathStage : public QObject
{
    Q_OBJECT
public:
    static MathStage &shared();

    // The bubble wants the page: to typeset (it waits its turn) or live (it takes the page now).
    void request(KaTeXBubble *bubble, bool live);
    // The bubble is done with the page (or no longer waits for it).
    void release(KaTeXBubble *bubble);
    KaTeXBubble *owner() const { return m_owner; }
    bool isWaiting(KaTeXBubble *bubble) const { return m_waiting.contains(bubble); }

    // The page's view while it exists (a KaTeXWebView), else null.
    QWidget *view() const { return m_view; }
    qint64 rendererPid() const;
    // The owner's size changed: the page follows.
    void fitToOwner();
    // Grabs the page as it is now (device pixels, at the screen's scale).
    QPixmap grab() const;

    // Ends the page if it has been unused for idleMs (by the app's clock); checked by a timer.
    void checkIdle();
    // Ends the page now (at quit, and for tests).
    void endPage();
    static constexpr qint64 idleMs = 60'000;
    // The look of the Markdown replies as the page's style sheet.
    static QString lookStyle();

Q_SIGNALS:
    // The page was made or ended (its renderer process with it).
    void pageChanged(bool exists);

private:
    MathStage();
    void serveNext();
    void serve(KaTeXBubble *bubble);
    bool ensureView();

private Q_SLOTS:
    void onHeight(double height);
    void onLoaded();
    void onSelection();
    void onDrawn(double viewHeight);

private:

    QWidget *m_window = nullptr;
    QPointer<QWidget> m_view;
    QPointer<KaTeXBubble> m_owner;
    QList<QPointer<KaTeXBubble>> m_waiting;
    qint64 m_idleSince = 0;
    double m_lastHeight = 0;
    double m_lastDrawn = 0;
    QTimer *m_idleTimer = nullptr;
};
