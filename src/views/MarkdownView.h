#pragma once

#include <QHash>
#include <QPixmap>
#include <QString>
#include <QTextBrowser>
#include <QUrl>

class QTimer;

// Read-only, selectable text that grows to fit its content (no scroll bars). Shows Markdown, or
// plain text while a reply still streams: laying out Markdown on every piece of a growing reply
// is far too slow, so the text is appended as it comes and the Markdown is laid out once the
// content has been still for a moment.
class MarkdownView : public QTextBrowser
{
    Q_OBJECT
public:
    explicit MarkdownView(QWidget *parent = nullptr);

    // Markdown at once.
    void setMarkdown(const QString &markdown);
    // Plain text (never parsed).
    void setPlainContent(const QString &text);
    // A reply that may still grow: plain text now, Markdown after settleMs without change.
    void setStreamingMarkdown(const QString &markdown);

    QString source() const { return m_source; }
    bool showsMarkdown() const { return m_showsMarkdown; }
    // The width the text wants, up to the given limit.
    int idealWidth(int limit) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // A picture the bubble has loaded, shown where the text names it. The view itself never
    // fetches or reads a file: a picture it has not been given takes no room.
    void setImage(const QString &address, const QPixmap &picture);

    // Links of these schemes open in the browser; others do nothing.
    static bool opensLink(const QUrl &url);
    static constexpr int settleMs = 400;

Q_SIGNALS:
    void rendered();

protected:
    QVariant loadResource(int type, const QUrl &name) override;
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void renderMarkdown();
    void contentChanged();

    QString m_source;
    bool m_showsMarkdown = false;
    bool m_plainMode = false;
    QTimer *m_settle = nullptr;
    QHash<QString, QPixmap> m_images;
    // Laying out a long reply is costly and layouts ask often: keep the last answers.
    mutable int m_idealWidth = -1;
    mutable QHash<int, int> m_heights;
    // While a reply streams as plain text, its ideal width is kept up as lines arrive.
    int plainIdealWidth() const;
    mutable qsizetype m_scanFrom = 0;
    mutable qreal m_plainIdealDone = 0;
};
