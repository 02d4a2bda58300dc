#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

// Fills the chat panel while nobody is signed in: the name, one line about it, a button that
// opens the browser's sign-in page, and a hint. It holds no state; the panel's root view
// replaces it once a session arrives.
class LoginPromptView : public QWidget
{
    Q_OBJECT
public:
    explicit LoginPromptView(QWidget *parent = nullptr);

    QLabel *title() const { return m_title; }
    QLabel *tagline() const { return m_tagline; }
    QPushButton *signInButton() const { return m_button; }
    QLabel *hint() const { return m_hint; }

private:
    QLabel *m_title = nullptr;
    QLabel *m_tagline = nullptr;
    QPushButton *m_button = nullptr;
    QLabel *m_hint = nullptr;
};
