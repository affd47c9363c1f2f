// libFuzzer target for the command line of batch mode: the input is a list of
// arguments separated by NUL bytes. They are parsed as a start parses them;
// the command line written back from what was parsed, split as a POSIX shell
// splits it, must parse to the same path entry, parameters and flags; every
// argument quoted for the shell must come back unchanged; the command line
// for the log must hold every argument, passwords as "***".
#include "CmdLine.h"

#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>

namespace {

// Words of a command line as a POSIX shell reads them (blanks, '...', "..."
// with its four escapes, a backslash outside quotes). Nothing is expanded.
QStringList ShellWords(const QString& line)
{
    QStringList words;
    QString word;
    bool inWord = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (c == QLatin1Char('\'')) {
            inWord = true;
            const qsizetype end = line.indexOf(QLatin1Char('\''), i + 1);
            if (end < 0) __builtin_trap();  // an unterminated quote
            word += line.mid(i + 1, end - i - 1);
            i = end;
        } else if (c == QLatin1Char('"')) {
            inWord = true;
            for (++i; i < line.size() && line[i] != QLatin1Char('"'); ++i) {
                if (line[i] == QLatin1Char('\\') && i + 1 < line.size() &&
                    QStringLiteral("$`\"\\\n").contains(line[i + 1]))
                    ++i;
                word += line[i];
            }
            if (i >= line.size()) __builtin_trap();
        } else if (c == QLatin1Char('\\') && i + 1 < line.size()) {
            inWord = true;
            word += line[++i];
        } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')) {
            if (inWord) words << word;
            word.clear();
            inWord = false;
        } else {
            inWord = true;
            word += c;
        }
    }
    if (inWord) words << word;
    return words;
}

bool IsPasswordSwitch(const QString& arg)
{
    const QString lower = arg.toLower();
    return lower.startsWith(QLatin1String("/pathdbpassword=")) || lower.startsWith(QLatin1String("/usepasswords="));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 14) return 0;
    QStringList arguments;
    const char* p = reinterpret_cast<const char*>(data);
    size_t start = 0;
    for (size_t i = 0; i <= size; ++i) {
        if (i == size || p[i] == '\0') {
            arguments << QString::fromUtf8(p + start, qsizetype(i - start));
            start = i + 1;
        }
    }

    const TCmdLineRequest request = ParseCommandLine(arguments);
    (void)StartMinimized(arguments);
    (void)IsKnownFormatText(request.Options.DestFormat);
    (void)NameWithFormatExtension(request.Options.DestFileName, request.FormatIndex);
    if (request.FormatIndex < 0 || request.FormatIndex > 6) __builtin_trap();

    for (const QString& arg : arguments)
        if (ShellWords(ShellQuote(arg)) != QStringList{arg}) __builtin_trap();

    const QStringList logged = ShellWords(CommandLineForLog(arguments));
    if (logged.size() != arguments.size() + 1 || logged[0] != QLatin1String("sarn")) __builtin_trap();
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        if (IsPasswordSwitch(arg)) {
            if (logged[i + 1] != arg.left(arg.indexOf(QLatin1Char('=')) + 1) + QStringLiteral("***")) __builtin_trap();
        } else if (!arg.startsWith(QLatin1Char('/')) && logged[i + 1] != arg) {
            __builtin_trap();
        }
    }

    // The written command line repeats the path entry, the parameters, the
    // macros and the flags.
    const TCmdLineOptions& o = request.Options;
    const QString line = GenerateCommandLine(o, request.FormatIndex, QStringLiteral("/out"));
    const TCmdLineOptions back = ParseCommandLine(ShellWords(line)).Options;
    auto same = [](const QString& a, const QString& b) { return a == b || (a.isEmpty() && b.isEmpty()); };
    const QString TCmdLineOptions::*const fields[] = {
        &TCmdLineOptions::PathDBFile,               &TCmdLineOptions::PathDBTable,
        &TCmdLineOptions::PathDBConString,          &TCmdLineOptions::PathDBUserName,
        &TCmdLineOptions::PathDBPassword,           &TCmdLineOptions::PathDBNumFieldName,
        &TCmdLineOptions::PathDBNameFieldName,      &TCmdLineOptions::PathDBIPAddressFieldName,
        &TCmdLineOptions::PathDBDirFieldName,       &TCmdLineOptions::PathDBFileNameFieldName,
        &TCmdLineOptions::PathDBBDEAliasFieldName,  &TCmdLineOptions::PathDBODBCDSNFieldName,
        &TCmdLineOptions::PathDBADOConStringFieldName, &TCmdLineOptions::PathDBUserNameFieldName,
        &TCmdLineOptions::PathDBPasswordFieldName,  &TCmdLineOptions::PathDBDriverFieldName,
        &TCmdLineOptions::PathDBConMethod,          &TCmdLineOptions::PathDBConMethodAll,
    };
    for (const auto field : fields)
        if (!same(o.*field, back.*field)) __builtin_trap();
    if (o.QueryParams != back.QueryParams || o.QueryMacros != back.QueryMacros) __builtin_trap();
    if (o.SeparateOutput != back.SeparateOutput || o.LoginPrompt != back.LoginPrompt ||
        o.OpenDestination != back.OpenDestination || o.UseTempTable != back.UseTempTable)
        __builtin_trap();
    return 0;
}
