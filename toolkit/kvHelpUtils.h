// The application's help file and its topics.
#pragma once

#include <QString>
#include <functional>

// A name without extension gets ".chm"; the result becomes the help file.
void SetHelpFile(const QString& fileName);
QString HelpFile();

// The application's help hook: called with (command, data) before a topic is
// shown; its answer is not used.
void SetOnHelp(std::function<bool(int command, quintptr data)> handler);

// Closes the help viewer when the help file (or its folder of pages) exists.
void CloseHelp();

// "page" or "page|suffix": shows help file + "::/" + page + ".htm" + suffix;
// an empty page shows the contents.
void ShowHelpTopic(const QString& topic);
// The location ShowHelpTopic asks for ("" for the contents).
QString HelpTopicLocation(const QString& topic);
