#include "views/conversation/ConversationList.h"

#include "views/conversation/MessageBubble.h"

#include <QEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTimer>

#include <algorithm>

namespace {

// About what a line of reply text holds at the bubble's font, for rows not measured yet.
constexpr double kCharWidth = 6.6;
constexpr int kLineHeight = 17;
constexpr int kBubblePadding = 16;

// Draws again only when what it shows changes: while a long reply streams and the list keeps to
// the bottom, the range and value change every frame but the handle stays where it is.
class ListScrollBar : public QScrollBar
{
public:
    using QScrollBar::QScrollBar;

    // What changes in between (a new range, then the value at its end) is drawn once, as it
    // ends up.
    void beginChange() { ++m_changing; }
    void endChange()
    {
        if (--m_changing == 0 && !(shown() == m_drawn))
            update();
    }

protected:
    void sliderChange(SliderChange change) override
    {
        if (change != SliderOrientationChange && (m_changing > 0 || shown() == m_drawn))
            return;
        QScrollBar::sliderChange(change);
    }
    void paintEvent(QPaintEvent *event) override
    {
        m_drawn = shown();
        QScrollBar::paintEvent(event);
    }

private:
    struct Look
    {
        QRect handle;
        bool atStart = false;
        bool atEnd = false;
        bool operator==(const Look &other) const
        {
            return handle == other.handle && atStart == other.atStart && atEnd == other.atEnd;
        }
    };
    Look shown() const
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        // The arrows (where the style has them) look different at either end.
        return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
                value() == minimum(), value() == maximum()};
    }
    Look m_drawn;
    int m_changing = 0;
};

} // namespace

ConversationList::ConversationList(Messages messages, QWidget *parent)
    : QAbstractScrollArea(parent), m_messages(std::move(messages))
{
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBar(new ListScrollBar(Qt::Vertical, this));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(20);

    m_relayoutTimer = new QTimer(this);
    m_relayoutTimer->setSingleShot(true);
    m_relayoutTimer->setInterval(0);
    connect(m_relayoutTimer, &QTimer::timeout, this, &ConversationList::relayout);
    // A growing reply reaches its bubble once per frame, however many pieces arrive.
    m_flushTimer = new QTimer(this);
    m_flushTimer->setSingleShot(true);
    m_flushTimer->setInterval(frameMs);
    connect(m_flushTimer, &QTimer::timeout, this, &ConversationList::flush);

    QScrollBar *bar = verticalScrollBar();
    // The user's own scroll decides whether the list keeps to the bottom.
    connect(bar, &QAbstractSlider::actionTriggered, this, [this, bar](int) {
        m_followBottom = bar->sliderPosition() >= bar->maximum();
    });
}

ConversationList::~ConversationList() = default;

bool ConversationList::isShown(const ChatMessage &message)
{
    // An assistant placeholder that has no text yet, or an empty system line, shows nothing.
    return message.role == ChatMessage::Role::user || !message.content.isEmpty();
}

void ConversationList::setFooter(QWidget *loadingRow, QWidget *bottomAnchor)
{
    m_loadingRow = loadingRow;
    m_bottomAnchor = bottomAnchor;
    loadingRow->setParent(viewport());
    bottomAnchor->setParent(viewport());
    loadingRow->setVisible(m_loadingShown);
    bottomAnchor->show();
    scheduleRelayout();
}

void ConversationList::setLoadingRowShown(bool shown)
{
    if (m_loadingRow)
        m_loadingRow->setVisible(shown);
    if (shown == m_loadingShown)
        return;
    m_loadingShown = shown;
    relayout();
}

int ConversationList::estimate(const ChatMessage &message) const
{
    if (!isShown(message))
        return 0;
    const int side = message.role == ChatMessage::Role::system ? 0 : MessageBubble::minSpacer;
    const double textWidth = std::max(40, m_width - 32 - 24 - side);
    const auto perLine = qsizetype(std::max(1.0, textWidth / kCharWidth));
    qsizetype lines = 0;
    qsizetype start = 0;
    const QString &c = message.content;
    for (qsizetype end; (end = c.indexOf(QLatin1Char('\n'), start)) >= 0; start = end + 1)
        lines += 1 + (end - start) / perLine;
    lines += 1 + (c.size() - start) / perLine;
    int height = int(lines) * kLineHeight + kBubblePadding;
    if (message.hasScreenshot)
        height += 18;
    return height;
}

