// Cluster run lists: encoding cases and a model-based randomised run against plain containers.
#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "fs_fixture.h"
#include "storage/fs/cluster.h"

namespace {

struct TRun {
    uint32_t Start, Length;
    bool operator==(const TRun& o) const { return Start == o.Start && Length == o.Length; }
};

std::vector<TRun> runsOf(const T_CLUSTER* list)
{
    std::vector<TRun> runs;
    T_RUN_ITER it(list);
    while (it.Next()) runs.push_back({it.Start, it.Length});
    return runs;
}

std::vector<uint32_t> clustersOf(const T_CLUSTER* list)
{
    std::vector<uint32_t> out;
    for (const TRun& r : runsOf(list))
        for (uint32_t k = 0; k < r.Length; ++k) out.push_back(r.Start + k);
    return out;
}

// Byte size of the encoding of a list's last run.
uint32_t lastRunBytes(const T_CLUSTER* list)
{
    uint32_t len = 0, start = 0, mag = 0, sign = 0;
    return Cluster_DecodeRun(list->Data + list->LastRunOff, &len, &start, &mag, &sign);
}

}  // namespace

class ClusterTest : public FsTest {};

TEST_F(ClusterTest, EncodingOfLengthsAndSignedOffsets)
{
    T_CLUSTER* list = Cluster_Create(100);
    ASSERT_TRUE(Cluster_Add(list, 100, 100));
    ASSERT_TRUE(Cluster_Add(list, 200, 10));
    EXPECT_EQ(runsOf(list), (std::vector<TRun>{{100, 110}}));
    Cluster_Free(list);

    list = Cluster_Create(100);
    ASSERT_TRUE(Cluster_Add(list, 1, 100));
    ASSERT_TRUE(Cluster_Add(list, 500, 1));
    ASSERT_TRUE(Cluster_Add(list, 50, 1));
    // Third run: offset 450 below the run at 500, sign bit set.
    uint32_t len, start = 1, mag, sign;
    const uint8_t* third = list->Data + list->LastRunOff;
    start = 500;
    ASSERT_EQ(Cluster_DecodeRun(third, &len, &start, &mag, &sign), 4u);
    EXPECT_EQ(mag, 450u);
    EXPECT_EQ(sign, 1u);
    EXPECT_EQ(start, 50u);
    EXPECT_EQ(runsOf(list), (std::vector<TRun>{{1, 100}, {500, 1}, {50, 1}}));
    EXPECT_EQ(list->LowClus, 1u);
    EXPECT_EQ(list->HighClus, 500u);
    EXPECT_EQ(Cluster_IndexOf(list, 500), 100);
    EXPECT_EQ(Cluster_IndexOf(list, 499), -1);
    EXPECT_EQ(Cluster_GetAt(list, list->Count, nullptr, nullptr), 0u);
    uint32_t remaining = 0;
    EXPECT_EQ(Cluster_Lookup(list, 10, &remaining), 11u);
    EXPECT_EQ(remaining, 90u);
    Cluster_Free(list);

    // Field widths: a length of 128 takes two bytes, an offset of 0x800000 four.
    list = Cluster_Create(100);
    ASSERT_TRUE(Cluster_Add(list, 0x800000, 128));
    EXPECT_EQ(list->Data[0], 0x42);
    EXPECT_EQ(lastRunBytes(list), 7u);
    Cluster_Free(list);
}

TEST_F(ClusterTest, SortedInsertMergesAndRefusesOverlap)
{
    T_CLUSTER* list = Cluster_Create(100);
    ASSERT_TRUE(Cluster_SortedInsert(list, 0, 10));
    ASSERT_TRUE(Cluster_SortedInsert(list, 20, 10));
    ASSERT_TRUE(Cluster_SortedInsert(list, 10, 10));
    EXPECT_EQ(runsOf(list), (std::vector<TRun>{{0, 30}}));
    EXPECT_FALSE(Cluster_SortedInsert(list, 5, 2));
    EXPECT_EQ(runsOf(list), (std::vector<TRun>{{0, 30}}));
    Cluster_Free(list);
}

