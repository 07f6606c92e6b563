/*
 * Checks that a QXWCHAR takes two bytes, like one UTF-16 unit.
 */
#include <qxcore.h>
#include <gtest/gtest.h>
TEST(CoreTypes, WideTextIs16Bit) { EXPECT_EQ(sizeof(QXWCHAR), 2u); }
