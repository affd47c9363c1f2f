#include "CodePage.h"
#include "TestEnv.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

TEST(CodePage, SingleByteTablesEncodeOneBytePerCharacterAndQuestionMarkOtherwise)
{
    struct Case {
        const char* codePage;
        QString text;
        QByteArray bytes;
        int unmappable;
    };
    const Case cases[] = {
        {"cp437", QStringLiteral("\u00C4\u00FC\u2591\u20AC"), QByteArray("\x8E\x81\xB0?", 4), 1},
        {"IBM850", QStringLiteral("\u00C4\u00F8\u00A9\u0416"), QByteArray("\x8E\x9B\xB8?", 4), 1},
        {"windows-1252", QStringLiteral("\u20AC\u00E9\u201C\u0416"), QByteArray("\x80\xE9\x93?", 4), 1},
        {"1252", QString(QChar(0x0081)), QByteArray("\x81", 1), 0},
        // A character outside the BMP is one character: one "?".
        {"437", QStringLiteral("a\U0001F600b"), QByteArray("a?b"), 1},
        {"UTF-8", QStringLiteral("\u00E9\u20AC"), QByteArray("\xC3\xA9\xE2\x82\xAC"), 0},
    };
    for (const Case& c : cases) {
        int bad = -1;
        EXPECT_EQ(codepage::Encode(c.text, QString::fromLatin1(c.codePage), &bad), c.bytes) << c.codePage;
        EXPECT_EQ(bad, c.unmappable) << c.codePage;
    }
}

TEST(CodePage, OwnTablesRoundTripEveryByte)
{
    for (const char* cp : {"437", "850", "1252"}) {
        QByteArray all;
        for (int b = 0; b < 256; ++b) all += char(b);
        const QString text = codepage::Decode(all, QString::fromLatin1(cp));
        ASSERT_EQ(text.size(), 256) << cp;
        EXPECT_EQ(codepage::Encode(text, QString::fromLatin1(cp)), all) << cp;
    }
    EXPECT_EQ(codepage::FromWindows1252(QByteArray("\x80\x9F", 2)), QStringLiteral("\u20AC\u0178"));
    EXPECT_EQ(codepage::Decode(QByteArray("\xB0\xDB", 2), QStringLiteral("cp437")), QStringLiteral("\u2591\u2588"));
}

TEST(CodePage, OtherSingleByteCodePagesComeFromIconv)
{
    // CP866 (Cyrillic OEM) has no table of our own; iconv builds it.
    ASSERT_TRUE(codepage::IsSingleByte(QStringLiteral("cp866")));
    EXPECT_EQ(codepage::Encode(QStringLiteral("\u0416\u00E9"), QStringLiteral("866")), QByteArray("\x86?", 2));
    EXPECT_EQ(codepage::Decode(QByteArray("\x86", 1), QStringLiteral("866")), QStringLiteral("\u0416"));
    EXPECT_FALSE(codepage::IsSingleByte(QStringLiteral("UTF-8")));
    EXPECT_FALSE(codepage::IsKnown(QStringLiteral("no-such-code-page")));
    int bad = 0;
    EXPECT_TRUE(codepage::Encode(QStringLiteral("ab"), QStringLiteral("no-such-code-page"), &bad).isEmpty());
    EXPECT_EQ(bad, 2);
}

TEST(CodePage, MultiByteCodePagesThroughIconvReplaceWhatTheyCannotHold)
{
    ASSERT_FALSE(codepage::IsSingleByte(QStringLiteral("cp932")));
    int bad = 0;
    QByteArray b = codepage::Encode(QStringLiteral("\u65E5\u0416\u00E9"), QStringLiteral("cp932"), &bad);
    EXPECT_EQ(b, QByteArray("\x93\xFA\x84\x47?"));
    EXPECT_EQ(bad, 1);
    EXPECT_EQ(codepage::Decode(QByteArray("\x93\xFA"), QStringLiteral("cp932")), QStringLiteral("\u65E5"));
}

TEST(CodePage, RegisteredTableIsUsedUnderItsAliases)
{
    char16_t t[256];
    for (int i = 0; i < 256; ++i) t[i] = char16_t(i);
    t[0xA4] = 0x20AC;  // a Latin-9-like twist
    codepage::RegisterTable(QStringLiteral("test-table"), {QStringLiteral("TT1")}, t);
    EXPECT_EQ(codepage::Encode(QStringLiteral("\u20AC"), QStringLiteral("tt1")), QByteArray("\xA4"));
    EXPECT_EQ(codepage::Decode(QByteArray("\xA4"), QStringLiteral("TEST_TABLE")), QStringLiteral("\u20AC"));
}

TEST(CodePage, LocaleCodePageIsUtf8)
{
    EXPECT_EQ(codepage::CanonicalName(codepage::LocaleCodePageName()), QStringLiteral("utf8"));
    EXPECT_EQ(codepage::ToLocal8Bit(QStringLiteral("\u00E9")), QByteArray("\xC3\xA9"));
}

