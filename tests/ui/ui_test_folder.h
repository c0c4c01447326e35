// A fresh folder under the temporary folder for one test, removed with its contents afterwards.
#pragma once

#include <windows.h>

#include <string>

// Gives a test its own folder: the constructor creates it and the destructor deletes the whole
// tree. The stored path ends in a backslash, so operator/ simply appends a name.
class TempFolder {
public:
    TempFolder() {
        wchar_t base[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        static int serial = 0;
        // The process id separates test programs running at once, and the counter separates
        // folders within one.
        path_ = std::wstring(base) + L"halvane_ui_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                std::to_wstring(++serial) + L"\\";
        CreateDirectoryW(path_.c_str(), nullptr);
    }
    ~TempFolder() { RemoveTree(path_); }
    const std::wstring& path() const { return path_; }
    std::wstring operator/(const std::wstring& name) const { return path_ + name; }

private:
    static void RemoveTree(const std::wstring& dir) {
        WIN32_FIND_DATAW fd;
        HANDLE h = FindFirstFileW((dir + L"*").c_str(), &fd);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                std::wstring name = fd.cFileName;
                // In a do-while loop, continue still evaluates FindNextFileW, so the search moves
                // on.
                if (name == L"." || name == L"..") continue;
                if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) RemoveTree(dir + name + L"\\");
                else DeleteFileW((dir + name).c_str());
            } while (FindNextFileW(h, &fd));
            FindClose(h);
        }
        // Windows removes only empty folders, so the contents go first.
        RemoveDirectoryW(dir.c_str());
    }
    std::wstring path_;
};
