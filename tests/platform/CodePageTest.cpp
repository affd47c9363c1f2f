#include "CodePage.h"

#include <gtest/gtest.h>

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
