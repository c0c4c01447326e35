// Several threads mounting, formatting, using and unmounting memory devices at once: no DriverID is
// ever held by two devices, every file lands on its own device, nothing leaks, and asking for a
// DriverID's medium while its device is unmounted never touches freed records (run under ASan).
#include <array>
#include <atomic>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "mount_fixture.h"
#include "storage/fs/driver.h"
#include "storage/fs/file.h"

namespace {

constexpr int kThreads = 8;

class ThreadsTest : public MountTest {};

TEST_F(ThreadsTest, MountsOnManyThreadsNeverShareADriverId)
{
    const char* seedText = std::getenv("HALVANE_MOUNT_SEED");
    const uint32_t seed = seedText ? (uint32_t)std::strtoul(seedText, nullptr, 0) : 7u;
    const int rounds = 40;
    std::array<std::atomic<int>, DRIVER_ID_MAX> owner;
    for (auto& o : owner) o = -1;
    std::atomic<int> shared{0}, failures{0}, mounts{0};
    std::vector<std::string> errors(kThreads);

    auto worker = [&](int t) {
        std::mt19937 rng(seed * 100 + t);
        for (int round = 0; round < rounds; ++round) {
            // One to three zones, by the low format (under the mount lock) or from a table already
            // on the device (a plain mount).
            const uint32_t zones = 1 + rng() % 3;
            T_MEDIUM* m = Ram(8192);
            std::vector<T_LOWFORMAT_ROW> rows;
            for (uint32_t z = 0; z < zones; ++z) rows.push_back(Row((char)('A' + z), 1));
            T_LOWFORMAT_MEDIUM device{};
            device.Type = 1;
            device.Medium = m;
            if (FS_LowFormat(rows.data(), zones, 0, 0, &device) != 1) {
                ++failures;   // all DriverIDs taken by the others just now
                m->Destroy(m);
                continue;
            }
            DriverID first = device.Type;
            if (rng() % 2) {   // unmount and mount again from the table just written
                T_MEDIUM* again = Ram(8192);
                std::memcpy(testhost::RamBytes(again), testhost::RamBytes(m), 8192 * 512);
                FS_UnMountMemDev(first);
                uint32_t count = 0;
                first = MountPrepared(again, &count);
                if (first == DRIVER_ID_NONE) {
                    ++failures;
                    again->Destroy(again);
                    continue;
                }
                m = again;
            }
            ++mounts;
            for (uint32_t z = 0; z < zones; ++z) {
                int expected = -1;
                if (!owner[first + z].compare_exchange_strong(expected, t)) ++shared;
            }
            // Each thread's partitions carry a file naming the thread and round.
            const DriverID id = (DriverID)(first + rng() % zones);
            const std::string text = "thread " + std::to_string(t) + " round " + std::to_string(round);
            const std::string path = std::string(1, (char)('A' + id)) + ":/t.txt";
            if (FS_FormatDriver(id, 0)) {
                T_FILE* f = File_OpenAsc(nullptr, path.c_str(), FILE_MODE_CREATE);
                if (f) {
                    File_Write(f, text.data(), (uint32_t)text.size());
                    File_Close(f);
                }
                std::string back(text.size(), '\0');
                f = File_OpenAsc(nullptr, path.c_str(), FILE_MODE_READ);
                if (!f || File_Read(f, back.data(), (uint32_t)back.size()) != back.size() || back != text)
                    errors[t] = "file on " + path + " read back wrong in round " + std::to_string(round);
                if (f) File_Close(f);
            } else {
                errors[t] = "format of " + path + " failed in round " + std::to_string(round);
            }
            for (uint32_t z = 0; z < zones; ++z) owner[first + z] = -1;
            if (!FS_UnMountMemDev(first)) errors[t] = "unmount failed";
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(worker, t);
    for (auto& th : threads) th.join();

    SCOPED_TRACE("seed " + std::to_string(seed) + " (HALVANE_MOUNT_SEED to repeat)");
    EXPECT_EQ(shared.load(), 0);
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(errors[t], "") << "thread " << t;
    EXPECT_GT(mounts.load(), kThreads * rounds / 2);
    EXPECT_TRUE(MountedIds().empty());
    for (uint32_t id = 0; id < DRIVER_ID_MAX; ++id) EXPECT_EQ(Driver_GetMounted((DriverID)id), nullptr);
}

TEST_F(ThreadsTest, MediumAskedForDuringUnmountIsNeverReadFromFreedRecords)
{
    // One thread mounts and unmounts a device on DriverID 0 over and over; the other keeps asking for
    // DriverID 0's medium, as the format of a drive on another channel does before it locks anything.
    std::atomic<bool> done{false};
    std::atomic<int> seen{0}, mounts{0};
    std::thread asker([&] {
        while (!done) {
            if (FS_GetDriverMedium(0)) ++seen;
        }
    });
    for (int round = 0; round < 400; ++round) {
        T_MEDIUM* m = Ram(4096);
        uint32_t count = 0;
        if (MountPrepared(m, &count, 0) != 0) {
            m->Destroy(m);
            continue;
        }
        ++mounts;
        EXPECT_TRUE(FS_UnMountMemDev(0));
    }
    done = true;
    asker.join();
    EXPECT_EQ(mounts.load(), 400);
    EXPECT_GT(seen.load(), 0);
    EXPECT_TRUE(MountedIds().empty());
}

}  // namespace
