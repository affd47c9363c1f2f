// The help binding: the commands the program gives the help system, served
// by the help viewer seam (platform/Shell.h), which opens HTML pages with the
// desktop's browser.
//
// A help file "dir/name.chm" stands for its pages, which lie in the folder
// "dir/name/" (or, failing that, beside the file in "dir/"). A location
// "dir/name.chm::/page.htm#anchor" names one page.
#pragma once

#include <QString>

enum : int {
    HH_DISPLAY_TOPIC = 0,
    HH_DISPLAY_TOC = 1,
    HH_CLOSE_ALL = 18,
};

// Runs a help command: HH_DISPLAY_TOPIC shows the page a location names,
// HH_DISPLAY_TOC the help file's contents page ("index.htm" or
// "index.html"), HH_CLOSE_ALL closes the viewer (nothing when help was never
// used). A missing page does nothing. Answers non-zero when a page was shown.
// `window` and `data` are accepted for the callers' sake and not used.
int HtmlHelp(void* window, const QString& file, int command, quintptr data);

// The HTML file a location or help file stands for ("" when none exists).
QString HelpPageOf(const QString& location, int command);

// Forgets that help was used (tests; also what the shutdown does).
void ResetHtmlHelp();
