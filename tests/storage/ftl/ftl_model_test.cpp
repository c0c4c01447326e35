// Model-based randomised runs of the FTL: every read matches a plain model, clean restarts load
// the snapshot, power cuts (between calls, inside calls, torn) keep every acknowledged sector, and
// the zones' white-box invariants hold throughout. A failing seed is shrunk and printed.
// FTL_MODEL_SEEDS and FTL_MODEL_OPS widen the run by hand.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ftl_workload.h"

using namespace ftltest;

namespace {

uint32_t EnvOr(const char* name, uint32_t fallback)
{
    const char* v = std::getenv(name);
    return v != nullptr ? (uint32_t)std::strtoul(v, nullptr, 10) : fallback;
}

void RunSeeds(const WorkConfig& cfg, uint32_t firstSeed, uint32_t seeds, uint32_t ops)
{
    for (uint32_t seed = firstSeed; seed < firstSeed + seeds; ++seed) {
        std::vector<WorkOp> work = MakeWorkload(seed, ops, cfg);
        std::string err = RunWorkload(work, cfg);
        if (!err.empty()) {
            std::vector<WorkOp> small = ShrinkWorkload(work, cfg);
            FAIL() << "seed " << seed << ": " << err << "\nshrunk to " << small.size()
                   << " operations: " << Describe(small) << "\nfails with: " << RunWorkload(small, cfg);
        }
    }
}

TEST(FtlModel, RandomWorkloadsMatchTheModel)
{
    WorkConfig cfg;
    RunSeeds(cfg, EnvOr("FTL_MODEL_SEED", 1), EnvOr("FTL_MODEL_SEEDS", 4), EnvOr("FTL_MODEL_OPS", 300));
}

TEST(FtlModel, LargeBlocksAndPages)
{
    // 256 pages per block and 4096-byte pages; 128 pages per block.
    WorkConfig big;
    big.blocks = 64;
    big.pagesPerBlock = 256;
    big.pageBytes = 4096;
    big.reserve = 20;
    RunSeeds(big, 100, EnvOr("FTL_MODEL_SEEDS", 1), EnvOr("FTL_MODEL_OPS", 200));
    WorkConfig mid;
    mid.blocks = 96;
    mid.pagesPerBlock = 128;
    mid.reserve = 22;
    RunSeeds(mid, 200, EnvOr("FTL_MODEL_SEEDS", 1), EnvOr("FTL_MODEL_OPS", 200));
}

}  // namespace
