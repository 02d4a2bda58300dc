#pragma once

#include "models/ChatMessage.h"

#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

class KaTeXBubble;
class MarkdownView;
class QLabel;
class QNetworkReply;
class QToolButton;
class QVBoxLayout;

// One picture named in a message: a spinner while it loads, the picture fitted into 300 by 200
// once it has, nothing when it fails.
class MessageImageView : public QWidget
{
    Q_OBJECT
public:
    enum class Phase { loading, loaded, failed };
    explicit MessageImageView(const QString &address, QWidget *parent = nullptr);
    ~MessageImageView() override;

    QString address() const { return m_address; }
    Phase phase() const { return m_phase; }
    QPixmap picture() const { return m_picture; }
    QSize sizeHint() const override;

    static constexpr qint64 maxBytes = 20 * 1024 * 1024;

Q_SIGNALS:
    void phaseChanged(MessageImageView::Phase phase);

protected:
    void paintEvent(QPaintEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    void finish(QNetworkReply *reply);
    void setPhase(Phase phase);

    QString m_address;
    Phase m_phase = Phase::loading;
    QPixmap m_picture;
    QPointer<QNetworkReply> m_reply;
    int m_spinTimer = 0;
    int m_angle = 0;
};

// One line of the conversation: the user's words as plain text in a blue bubble on the right;
// replies on the left as Markdown in a dark bubble, or as the math page when they hold math.
// Under it the pictures the text names and, for a message sent with a screenshot, a note.
// A copy button shows while the pointer is over the bubble; the context menu copies too.
class MessageBubble : public QWidget
{
    Q_OBJECT
public:
    enum class Kind { plain, markdown, math };

    explicit MessageBubble(const ChatMessage &message, QWidget *parent = nullptr);

    const ChatMessage &message() const { return m_message; }
    // The same message with new content (a reply that streams): the bubble follows it.
    void setMessage(const ChatMessage &message);

    Kind kind() const { return m_kind; }
    bool isHovered() const { return m_hovered; }
    QWidget *bubbleGroup() const { return m_group; }
    QWidget *bubble() const { return m_bubble; }
    QToolButton *copyButton() const { return m_copyButton; }
    QList<MessageImageView *> imageViews() const;
    QLabel *screenshotLabel() const { return m_screenshotLabel; }

    void copyContent() const;
    // Whether the bubble shows all of its content yet (a long reply is built over frames).
    bool isRendered() const;
    // A long reply is shown in several documents of about this many characters each, so that
    // building its end or drawing it never touches all of it.
    static constexpr qsizetype partChars = 16 * 1024;

    // By role and math markers.
    static Kind kindFor(const ChatMessage &message);
    // What is shown: math falls back to Markdown when the math page cannot show it.
    static Kind shownKindFor(const ChatMessage &message);
    static Kind shownKind(Kind kind, qsizetype size);
    static QStringList extractImageURLs(const QString &content);

    static constexpr int minSpacer = 60;
    // The web view takes pages of up to 2 MB once percent-encoded; a character of the reply
    // can take up to nine bytes there.
    static constexpr qsizetype maxMathChars = 200 * 1024;

Q_SIGNALS:
    // A step of building the reply is done: the bubble may be taller.
    void grew();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    Kind currentKind() const;
    void addPart(qsizetype start);
    void showMarkdown(bool streaming);
    void continueInNewPart(MarkdownView *part);
    void buildBubble();
    void updateImages();
    void updateHover();
    void placeCopyButton();
    void showContextMenu(const QPoint &pos);

    ChatMessage m_message;
    Kind m_kind = Kind::plain;
    bool m_hovered = false;
    QVBoxLayout *m_column = nullptr;
    QWidget *m_group = nullptr;
    QVBoxLayout *m_groupLayout = nullptr;
    QWidget *m_bubble = nullptr;
    MarkdownView *m_text = nullptr;
    QList<MarkdownView *> m_parts;
    QList<qsizetype> m_partStarts;
    KaTeXBubble *m_math = nullptr;
    QToolButton *m_copyButton = nullptr;
    QWidget *m_images = nullptr;
    QVBoxLayout *m_imagesLayout = nullptr;
    QStringList m_imageAddresses;
    QList<qsizetype> m_imageEnds;
    qsizetype m_imageScanned = 0;
    bool m_hasMath = false;
    qsizetype m_mathScanned = 0;
    QWidget *m_screenshotNote = nullptr;
    QLabel *m_screenshotLabel = nullptr;
};
