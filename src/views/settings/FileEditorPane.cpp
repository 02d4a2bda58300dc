#include "views/settings/FileEditorPane.h"

#include "views/look/Palette.h"
#include "views/settings/PaneStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

using panestyle::css;
using panestyle::mono;

FileEditorPane::FileEditorPane(QWidget *parent) : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_editor = new QPlainTextEdit(this);
    m_editor->setObjectName(QStringLiteral("editor"));
    m_editor->setFont(mono(12));
    m_editor->setFrameShape(QFrame::NoFrame);
    m_editor->setStyleSheet(QStringLiteral("QPlainTextEdit{background:%1;color:%2;border:none;padding:8px;}")
                                .arg(css(palette::pureBlack), css(palette::cyberGreen, 0.85)));
    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_loading)
            Q_EMIT edited(m_text.edited(m_editor));
    });
    column->addWidget(m_editor, 1);

    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("actionBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(QStringLiteral("#actionBar{background:%1;}").arg(css(palette::darkBg)));
    m_bar = new QHBoxLayout(bar);
    m_bar->setContentsMargins(12, 8, 12, 8);
    m_bar->setSpacing(10);
    m_statusLabel = new QLabel(bar);
    m_statusLabel->setObjectName(QStringLiteral("status"));
    m_statusLabel->setTextFormat(Qt::PlainText);
    m_statusLabel->setFont(mono(10));
    m_statusLabel->setStyleSheet(QStringLiteral("color:%1;background:transparent;").arg(css(palette::cyberCyan)));
    m_bar->addWidget(m_statusLabel);
    m_bar->addStretch(1);
    m_cancelButton = panestyle::cancelButton(bar);
    connect(m_cancelButton, &QPushButton::clicked, this, &FileEditorPane::cancelClicked);
    m_bar->addWidget(m_cancelButton);
    m_saveButton = panestyle::saveButton(bar);
    connect(m_saveButton, &QPushButton::clicked, this, &FileEditorPane::saveClicked);
    m_bar->addWidget(m_saveButton);
    column->addWidget(bar);

    setHasChanges(false);
    showStatus();
}

void FileEditorPane::load(const QString &fileText, bool keepView)
{
    m_loading = true;
    m_text.load(m_editor, fileText, keepView);
    m_loading = false;
}

void FileEditorPane::addButton(QPushButton *button)
{
    button->setParent(m_cancelButton->parentWidget());
    m_bar->insertWidget(m_bar->indexOf(m_cancelButton), button);
}

void FileEditorPane::setHasChanges(bool changes)
{
    m_cancelButton->setEnabled(changes);
    m_saveButton->setEnabled(changes);
}

void FileEditorPane::setStatus(const QString &status, int clearAfterMs)
{
    m_status = status;
    showStatus();
    QTimer::singleShot(clearAfterMs, Qt::PreciseTimer, this, [this] {
        m_status.clear();
        showStatus();
    });
}

void FileEditorPane::showStatus()
{
    m_statusLabel->setText(m_status);
    m_statusLabel->setVisible(!m_status.isEmpty());
}

void FileEditorPane::noteOwnWrite()
{
    m_ownWriteEcho = QDeadlineTimer(kOwnWriteEchoMs);
}

bool FileEditorPane::takeOwnWriteEcho()
{
    const bool own = !m_ownWriteEcho.hasExpired();
    m_ownWriteEcho = QDeadlineTimer(0);
    return own;
}

namespace panestyle {
QWidget *rule(Qt::Orientation orientation, double opacity, QWidget *parent)
{
    auto *line = new QWidget(parent);
    if (orientation == Qt::Horizontal)
        line->setFixedHeight(1);
    else
        line->setFixedWidth(1);
    line->setAttribute(Qt::WA_StyledBackground);
    line->setStyleSheet(QStringLiteral("background:%1;").arg(css(palette::cyberGreen, opacity)));
    return line;
}
} // namespace panestyle
