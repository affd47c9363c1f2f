// Desktop service seams; see Shell.h.
#include "Shell.h"


TShellOpener::~TShellOpener() = default;
TBeeper::~TBeeper() = default;
THelpViewer::~THelpViewer() = default;

namespace {
TShellOpener* g_opener = nullptr;
TBeeper* g_beeper = nullptr;
THelpViewer* g_help = nullptr;
TShellOpener* g_defaultOpener = nullptr;
TBeeper* g_defaultBeeper = nullptr;
THelpViewer* g_defaultHelp = nullptr;
}  // namespace

// Without a desktop nothing can be opened or shown and a beep is silent.
bool TShellOpener::Open(const QString&) { return false; }
void TBeeper::Beep() {}
bool THelpViewer::ShowPage(const QString&, const QString&) { return false; }
void THelpViewer::CloseAll() {}

TShellOpener& ShellOpener()
{
    static TShellOpener none;
    return g_opener ? *g_opener : g_defaultOpener ? *g_defaultOpener : none;
}
void SetShellOpener(TShellOpener* opener) { g_opener = opener; }

TBeeper& Beeper()
{
    static TBeeper none;
    return g_beeper ? *g_beeper : g_defaultBeeper ? *g_defaultBeeper : none;
}
void SetBeeper(TBeeper* beeper) { g_beeper = beeper; }

THelpViewer& HelpViewer()
{
    static THelpViewer none;
    return g_help ? *g_help : g_defaultHelp ? *g_defaultHelp : none;
}
void SetHelpViewer(THelpViewer* viewer) { g_help = viewer; }

void SetDefaultDesktopServices(TShellOpener* opener, TBeeper* beeper, THelpViewer* viewer)
{
    g_defaultOpener = opener;
    g_defaultBeeper = beeper;
    g_defaultHelp = viewer;
}
