// SPDX-License-Identifier: GPL-2.0-or-later
// A failed allocation outside the ring ends the process the way a failed entry
// allocation does.
#include "base/fatal.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace {

TEST(fatal_on_out_of_memory, a_failed_allocation_ends_with_the_message_and_status_1)
{
#ifdef TARNEL_SANITIZE
    GTEST_SKIP()
        << "the sanitizer's operator new reports a failed allocation itself and never calls the new handler";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            fatal_on_out_of_memory();
            // Far more than any machine can give, yet a size a string may ask for.
            std::string text;
            text.reserve(std::size_t{1} << 46);
            std::fputs("the allocation did not fail\n", stderr);
        },
        testing::ExitedWithCode(1), testing::Eq("Couldn't allocate memory\n"));
}

}  // namespace