namespace {

std::string Utf8Of(const std::u16string& units)
{
    std::string out;
    codepage::AppendUtf8(out, units.data(), units.size());
    return out;
}

QByteArray Hex(const std::string& bytes) { return QByteArray::fromStdString(bytes).toHex(); }

}  // namespace

TEST(CodePage, Utf8OfUtf16PairsSurrogatesAndReplacesLoneOnes)
{
    struct Case {
        std::u16string units;
        const char* hex;
    };
    const Case cases[] = {
        {u"", ""},
        {u"A\u007F", "417f"},
        {u"\u0080\u07FF", "c280dfbf"},
        {u"\u0800\uFFFF", "e0a080efbfbf"},
        {u"\uD7FF\uE000\uFFFD", "ed9fbfee8080efbfbd"},
        {u"\U00010000", "f0908080"},
        {u"\U0010FFFF", "f48fbfbf"},
        {u"\U0001F600x", "f09f9880" "78"},
        {{char16_t(0xD800)}, "efbfbd"},                                        // high surrogate at the end
        {{char16_t(0xDFFF), u'a'}, "efbfbd61"},                                 // low surrogate alone
        {{char16_t(0xDC00), char16_t(0xD800)}, "efbfbdefbfbd"},                 // the halves swapped
        {{char16_t(0xD800), char16_t(0xD800), char16_t(0xDC00)}, "efbfbdf0908080"},  // two highs, one low
        {{char16_t(0xDBFF), u'b', char16_t(0xDFFF)}, "efbfbd62efbfbd"},         // split by a character
    };
    for (const Case& c : cases) EXPECT_EQ(Hex(Utf8Of(c.units)), QByteArray(c.hex)) << c.hex;
}

// Seeded strings of every kind of unit, lone surrogates included, encoded as
// Qt and as Python encode them (each lone surrogate one U+FFFD).
TEST(CodePage, Utf8OfUtf16MatchesQtAndPythonOnSeededText)
{
    std::mt19937 rng(32);
    auto pick = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); };
    std::vector<std::u16string> texts;
    for (int n = 0; n < 3000; ++n) {
        std::u16string t;
        const uint32_t length = pick(0, 24);
        for (uint32_t k = 0; k < length; ++k) {
            switch (pick(0, 9)) {
            case 0: t += char16_t(pick(0, 0x7F)); break;
            case 1: t += char16_t(pick(0x80, 0x7FF)); break;
            case 2: t += char16_t(pick(0x800, 0xD7FF)); break;
            case 3: t += char16_t(pick(0xE000, 0xFFFF)); break;
            case 4: t += char16_t(pick(0xD800, 0xDBFF)); break;  // high surrogate, maybe alone
            case 5: t += char16_t(pick(0xDC00, 0xDFFF)); break;  // low surrogate, maybe alone
            case 6:
            case 7: {
                // A pair, with the edges of the range often.
                const uint32_t c = pick(0, 3) == 0 ? (pick(0, 1) ? 0x10000 : 0x10FFFF) : pick(0x10000, 0x10FFFF);
                t += char16_t(0xD800 + ((c - 0x10000) >> 10));
                t += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
                break;
            }
            case 8: t += pick(0, 1) ? u'\uFFFF' : u'\uFFFD'; break;
            default: t += char16_t(pick(0x20, 0x7E)); break;
            }
            if (t.back() == u'?') t.back() = u'!';  // Qt's mark for a lone surrogate
        }
        texts.push_back(t);
    }

    QByteArray input;
    std::vector<QByteArray> ours;
    for (const std::u16string& t : texts) {
        ours.push_back(Hex(Utf8Of(t)));
        // Qt writes "?" for a lone surrogate, the program U+FFFD.
        const QString q = QString::fromUtf16(t.data(), qsizetype(t.size()));
        QByteArray qt = q.toUtf8();
        if (!q.isValidUtf16()) qt.replace('?', "\xEF\xBF\xBD");
        EXPECT_EQ(ours.back(), qt.toHex());
        input += QByteArray(reinterpret_cast<const char*>(t.data()), qsizetype(t.size() * 2)).toHex() + '\n';
    }

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    testenv::WriteFile(dir.filePath(QStringLiteral("in.txt")), input);
    testenv::WriteFile(dir.filePath(QStringLiteral("enc.py")),
                       "import codecs, sys\n"
                       "codecs.register_error('fffd', lambda e: ('\\ufffd'.encode() * (e.end - e.start), e.end))\n"
                       "for line in open(sys.argv[1]):\n"
                       "    s = bytes.fromhex(line.strip()).decode('utf-16-le', 'surrogatepass')\n"
                       "    print(s.encode('utf-8', 'fffd').hex())\n");
    QString out;
    ASSERT_EQ(testenv::RunCommand(QStringLiteral("python3 '%1' '%2'").arg(dir.filePath(QStringLiteral("enc.py")),
                                                                         dir.filePath(QStringLiteral("in.txt"))),
                                  &out),
              0)
        << out.toStdString();
    const QStringList python = out.split(QLatin1Char('\n'));
    ASSERT_GE(python.size(), qsizetype(texts.size()));
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(ours[i], python[qsizetype(i)].toLatin1()) << i;
}
