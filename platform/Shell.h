// Seams for the desktop services the program calls: opening a file or URL
// with its registered program, the beep, and the help viewer. Without a
// desktop they do nothing (a batch run); a program with a window makes the
// desktop's own the defaults (InstallDesktopServices), and tests install
// recording doubles.
#pragma once

#include <QString>
#include <QStringList>

// Opens a file or URL with the desktop's program for it.
class TShellOpener {
public:
    virtual ~TShellOpener();
    // A local path (either separator) or a URL with a scheme. True when the
    // desktop accepted it.
    virtual bool Open(const QString& target);
};

class TBeeper {
public:
    virtual ~TBeeper();
    virtual void Beep();
};

// Shows help pages: an HTML topic in the desktop's browser.
class THelpViewer {
public:
    virtual ~THelpViewer();
    // `page` is the HTML file; `anchor` the part after "#" (may be empty).
    virtual bool ShowPage(const QString& page, const QString& anchor);
    // Closes what this viewer opened (the desktop browser is left alone).
    virtual void CloseAll();
};

// Current seams; Set...(nullptr) restores the default. Not owned.
TShellOpener& ShellOpener();
void SetShellOpener(TShellOpener* opener);
TBeeper& Beeper();
void SetBeeper(TBeeper* beeper);
THelpViewer& HelpViewer();
void SetHelpViewer(THelpViewer* viewer);
// The services used when none is set (not owned); nullptr for none.
void SetDefaultDesktopServices(TShellOpener* opener, TBeeper* beeper, THelpViewer* viewer);

// Test doubles that record every call.
class TRecordingShellOpener : public TShellOpener {
public:
    bool Open(const QString& target) override { Opened << target; return Result; }
    QStringList Opened;
    bool Result = true;
};

class TRecordingBeeper : public TBeeper {
public:
    void Beep() override { ++Count; }
    int Count = 0;
};

class TRecordingHelpViewer : public THelpViewer {
public:
    bool ShowPage(const QString& page, const QString& anchor) override
    {
        Pages << (anchor.isEmpty() ? page : page + QLatin1Char('#') + anchor);
        return Result;
    }
    void CloseAll() override { ++Closed; }
    QStringList Pages;
    int Closed = 0;
    bool Result = true;
};
