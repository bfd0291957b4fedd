// The program's look on Qt: its visual style, the design font, automatic
// menu access keys and the pixel font heights of the form description.
#pragma once

#include <QString>

class QMenu;
class QMenuBar;
class QWidget;

namespace kwel::ui {

// Applies the built-in style of that name (matched regardless of case).
// When there is none, shows "Stil '<name>' nicht gefunden" and carries on.
bool ApplyStyle(const QString& name);

// Makes "Tahoma" available when the system's font configuration lacks it but
// the font is installed (Wine's fonts ship it outside the font path).
void EnsureDesignFont();

// Gives every item of the menu an access key: the first letter of its
// caption not yet taken by an earlier item of the same menu.
void AssignAccessKeys(QMenuBar* bar);
void AssignAccessKeys(QMenu* menu);

// Turns the point sizes of the form description into the pixel heights they
// stand for at 96 dots per inch, for the widget and all its children.
void ApplyDesignFontHeights(QWidget* root);

}  // namespace kwel::ui
