// The FTL medium end to end on a small NAND: pages written, read back, kept across a clean
// restart (from the snapshot) and across a restart that must scan.
#include <gtest/gtest.h>

#include <cstring>

#include "nand_adapter.h"
#include "test_host.h"

using namespace ftltest;

namespace {

struct Rig {
    emu::NandMedium nand;
    NandAdapter adapter;
    explicit Rig(const emu::NandGeometry& g) : nand(g)
    {
        InitLibrary();
        AttachNand(&adapter, &nand);
    }
    T_MEDIUM* Create(uint16_t reserve)
    {
        std::vector<uint16_t> r = Reserve(nand.geometry().total_blocks(), reserve);
        return Nand_CreateMedium(&adapter.Driver, 0, nand.geometry().total_blocks(), r.data());
    }
};

TEST(FtlBasic, PagesSurviveCleanAndScanRestarts)
{
    Rig rig(Geometry(256, 64));
    ASSERT_EQ(NandMtd_Format(&rig.adapter.Driver, 0, 256), 0);
    T_MEDIUM* ftl = rig.Create(24);
    ASSERT_NE(ftl, nullptr);
    EXPECT_EQ(ftl->Capacity, (256u - 24u) * 64u);
    ftl->SecBit = 11;   // whole pages as sectors
    const uint32_t pb = 2048;
    for (uint32_t p = 0; p < 3000; p += 7) {
        auto d = Payload(pb, p, 1);
        ASSERT_EQ(ftl->Write(ftl, d.data(), p, 1), 1u) << p;
    }
    std::vector<uint8_t> buf(pb);
    for (uint32_t p = 0; p < 3000; ++p) {
        ASSERT_EQ(ftl->Read(ftl, buf.data(), p, 1), 1u);
        EXPECT_EQ(PayloadVersion(buf.data(), pb, p), p % 7 == 0 ? 1 : -1) << p;
    }
    ASSERT_EQ(ftl->Flush(ftl), 1u);
    ftl->Destroy(ftl);
    EXPECT_TRUE(rig.nand.violations().empty());

    ftl = rig.Create(24);
    ASSERT_NE(ftl, nullptr);
    EXPECT_EQ(Nand_StartupState(ftl), 1);
    ftl->SecBit = 11;
    for (uint32_t p = 0; p < 3000; ++p) {
        ASSERT_EQ(ftl->Read(ftl, buf.data(), p, 1), 1u);
        ASSERT_EQ(PayloadVersion(buf.data(), pb, p), p % 7 == 0 ? 1 : -1) << p;
    }
    // Rewrite some, then lose the medium without a flush: the restart scans.
    for (uint32_t p = 0; p < 3000; p += 3) {
        auto d = Payload(pb, p, 2);
        ASSERT_EQ(ftl->Write(ftl, d.data(), p, 1), 1u);
    }
    emu::NandMedium cut = rig.nand;   // as the chip is now, without destroy's writes
    ftl->Destroy(ftl);
    rig.nand = cut;
    ftl = rig.Create(24);
    ASSERT_NE(ftl, nullptr);
    EXPECT_EQ(Nand_StartupState(ftl), 0);
    ftl->SecBit = 11;
    for (uint32_t p = 0; p < 3000; ++p) {
        ASSERT_EQ(ftl->Read(ftl, buf.data(), p, 1), 1u);
        int64_t want = p % 3 == 0 ? 2 : p % 7 == 0 ? 1 : -1;
        ASSERT_EQ(PayloadVersion(buf.data(), pb, p), want) << p;
    }
    ftl->Destroy(ftl);
    EXPECT_TRUE(rig.nand.violations().empty());
}

}  // namespace
