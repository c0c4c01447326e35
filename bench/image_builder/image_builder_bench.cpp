// Times CImageCreate building an image file from a PC folder: create, mount and format, copy the
// tree, unmount, close. Prints the seconds spent and the file system that came out. run.sh runs it
// beside mkfs.fat + mcopy on the same folder.
//
// usage: image_builder_bench.exe <PC folder> <image file> <capacity KB>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fwl.h"
#include "image_create.h"
#include "storage/mount/fs_mount.h"

int wmain(int argc, wchar_t** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: image_builder_bench <folder> <image> <capacity KB>\n");
        return 2;
    }
    Fwl_FsInit();
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    CImageCreate builder;
    const uint32_t kb = (uint32_t)wcstoul(argv[3], nullptr, 10);
    if (!builder.Create(argv[2], kb, 512, 512, 2, 'B')) {
        std::fprintf(stderr, "create failed\n");
        return 1;
    }
    const uint32_t copied = builder.AddFolder(argv[1], "B:");
    FS_UnMountMemDev('B' - 'A');
    builder.CloseAll();
    QueryPerformanceCounter(&end);
    if (!copied) {
        std::fprintf(stderr, "copy failed\n");
        return 1;
    }
    char type[9] = {};
    HANDLE f = CreateFileW(argv[2], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    char boot[512] = {};
    DWORD got = 0;
    ReadFile(f, boot, sizeof boot, &got, nullptr);
    CloseHandle(f);
    std::memcpy(type, std::memcmp(boot + 3, "EXFAT", 5) == 0 ? boot + 3 : boot + 82, 8);
    std::printf("seconds %.3f bytes %llu type %s\n", (double)(end.QuadPart - start.QuadPart) / frequency.QuadPart,
                (unsigned long long)builder.m_nBytesCopied.load(), type);
    return 0;
}
