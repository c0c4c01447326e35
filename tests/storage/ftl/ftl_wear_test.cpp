// Program failures and wear on data blocks: a failed program in front of a full block, a head
// linked in front of a chain before its first page is written, torn page-0 programs, and a zone
// whose spare blocks are used up. Every page is read back against the model of what was written,
// live and after restarts, and no page is ever programmed twice between erases.
#include <gtest/gtest.h>

#include <cstring>

#include "ftl_invariants.h"
#include "ftl_rig.h"

using namespace ftltest;

namespace {

constexpr uint32_t kBlocks = 128, kPpb = 64, kPage = 2048;
constexpr uint16_t kReserve = 24;

// The block of the last page programmed while `write` ran.
template <class F>
uint32_t BlockProgrammedBy(emu::NandMedium& nand, F write)
{
    nand.SetOperationLog(true);
    write();
    uint32_t block = UINT32_MAX;
    for (const emu::NandLogEntry& e : nand.operation_log()) {
        if (e.kind == emu::NandLogEntry::Program) block = e.block;
    }
    nand.SetOperationLog(false);
    return block;
}

TEST(FtlWear, ProgramFailureInFrontOfAFullBlockKeepsItsPages)
{
    const emu::NandProgramEffect effects[] = {emu::NandProgramEffect::None, emu::NandProgramEffect::Partial,
                                              emu::NandProgramEffect::Full};
    for (uint32_t headPages : {1u, 6u, 40u}) {
        for (emu::NandProgramEffect effect : effects) {
            for (bool flush : {false, true}) {
                SCOPED_TRACE("head of " + std::to_string(headPages) + " pages, effect " +
                             std::to_string((int)effect) + (flush ? ", flushed and cut" : ", clean restart"));
                FtlRig rig(kBlocks, kPpb, kPage, kReserve);
                ASSERT_TRUE(rig.Open());
                const uint32_t first = 5 * kPpb;
                ASSERT_EQ(rig.Write(first, kPpb), kPpb);
                uint32_t head = BlockProgrammedBy(rig.nand, [&] { ASSERT_EQ(rig.Write(first, headPages), headPages); });
                emu::NandFault f;
                f.kind = emu::NandFaultKind::ProgramFail;
                f.block = head;
                f.page = (int32_t)headPages;
                f.times = 1;
                f.effect = effect;
                rig.nand.AddFault(f);
                EXPECT_EQ(rig.Write(first + headPages), 1u);
                EXPECT_EQ(rig.Verify(), "");
                EXPECT_EQ(rig.Info().LostPages, 0u);
                if (flush) {
                    ASSERT_EQ(rig.ftl->Flush(rig.ftl), 1u);
                }
                ASSERT_TRUE(rig.Restart(flush));
                EXPECT_EQ(rig.Verify(), "");
                EXPECT_EQ(CheckInvariants(rig.ftl, rig.nand), "");
                EXPECT_TRUE(rig.nand.violations().empty());
            }
        }
    }
}

}  // namespace
