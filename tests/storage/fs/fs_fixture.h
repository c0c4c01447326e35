// Fixture for file-system library tests: the library initialised with the test host, and no
// block of the library left allocated (or freed twice) when a test ends.
#pragma once

#include <gtest/gtest.h>

#include "storage/fs/global.h"
#include "test_host.h"

class FsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testhost::FailAllocAfter(-1);
        testhost::ClearLog();
        cb_ = testhost::FslibCallbacks();
        ASSERT_NE(Global_Initial(&cb_), nullptr);
        baseline_ = testhost::LiveBlocks();
        badFrees_ = testhost::BadFrees();
    }
    void TearDown() override
    {
        testhost::FailAllocAfter(-1);
        Global_Deinit();
        EXPECT_EQ(testhost::LiveBlocks(), 0u) << LeakText();
        EXPECT_EQ(testhost::BadFrees(), badFrees_);
    }
    static std::string LeakText()
    {
        std::string text;
        for (const auto& site : testhost::LiveBlockSites()) text += site + "\n";
        return text;
    }

    T_FSLIB_CALLBACK cb_{};
    size_t baseline_ = 0;
    size_t badFrees_ = 0;
};