TEST_F(ClusterTest, CutsSplitClipAndToleratePartlyCoveredRanges)
{
    T_CLUSTER* list = Cluster_Create(100);
    ASSERT_TRUE(Cluster_SortedInsert(list, 10, 20));
    ASSERT_TRUE(Cluster_SortedCutBlock(list, 12, 4));
    EXPECT_EQ(runsOf(list), (std::vector<TRun>{{10, 2}, {16, 14}}));
    ASSERT_TRUE(Cluster_SortedCutBlock(list, 25, 16));
    EXPECT_EQ(runsOf(list), (std::vector<TRun>{{10, 2}, {16, 9}}));
    EXPECT_EQ(list->HighClus, 24u);
    Cluster_Free(list);

    // A range whose remainder falls into a gap still succeeds: its first part was cut.
    list = Cluster_Create(100);
    ASSERT_TRUE(Cluster_SortedInsert(list, 10, 6));
    ASSERT_TRUE(Cluster_SortedInsert(list, 20, 10));
    EXPECT_TRUE(Cluster_SortedCutBlock(list, 12, 6));
    EXPECT_EQ(runsOf(list), (std::vector<TRun>{{10, 2}, {20, 10}}));
    EXPECT_FALSE(testhost::LogContains("Cluster_SortedCutBlock failed"));
    EXPECT_FALSE(Cluster_SortedCutBlock(list, 15, 3));   // overlaps nothing
    // Cutting a chain that is only partly in the set.
    T_CLUSTER* chain = Cluster_Create(100);
    ASSERT_TRUE(Cluster_Add(chain, 11, 12));
    EXPECT_TRUE(Cluster_SortedCutList(list, chain));
    EXPECT_EQ(runsOf(list), (std::vector<TRun>{{10, 1}, {23, 7}}));
    EXPECT_EQ(list->LowClus, 10u);
    Cluster_Free(chain);
    Cluster_Free(list);
}

TEST_F(ClusterTest, TruncateMovesTheRestToASecondList)
{
    T_CLUSTER* list = Cluster_Create(100);
    T_CLUSTER* rest = Cluster_Create(100);
    ASSERT_TRUE(Cluster_Add(list, 1000, 100));
    list->Loaded = list->Linked = list->Allocated = 100;
    ASSERT_TRUE(Cluster_Truncate(list, 9, rest));
    EXPECT_EQ(runsOf(list), (std::vector<TRun>{{1000, 10}}));
    EXPECT_EQ(runsOf(rest), (std::vector<TRun>{{1010, 90}}));
    EXPECT_EQ(list->Count, 10u);
    EXPECT_EQ(list->LastClus, 1009u);
    EXPECT_EQ(list->Allocated, 10u);
    EXPECT_TRUE(Cluster_Truncate(list, 10, rest));   // position = Count: nothing changes
    EXPECT_FALSE(Cluster_Truncate(list, 11, rest));
    EXPECT_EQ(list->Count, 10u);
    T_CLUSTER* copy = Cluster_Create(1);
    ASSERT_TRUE(Cluster_Copy(copy, rest));
    EXPECT_EQ(runsOf(copy), runsOf(rest));
    EXPECT_FALSE(Cluster_IsContiguous(nullptr) == false);
    Cluster_Free(copy);
    Cluster_Free(rest);
    Cluster_Free(list);
}

