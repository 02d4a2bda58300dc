#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QTimer;
class QToolButton;

enum class TooltipEdge { top, leading, bottom, trailing };

// Draws the hover label of one button: after the pointer has rested for the delay, a small dark
// label in a borderless window of its own, 6 px under the button, above the floating panel and
// transparent for input. The platform's own tooltips are not used.
class TooltipHostView : public QWidget
{
    Q_OBJECT
public:
    explicit TooltipHostView(QWidget *parent = nullptr);
    ~TooltipHostView() override;

    QString tooltipText() const { return m_tooltipText; }
    void setTooltipText(const QString &text) { m_tooltipText = text; }
    double tooltipDelay() const { return m_tooltipDelay; }
    void setTooltipDelay(double seconds) { m_tooltipDelay = seconds; }

    void mouseEntered();
    void mouseExited();

    // The label's window while it is shown (not while it fades out).
    QWidget *tooltipWindow() const { return m_tooltipWindow; }
    bool isHoverPending() const;
    // Time left before the label shows, or -1 when nothing is pending.
    int hoverRemainingMs() const;

private:
    void showTooltip();
    void hideTooltip();

    QString m_tooltipText;
    double m_tooltipDelay = 0.5;
    QPointer<QWidget> m_tooltipWindow;
    QPointer<QTimer> m_hoverTimer;
};

// The chat panel's small icon button: a 32 by 32 square showing a themed icon that follows an
// on/off state, with a hover label of its own.
class TooltipButton : public QWidget
{
    Q_OBJECT
public:
    TooltipButton(QString icon, std::optional<QString> activeIcon, bool isActive, QString tooltip,
                  TooltipEdge tooltipEdge, std::function<void()> action, QWidget *parent = nullptr);

    // The caller owns the state and the text; the button only shows them.
    void setIsActive(bool isActive);
    void setTooltip(const QString &tooltip);
    bool isActive() const { return m_isActive; }
    QString currentIconName() const;
    QColor currentIconColor() const;
    TooltipHostView *hostView() const { return m_host; }
    QToolButton *button() const { return m_button; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();

    QString m_icon;
    std::optional<QString> m_activeIcon;
    bool m_isActive = false;
    QString m_tooltip;
    TooltipEdge m_tooltipEdge;
    std::function<void()> m_action;
    TooltipHostView *m_host = nullptr;
    QToolButton *m_button = nullptr;
};
