#include <qxcore.h>
#include <gtest/gtest.h>
TEST(Types, WideTextIs16Bit) { EXPECT_EQ(sizeof(QXWCHAR), 2u); }
