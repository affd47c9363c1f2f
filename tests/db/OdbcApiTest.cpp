#include "OdbcApi.h"

#include <gtest/gtest.h>

TEST(OdbcApi, BindsEveryRequiredEntryOfTheDriverManager)
{
    odbcapi::Load("libodbc.so.2");
    int count = 0;
    odbcapi::RequiredEntryNames(&count);
    EXPECT_EQ(count, 40);
    EXPECT_NE(odbcapi::Api().SQLDrivers, nullptr);
    EXPECT_NE(odbcapi::LoadedFileName(), "");
}
