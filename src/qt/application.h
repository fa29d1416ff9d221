// What the application needs before the configurator's first widget.
#pragma once

#include <QFont>

class QApplication;

namespace vmtr {

// Loads the fonts built into the program, sets the window style, and makes
// Qt's standard dialogs and buttons speak Russian (when Debian's
// qt6-translations-l10n is installed).
void SetUpApplication(QApplication& app);

// The fonts of the fixed pixel layout: 11 pixels high whatever the screen's
// resolution, from the fonts built into the program.
QFont WindowFont();
QFont MemoFont();

}  // namespace vmtr
