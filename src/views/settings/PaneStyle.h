#pragma once

#include "views/look/SettingsLook.h"

#include <QColor>
#include <QFont>
#include <QString>
#include <QTimer>
#include <QWidget>

class QPushButton;
class QWidget;

// Look helpers of the file-editing settings panes, over the settings window's shared look.
namespace panestyle {
inline QFont mono(int px, QFont::Weight weight = QFont::Normal)
{
    return settingslook::mono(px, weight);
}

// A colour for style sheets, with an opacity.
inline QString css(const QColor &c, double opacity = 1.0)
{
    return settingslook::css(settingslook::withAlpha(c, opacity));
}

inline const QColor gray{128, 128, 128};
inline const QColor red{255, 59, 48};

// The editors' CANCEL and SAVE buttons, disabled-looking while there is nothing to do.
QPushButton *cancelButton(QWidget *parent);
QPushButton *saveButton(QWidget *parent);
} // namespace panestyle

// A small drawn indeterminate spinner: an arc going round while it is on screen, idle otherwise.
class BusySpinner : public QWidget
{
    Q_OBJECT
public:
    BusySpinner(int diameter, QColor color, QWidget *parent = nullptr);
    bool isSpinning() const { return m_timer.isActive(); }
    QSize sizeHint() const override { return QSize(m_diameter, m_diameter); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int m_diameter;
    QColor m_color;
    int m_angle = 0;
    QTimer m_timer;
};
