// Failures of the layer's own blocks: table pages that fail to read (the zone is rebuilt by a scan)
// or read worn (the tables move), table pages and save-block pages that fail to program, a save
// block that can be neither marked nor erased. Data stays intact through each, also after a
// restart, and no stale snapshot is ever loaded.
#include <gtest/gtest.h>

#include <cstring>

#include "ftl_invariants.h"
#include "ftl_rig.h"

using namespace ftltest;

namespace {

constexpr uint32_t kBlocks = 256, kPpb = 64, kPage = 2048;
constexpr uint16_t kReserve = 40;

struct Rig : FtlRig {
    Rig() : FtlRig(kBlocks, kPpb, kPage, kReserve) {}
};

TEST(FtlFaults, TableBlockFailures)
{
    struct Case {
        const char* name;
        emu::NandFaultKind kind;
        bool retiresTable;
    } cases[] = {
        {"unreadable table pages rebuild the zone", emu::NandFaultKind::ReadFail, true},
        {"worn table reads move the tables", emu::NandFaultKind::WornRead, true},
        {"a table page that fails to program moves the tables", emu::NandFaultKind::ProgramFail, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ASSERT_TRUE(rig.Open());
        rig.Spread(0);
        ASSERT_EQ(rig.ftl->Flush(rig.ftl), 1u);
        uint32_t table = rig.Info().TableBlock;
        emu::NandFault f;
        f.kind = c.kind;
        f.block = table;
        f.times = c.kind == emu::NandFaultKind::ProgramFail ? 1 : -1;
        rig.nand.AddFault(f);
        rig.Spread(1);
        EXPECT_EQ(rig.Verify(), "");
        NftlZoneInfo info = rig.Info();
        EXPECT_FALSE(info.Failed);
        EXPECT_NE(info.TableBlock, table);
        EXPECT_EQ(rig.nand.IsBad(table), c.retiresTable);
        EXPECT_EQ(CheckInvariants(rig.ftl, rig.nand), "");
        rig.Restart(false);
        ASSERT_NE(rig.ftl, nullptr);
        EXPECT_EQ(rig.Verify(), "");
        rig.Restart(true);
        ASSERT_NE(rig.ftl, nullptr);
        EXPECT_EQ(rig.Verify(), "");
        EXPECT_TRUE(rig.nand.violations().empty());
    }
}

TEST(FtlFaults, SaveBlockFailuresNeverLeaveAStaleSnapshot)
{
    // The marker after a clean snapshot cannot be written: the save block goes (erased and retired)
    // and a later cut restarts by scan, with the write after the snapshot kept.
    {
        Rig rig;
        ASSERT_TRUE(rig.Open());
        rig.Spread(0);
        ASSERT_EQ(rig.ftl->Flush(rig.ftl), 1u);
        uint32_t save = rig.Info().SaveBlock;
        emu::NandFault f;
        f.kind = emu::NandFaultKind::ProgramFail;
        f.block = save;
        rig.nand.AddFault(f);
        ASSERT_EQ(rig.Write(5), 1u);
        EXPECT_TRUE(rig.nand.IsBad(save));
        EXPECT_NE(rig.Info().SaveBlock, save);
        rig.Restart(true);
        ASSERT_NE(rig.ftl, nullptr);
        EXPECT_EQ(Nand_StartupState(rig.ftl), 0);
        EXPECT_EQ(rig.Verify(), "");
    }
    // Neither erase nor mark-bad works on that save block: the zone takes no more writes, and what
    // it held before is kept.
    {
        Rig rig;
        ASSERT_TRUE(rig.Open());
        rig.Spread(0);
        ASSERT_EQ(rig.ftl->Flush(rig.ftl), 1u);
        uint32_t save = rig.Info().SaveBlock;
        for (emu::NandFaultKind k : {emu::NandFaultKind::ProgramFail, emu::NandFaultKind::EraseFail}) {
            emu::NandFault f;
            f.kind = k;
            f.block = save;
            rig.nand.AddFault(f);
        }
        rig.adapter.SetBadFails = true;
        auto d = Payload(kPage, 5, 999);
        EXPECT_EQ(rig.ftl->Write(rig.ftl, d.data(), 5, 1), 0u);
        EXPECT_TRUE(rig.Info().WritesRefused);
        rig.Restart(true);
        ASSERT_NE(rig.ftl, nullptr);
        EXPECT_EQ(rig.Verify(), "");
    }
    // The snapshot itself fails to program: it is written to another save block.
    {
        Rig rig;
        ASSERT_TRUE(rig.Open());
        rig.Spread(0);
        uint32_t save = rig.Info().SaveBlock;
        emu::NandFault f;
        f.kind = emu::NandFaultKind::ProgramFail;
        f.block = save;
        rig.nand.AddFault(f);
        EXPECT_EQ(rig.ftl->Flush(rig.ftl), 1u);
        EXPECT_NE(rig.Info().SaveBlock, save);
        EXPECT_FALSE(rig.Info().Dirty);
        EXPECT_EQ(CheckInvariants(rig.ftl, rig.nand), "");
        rig.Restart(true);
        ASSERT_NE(rig.ftl, nullptr);
        EXPECT_EQ(rig.Verify(), "");
    }
}

TEST(FtlFaults, SnapshotAndScanStartsAgree)
{
    Rig rig;
    ASSERT_TRUE(rig.Open());
    rig.Spread(0);
    for (uint32_t p = 0; p < 3000; p += 5) rig.Write(p);
    ASSERT_EQ(rig.ftl->Flush(rig.ftl), 1u);
    uint32_t save = rig.Info().SaveBlock;
    rig.Close();
    // The same chip, once as it is (snapshot) and once with a marker on top of the save block (scan).
    emu::NandMedium scanned = rig.nand;
    uint32_t top = 0;
    while (top < kPpb && scanned.is_page_programmed(save, top)) ++top;
    ASSERT_LT(top, kPpb);
    uint8_t marker[8] = {0xAA, 0xFF, 0xFA, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    scanned.PokePage(save, top, nullptr, marker, 8);
    NandAdapter other;
    AttachNand(&other, &scanned);
    std::vector<uint16_t> r = Reserve(kBlocks, kReserve);
    T_MEDIUM* viaScan = Nand_CreateMedium(&other.Driver, 0, kBlocks, r.data());
    ASSERT_TRUE(rig.Open());
    ASSERT_NE(viaScan, nullptr);
    EXPECT_EQ(Nand_StartupState(rig.ftl), 1);
    EXPECT_EQ(Nand_StartupState(viaScan), 0);
    viaScan->SecBit = 11;
    std::vector<uint8_t> a(kPage), b(kPage);
    for (uint32_t p = 0; p < rig.ftl->Capacity; ++p) {
        ASSERT_EQ(rig.ftl->Read(rig.ftl, a.data(), p, 1), 1u);
        ASSERT_EQ(viaScan->Read(viaScan, b.data(), p, 1), 1u);
        ASSERT_EQ(a, b) << "page " << p;
    }
    viaScan->Destroy(viaScan);
}

}  // namespace
