#pragma once

#include <QString>
#include <QWidget>

// A reply with math: the math page in a tinted, rounded box exactly as tall as the page reports
// (60 px until the first report).
class KaTeXBubble : public QWidget
{
    Q_OBJECT
public:
    explicit KaTeXBubble(const QString &content, QWidget *parent = nullptr);

    QString content() const { return m_content; }
    void setContent(const QString &content);
    double bubbleHeight() const { return m_height; }
    // The math page's view (a KaTeXWebView from the math module); null when it cannot be had.
    QWidget *webView() const { return m_webView; }

    static constexpr double initialHeight = 60;
    static constexpr int cornerRadius = 12;
    // Whether the page has reported its height (until then the source text shows).
    bool isTypeset() const { return m_typeset; }
    static constexpr qsizetype placeholderChars = 2000;

Q_SIGNALS:
    void bubbleHeightChanged(double height);

protected:
    void paintEvent(QPaintEvent *event) override;

private Q_SLOTS:
    void setBubbleHeight(double height);

private:
    QString m_content;
    double m_height = initialHeight;
    bool m_typeset = false;
    QWidget *m_webView = nullptr;
};
