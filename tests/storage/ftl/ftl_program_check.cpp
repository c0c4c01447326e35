// Linked into every FTL test program: the program fails when the layer programmed a NAND page twice
// between erases (or below a page already programmed), whichever test did it and whether or not
// the NAND model refused the program and the layer recovered.
#include <gtest/gtest.h>

#include "nand_adapter.h"

namespace {

class ProgramCheck : public ::testing::Environment {
public:
    void TearDown() override
    {
        EXPECT_EQ(ftltest::ProgramViolations(), 0u) << "NAND pages programmed twice between erases or out of order";
    }
};

::testing::Environment* const g_Check = ::testing::AddGlobalTestEnvironment(new ProgramCheck);

}  // namespace
