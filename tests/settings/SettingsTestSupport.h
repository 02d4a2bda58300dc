#pragma once

#include <QCoreApplication>
#include <QList>
#include <QObject>
#include <QString>
#include <QWidget>

namespace settingstest {

// The widgets of that name now on screen: rebuilt views hide their old children and delete
// them later, so the hidden ones do not count.
template <typename T = QWidget>
QList<T *> live(const QObject *root, const QString &name)
{
    QList<T *> out;
    for (T *w : root->findChildren<T *>(name)) {
        bool hidden = false;
        for (const QWidget *p = w; p && p != root; p = p->parentWidget())
            hidden = hidden || p->isHidden();
        if (!hidden)
            out << w;
    }
    return out;
}

template <typename T = QWidget>
T *one(const QObject *root, const QString &name)
{
    const QList<T *> all = live<T>(root, name);
    return all.size() == 1 ? all.first() : nullptr;
}

inline void settle()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

} // namespace settingstest
