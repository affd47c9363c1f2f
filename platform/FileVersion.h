// Version texts: the program's own (from the build) and that of a file.
#pragma once

#include <QString>

namespace filever {

// The program's four-part version, e.g. "1.0.0.0".
QString ProgramVersion();

// The version text of a file, four parts separated by ".":
//  - the running program's executable: ProgramVersion();
//  - a shared library named like "libx.so.2.3.11" (after following links):
//    its numbers, padded to four parts ("2.3.11.0");
//  - anything else, or a missing file: "".
QString FileVersionText(const QString& fileName);

}  // namespace filever
