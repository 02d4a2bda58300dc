#pragma once

#include <QKeyCombination>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QWebEngineView>

#include <optional>

class QTimer;
class QWebEnginePage;
class QWebEngineProfile;

// The small web page that typesets a reply with math: marked turns the Markdown into HTML,
// DOMPurify strips active content, KaTeX sets the formulas, and the page reports its height.
// The scripts come from the local npm install of the set-up (build/web/node_modules), never
// from the network; the page loads nothing remote and runs no script of the reply.
//
// The view never scrolls itself: wheel events go to the widgets around it, and every keyboard
// shortcut but Ctrl+C (copy) goes elsewhere.
class KaTeXWebView : public QWebEngineView
{
    Q_OBJECT
public:
    explicit KaTeXWebView(QWidget *parent = nullptr);
    ~KaTeXWebView() override;

    Q_INVOKABLE QString content() const { return m_content; }
    // Loads the page for the content. Loads are throttled while the content keeps growing
    // (a streaming reply); other content loads at once; the same content is not loaded again;
    // a hidden view loads when it is first shown.
    Q_INVOKABLE void setContent(const QString &content);
    // The style sheet of the page (the look of the replies around it); the built-in one when
    // empty. Takes effect at the next load.
    Q_INVOKABLE void setLookStyle(const QString &css) { m_lookStyle = css; }
    // Copies the selection of the page to the clipboard.
    Q_INVOKABLE void copySelection();
    Q_INVOKABLE bool hasSelection() const;
    // The renderer process of the page (0 before it runs).
    Q_INVOKABLE qint64 rendererPid() const;

    // The whole page, the content escaped into its script.
    // Its height reports name the load they belong to.
    static QString buildHTML(const QString &content, const QString &lookStyle = QString(), int load = 0);
    // The folder that holds katex/, marked/ and dompurify/, or empty when it is not installed.
    static QString scriptRoot();
    // A height report of the page becomes the view's height: the number plus 16, or nothing
    // for a report of 10 or less or one that is not a number.
    static std::optional<double> acceptedHeight(const QVariant &report);
    // Whether a key press with modifiers stays with the web view (copy only).
    static bool keepsShortcut(QKeyCombination combination);
    // The one profile all math pages share (off the record, remote loads blocked).
    static QWebEngineProfile *sharedProfile();

    static constexpr int throttleMs = 300;

Q_SIGNALS:
    // An accepted height in pixels (report + 16).
    void heightChanged(double height);
    void loadCount(int loads);
    void selectionChanged();
    // The page has drawn a frame while its view was this tall (CSS pixels).
    void drawn(double viewHeight);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void loadNow();
    void onReport(int load, const QVariant &report);
    void ensurePage();

    QPointer<QWebEnginePage> m_page;
    QString m_content;
    QString m_loadedContent;
    QString m_lookStyle;
    bool m_hasLoaded = false;
    bool m_pending = false;
    qint64 m_lastLoadMs = 0;
    int m_loads = 0;
    QTimer *m_throttle = nullptr;
};
