// File operations of the update package: blocks at an offset, copies of PC files into the package and of
// package regions into new files, and the folder walks that the package's device-disk content needs.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace update_io {

// The package file, opened for writing (always new, shared write) or for reading. Closed by the destructor.
class PackageFile {
public:
    PackageFile() = default;
    ~PackageFile() { Close(); }
    PackageFile(const PackageFile&) = delete;
    PackageFile& operator=(const PackageFile&) = delete;

    bool Create(const std::wstring& path);
    bool Open(const std::wstring& path);
    void Close();
    bool IsOpen() const { return m_h != INVALID_HANDLE_VALUE; }
    uint64_t Size() const;

    // Exactly `length` bytes at `offset`; a write is flushed.
    bool WriteAt(uint64_t offset, const void* data, uint32_t length);
    bool ReadAt(uint64_t offset, void* data, uint32_t length);
    // Appends at the end of the file.
    bool Append(const void* data, uint32_t length);
    // Copies the PC file at `path` to `offset`, in pieces of 0x80000 bytes, each flushed; its size in `size`.
    // False for a file that cannot be opened (`openFailed` then true), of 4 GiB or more, or a failed write.
    bool CopyIn(const std::wstring& path, uint64_t offset, uint32_t* size, bool* openFailed);
    // Writes `size` bytes of the package from `offset` into a new file at `path`, creating every folder on
    // its path first.
    bool Extract(uint64_t offset, uint32_t size, const std::wstring& path);

private:
    HANDLE m_h = INVALID_HANDLE_VALUE;
};

// Creates every folder of a file path's folder part (ignoring folders that exist).
bool CreateFoldersFor(const std::wstring& filePath);

// A file found below a PC path.
struct FoundFile {
    std::wstring path;  // full PC path
    uint32_t size;
};

// The files of a PC path: the file itself, or every file below a folder (sub-folders included, each
// folder's names in ascending order). False when a file is 4 GiB or larger or a folder cannot be read.
bool CollectFiles(const std::wstring& path, std::vector<FoundFile>& files);

// Removes a file or a whole folder tree (links are removed, never followed). True when nothing is left.
bool RemoveTree(const std::wstring& path);

}  // namespace update_io
