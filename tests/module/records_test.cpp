/*
 * Pins the in-memory size of one pattern cell, without padding.
 */
#include <gtest/gtest.h>

#include "module/module.h"

TEST(ModuleRecords, CellIsFiveBytes)
{
    EXPECT_EQ(sizeof(NoteCell), 5u);
}