// Random operations against std::set (sorted lists) and std::vector (chain lists), from tiny
// buffers so that growth happens all the time; ASan watches every move of the encoding.
TEST_F(ClusterTest, RandomisedAgainstAModel)
{
    std::mt19937 rng(20261217);
    for (int round = 0; round < 60; ++round) {
        T_CLUSTER* sorted = Cluster_Create(1 + round % 7);
        std::set<uint32_t> model;
        const uint32_t span = round % 3 == 0 ? 0x7FFF0000u : 4000u;   // wide spans need 4-byte fields
        auto pick = [&](uint32_t limit) { return (uint32_t)(rng() % limit); };
        for (int step = 0; step < 400; ++step) {
            const uint32_t first = pick(span);
            const uint32_t count = 1 + pick(step % 5 == 0 ? 300 : 12);
            if ((uint64_t)first + count > span) continue;
            bool overlaps = false, any = false;
            for (uint32_t c = first; c < first + count && !overlaps; ++c) overlaps = model.count(c) != 0;
            if (rng() % 3) {
                const bool ok = Cluster_SortedInsert(sorted, first, count);
                ASSERT_EQ(ok, !overlaps) << "insert " << first << "+" << count;
                if (ok)
                    for (uint32_t c = first; c < first + count; ++c) model.insert(c);
            } else {
                const uint32_t high = model.empty() ? 0 : *model.rbegin();
                for (uint32_t c = first; c < first + count && c <= high; ++c) any |= model.count(c) != 0;
                ASSERT_EQ(Cluster_SortedCutBlock(sorted, first, count), any) << "cut " << first << "+" << count;
                for (uint32_t c = first; c < first + count; ++c) model.erase(c);
            }
            // Invariants: the same clusters, ascending runs that neither overlap nor touch.
            const std::vector<TRun> runs = runsOf(sorted);
            for (size_t i = 1; i < runs.size(); ++i)
                ASSERT_GT(runs[i].Start, runs[i - 1].Start + runs[i - 1].Length);
            ASSERT_EQ(clustersOf(sorted), std::vector<uint32_t>(model.begin(), model.end()));
            ASSERT_EQ(sorted->Count, model.size());
            if (!model.empty()) {
                ASSERT_EQ(sorted->HighClus, *model.rbegin());
                ASSERT_EQ(sorted->LowClus, *model.begin());
            }
            if (sorted->Count) {
                ASSERT_LE(sorted->LastRunOff + lastRunBytes(sorted) + 1, sorted->BufBytes);
            }
        }
        Cluster_Free(sorted);

        // Chain lists: appends in any order, lookups and truncation.
        T_CLUSTER* chain = Cluster_Create(1 + round % 5);
        std::vector<uint32_t> order;
        for (int step = 0; step < 300; ++step) {
            const uint32_t first = rng() % 2 && !order.empty() ? order.back() + 1 : 2 + pick(span - 1000);
            const uint32_t count = 1 + pick(20);
            ASSERT_TRUE(Cluster_Add(chain, first, count));
            for (uint32_t k = 0; k < count; ++k) order.push_back(first + k);
            if (step % 50 == 49) {
                const uint32_t last = pick((uint32_t)order.size());
                T_CLUSTER* rest = Cluster_Create(1);
                ASSERT_TRUE(Cluster_Truncate(chain, last, rest));
                std::vector<uint32_t> tail(order.begin() + last + 1, order.end());
                order.resize(last + 1);
                ASSERT_EQ(clustersOf(rest), tail);
                ASSERT_EQ(chain->LastClus, order.back());
                Cluster_Free(rest);
            }
            ASSERT_EQ(clustersOf(chain), order);
            const uint32_t pos = pick((uint32_t)order.size());
            ASSERT_EQ(Cluster_GetAt(chain, pos, nullptr, nullptr), order[pos]);
        }
        Cluster_Free(chain);
    }
}

