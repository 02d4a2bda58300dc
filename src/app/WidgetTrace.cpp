/*
 * Polls the widget tree ten times a second and writes it out as JSON whenever the text differs
 * from what was last written. snapshot() walks the visible top-level windows, with nativeRect()
 * and textOf() filling in each entry. The timer belongs to the application object, so the
 * QApplication must exist before installFromEnvironment() is called.
 */
#include "app/WidgetTrace.h"

#include "views/panel/ChatWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMetaEnum>
#include <QSaveFile>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace {
// `local` is in the widget's own coordinates. Position and size are scaled and rounded separately:
// at ratio 1.5, a global x of 101 becomes 152 and a width of 33 becomes 50.
QJsonObject nativeRect(const QWidget *widget, const QRect &local)
{
    const qreal ratio = widget->devicePixelRatioF();
    const QPoint topLeft = widget->mapToGlobal(local.topLeft());
    return QJsonObject{{QStringLiteral("x"), qRound(topLeft.x() * ratio)},
                       {QStringLiteral("y"), qRound(topLeft.y() * ratio)},
                       {QStringLiteral("w"), qRound(local.width() * ratio)},
                       {QStringLiteral("h"), qRound(local.height() * ratio)}};
}

// Text comes back as it was set, including a button's mnemonic ampersand or a label's markup;
// other kinds of widget give an empty string.
QString textOf(const QWidget *widget)
{
    if (auto *button = qobject_cast<const QAbstractButton *>(widget))
        return button->text();
    if (auto *label = qobject_cast<const QLabel *>(widget))
        return label->text();
    if (auto *field = qobject_cast<const QLineEdit *>(widget))
        return field->text();
    return {};
}

QByteArray snapshot()
{
    // QJsonObject keeps its keys sorted, so an unchanged screen gives identical bytes whatever
    // order the widgets are visited in. The comparison in the timer relies on that.
    QJsonObject widgets;
    QString screen;
    QJsonObject panel;
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (!top->isVisible())
            continue;
        for (QWidget *widget : top->findChildren<QWidget *>()) {
            // Looked for ahead of the name filter, so the chat window needs no object name. If
            // none is found, "screen" is an empty string and "panel" an empty object.
            if (auto *root = qobject_cast<ChatWindow *>(widget)) {
                screen = QString::fromLatin1(QMetaEnum::fromType<ChatWindow::Screen>().valueToKey(int(root->currentScreen())));
                panel = nativeRect(root->window(), root->window()->rect());
            }
            const QString name = widget->objectName();
            // Qt names some of its internal child widgets with the qt_ prefix.
            if (name.isEmpty() || name.startsWith(QLatin1String("qt_")) || !widget->isVisible())
                continue;
            // A glow paints past the widget; only the widget itself takes clicks.
            const QRect shown = widget->visibleRegion().boundingRect() & widget->rect();
            // A widget scrolled or clipped out of view entirely still counts as visible to
            // isVisible().
            if (shown.isEmpty())
                continue;
            QJsonObject entry = nativeRect(widget, shown);
            entry.insert(QStringLiteral("whole"), shown == widget->rect());
            entry.insert(QStringLiteral("enabled"), widget->isEnabled());
            entry.insert(QStringLiteral("focus"), widget->hasFocus());
            entry.insert(QStringLiteral("text"), textOf(widget));
            // Names are the keys: of two shown widgets with the same name, only the one visited
            // last remains.
            widgets.insert(name, entry);
        }
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("screen"), screen}, {QStringLiteral("panel"), panel}, {QStringLiteral("widgets"), widgets}})
        .toJson(QJsonDocument::Indented);
}
} // namespace

namespace widgettrace {
void installFromEnvironment()
{
    const QString path = qEnvironmentVariable("ZOQ_TRACE_WIDGETS");
    if (path.isEmpty())
        return;
    auto *timer = new QTimer(qApp);
    // Shared, so the last written text survives from one tick to the next.
    auto last = std::make_shared<QByteArray>();
    QObject::connect(timer, &QTimer::timeout, qApp, [path, last] {
        const QByteArray now = snapshot();
        if (now == *last)
            return;
        // QSaveFile replaces the target only on commit, so a reader never sees half a snapshot.
        // `last` changes only after a successful commit, so a failed write is tried again on the
        // next tick.
        QSaveFile file(path);
        if (file.open(QIODevice::WriteOnly) && file.write(now) == now.size() && file.commit())
            *last = now;
    });
    timer->start(100);
}
} // namespace widgettrace