void ConversationList::sync()
{
    const QList<ChatMessage> &messages = m_messages();
    std::vector<Row> rows;
    rows.reserve(size_t(messages.size()));
    QHash<QString, int> index;
    index.reserve(messages.size());
    std::vector<bool> taken(m_rows.size(), false);
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const ChatMessage &m = messages[i];
        Row row;
        const auto old = m_index.constFind(m.id);
        if (old != m_index.constEnd() && !taken[size_t(*old)]) {
            taken[size_t(*old)] = true;
            row = std::move(m_rows[size_t(*old)]);
            m_rows[size_t(*old)].bubble = nullptr;
        } else {
            row.id = m.id;
        }
        row.shown = isShown(m);
        if (row.bubble) {
            row.bubble->setMessage(m);
            row.bubble->setVisible(row.shown);
        }
        if (!row.measured || !row.shown)
            row.height = row.shown ? estimate(m) : 0;
        if (!index.contains(m.id))
            index.insert(m.id, int(i));
        rows.push_back(std::move(row));
    }
    for (Row &gone : m_rows)
        release(gone);
    m_rows = std::move(rows);
    m_index = std::move(index);
    m_pending.clear();
    m_offsetsFrom = 0;
    relayout();
}

void ConversationList::contentChanged(qsizetype index, const QString &id)
{
    const QList<ChatMessage> &messages = m_messages();
    const int i = m_index.value(id, -1);
    if (i < 0 || i != index || index >= messages.size() || messages[index].id != id) {
        sync();
        return;
    }
    Row &row = m_rows[size_t(i)];
    const ChatMessage &m = messages[index];
    const bool shown = isShown(m);
    if (shown != row.shown) {
        // Appearing or vanishing is shown at once; growth waits for the frame.
        row.shown = shown;
        if (row.bubble) {
            row.bubble->setMessage(m);
            row.bubble->setVisible(shown);
        }
        row.measured = false;
        row.height = shown ? estimate(m) : 0;
        m_offsetsFrom = std::min(m_offsetsFrom, i);
        m_pending.removeAll(id);
        relayout();
        return;
    }
    if (!m_pending.contains(id))
        m_pending << id;
    // A piece a frame or more after the last one shown is shown at once; pieces closer together
    // are shown with it at the next frame.
    const qint64 since = m_sinceFlush.isValid() ? m_sinceFlush.elapsed() : frameMs;
    if (since >= frameMs) {
        flush();
        return;
    }
    if (!m_flushTimer->isActive())
        m_flushTimer->start(int(frameMs - since));
}

void ConversationList::flush()
{
    m_flushTimer->stop();
    if (m_pending.isEmpty())
        return;
    m_sinceFlush.start();
    const QList<ChatMessage> &messages = m_messages();
    for (const QString &id : std::as_const(m_pending)) {
        const int i = m_index.value(id, -1);
        if (i < 0 || i >= messages.size())
            continue;
        Row &row = m_rows[size_t(i)];
        if (row.bubble) {
            row.bubble->setMessage(messages[i]);
        } else {
            row.measured = false;
            row.height = row.shown ? estimate(messages[i]) : 0;
            m_offsetsFrom = std::min(m_offsetsFrom, i);
        }
    }
    m_pending.clear();
    relayout();
}

QList<MessageBubble *> ConversationList::bubbles() const
{
    QList<MessageBubble *> out;
    for (const Row &row : m_rows)
        if (row.bubble)
            out << row.bubble;
    return out;
}

MessageBubble *ConversationList::bubbleFor(const QString &id) const
{
    const int i = m_index.value(id, -1);
    return i < 0 ? nullptr : m_rows[size_t(i)].bubble;
}

void ConversationList::updateOffsets()
{
    const int n = int(m_rows.size());
    m_tops.resize(size_t(n) + 1);
    int from = std::clamp(m_offsetsFrom, 0, n);
    int y = from == 0 ? padding : m_tops[size_t(from)];
    for (int i = from; i < n; ++i) {
        m_tops[size_t(i)] = y;
        if (m_rows[size_t(i)].shown)
            y += m_rows[size_t(i)].height + spacing;
    }
    m_tops[size_t(n)] = y;
    m_offsetsFrom = n;
}

int ConversationList::contentHeight() const
{
    int y = m_tops.empty() ? padding : m_tops.back();
    if (m_loadingShown && m_loadingRow)
        y += m_loadingRow->sizeHint().height() + spacing;
    return y + 1 + padding;
}

int ConversationList::rowAt(int y) const
{
    const int n = int(m_rows.size());
    if (n == 0)
        return 0;
    // The last row that starts at or above y.
    const auto it = std::upper_bound(m_tops.begin(), m_tops.begin() + n, y);
    return std::clamp(int(it - m_tops.begin()) - 1, 0, n - 1);
}

void ConversationList::release(Row &row)
{
    if (!row.bubble)
        return;
    row.bubble->hide();
    row.bubble->removeEventFilter(this);
    row.bubble->deleteLater();
    row.bubble = nullptr;
}

void ConversationList::scheduleRelayout()
{
    if (!m_inRelayout && !m_relayoutTimer->isActive())
        m_relayoutTimer->start();
}