// A list remembers the run its last lookup found. Lookups are made to leave that run in every
// place (the last run, a middle one, the first) right before each kind of change: appends that
// lengthen the last run until its length field widens, new runs, truncation before, at and after
// the remembered run, sorted inserts and cuts that merge or split it, copies and resets. Every
// lookup after the change must still give what a plain model holds.
TEST_F(ClusterTest, RememberedRunNeverOutlivesAChange)
{
    std::mt19937 rng(7);
    auto pick = [&](uint32_t limit) { return limit ? (uint32_t)(rng() % limit) : 0u; };
    // A few positions at random, then every position in order (the remembered run moves forward).
    auto check = [&](const T_CLUSTER* list, const std::vector<uint32_t>& model) {
        for (int k = 0; k < 8 && !model.empty(); ++k) {
            const uint32_t pos = pick((uint32_t)model.size());
            ASSERT_EQ(Cluster_GetAt(list, pos, nullptr, nullptr), model[pos]) << "position " << pos;
        }
        for (uint32_t pos = 0; pos < model.size(); ++pos) {
            uint32_t remaining = 0;
            ASSERT_EQ(Cluster_Lookup(list, pos, &remaining), model[pos]) << "position " << pos;
            uint32_t run = 1;
            while (pos + run < model.size() && model[pos + run] == model[pos] + run) ++run;
            ASSERT_GE(remaining, 1u);
            ASSERT_LE(remaining, run) << "position " << pos;
        }
        ASSERT_EQ(Cluster_GetAt(list, (uint32_t)model.size(), nullptr, nullptr), 0u);
        // An iterator placed by a lookup goes on run by run to the end.
        if (!model.empty()) {
            const uint32_t from = pick((uint32_t)model.size());
            T_RUN_ITER it(list);
            ASSERT_TRUE(it.Seek(from));
            std::vector<uint32_t> rest;
            for (uint32_t k = from - it.Pos; k < it.Length; ++k) rest.push_back(it.Start + k);
            while (it.Next())
                for (uint32_t k = 0; k < it.Length; ++k) rest.push_back(it.Start + k);
            ASSERT_EQ(rest, std::vector<uint32_t>(model.begin() + from, model.end()));
        }
    };
    // Leaves the remembered run at the first, a middle or the last run.
    auto placeCursor = [&](const T_CLUSTER* list, const std::vector<uint32_t>& model) {
        if (model.empty()) return;
        const uint32_t where[] = {0, (uint32_t)model.size() / 2, (uint32_t)model.size() - 1, pick((uint32_t)model.size())};
        Cluster_GetAt(list, where[pick(4)], nullptr, nullptr);
    };

    for (int round = 0; round < 12; ++round) {
        T_CLUSTER* chain = Cluster_Create(1 + round % 5);
        T_CLUSTER* copy = Cluster_Create(1);
        std::vector<uint32_t> model;
        for (int step = 0; step < 120; ++step) {
            placeCursor(chain, model);
            const uint32_t op = pick(10);
            if (op < 4 && !model.empty()) {
                // Lengthen the last run, across the one- and two-byte length limits now and then.
                const uint32_t count = step % 20 == 0 ? 100 + pick(200) : 1 + pick(5);
                ASSERT_TRUE(Cluster_Add(chain, model.back() + 1, count));
                for (uint32_t k = 1; k <= count; ++k) model.push_back(model.back() + 1);
            } else if (op < 7) {
                const uint32_t first = 2 + pick(round % 2 ? 0x7FFF0000u : 5000u);
                const uint32_t count = 1 + pick(12);
                ASSERT_TRUE(Cluster_Add(chain, first, count));
                for (uint32_t k = 0; k < count; ++k) model.push_back(first + k);
            } else if (op < 9 && model.size() > 1) {
                const uint32_t last = pick((uint32_t)model.size() - 1);
                ASSERT_TRUE(Cluster_Truncate(chain, last, nullptr));
                model.resize(last + 1);
            } else if (op == 9) {
                // A copy over a list whose own remembered run lies elsewhere, then a reset.
                placeCursor(copy, model);
                ASSERT_TRUE(Cluster_Copy(copy, chain));
                check(copy, model);
                if (HasFatalFailure()) return;
                if (step % 3 == 0) {
                    // Reset and filled again run by run, as a chain read afresh is.
                    Cluster_Reset(chain);
                    model.clear();
                    for (int k = 0; k < 6; ++k) {
                        const uint32_t first = 2 + pick(5000), count = 1 + pick(4);
                        ASSERT_TRUE(Cluster_Add(chain, first, count));
                        for (uint32_t c = 0; c < count; ++c) model.push_back(first + c);
                    }
                }
            }
            check(chain, model);
            if (HasFatalFailure()) return;
        }
        Cluster_Free(copy);
        Cluster_Free(chain);

        // Sorted sets: inserts merge runs, cuts split them, between lookups.
        T_CLUSTER* sorted = Cluster_Create(1 + round % 3);
        std::set<uint32_t> members;
        for (int step = 0; step < 150; ++step) {
            std::vector<uint32_t> model(members.begin(), members.end());
            placeCursor(sorted, model);
            const uint32_t first = pick(3000), count = 1 + pick(step % 4 ? 8 : 200);
            if (rng() % 3) {
                bool overlaps = false;
                for (uint32_t c = first; c < first + count && !overlaps; ++c) overlaps = members.count(c) != 0;
                ASSERT_EQ(Cluster_SortedInsert(sorted, first, count), !overlaps);
                if (!overlaps)
                    for (uint32_t c = first; c < first + count; ++c) members.insert(c);
            } else {
                Cluster_SortedCutBlock(sorted, first, count);
                for (uint32_t c = first; c < first + count; ++c) members.erase(c);
            }
            check(sorted, std::vector<uint32_t>(members.begin(), members.end()));
            if (HasFatalFailure()) return;
        }
        Cluster_Free(sorted);
    }
}
