#pragma once

#include <QColor>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <functional>

class AppState;
class ChatService;
class QDragEnterEvent;
class QDragLeaveEvent;
class QDropEvent;
class QResizeEvent;
class QTimer;
class TooltipButton;
enum class TooltipEdge;

// Pieces shared by the chat panel's two bars and its start-up screen.
namespace chatbar {

// The send rule of both bars: trimmed text and the pending picture go to the chat service, both
// are cleared first; a picture alone is sent with a question. False when there is nothing to send.
bool sendFromBar(AppState *appState, ChatService *chatService);
// Whether the bar's content is worth sending.
bool isSendable(const AppState *appState);

// Takes a drop for the pending picture: accepted at once, read and encoded once the drag has
// ended. False when the drop offers nothing a bar takes.
bool takeDrop(QDropEvent *event, AppState *appState, QObject *context);

// The bars' screen switch: turns the state's screen context on and off.
TooltipButton *makeScreenButton(AppState *appState, TooltipEdge tooltipEdge, QWidget *parent);

// A bar that takes a picture dropped anywhere on it, faintly tinted while one is dragged over.
class DropBar : public QWidget
{
    Q_OBJECT
public:
    DropBar(AppState *appState, QWidget *parent = nullptr);
    bool isDragOver() const { return m_isDragOver; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

    QPointer<AppState> m_appState;

private:
    void setDragOver(bool over);

    bool m_isDragOver = false;
};

// The one-line message field, kept in step with the state's input text.
class MessageField : public QLineEdit
{
    Q_OBJECT
public:
    MessageField(AppState *appState, QWidget *parent = nullptr);
    // Text and placeholder colours for the panel's light or dark scheme.
    void applyScheme();

protected:
    void showEvent(QShowEvent *event) override;
    // Pictures and files dragged over the field are the bar's, not text for the field.
    void dragEnterEvent(QDragEnterEvent *event) override;

private:
    QPointer<AppState> m_appState;
};

// An indeterminate circular progress indicator; turns only while shown.
class ActivitySpinner : public QWidget
{
    Q_OBJECT
public:
    ActivitySpinner(int diameter, QColor color, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QColor m_color;
    int m_angle = 0;
    QTimer *m_timer = nullptr;
};

// Plain text cut to a number of lines, the last one ending in an ellipsis when it does not fit.
class ElidedLabel : public QWidget
{
    Q_OBJECT
public:
    ElidedLabel(int maxLines, Qt::Alignment alignment, QWidget *parent = nullptr);
    void setText(const QString &text);
    QString text() const { return m_text; }
    void setColor(const QColor &color);
    // The lines as drawn at the current width.
    QStringList displayedLines() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QStringList linesFor(int width) const;

    QString m_text;
    int m_maxLines;
    Qt::Alignment m_alignment;
    QColor m_color;
};

// The pending picture's thumbnail with its remove button; hidden while nothing decodes.
class PendingImagePreview : public QWidget
{
    Q_OBJECT
public:
    struct Metrics
    {
        int spacing;
        int topPadding;
        int maxThumbnailHeight;
        int cornerRadius;
        int symbolSize;
        int shift;
    };
    PendingImagePreview(AppState *appState, Metrics metrics, QWidget *parent = nullptr);

    QSize thumbnailSize() const;
    QWidget *removeButton() const { return m_remove; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();
    void placeThumbnail();

    QPointer<AppState> m_appState;
    Metrics m_metrics;
    QSize m_imageSize;
    QWidget *m_thumbnail = nullptr;
    QWidget *m_remove = nullptr;
};

} // namespace chatbar
