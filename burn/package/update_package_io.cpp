/*
 * Moves byte ranges between one package handle and separate files on the PC, and lists, creates or
 * removes folder trees there. Each positioned read or write seeks first and then transfers, so the
 * handle's file pointer is shared state and calls on one object must not overlap. CopyIn and
 * Extract loop over these primitives with a bounded buffer. A failure returns false without
 * undoing earlier steps, so bytes already written, folders created and list entries added remain.
 */
#include "update_package_io.h"

#include <algorithm>

#include "scoped_handle.h"

namespace update_io {

namespace {

constexpr uint32_t kPiece = 0x80000;

bool Seek(HANDLE h, uint64_t offset) {
    LARGE_INTEGER to;
    to.QuadPart = LONGLONG(offset);
    return SetFilePointerEx(h, to, nullptr, FILE_BEGIN) != 0;
}

bool WriteAll(HANDLE h, const void* data, uint32_t length) {
    DWORD written = 0;
    // A zero length skips the write but still flushes; a short write counts as failure.
    if (length != 0 && (!WriteFile(h, data, length, &written, nullptr) || written != length)) return false;
    return FlushFileBuffers(h) != 0;
}

bool ReadAll(HANDLE h, void* data, uint32_t length) {
    DWORD got = 0;
    if (length == 0) return true;
    // ReadFile succeeds at the end of a file with a smaller count, so the count must be compared
    // too.
    return ReadFile(h, data, length, &got, nullptr) && got == length;
}

bool IsDots(const wchar_t* name) { return wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0; }

}  // namespace

bool PackageFile::Create(const std::wstring& path) {
    Close();
    m_h = CreateFileW(path.c_str(), GENERIC_WRITE | GENERIC_READ, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
    return IsOpen();
}

bool PackageFile::Open(const std::wstring& path) {
    Close();
    m_h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                      nullptr);
    return IsOpen();
}

void PackageFile::Close() {
    if (IsOpen()) CloseHandle(m_h);
    // The reset makes a second Close harmless, such as the destructor's after an explicit one.
    m_h = INVALID_HANDLE_VALUE;
}

uint64_t PackageFile::Size() const {
    LARGE_INTEGER size;
    // Zero also means that no file is open or the query failed, not only that the file is empty.
    if (!IsOpen() || !GetFileSizeEx(m_h, &size)) return 0;
    return uint64_t(size.QuadPart);
}

bool PackageFile::WriteAt(uint64_t offset, const void* data, uint32_t length) {
    return IsOpen() && Seek(m_h, offset) && WriteAll(m_h, data, length);
}

bool PackageFile::ReadAt(uint64_t offset, void* data, uint32_t length) {
    return IsOpen() && Seek(m_h, offset) && ReadAll(m_h, data, length);
}

bool PackageFile::Append(const void* data, uint32_t length) { return WriteAt(Size(), data, length); }

bool PackageFile::CopyIn(const std::wstring& path, uint64_t offset, uint32_t* size, bool* openFailed) {
    *openFailed = false;
    ScopedHandle source(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER length;
    if (!source.valid() || !GetFileSizeEx(source.get(), &length)) {
        *openFailed = true;
        return false;
    }
    // openFailed stays false here, which lets the caller tell an oversized file from one that
    // cannot be opened.
    if (length.QuadPart < 0 || length.QuadPart > LONGLONG(UINT32_MAX)) return false;
    *size = uint32_t(length.QuadPart);
    // The first piece is the largest, so this buffer fits them all: 0x90000 bytes go as 0x80000
    // and then 0x10000. An empty file skips the loop and succeeds.
    std::vector<uint8_t> piece(std::min<uint32_t>(*size, kPiece));
    for (uint32_t done = 0; done < *size;) {
        uint32_t n = std::min<uint32_t>(*size - done, kPiece);
        if (!ReadAll(source.get(), piece.data(), n) || !WriteAt(offset + done, piece.data(), n)) return false;
        done += n;
    }
    return true;
}

bool PackageFile::Extract(uint64_t offset, uint32_t size, const std::wstring& path) {
    if (!IsOpen() || !CreateFoldersFor(path)) return false;
    // An existing target is replaced, and nobody else can open it while it is being written.
    ScopedHandle target(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                    nullptr));
    if (!target.valid()) return false;
    std::vector<uint8_t> piece(std::min<uint32_t>(size, kPiece));
    for (uint32_t done = 0; done < size;) {
        uint32_t n = std::min<uint32_t>(size - done, kPiece);
        if (!ReadAt(offset + done, piece.data(), n) || !WriteAll(target.get(), piece.data(), n)) return false;
        done += n;
    }
    return true;
}

bool CreateFoldersFor(const std::wstring& filePath) {
    // For C:\a\b.txt the prefixes are "C:", which is skipped, and "C:\a", which is created; the
    // file name itself is never a prefix.
    size_t last = filePath.find_last_of(L"\\/");
    if (last == std::wstring::npos) return true;
    // Every prefix that ends before a separator, skipping a drive ("C:") or a network root.
    for (size_t at = filePath.find_first_of(L"\\/"); at != std::wstring::npos && at <= last;
         at = filePath.find_first_of(L"\\/", at + 1)) {
        std::wstring folder = filePath.substr(0, at);
        if (folder.empty() || folder.back() == L':' || folder.back() == L'\\' || folder.back() == L'/') continue;
        if (CreateDirectoryW(folder.c_str(), nullptr)) continue;
        // Creation also fails for a folder that already exists, so the attributes decide whether
        // the walk can go on.
        DWORD attributes = GetFileAttributesW(folder.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            if (folder.size() > 2 && folder[0] == L'\\' && folder[1] == L'\\') continue;  // server or share
            return false;
        }
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    }
    return true;
}

bool CollectFiles(const std::wstring& path, std::vector<FoundFile>& files) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return false;
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        // A non-zero high half means the size does not fit the 32-bit field of FoundFile.
        if (data.nFileSizeHigh != 0) return false;
        files.push_back({path, data.nFileSizeLow});
        return true;
    }
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return false;
    do {
        if (!IsDots(found.cFileName)) names.push_back(found.cFileName);
    } while (FindNextFileW(find, &found));
    // The search is closed before the recursion, so nested folders do not pile up open handles.
    FindClose(find);
    // Enumeration order depends on the file system; sorting by character code makes it repeatable,
    // with "B" before "a".
    std::sort(names.begin(), names.end());
    for (const std::wstring& name : names)
        if (!CollectFiles(path + L"\\" + name, files)) return false;
    return true;
}

bool RemoveTree(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    // A path whose attributes cannot be read counts as already removed.
    if (attributes == INVALID_FILE_ATTRIBUTES) return true;
    // Windows refuses to delete a read-only file, so the attribute is cleared first.
    if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return DeleteFileW(path.c_str()) != 0;
    // A folder that is a link is not entered, so its target's content stays.
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        WIN32_FIND_DATAW found;
        HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &found);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                // The result can be ignored because a child left behind makes the final
                // RemoveDirectoryW fail.
                if (!IsDots(found.cFileName)) RemoveTree(path + L"\\" + found.cFileName);
            } while (FindNextFileW(find, &found));
            FindClose(find);
        }
    }
    return RemoveDirectoryW(path.c_str()) != 0;
}

}  // namespace update_io