void ConversationList::relayout()
{
    // A bubble that changed its height while being placed is placed again right after.
    if (m_inRelayout) {
        m_relayoutAgain = true;
        return;
    }
    m_relayoutAgain = false;
    m_inRelayout = true;
    m_relayoutTimer->stop();
    const QList<ChatMessage> &messages = m_messages();
    const int w = viewport()->width();
    const int vh = std::max(1, viewport()->height());
    if (w != m_width) {
        m_width = w;
        for (size_t i = 0; i < m_rows.size(); ++i) {
            Row &row = m_rows[i];
            row.measured = false;
            if (!row.bubble && row.shown && qsizetype(i) < messages.size())
                row.height = estimate(messages[qsizetype(i)]);
        }
        m_offsetsFrom = 0;
    }
    auto *bar = static_cast<ListScrollBar *>(verticalScrollBar());
    bar->beginChange();
    int first = 0, last = -1;
    for (int pass = 0; pass < 4; ++pass) {
        updateOffsets();
        bar->setRange(0, std::max(0, contentHeight() - vh));
        bar->setPageStep(vh);
        if (m_followBottom)
            bar->setValue(bar->maximum());
        const int value = bar->value();
        if (m_rows.empty())
            break;
        // Rows within a screen of the viewport get a bubble and their real height.
        first = rowAt(value - vh);
        last = rowAt(value + 2 * vh);
        int shiftAbove = 0;
        bool changed = false;
        for (int i = first; i <= last && i < messages.size(); ++i) {
            Row &row = m_rows[size_t(i)];
            if (!row.bubble) {
                row.bubble = new MessageBubble(messages[i], viewport());
                row.bubble->installEventFilter(this);
                // At once rather than at the next layout pass: what the step added is drawn
                // once, in its final place.
                connect(row.bubble, &MessageBubble::grew, this, &ConversationList::relayout);
                row.bubble->setVisible(row.shown);
            }
            if (!row.shown)
                continue;
            int h = row.bubble->heightForWidth(w);
            if (h < 0)
                h = row.bubble->sizeHint().height();
            if (h == row.height && row.measured)
                continue;
            if (m_tops[size_t(i)] + row.height <= value)
                shiftAbove += h - row.height;
            row.height = h;
            row.measured = true;
            m_offsetsFrom = std::min(m_offsetsFrom, i);
            changed = true;
        }
        if (shiftAbove != 0 && !m_followBottom) {
            // What the user looks at stays where it is.
            updateOffsets();
            bar->setRange(0, std::max(0, contentHeight() - vh));
            bar->setValue(value + shiftAbove);
        }
        if (!changed)
            break;
    }
    updateOffsets();
    const int value = bar->value();
    for (int i = first; i <= last && i < int(m_rows.size()); ++i) {
        Row &row = m_rows[size_t(i)];
        if (row.bubble && row.shown)
            row.bubble->setGeometry(0, m_tops[size_t(i)] - value, w, row.height);
    }
    // Bubbles far from the viewport go.
    const int keepFrom = m_rows.empty() ? 0 : rowAt(value - 2 * vh);
    const int keepTo = m_rows.empty() ? -1 : rowAt(value + 3 * vh);
    for (int i = 0; i < int(m_rows.size()); ++i) {
        if ((i < keepFrom || i > keepTo) && m_rows[size_t(i)].bubble)
            release(m_rows[size_t(i)]);
    }
    int y = m_tops.empty() ? padding : m_tops.back();
    if (m_loadingRow) {
        const int h = m_loadingRow->sizeHint().height();
        m_loadingRow->setGeometry(0, y - value, w, h);
        if (m_loadingShown)
            y += h + spacing;
    }
    if (m_bottomAnchor)
        m_bottomAnchor->setGeometry(0, y - value, w, 1);
    bar->endChange();
    m_inRelayout = false;
    if (m_relayoutAgain && m_relayoutDepth < 2) {
        ++m_relayoutDepth;
        relayout();
        --m_relayoutDepth;
    }
}

void ConversationList::scrollToBottom()
{
    m_followBottom = true;
    relayout();
}

void ConversationList::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

void ConversationList::scrollContentsBy(int, int)
{
    relayout();
}

bool ConversationList::event(QEvent *event)
{
    // Without a frame (and with no horizontal bar, no corner) the area's own paint draws nothing,
    // yet it would set up a painter and a style pass on every repaint of the backdrop behind.
    if (event->type() == QEvent::Paint && frameShape() == QFrame::NoFrame)
        return true;
    return QAbstractScrollArea::event(event);
}

bool ConversationList::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::LayoutRequest)
        scheduleRelayout();
    return QAbstractScrollArea::viewportEvent(event);
}

bool ConversationList::eventFilter(QObject *watched, QEvent *event)
{
    // A bubble whose content or pictures changed its size.
    if (event->type() == QEvent::LayoutRequest && qobject_cast<MessageBubble *>(watched))
        scheduleRelayout();
    return QAbstractScrollArea::eventFilter(watched, event);
}
