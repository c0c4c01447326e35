/*
 * Gives tests repeatable file contents, moves whole files between memory and disk, and creates and
 * clears scratch folders. A test typically makes a folder, writes a generated pattern into it,
 * lets the code under test work, reads the result back and compares it with the same pattern
 * generated again. The folder is not removed by itself, so the test ends by deleting the tree.
 * Apart from the counter that keeps folder names apart, no state is kept between calls.
 */
#include "test_files.h"

#include <windows.h>

#include <atomic>

namespace test_files {

std::vector<uint8_t> Pattern(uint32_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    // The multiplier is odd, so different seeds always give different starting states.
    uint32_t x = 0x9E3779B9u ^ (seed * 2654435761u);
    for (uint32_t i = 0; i < size; ++i) {
        // One xorshift step per byte, of which the low 8 bits are kept. The size does not enter
        // the sequence, so a shorter pattern is a prefix of a longer one with the same seed.
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        bytes[i] = uint8_t(x);
    }
    return bytes;
}

bool WriteBytes(const std::wstring& path, const std::vector<uint8_t>& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    // An empty vector skips the write and leaves `written` at 0, which equals its size, so
    // creating an empty file counts as success.
    const bool ok = bytes.empty() || WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == bytes.size();
}

bool ReadBytes(const std::wstring& path, std::vector<uint8_t>* bytes) {
    bytes->clear();
    // Sharing read and write lets the file be opened while another handle still has it open for
    // writing, if that handle allows reading.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const DWORD size = GetFileSize(file, nullptr);
    bytes->resize(size);
    DWORD got = 0;
    const bool ok = size == 0 || (ReadFile(file, bytes->data(), size, &got, nullptr) && got == size);
    CloseHandle(file);
    // After a short read the vector holds just the bytes that arrived, and the result is false.
    bytes->resize(got);
    return ok;
}

std::wstring TempFolder(const std::wstring& prefix) {
    static std::atomic<unsigned> sequence{0};
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // The process id separates test programs running at once, the counter the folders within one.
    // Prefix "job" in process 1234 gives job1234_0, then job1234_1.
    const std::wstring folder = std::wstring(temp) + prefix + std::to_wstring(GetCurrentProcessId()) + L"_" +
                                std::to_wstring(sequence++);
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

void RemoveTree(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            // In a do-while loop, continue goes on to FindNextFileW, so the search still advances.
            // Following "." or ".." would recurse without end or leave the folder.
            if (name == L"." || name == L"..") continue;
            const std::wstring full = folder + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(full);
            } else {
                // DeleteFileW refuses read-only files, so the attribute is cleared first.
                SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(full.c_str());
            }
        } while (FindNextFileW(search, &found));
        // An open search handle keeps the folder in use, so it is closed before the folder is
        // removed. By then the folder must be empty, which is why subfolders go first.
        FindClose(search);
    }
    RemoveDirectoryW(folder.c_str());
}

}  // namespace test_files
