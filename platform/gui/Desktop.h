// The desktop's own services for a program with a window: message boxes
// while there is a display, opening files and URLs with the desktop's
// programs, the beep, the help pages in the browser and the wait cursor.
// The core of the program (batch runs) links none of it.
#pragma once

#include "Prompter.h"
#include "Shell.h"

// A plain QMessageBox (information, warning, error or question icon by Kind);
// Esc and the close box give mrCancel when there is a Cancel button, else the
// last button's result. Dialog requests it cannot show answer mrCancel.
class TMessageBoxPrompter : public TPrompter {
public:
    int Ask(const TPromptRequest& request) override;
};

class TDesktopShellOpener : public TShellOpener {
public:
    bool Open(const QString& target) override;
};

class TDesktopBeeper : public TBeeper {
public:
    void Beep() override;
};

class TDesktopHelpViewer : public THelpViewer {
public:
    bool ShowPage(const QString& page, const QString& anchor) override;
};

// Makes the services above the defaults: the default prompter shows message
// boxes while the application has a display (a QApplication on a platform
// other than "offscreen"/"minimal") and writes to standard error otherwise.
void InstallDesktopServices();
