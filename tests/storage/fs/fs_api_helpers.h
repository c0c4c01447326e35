// Helpers for file API tests: volumes in the drive table, whole-file reads and writes by path.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage/fs/driver.h"
#include "storage/fs/file.h"
#include "storage/fs/global.h"
#include "test_medium.h"

namespace fsapi {

// Builds test volumes in the drive table and moves whole files in and out of them, reporting
// failure as null or false. A test mounts first, since WriteFile and ReadFile reach the volume
// through the drive letter in the path. U widens single bytes to 16-bit units, so it suits ASCII
// text, not UTF-8.
inline std::u16string U(const std::string& s)
{
    std::u16string r;
    for (unsigned char c : s) r.push_back(c);
    return r;
}

// A volume formatted on `medium` and mounted as drive `letter`.
inline T_DRIVER* FormatAndMount(T_MEDIUM* medium, uint32_t type, char letter = 'C')
{
    T_DRIVER* volume = Driver_Format1(medium, 0, medium->Capacity, 0, type);
    // Drive numbers count from A, so 'C' becomes 2. If mounting fails the volume is destroyed
    // here, but the medium stays with the caller.
    if (volume && !Global_MountDriver(volume, (DriverID)(letter - 'A'))) {
        Driver_Destroy(volume);
        return nullptr;
    }
    return volume;
}

inline T_DRIVER* Mount(T_MEDIUM* medium, char letter = 'C')
{
    T_DRIVER* volume = Driver_Initial(medium, 0, nullptr);
    if (volume && !Global_MountDriver(volume, (DriverID)(letter - 'A'))) {
        Driver_Destroy(volume);
        return nullptr;
    }
    return volume;
}

// Chunk 0 writes everything in one call; 2500 bytes with chunk 1000 go out as 1000, 1000 and 500.
inline bool WriteFile(const std::u16string& path, const std::vector<uint8_t>& data, uint32_t chunk = 0)
{
    T_FILE* f = File_Open(nullptr, path.c_str(), FILE_MODE_CREATE);
    if (!f) return false;
    bool ok = true;
    if (chunk == 0) chunk = data.empty() ? 1 : (uint32_t)data.size();
    for (size_t at = 0; ok && at < data.size(); at += chunk) {
        const uint32_t n = (uint32_t)std::min<size_t>(chunk, data.size() - at);
        ok = File_Write(f, data.data() + at, n) == n;
    }
    File_Close(f);
    return ok;
}

// Uses the low length word, so files must be under 4 GiB. A folder gives false, an empty file
// true.
inline bool ReadFile(const std::u16string& path, std::vector<uint8_t>* out)
{
    T_FILE* f = File_Open(nullptr, path.c_str(), FILE_MODE_READ);
    if (!f) return false;
    const bool isFile = File_IsFile(f);
    uint32_t high = 0;
    const uint32_t low = File_GetLength(f, &high);
    out->assign(low, 0);
    const uint32_t got = isFile && low ? File_Read(f, out->data(), low) : 0;
    File_Close(f);
    return isFile && got == low;
}

// The same n and seed give the same bytes, so tests recompute expected content. Seed 0 starts with
// 0xC6.
inline std::vector<uint8_t> Pattern(size_t n, uint32_t seed)
{
    std::vector<uint8_t> v(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        b = (uint8_t)(x >> 16);
    }
    return v;
}

}  // namespace fsapi
