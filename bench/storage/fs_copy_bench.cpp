// Copies one folder tree (about 2,000 files, 200 MiB) into a new FAT32 image with the library,
// and the same with mkfs.fat + mcopy -s; prints both times and their ratio.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "storage/fs/driver.h"
#include "storage/fs/file.h"
#include "storage/fs/global.h"
#include "test_host.h"
#include "test_medium.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kImageSectors = 600u * 1024 * 2;   // 600 MiB of 512-byte sectors

double seconds(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// About 2,000 files in 40 folders of two levels, 200 MiB in all.
void makeTree(const fs::path& root)
{
    uint32_t x = 12345;
    std::vector<char> data(1 << 20);
    for (auto& c : data) c = (char)(x = x * 1103515245u + 12345u) >> 16;
    size_t total = 0;
    for (int d = 0; d < 40; ++d) {
        const fs::path dir = root / ("folder " + std::to_string(d)) / ("inner " + std::to_string(d % 5));
        fs::create_directories(dir);
        for (int f = 0; f < 50; ++f) {
            const size_t size = (f % 10 == 0) ? 500000 : (size_t)((x = x * 1103515245u + 12345u) >> 8) % 120000;
            std::ofstream out(dir / ("data file " + std::to_string(f) + ".bin"), std::ios::binary);
            out.write(data.data() + (f * 4099) % 4096, (std::streamsize)size);
            total += size;
        }
    }
    std::printf("tree: 2000 files, %.1f MiB\n", total / 1048576.0);
}

std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

bool copyWithLibrary(const fs::path& tree, const std::string& image)
{
    T_FSLIB_CALLBACK cb = testhost::FslibCallbacks();
    Global_Initial(&cb);
    T_MEDIUM* medium = testhost::NewFileMedium(image, testhost::MediumOptions{kImageSectors, 9, 0, MEDIUM_KIND_MEMDEV, false}, true);
    T_DRIVER* volume = medium ? Driver_Format1(medium, 0, kImageSectors, 0, FORMAT_FAT32) : nullptr;
    if (!volume || !Global_MountDriver(volume, 2)) return false;
    std::vector<char> buffer(1 << 20);
    bool ok = true;
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
        const std::u16string target = u"C:/" + wide(fs::relative(entry.path(), tree).generic_string());
        if (entry.is_directory()) {
            ok = File_Mkdirs(target.c_str());
        } else {
            T_FILE* f = File_Open(nullptr, target.c_str(), FILE_MODE_CREATE);
            std::ifstream in(entry.path(), std::ios::binary);
            ok = f != nullptr;
            while (ok && in) {
                in.read(buffer.data(), (std::streamsize)buffer.size());
                const uint32_t n = (uint32_t)in.gcount();
                if (n) ok = File_Write(f, buffer.data(), n) == n;
            }
            if (f) File_Close(f);
        }
        if (!ok) break;
    }
    Global_UnMountDriver(volume);
    medium->Destroy(medium);
    Global_Deinit();
    return ok;
}

}  // namespace

int main()
{
    const fs::path work = fs::temp_directory_path() / "halvane_fs_copy_bench";
    fs::remove_all(work);
    fs::create_directories(work);
    const fs::path tree = work / "tree";
    makeTree(tree);
    const std::string libImage = (work / "library.img").string();
    const std::string mtImage = (work / "mtools.img").string();

    auto start = std::chrono::steady_clock::now();
    const bool libOk = copyWithLibrary(tree, libImage);
    const double lib = seconds(start);

    start = std::chrono::steady_clock::now();
    std::string list;
    for (const auto& entry : fs::directory_iterator(tree)) list += " '" + entry.path().string() + "'";
    const std::string cmd = "mkfs.fat -C -F 32 '" + mtImage + "' " + std::to_string(kImageSectors / 2) +
                            " >/dev/null && MTOOLS_SKIP_CHECK=1 mcopy -s -i '" + mtImage + "'" + list + " ::/";
    const int rc = std::system(("PATH=$PATH:/usr/sbin:/sbin " + cmd).c_str());
    const double mt = seconds(start);

    std::printf("library: %.2f s%s\n", lib, libOk ? "" : " (FAILED)");
    std::printf("mkfs.fat + mcopy -s: %.2f s%s\n", mt, rc == 0 ? "" : " (FAILED)");
    std::printf("ratio library / mtools: %.2f\n", lib / mt);
    fs::remove_all(work);
    return libOk && rc == 0 ? 0 : 1;
}
