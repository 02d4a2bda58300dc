#pragma once

class QApplication;

// The application's one look for stock widgets: a dark palette for menus, dialogs, context
// menus and tooltips, thin dark scroll bars without arrow buttons, and a focus ring that shows
// where keyboard focus moved. Set once, before the first window.
namespace appstyle {

void apply(QApplication &application);

} // namespace appstyle
