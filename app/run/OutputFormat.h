// The output formats of a run, numbered as the window's format choice, the
// "Format" setting and "/destformat=" number them.
#pragma once

enum TOutputFormat : int { ofXLS = 0, ofHTML = 1, ofRTF = 2, ofDBF = 3, ofTXT = 4, ofCSV = 5, ofXML = 6 };

// The format a stored or chosen number stands for; a number outside 0..6
// (none chosen, a damaged setting) is XLS.
constexpr TOutputFormat OutputFormatOf(int number)
{
    return number >= ofXLS && number <= ofXML ? TOutputFormat(number) : ofXLS;
}
