/*
 * Helpers shared by the pane tests: they find a pane's widgets by object name, drive them as a
 * user would, and read or replace files behind the pane's back. Clicks and typing are delivered
 * before the helper returns, so direct effects can be checked at once; folder changes need a wait.
 */
#pragma once

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QString>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace panetest {

inline QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    // The marker keeps a missing file apart from an empty one.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArrayLiteral("<missing>");
    return file.readAll();
}

// What another program does: a new file takes the old one's place.
inline void replaceFile(const QString &path, const QByteArray &bytes)
{
    const QString temp = path + QStringLiteral(".incoming");
    QFile file(temp);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    // QFile::rename() does not overwrite, so the old file has to go first.
    QFile::remove(path);
    ASSERT_TRUE(QFile::rename(temp, path));
}

template<typename T = QWidget>
T *child(const QWidget *pane, const char *name)
{
    T *w = pane->findChild<T *>(QLatin1String(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

inline void click(QAbstractButton *button)
{
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
}

// The user types into the editor: the widget's whole text changes.
inline void type(const QWidget *pane, const QString &text)
{
    child<QPlainTextEdit>(pane, "editor")->setPlainText(text);
}

inline QString statusShown(const QWidget *pane)
{
    auto *status = child<QLabel>(pane, "status");
    // A hidden label may still hold its old text, so hidden counts as empty.
    return status->isVisible() ? status->text() : QString();
}

} // namespace panetest
