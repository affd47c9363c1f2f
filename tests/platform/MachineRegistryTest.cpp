#include "MachineRegistry.h"

#include <gtest/gtest.h>

TEST(MachineRegistry, KeysMatchWithoutCaseAndWithEitherSeparator)
{
    machreg::Clear();
    EXPECT_FALSE(machreg::KeyExists(QStringLiteral("\\Software\\Borland\\Database Engine")));
    machreg::Register(QStringLiteral("\\Software\\Borland\\Database Engine"), QStringLiteral("DLLPATH"),
                      QStringLiteral("/opt/bde"));
    machreg::Register(QStringLiteral("Software/Microsoft/Jet/4.0/ISAM Formats/dBase III"),
                      QStringLiteral("Engine"), QStringLiteral("Xbase"));
    machreg::Register(QStringLiteral("Software/Microsoft/Jet/4.0/ISAM Formats/Text"),
                      QStringLiteral("Engine"), QStringLiteral("Text"));
    EXPECT_EQ(machreg::Read(QStringLiteral("software/borland/DATABASE ENGINE"), QStringLiteral("dllpath")),
              QStringLiteral("/opt/bde"));
    EXPECT_TRUE(machreg::KeyExists(QStringLiteral("SOFTWARE\\Borland")));
    EXPECT_EQ(machreg::Read(QStringLiteral("Software\\Borland"), QStringLiteral("DLLPATH")), QString());
    EXPECT_FALSE(machreg::ValueExists(QStringLiteral("Software\\Borland"), QStringLiteral("DLLPATH")));
    EXPECT_EQ(machreg::SubKeys(QStringLiteral("\\software\\microsoft\\jet\\4.0\\isam formats\\")),
              (QStringList{"dBase III", "Text"}));
    EXPECT_TRUE(machreg::SubKeys(QStringLiteral("Software\\Nothing")).isEmpty());
    machreg::Clear();
    EXPECT_FALSE(machreg::KeyExists(QStringLiteral("Software")));
}
