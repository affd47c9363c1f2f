// Path rules of the program: both "\" and "/" are read as separators, the
// platform's separator is written; the program folder (beside the executable,
// or the per-user data folder where that cannot be written).
#pragma once

#include <QString>

namespace paths {

// "\" and "/" both become the platform's separator; nothing else changes
// (no folding of "." or "..", doubled separators are kept).
QString NormalizePath(const QString& path);
// QDir::isAbsolutePath of the normalized path.
bool IsAbsolutePath(const QString& path);
// folder + separator + name, with exactly one separator between them; an
// absolute name is returned (normalized) as it is.
QString JoinPath(const QString& folder, const QString& name);

// The folder of the running executable.
QString ExecutableFolder();
// Where the program keeps its own files ("path.dat", examples it writes):
// the executable's folder when it can be written, else the per-user data
// folder (QStandardPaths::AppDataLocation, created on demand). No trailing
// separator.
QString ProgramFolder();
// Overrides ProgramFolder() (tests); an empty text restores the rule above.
void SetProgramFolder(const QString& folder);

}  // namespace paths
