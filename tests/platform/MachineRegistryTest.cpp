#include "MachineRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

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

namespace {
int g_fills = 0;
void FillBde()
{
    ++g_fills;
    machreg::Register(QStringLiteral("Software\\Borland\\Database Engine"), QStringLiteral("DLLPATH"),
                      QStringLiteral("/opt/bde"));
}
}  // namespace

// Values a program registers for the first read are made then, once, by
// whichever of the reading calls comes first; forgetting drops them too.
TEST(MachineRegistry, ValuesRegisteredForTheFirstReadAreMadeOnceWhenFirstRead)
{
    using TRead = std::function<bool()>;
    const std::vector<std::pair<const char*, TRead>> reads = {
        {"Read", [] { return machreg::Read(QStringLiteral("software\\borland\\database engine"),
                                           QStringLiteral("dllpath")) == QStringLiteral("/opt/bde"); }},
        {"ValueExists", [] { return machreg::ValueExists(QStringLiteral("Software\\Borland\\Database Engine"),
                                                         QStringLiteral("DLLPATH")); }},
        {"SubKeys", [] { return machreg::SubKeys(QStringLiteral("Software\\Borland")) ==
                                QStringList{QStringLiteral("Database Engine")}; }},
        {"KeyExists", [] { return machreg::KeyExists(QStringLiteral("Software\\Borland\\Database Engine")); }},
    };
    for (const auto& [name, read] : reads) {
        SCOPED_TRACE(name);
        machreg::Clear();
        g_fills = 0;
        machreg::RegisterOnFirstRead(FillBde);
        EXPECT_EQ(g_fills, 0);
        EXPECT_TRUE(read());
        EXPECT_TRUE(read());
        EXPECT_EQ(g_fills, 1);
    }
    machreg::Clear();
    machreg::RegisterOnFirstRead(FillBde);
    machreg::Clear();
    g_fills = 0;
    EXPECT_FALSE(machreg::KeyExists(QStringLiteral("Software\\Borland")));
    EXPECT_EQ(g_fills, 0);
}

namespace {
std::atomic<bool> g_fillStarted{false};
void SlowFill()
{
    g_fillStarted = true;
    for (int i = 0; i < 50; ++i) {
        machreg::Register(QStringLiteral("Software\\Slow\\Key%1").arg(i), QStringLiteral("Value"), QStringLiteral("1"));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
}  // namespace

// Forgetting while a first read still makes its values waits for them, so
// nothing of that fill is left behind.
TEST(MachineRegistry, ForgettingDuringAFillLeavesNothingOfIt)
{
    machreg::Clear();
    g_fillStarted = false;
    machreg::RegisterOnFirstRead(SlowFill);
    std::thread reader([] { (void)machreg::KeyExists(QStringLiteral("Software")); });
    while (!g_fillStarted) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    machreg::Clear();
    reader.join();
    EXPECT_FALSE(machreg::KeyExists(QStringLiteral("Software\\Slow")));
    EXPECT_TRUE(machreg::SubKeys(QStringLiteral("Software")).isEmpty());
}
