// Host-port test fixture: the process's first Fwl_FsInit (which initialises the mount library), and a
// folder of its own for image files, removed afterwards.
#pragma once

#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "fwl.h"

// SetUp makes the first Fwl_FsInit call before any test body runs, so a call in a test is a later
// one. A derived fixture that overrides SetUp or TearDown has to call these too.
class HostFixture : public ::testing::Test {
protected:
    static uint32_t FirstFsInit()
    {
        // The static keeps the first call's result for all later tests, which could not get it by
        // calling again.
        static const uint32_t first = Fwl_FsInit();
        return first;
    }

    void SetUp() override
    {
        FirstFsInit();
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id and test name keep parallel runs apart. The closing backslash lets
        // ImagePath append a name directly.
        folder_ = std::wstring(temp) + L"halvane_host_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                  std::wstring(info->name(), info->name() + strlen(info->name())) + L"\\";
        CreateDirectoryW(folder_.c_str(), nullptr);
    }

    void TearDown() override { RemoveTree(folder_); }

    std::wstring ImagePath(const wchar_t* name) const { return folder_ + name; }
    const std::wstring& Folder() const { return folder_; }

    static void RemoveTree(const std::wstring& folder)
    {
        // The folder must end with a backslash, since the pattern and the names are appended as
        // they are.
        WIN32_FIND_DATAW entry;
        HANDLE search = FindFirstFileW((folder + L"*").c_str(), &entry);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = entry.cFileName;
                // Following these two entries would recurse into the same folder or climb to its
                // parent.
                if (name == L"." || name == L"..") continue;
                if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) RemoveTree(folder + name + L"\\");
                else DeleteFileW((folder + name).c_str());
            } while (FindNextFileW(search, &entry));
            // Closed before the removal below, because an open search can keep the folder in use.
            FindClose(search);
        }
        RemoveDirectoryW(folder.c_str());
    }

private:
    std::wstring folder_;
};
