// The program `sarn`.
#include "kvODBCUtils.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    // The ODBC driver manager is bound before anything else: without it, or
    // with one of its entries missing, the program stops here, before any
    // window, and says why.
    QString odbcError;
    if (!StartODBC(&odbcError)) {
        odbcError.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        odbcError.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        std::fprintf(stderr, "%s\n", odbcError.toLocal8Bit().constData());
        return 1;
    }
    QApplication app(argc, argv);
    return 0;
}
