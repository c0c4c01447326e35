// Times CImageCreate building an image file from a PC folder: create, mount and format, copy the
// tree, unmount, close. Prints the seconds spent and the file system that came out, and, for the same
// folder, the seconds that only finding, opening, reading and closing its files takes (the part of
// the build that is the PC's file system, not ours). run.sh runs it beside mkfs.fat + mcopy.
//
// usage: image_builder_bench.exe <PC folder> <image file> <capacity KB>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fwl.h"
#include "image_create.h"
#include "storage/mount/fs_mount.h"

namespace {

double seconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to)
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return (double)(to.QuadPart - from.QuadPart) / frequency.QuadPart;
}

// Walks the folder the way the builder does and reads every file once, whole.
uint64_t readTree(const std::wstring& folder, std::vector<char>& buffer)
{
    uint64_t bytes = 0;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((folder + L"*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return 0;
    do {
        if (entry.cFileName[0] == L'.') continue;
        const std::wstring child = folder + entry.cFileName;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            bytes += readTree(child + L"\\", buffer);
            continue;
        }
        HANDLE file = CreateFileW(child.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (file == INVALID_HANDLE_VALUE) continue;
        DWORD got = 0;
        do {
            if (!ReadFile(file, buffer.data(), (DWORD)buffer.size(), &got, nullptr)) break;
            bytes += got;
        } while (got == buffer.size());
        CloseHandle(file);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return bytes;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: image_builder_bench <folder> <image> <capacity KB>\n");
        return 2;
    }
    Fwl_FsInit();
    LARGE_INTEGER start, created, walked, end;
    QueryPerformanceCounter(&start);
    CImageCreate builder;
    const uint32_t kb = (uint32_t)wcstoul(argv[3], nullptr, 10);
    if (!builder.Create(argv[2], kb, 512, 512, 2, 'B')) {
        std::fprintf(stderr, "create failed\n");
        return 1;
    }
    QueryPerformanceCounter(&created);
    const uint32_t copied = builder.AddFolder(argv[1], "B:");
    QueryPerformanceCounter(&walked);
    FS_UnMountMemDev('B' - 'A');
    const bool written = builder.CloseAll();
    QueryPerformanceCounter(&end);
    if (!copied || !written) {
        std::fprintf(stderr, copied ? "the image file was not written whole\n" : "copy failed\n");
        return 1;
    }
    const double ours = seconds(start, end);

    std::wstring folder = argv[1];
    if (folder.empty() || folder.back() != L'\\') folder += L'\\';
    std::vector<char> buffer(1 << 20);
    LARGE_INTEGER walkStart, walkEnd;
    QueryPerformanceCounter(&walkStart);
    const uint64_t read = readTree(folder, buffer);
    QueryPerformanceCounter(&walkEnd);
    const double floor = seconds(walkStart, walkEnd);

    char type[9] = {};
    HANDLE f = CreateFileW(argv[2], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    char boot[512] = {};
    DWORD got = 0;
    ReadFile(f, boot, sizeof boot, &got, nullptr);
    CloseHandle(f);
    std::memcpy(type, std::memcmp(boot + 3, "EXFAT", 5) == 0 ? boot + 3 : boot + 82, 8);
    // Byte counts as doubles: the C library's printf of this target reads 64-bit integers wrongly.
    std::printf("seconds %.3f pcfiles %.3f bytes %.0f read %.0f type %s create %.3f copy %.3f close %.3f\n", ours,
                floor, (double)builder.m_nBytesCopied.load(), (double)read, type, seconds(start, created),
                seconds(created, walked), seconds(walked, end));
    return 0;
}
