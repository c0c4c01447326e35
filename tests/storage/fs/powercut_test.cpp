// Power cuts: a workload of creates, writes, appends, deletes and new folders runs with the medium
// cut after its k-th write, for every k. After each cut the volume mounts again, the whole tree is
// walked and read, and every file whose last operation ended before the cut holds its bytes (a
// file deleted before the cut is gone).
//
// HALVANE_POWERCUT_SEED picks the workload's seed; HALVANE_POWERCUT_SEEDS=n runs n seeds from it.
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "fs_api_helpers.h"
#include "fs_fixture.h"
#include "storage/fs/blink.h"
#include "storage/fs/fdt.h"

using testhost::MediumOptions;
using namespace fsapi;

namespace {

enum class OpKind { MkDir, Create, Append, Overwrite, Delete };

struct Op {
    OpKind Kind;
    std::u16string Path;
    std::vector<uint8_t> Data;   // bytes written
    uint32_t Offset = 0;         // Overwrite: where
};

// A reproducible workload over a few folders; sizes around the cluster size.
std::vector<Op> MakeWorkload(uint32_t seed, size_t cluster)
{
    std::mt19937 rng(seed);
    std::vector<Op> ops;
    const std::u16string dirs[] = {u"C:/", u"C:/alpha/", u"C:/alpha/beta/"};
    ops.push_back({OpKind::MkDir, u"C:/alpha", {}});
    ops.push_back({OpKind::MkDir, u"C:/alpha/beta", {}});
    std::map<std::u16string, size_t> sizes;   // files that exist in the plan
    auto size = [&] {
        switch (rng() % 4) {
        case 0: return (size_t)(rng() % 100);
        case 1: return cluster - 1 + rng() % 3;
        default: return (size_t)(rng() % (4 * cluster));
        }
    };
    for (int i = 0; i < 36; ++i) {
        const uint32_t pick = rng() % 10;
        if (sizes.empty() || pick < 4) {
            const std::u16string path = dirs[rng() % 3] + U("file number " + std::to_string(rng() % 12) + ".bin");
            ops.push_back({OpKind::Create, path, Pattern(size(), rng())});
            sizes[path] = ops.back().Data.size();
            continue;
        }
        auto it = sizes.begin();
        std::advance(it, rng() % sizes.size());
        if (pick < 7) {
            ops.push_back({OpKind::Append, it->first, Pattern(size(), rng())});
            it->second += ops.back().Data.size();
        } else if (pick < 9) {
            const uint32_t at = it->second ? (uint32_t)(rng() % it->second) : 0;
            ops.push_back({OpKind::Overwrite, it->first, Pattern(1 + rng() % cluster, rng()), at});
            it->second = std::max(it->second, at + ops.back().Data.size());
        } else {
            ops.push_back({OpKind::Delete, it->first, {}});
            sizes.erase(it);
        }
    }
    return ops;
}

// Runs one operation through the file API; false when any part of it failed.
bool RunOp(const Op& op)
{
    if (op.Kind == OpKind::MkDir) return File_Mkdirs(op.Path.c_str());
    const uint32_t mode = op.Kind == OpKind::Create ? FILE_MODE_CREATE
                          : op.Kind == OpKind::Append ? FILE_MODE_APPEND
                                                      : FILE_MODE_RW;
    T_FILE* f = File_Open(nullptr, op.Path.c_str(), mode);
    if (!f) return false;
    bool ok = true;
    if (op.Kind == OpKind::Delete) {
        ok = File_DeleteHandle(f);
    } else {
        if (op.Kind == OpKind::Overwrite) ok = File_SetFilePtr(f, (int32_t)op.Offset, 0) == op.Offset;
        // Chunks of odd sizes so that buffered and whole-sector writes mix.
        for (size_t at = 0; ok && at < op.Data.size(); at += 1500) {
            const uint32_t n = (uint32_t)std::min<size_t>(1500, op.Data.size() - at);
            ok = File_Write(f, op.Data.data() + at, n) == n;
        }
    }
    File_Close(f);
    return ok;
}

// What the plan says a file holds after an operation (none: the file does not exist).
struct Expect {
    bool Exists = false;
    std::vector<uint8_t> Bytes;
};

void Apply(const Op& op, Expect* e)
{
    switch (op.Kind) {
    case OpKind::MkDir: break;
    case OpKind::Create: *e = Expect{true, op.Data}; break;
    case OpKind::Append: e->Exists = true; e->Bytes.insert(e->Bytes.end(), op.Data.begin(), op.Data.end()); break;
    case OpKind::Overwrite:
        if (e->Bytes.size() < op.Offset + op.Data.size()) e->Bytes.resize(op.Offset + op.Data.size());
        std::copy(op.Data.begin(), op.Data.end(), e->Bytes.begin() + op.Offset);
        break;
    case OpKind::Delete: *e = Expect{}; break;
    }
}

// Walks a folder and everything below it, reading every file whole; counts the files.
void WalkTree(const std::u16string& folder, int depth, size_t* files)
{
    ASSERT_LT(depth, 8) << "folder loop";
    T_FILE* dir = File_Open(nullptr, folder.c_str(), FILE_MODE_READ);
    ASSERT_NE(dir, nullptr);
    ASSERT_TRUE(File_IsFolder(dir));
    uint32_t count = 0;
    T_BLINK* list = File_DirsFileInfo(dir, &count, "*");
    File_Close(dir);
    if (!list) return;
    std::vector<std::pair<std::u16string, bool>> entries;
    BLink_ToHead(list);
    while (const T_FDT_LISTING* e = (const T_FDT_LISTING*)BLink_Next(list))
        entries.emplace_back(std::u16string(e->LongName, e->NameLen), (e->Attribute & 0x10) != 0);
    BLink_Destroy(list);
    for (const auto& [name, isDir] : entries) {
        const std::u16string path = folder + (folder.back() == u'/' ? u"" : u"/") + name;
        if (isDir) {
            WalkTree(path, depth + 1, files);
        } else {
            std::vector<uint8_t> bytes;
            T_FILE* f = File_Open(nullptr, path.c_str(), FILE_MODE_READ);
            ASSERT_NE(f, nullptr);
            uint32_t high = 0;
            const uint32_t size = File_GetLength(f, &high);
            bytes.resize(size);
            if (size) File_Read(f, bytes.data(), size);   // what a damaged chain yields does not matter here
            File_Close(f);
            ++*files;
        }
    }
}

struct Volume {
    uint32_t Type;
    uint32_t Sectors;
};

class PowerCutTest : public FsTest, public ::testing::WithParamInterface<Volume> {};

TEST_P(PowerCutTest, EveryCutLeavesAVolumeThatMountsWithClosedFilesIntact)
{
    const char* seedText = std::getenv("HALVANE_POWERCUT_SEED");
    const char* seedsText = std::getenv("HALVANE_POWERCUT_SEEDS");
    const uint32_t firstSeed = seedText ? (uint32_t)std::strtoul(seedText, nullptr, 0) : 20240611u;
    const uint32_t seeds = seedsText ? (uint32_t)std::strtoul(seedsText, nullptr, 0) : 1u;
    testhost::SetClock(1400000000u);
    T_MEDIUM* medium = testhost::NewRamMedium(MediumOptions{GetParam().Sectors, 9, 0, MEDIUM_KIND_MEMDEV, false});
    ASSERT_NE(medium, nullptr);
    testhost::MediumState& state = testhost::StateOf(medium);
    const size_t bytes = (size_t)medium->Capacity << medium->SecBit;
    T_DRIVER* volume = FormatAndMount(medium, GetParam().Type);
    ASSERT_NE(volume, nullptr);
    const size_t cluster = volume->FsInfo->SecPerClus << volume->FsInfo->SecBit;
    Global_UnMountDriver(volume);
    const std::vector<uint8_t> formatted(testhost::RamBytes(medium), testhost::RamBytes(medium) + bytes);

    for (uint32_t seed = firstSeed; seed < firstSeed + seeds; ++seed) {
        const std::vector<Op> ops = MakeWorkload(seed, cluster);
        // The uncut run gives the number of writes to cut after.
        std::copy(formatted.begin(), formatted.end(), testhost::RamBytes(medium));
        ASSERT_NE(volume = Mount(medium), nullptr);
        const uint64_t before = state.WriteCalls;
        for (const Op& op : ops) ASSERT_TRUE(RunOp(op)) << "seed " << seed;
        Global_UnMountDriver(volume);
        const long total = (long)(state.WriteCalls - before);

        for (long cut = 0; cut <= total; ++cut) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", cut after write " + std::to_string(cut) + " of " +
                         std::to_string(total));
            std::copy(formatted.begin(), formatted.end(), testhost::RamBytes(medium));
            ASSERT_NE(volume = Mount(medium), nullptr);
            state.WritesBeforeFailure = cut;
            const uint64_t start = state.WriteCalls;
            // Per path: the plan after the last operation whose writes all landed, and whether a
            // later operation on it landed only in part.
            std::map<std::u16string, Expect> expect;
            std::map<std::u16string, bool> unsettled;
            for (const Op& op : ops) {
                const uint64_t opStart = state.WriteCalls - start;
                RunOp(op);
                const uint64_t opEnd = state.WriteCalls - start;
                if (opEnd <= (uint64_t)cut) Apply(op, &expect[op.Path]);
                else if (opStart < (uint64_t)cut) unsettled[op.Path] = true;
            }
            // The power is gone: what the library still holds in memory never reaches the medium.
            Global_UnMountDriver(volume);
            state.WritesBeforeFailure = -1;

            volume = Mount(medium);
            ASSERT_NE(volume, nullptr);
            size_t files = 0;
            WalkTree(u"C:/", 0, &files);
            for (const auto& [path, e] : expect) {
                if (unsettled[path] || path == u"C:/alpha" || path == u"C:/alpha/beta") continue;
                std::vector<uint8_t> back;
                const bool read = ReadFile(path, &back);
                EXPECT_EQ(read, e.Exists) << std::string(path.begin(), path.end());
                if (read && e.Exists) {
                    EXPECT_TRUE(back == e.Bytes) << std::string(path.begin(), path.end()) << ": " << back.size() << " bytes, "
                                                 << e.Bytes.size() << " expected";
                }
            }
            Global_UnMountDriver(volume);
            if (HasFailure()) break;
        }
        if (HasFailure()) break;
    }
    medium->Destroy(medium);
    testhost::UseRealClock();
}

INSTANTIATE_TEST_SUITE_P(Volumes, PowerCutTest,
                         ::testing::Values(Volume{FORMAT_FAT16, 9000}, Volume{FORMAT_FAT32, 70000}, Volume{FORMAT_EXFAT, 4096}),
                         [](const ::testing::TestParamInfo<Volume>& info) {
                             return info.param.Type == FORMAT_FAT16 ? std::string("Fat16")
                                    : info.param.Type == FORMAT_FAT32 ? std::string("Fat32")
                                                                      : std::string("Exfat");
                         });

}  // namespace
