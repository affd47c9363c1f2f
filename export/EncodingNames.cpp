#include "EncodingNames.h"

#include "CodePage.h"
#include "SarnError.h"
#include "kvDBGridExportDBF.h"
#include "kvDBGridExportXML.h"

#include <QStringList>

namespace {

// The markup of a page is written as ASCII bytes: an encoding must keep them.
bool KeepsMarkup(const QString& name)
{
    static const QString kMarkup =
        QStringLiteral("<>/=\"#&;:%-._ 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    int bad = 0;
    return codepage::Encode(kMarkup, name, &bad) == kMarkup.toLatin1() && bad == 0;
}

const char kCodePageExamples[] = "windows-1250 to windows-1258, ISO-8859-1 to ISO-8859-16, KOI8-R, KOI8-U, "
                                 "IBM866, Shift_JIS, EUC-JP, GBK, GB18030, Big5, EUC-KR";

}  // namespace

QString EncodingNameRefusal(TEncodingSwitch kind, const QString& given)
{
    const QString name = given.trimmed();
    if (name.isEmpty()) return {};
    switch (kind) {
    case esDBFCodePage: {
        const QStringList names = LanguageDriverNames() << QStringLiteral("DBASE ENU CP437");
        for (const QString& n : names)
            if (n.compare(name, Qt::CaseInsensitive) == 0) return {};
        return QStringLiteral("Unknown DBF code page \"%1\" (/dbfcodepage=): use one of the dBase language drivers %2.")
            .arg(name, names.join(QStringLiteral(", ")));
    }
    case esXMLEncoding:
        try {
            TXMLTextEncoder check(name);
            return {};
        } catch (const ESarnError&) {
        }
        return QStringLiteral("Unknown XML encoding \"%1\" (/xmlencoding=): use UTF-8, UTF-16, UTF-16LE, UTF-16BE, UTF-32, "
                              "UTF-32LE, UTF-32BE or the name of a code page, such as %2.")
            .arg(name, QLatin1String(kCodePageExamples));
    case esHTMLEncoding: {
        const QString canon = codepage::CanonicalName(name);
        if (canon == QLatin1String("utf8") || canon == QLatin1String("65001")) return {};
        if (codepage::IsKnown(name) && KeepsMarkup(name)) return {};
        return QStringLiteral("Unknown HTML encoding \"%1\" (/htmlencoding=): use UTF-8 or the name of a code page that "
                              "keeps ASCII as it is, such as %2.")
            .arg(name, QLatin1String(kCodePageExamples));
    }
    }
    return {};
}
