// Copies folder trees into a new FAT32 image with the library, and the same trees with mkfs.fat +
// mcopy -s; prints both times, their ratio and the sectors the library read and wrote.
//
// Trees (all by default, or those named on the command line):
//   large    about 2,000 files in 40 folders of two levels, 200 MiB in all
//   small    20,000 files of 1-8 KiB in 220 folders
//   collide  4,000 files of 1-4 KiB in one folder, long names whose short names share a basis
//            (mcopy -s takes about an hour over this one: its time grows faster than the square
//            of the folder's size; it is stopped after kMtoolsLimit and reported as slower)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "storage/fs/driver.h"
#include "storage/fs/file.h"
#include "storage/fs/global.h"
#include "test_host.h"
#include "test_medium.h"

namespace fs = std::filesystem;

namespace {

// Builds a source tree on disk, copies it into two separate FAT32 images and compares the times.
// main selects the trees and benchTree handles one at a time: its maker writes the files,
// copyWithLibrary fills the first image in this process, and a shell command fills the second.
// Making the tree is outside both timings, while creating the file system is inside both. The
// makers use fixed seeds, so repeated runs copy the same data. Each tree adds 0 or 1 to a failure
// count that decides the exit status.
constexpr uint32_t kImageSectors = 600u * 1024 * 2;   // 600 MiB of 512-byte sectors
constexpr int kMtoolsLimit = 600;                      // seconds mcopy -s may take over one tree

double seconds(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

struct Random {
    uint32_t X = 12345;
    // The shift drops the low bits, which repeat with very short periods in a generator of this
    // kind; small remainders such as % 7169 would otherwise show the pattern.
    uint32_t Next() { return (X = X * 1103515245u + 12345u) >> 8; }
};

std::vector<char> noise(size_t bytes)
{
    Random r;
    std::vector<char> data(bytes);
    for (auto& c : data) c = (char)r.Next();
    return data;
}

// The start offset reaches 4,095, so data must hold at least size + 4,095 bytes. The tightest case
// is makeSmall: 8,192 + 4,095 = 12,287 of 16,384.
void putFile(const fs::path& path, const std::vector<char>& data, size_t size, size_t from)
{
    std::ofstream out(path, std::ios::binary);
    out.write(data.data() + from % 4096, (std::streamsize)size);
}

struct Tree {
    const char* Name;
    size_t Files;
    size_t Bytes;
};

Tree makeLarge(const fs::path& root)
{
    Random r;
    const auto data = noise(1 << 20);
    Tree t{"large", 0, 0};
    for (int d = 0; d < 40; ++d) {
        const fs::path dir = root / ("folder " + std::to_string(d)) / ("inner " + std::to_string(d % 5));
        fs::create_directories(dir);
        for (int f = 0; f < 50; ++f) {
            // Five files in each folder of 50 have 500,000 bytes; the others stay below 120,000
            // and may even be empty.
            const size_t size = (f % 10 == 0) ? 500000 : r.Next() % 120000;
            // 4099 leaves 3 modulo 4096, so file f starts 3 * f bytes into the noise and files of
            // one folder begin with different content.
            putFile(dir / ("data file " + std::to_string(f) + ".bin"), data, size, (size_t)f * 4099);
            ++t.Files, t.Bytes += size;
        }
    }
    return t;
}

// number(7, 3) gives "007". A value with more digits than asked for is returned whole; the
// comparison keeps the unsigned subtraction from wrapping round in that case.
std::string number(int value, int digits)
{
    std::string s = std::to_string(value);
    return std::string(s.size() < (size_t)digits ? digits - s.size() : 0, '0') + s;
}

Tree makeSmall(const fs::path& root)
{
    Random r;
    const auto data = noise(16384);
    Tree t{"small", 0, 0};
    for (int d = 0; d < 220; ++d) {
        const fs::path dir = root / ("folder " + number(d, 3));
        fs::create_directories(dir);
        // Spreads the remainder: 20,000 / 220 is 90 with 200 left over, so the first 200 folders
        // get 91 files and the last 20 get 90.
        const int files = 20000 / 220 + (d < 20000 % 220 ? 1 : 0);
        for (int f = 0; f < files; ++f) {
            const size_t size = 1024 + r.Next() % 7169;
            putFile(dir / ("item " + number((int)t.Files, 5) + ".bin"), data, size, t.Files);
            ++t.Files, t.Bytes += size;
        }
    }
    return t;
}

Tree makeColliding(const fs::path& root)
{
    Random r;
    const auto data = noise(16384);
    Tree t{"collide", 0, 0};
    const fs::path dir = root / "production logs";
    fs::create_directories(dir);
    for (int f = 1; f <= 4000; ++f) {
        const size_t size = 1024 + r.Next() % 3073;
        // The number stands far behind the first six characters, from which FAT short names are
        // formed, so each new file competes for the same numbered aliases.
        putFile(dir / ("production log entry number " + number(f, 5) + ".txt"), data, size, (size_t)f);
        ++t.Files, t.Bytes += size;
    }
    return t;
}

// Widens byte by byte, which is right for ASCII alone. The names made here are ASCII, and the
// temporary folder's path is cut off before the call.
std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

struct LibraryRun {
    bool Ok = false;
    uint64_t SectorsRead = 0, SectorsWritten = 0;
};

LibraryRun copyWithLibrary(const fs::path& tree, const std::string& image)
{
    LibraryRun run;
    T_FSLIB_CALLBACK cb = testhost::FslibCallbacks();
    Global_Initial(&cb);
    T_MEDIUM* medium = testhost::NewFileMedium(image, testhost::MediumOptions{kImageSectors, 9, 0, MEDIUM_KIND_MEMDEV, false}, true);
    T_DRIVER* volume = medium ? Driver_Format1(medium, 0, kImageSectors, 0, FORMAT_FAT32) : nullptr;
    // On failure the result keeps its initial values, Ok false and zero counts. The volume is
    // mounted as 2 and the targets below begin with C:/, so treat the two as a pair.
    if (!volume || !Global_MountDriver(volume, 2)) return run;
    std::vector<char> buffer(1 << 20);
    bool ok = true;
    // One more than the path's length, to drop the separator too: with "/tmp/x/tree" (11
    // characters), "/tmp/x/tree/folder 0" is cut at 12 and leaves "folder 0".
    const size_t treeChars = tree.generic_string().size() + 1;
    // The iterator yields a folder before its contents, so the target folder has been made by the
    // time its files are opened.
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
        const std::u16string target = u"C:/" + wide(entry.path().generic_string().substr(treeChars));
        if (entry.is_directory()) {
            ok = File_Mkdirs(target.c_str());
        } else {
            T_FILE* f = File_Open(nullptr, target.c_str(), FILE_MODE_CREATE);
            std::ifstream in(entry.path(), std::ios::binary);
            ok = f != nullptr;
            while (ok && in) {
                in.read(buffer.data(), (std::streamsize)buffer.size());
                // The last read usually comes up short and puts the stream in a failed state, yet
                // gcount still tells how many bytes arrived. A 500,000-byte file is written from
                // one such read; an empty file gives 0 and skips the write.
                const uint32_t n = (uint32_t)in.gcount();
                if (n) ok = File_Write(f, buffer.data(), n) == n;
            }
            if (f) File_Close(f);
        }
        if (!ok) break;
    }
    // Unmounted before the counters are read, so sectors written while unmounting are included.
    // The counters belong to the medium and must be copied before Destroy.
    Global_UnMountDriver(volume);
    run.Ok = ok;
    run.SectorsRead = testhost::StateOf(medium).SectorsRead;
    run.SectorsWritten = testhost::StateOf(medium).SectorsWritten;
    medium->Destroy(medium);
    Global_Deinit();
    return run;
}

int benchTree(const fs::path& work, Tree (*make)(const fs::path&))
{
    const fs::path tree = work / "tree";
    fs::remove_all(tree);
    fs::create_directories(tree);
    const Tree t = make(tree);
    std::printf("tree %s: %zu files, %.1f MiB\n", t.Name, t.Files, t.Bytes / 1048576.0);
    const std::string libImage = (work / "library.img").string();
    const std::string mtImage = (work / "mtools.img").string();

    auto start = std::chrono::steady_clock::now();
    const LibraryRun lib = copyWithLibrary(tree, libImage);
    const double libTime = seconds(start);
    std::printf("  library: %.2f s%s (%llu sectors read, %llu written)\n", libTime, lib.Ok ? "" : " (FAILED)",
                (unsigned long long)lib.SectorsRead, (unsigned long long)lib.SectorsWritten);
    // Shows the library's result before the mtools run, which may take minutes.
    std::fflush(stdout);

    start = std::chrono::steady_clock::now();
    std::string list;
    // Lists the top-level entries alone, as mcopy -s descends by itself. The quotes are needed for
    // the spaces in the folder names.
    for (const auto& entry : fs::directory_iterator(tree)) list += " '" + entry.path().string() + "'";
    // mkfs.fat counts in 1 KiB blocks, hence half the sector count: 614,400. The time limit wraps
    // mcopy, not mkfs.fat.
    const std::string cmd = "mkfs.fat -C -F 32 '" + mtImage + "' " + std::to_string(kImageSectors / 2) +
                            " >/dev/null && MTOOLS_SKIP_CHECK=1 timeout " + std::to_string(kMtoolsLimit) +
                            " mcopy -s -i '" + mtImage + "'" + list + " ::/";
    // The extended PATH applies to mkfs.fat, which many systems keep in an sbin folder outside a
    // user's PATH.
    const int status = std::system(("PATH=$PATH:/usr/sbin:/sbin " + cmd).c_str());
    const int rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const double mtTime = seconds(start);

    // 124 is the status timeout returns when it stops a command. The true mtools time is then
    // longer than measured, so the ratio is an upper bound: 6 s against 600 s prints "below
    // 0.010".
    if (rc == 124) {
        std::printf("  mkfs.fat + mcopy -s: more than %d s (stopped)\n", kMtoolsLimit);
        std::printf("  ratio library / mtools: below %.3f\n", libTime / mtTime);
    } else {
        std::printf("  mkfs.fat + mcopy -s: %.2f s%s\n", mtTime, rc == 0 ? "" : " (FAILED)");
        std::printf("  ratio library / mtools: %.2f\n", libTime / mtTime);
    }
    std::fflush(stdout);
    fs::remove(libImage);
    fs::remove(mtImage);
    // Reaching the time limit counts as a valid outcome, not as a failure.
    return lib.Ok && (rc == 0 || rc == 124) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    struct {
        const char* Name;
        Tree (*Make)(const fs::path&);
    } const trees[] = {{"large", makeLarge}, {"small", makeSmall}, {"collide", makeColliding}};
    // The process id keeps the folders of simultaneous runs apart.
    const fs::path work = fs::temp_directory_path() / ("halvane_fs_copy_bench_" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work);
    int failures = 0;
    for (const auto& t : trees) {
        bool wanted = argc < 2;
        for (int i = 1; i < argc; ++i) wanted |= std::strcmp(argv[i], t.Name) == 0;
        if (wanted) failures += benchTree(work, t.Make);
    }
    fs::remove_all(work);
    return failures ? 1 : 0;
}
