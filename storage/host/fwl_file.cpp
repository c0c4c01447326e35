// The image writer's file services: files on mounted volumes by narrow path.
//
// Handles are small numbers into a table of open files, so a handle that was never given out or is
// already closed is refused instead of being followed. The table's lock guards only the table; a
// file itself is used by one thread at a time, as the file layer requires.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "fwl.h"
#include "storage/fs/file.h"

namespace {

constexpr size_t kMaxFolderBytes = 300;

std::mutex s_handleLock;   // guards s_handles
std::vector<T_FILE*> s_handles;

int32_t addHandle(T_FILE* file)
{
    std::lock_guard<std::mutex> guard(s_handleLock);
    for (size_t i = 0; i < s_handles.size(); ++i)
        if (!s_handles[i]) {
            s_handles[i] = file;
            return (int32_t)i;
        }
    s_handles.push_back(file);
    return (int32_t)(s_handles.size() - 1);
}

T_FILE* fileOf(int32_t handle)
{
    std::lock_guard<std::mutex> guard(s_handleLock);
    return handle >= 0 && (size_t)handle < s_handles.size() ? s_handles[(size_t)handle] : nullptr;
}

T_FILE* takeHandle(int32_t handle)
{
    std::lock_guard<std::mutex> guard(s_handleLock);
    if (handle < 0 || (size_t)handle >= s_handles.size()) return nullptr;
    T_FILE* file = s_handles[(size_t)handle];
    s_handles[(size_t)handle] = nullptr;
    return file;
}

// The folder part of a path: everything before its last separator, unless that separator is the
// first character or follows the drive's colon (a file in a root folder). Empty when there is none.
size_t folderLength(const char* path)
{
    const char* last = nullptr;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') last = p;
    if (!last || last == path || last[-1] == ':') return 0;
    return (size_t)(last - path);
}

}  // namespace

int32_t Fwl_FileOpen(const char* path, uint32_t mode)
{
    if (!path) return -1;
    const size_t folder = folderLength(path);
    if (folder) {
        if (folder > kMaxFolderBytes) return -1;
        char part[kMaxFolderBytes + 1];
        std::memcpy(part, path, folder);
        part[folder] = 0;
        if (!File_MkdirsAsc(part)) return -1;
    }
    T_FILE* file = File_OpenAsc(nullptr, path, mode);
    if (file && File_IsFile(file)) return addHandle(file);
    if (file) File_Close(file);
    std::fputs("FWL FILE ERROR: Fwl_FileOpen: \n", stdout);
    return -1;
}

uint32_t Fwl_FileClose(int32_t handle)
{
    if (T_FILE* file = takeHandle(handle)) File_Close(file);
    return 1;
}

uint32_t Fwl_FileRead(int32_t handle, void* buffer, uint32_t bytes)
{
    T_FILE* file = fileOf(handle);
    return file ? File_Read(file, buffer, bytes) : 0;
}

uint32_t Fwl_FileWrite(int32_t handle, const void* buffer, uint32_t bytes)
{
    T_FILE* file = fileOf(handle);
    return file ? File_Write(file, buffer, bytes) : 0;
}

bool Fwl_MkDirs(const char* path) { return path && File_MkdirsAsc(path); }
