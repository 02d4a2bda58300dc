/*
 * Turns the updater's three outcomes into windows: a dialog with release notes and a download
 * button, or a plain message box. The windows are created on the heap without a parent, shown
 * without a nested event loop, and delete themselves on closing, so nothing here keeps a pointer
 * to them. Both the links in the notes and the download button go through one function that
 * filters by scheme.
 */
#include "app/UpdateDialog.h"

#include "platform/Updater.h"

#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {
void openWebLink(const QUrl &url)
{
    // QUrl lowers the scheme's case when it parses, so HTTPS matches too. Other schemes, such as
    // file or mailto, are dropped silently.
    if (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"))
        QDesktopServices::openUrl(url);
}

void showUpdate(const AppcastItem &item, const QString &currentVersion)
{
    auto *dialog = new QDialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Software Update"));
    auto *layout = new QVBoxLayout(dialog);
    auto *heading = new QLabel(QStringLiteral("A new version of ZOQ is available!"), dialog);
    QFont font = heading->font();
    font.setBold(true);
    heading->setFont(font);
    // Both values go into one arg() call, so a "%2" inside the version text is not taken for a
    // placeholder.
    auto *summary = new QLabel(QStringLiteral("ZOQ %1 is now available—you have %2. Would you like to download it now?")
                                   .arg(item.displayVersion, currentVersion),
                               dialog);
    summary->setTextFormat(Qt::PlainText);
    summary->setWordWrap(true);
    auto *notes = new QTextBrowser(dialog);
    // Links in the notes open in the browser; the notes themselves load nothing.
    notes->setOpenLinks(false);
    QObject::connect(notes, &QTextBrowser::anchorClicked, notes, &openWebLink);
    notes->setHtml(item.releaseNotes);
    notes->setMinimumSize(480, 240);
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *download = buttons->addButton(QStringLiteral("Download…"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Remind Me Later"), QDialogButtonBox::RejectRole);
    download->setEnabled(item.downloadUrl.isValid());
    // The URL is copied into the lambda because item is a reference that need not outlive this
    // call, while the dialog stays open.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, [dialog, url = item.downloadUrl] {
        openWebLink(url);
        // Accepting also deletes the dialog, through its delete-on-close attribute.
        dialog->accept();
    });
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(heading);
    layout->addWidget(summary);
    layout->addWidget(new QLabel(QStringLiteral("Release Notes:"), dialog));
    // The stretch factor gives the notes the extra height when the dialog is enlarged.
    layout->addWidget(notes, 1);
    layout->addWidget(buttons);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void showMessage(QMessageBox::Icon icon, const QString &title, const QString &text)
{
    auto *box = new QMessageBox(icon, title, text, QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->show();
    box->raise();
    box->activateWindow();
}
} // namespace

namespace updatedialog {
// Call it once per updater: a second call would connect new lambdas and open each window twice.
void attach(Updater &updater)
{
    Updater *source = &updater;
    // The updater is also the context object, so the connection ends with it and the captured
    // pointer cannot dangle.
    QObject::connect(source, &Updater::updateAvailable, source,
                     [source](const AppcastItem &item) { showUpdate(item, source->currentVersion()); });
    QObject::connect(source, &Updater::upToDate, source, [](const QString &version) {
        showMessage(QMessageBox::Information, QStringLiteral("You’re up to date!"),
                    QStringLiteral("ZOQ %1 is currently the newest version available.").arg(version));
    });
    QObject::connect(source, &Updater::checkFailed, source, [](const QString &message) {
        showMessage(QMessageBox::Warning, QStringLiteral("Update Error!"), message);
    });
}
} // namespace updatedialog
