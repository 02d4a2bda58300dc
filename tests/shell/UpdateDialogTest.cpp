/*
 * Emits an Updater's signals by hand and checks the windows that open in answer once
 * updatedialog::attach() has connected it. The updater is built without a feed, so no request is
 * involved. openWindow() finds each window among the application's top-level widgets by type and
 * title, and each is closed before the next is expected.
 */
#include "app/UpdateDialog.h"
#include "platform/Updater.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>

#include <gtest/gtest.h>

namespace {
// Runs the event loop for up to two seconds until a visible window of this type and title exists;
// null if none came. Hidden windows are passed over, so a closed dialog is not found again.
template <typename T>
T *openWindow(const QString &title)
{
    T *found = nullptr;
    (void)QTest::qWaitFor([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *t = qobject_cast<T *>(w); t && t->isVisible() && t->windowTitle() == title)
                found = t;
        return found != nullptr;
    }, 2000);
    return found;
}

// Matches the whole text, including the single … character; null if no button has it.
QPushButton *button(QWidget *dialog, const QString &text)
{
    for (QPushButton *b : dialog->findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}
} // namespace

TEST(UpdateDialog, ShowsTheReleaseNotesAndOffersOnlyAWebLink)
{
    Updater updater(std::nullopt, QStringLiteral("0.1.0"));
    updatedialog::attach(updater);
    const struct
    {
        QUrl link;
        bool canDownload;
    } cases[] = {{QUrl(QStringLiteral("https://example.com/zoq-0.2.0")), true}, {QUrl(), false}};
    for (const auto &c : cases) {
        Q_EMIT updater.updateAvailable(AppcastItem{QStringLiteral("0.2.0"), QStringLiteral("0.2"), QStringLiteral("Version 0.2"),
                                                   QStringLiteral("<p>Faster <b>replies</b></p>"), c.link});
        QDialog *dialog = openWindow<QDialog>(QStringLiteral("Software Update"));
        ASSERT_NE(dialog, nullptr);
        // Text without the tags shows that the notes were rendered as HTML.
        EXPECT_EQ(dialog->findChild<QTextBrowser *>()->toPlainText(), QStringLiteral("Faster replies"));
        ASSERT_NE(button(dialog, QStringLiteral("Download…")), nullptr);
        EXPECT_EQ(button(dialog, QStringLiteral("Download…"))->isEnabled(), c.canDownload);
        EXPECT_FALSE(dialog->findChild<QTextBrowser *>()->openLinks()) << "links in the notes must not load into the dialog";
        dialog->close();
        // Carries out pending deleteLater() calls now, before the next case opens its dialog.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST(UpdateDialog, UpToDateAndFailuresAreSaidPlainly)
{
    Updater updater(std::nullopt, QStringLiteral("0.1.0"));
    updatedialog::attach(updater);
    Q_EMIT updater.upToDate(QStringLiteral("0.1.0"));
    QMessageBox *current = openWindow<QMessageBox>(QStringLiteral("You’re up to date!"));
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->text(), QStringLiteral("ZOQ 0.1.0 is currently the newest version available."));
    current->close();

    // The message carries tags on purpose: as plain text they are shown and not interpreted.
    Q_EMIT updater.checkFailed(QStringLiteral("ZOQ could not check for updates: <b>boom</b>."));
    QMessageBox *failed = openWindow<QMessageBox>(QStringLiteral("Update Error!"));
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->textFormat(), Qt::PlainText);
    failed->close();
}
