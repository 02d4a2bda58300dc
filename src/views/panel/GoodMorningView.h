#pragma once

#include "models/GoodMorningMessages.h"

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QString>
#include <QImage>
#include <QWidget>

#include <functional>

class AppState;
class AsciiBackdrop;
class ChatService;
class QLabel;
class QPainter;
class QTimer;
class QVBoxLayout;

namespace homescreen {

// The greeting's framed box: as wide as the logo once it has a width, else the text's own width.
class GreetingBox : public QWidget
{
    Q_OBJECT
public:
    explicit GreetingBox(QWidget *parent = nullptr);
    void setText(const QString &text);
    QString text() const { return m_text; }
    void setPixelSize(int pixels);
    int pixelSize() const { return m_pixels; }
    // 0 gives the text's natural width.
    void setBoxWidth(int width);
    int boxWidth() const { return m_boxWidth; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // The soft green glow around the box, drawn by the parent behind it; it reaches this far
    // beyond the box on every side.
    static constexpr int glowMargin = 16;
    const QImage &outerGlow();

protected:
    void paintEvent(QPaintEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QFont font() const;
    void invalidate();
    void paintFace(QPainter &p);
    QString m_text;
    int m_pixels = 15;
    int m_boxWidth = 0;
    // The box is drawn once per size and text; a repaint around it only copies it.
    QImage m_face;
    QImage m_glow;
};

// One quick prompt: emoji, label and a chevron in a dark, faintly outlined row.
class QuickPromptButton : public QAbstractButton
{
    Q_OBJECT
public:
    QuickPromptButton(QuickPrompt prompt, QWidget *parent = nullptr);
    const QuickPrompt &prompt() const { return m_prompt; }
    void setMetrics(int labelPixels, int emojiPixels, int verticalPadding);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QuickPrompt m_prompt;
    int m_labelPixels = 11;
    int m_emojiPixels = 14;
    int m_verticalPadding = 8;
};

// The small "CUSTOMIZE" link under the prompts.
class CustomizeButton : public QAbstractButton
{
    Q_OBJECT
public:
    explicit CustomizeButton(QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace homescreen

// The empty chat's home screen: the glowing ASCII logo, a greeting by time of day, one button
// per quick prompt and a link to the settings. Every size follows the height it is given.
class GoodMorningView : public QWidget
{
    Q_OBJECT
public:
    GoodMorningView(AppState *appState, ChatService *chatService, std::function<void()> onCustomize,
                    QWidget *parent = nullptr);

    struct Metrics
    {
        bool compact;
        int spacing;
        int greetingPixels;
        int labelPixels;
        int emojiPixels;
        int rowPadding;
        int rowSpacing;
    };
    static Metrics metricsFor(int height);
    static QString greetingFor(int hour);
    // From the injectable clock, in the local time zone.
    QString greeting() const;

    Metrics metrics() const { return m_metrics; }
    AsciiBackdrop *logo() const { return m_logo; }
    homescreen::GreetingBox *greetingBox() const { return m_greeting; }
    QLabel *subtitle() const { return m_subtitle; }
    QList<homescreen::QuickPromptButton *> promptButtons() const { return m_buttons; }
    homescreen::CustomizeButton *customizeButton() const { return m_customize; }

    // Reads the greeting and the stored prompts again (also done while shown, on every save and when the greeting's hour comes).
    void refresh();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void applyMetrics();
    void applyScheme();
    void fitLogo();
    void paintGlow(QPainter &p, const QRegion &region, QPoint origin);
    void scheduleGreeting();
    void rebuildPrompts(const QList<QuickPrompt> &prompts);

    QPointer<AppState> m_appState;
    QPointer<ChatService> m_chatService;
    std::function<void()> m_onCustomize;
    Metrics m_metrics;
    QVBoxLayout *m_column = nullptr;
    QVBoxLayout *m_top = nullptr;
    AsciiBackdrop *m_logo = nullptr;
    homescreen::GreetingBox *m_greeting = nullptr;
    QLabel *m_subtitle = nullptr;
    QWidget *m_promptBox = nullptr;
    QVBoxLayout *m_promptLayout = nullptr;
    QList<homescreen::QuickPromptButton *> m_buttons;
    QList<QuickPrompt> m_prompts;
    homescreen::CustomizeButton *m_customize = nullptr;
    QTimer *m_refreshTimer = nullptr;
};
