#pragma once

// What screen readers are told of the settings window's controls that are not Qt's own: the
// sidebar's rows read as page tabs, and the drawn task rows as list items with their two buttons.
namespace settingsaccessible {

// Makes those interfaces known to Qt's accessibility, once; the widgets call it when made.
void install();

} // namespace settingsaccessible
