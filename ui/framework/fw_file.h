// CFile and CFileFind: files and folder searches over the Win32 file functions.
#pragma once

#include <windows.h>
#include <commdlg.h>  // its GetFileTitle macro must apply to every user of CFileFind alike

#include <cstdint>

#include "fw_string.h"

class CFile {
public:
    enum OpenFlags : unsigned {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareDenyWrite = 0x0020,
        shareDenyNone = 0x0040,
        modeCreate = 0x1000,
        modeNoTruncate = 0x2000,
    };

    CFile() = default;
    ~CFile() { Close(); }
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    bool Open(const wchar_t* path, unsigned flags);
    void Close();
    bool IsOpen() const { return m_h != INVALID_HANDLE_VALUE; }
    uint64_t GetLength() const;
    // Bytes read (0 at the end or on an error).
    unsigned Read(void* buf, unsigned count);
    bool Write(const void* buf, unsigned count);
    bool Seek(int64_t offset, unsigned from = FILE_BEGIN);
    HANDLE Handle() const { return m_h; }

private:
    HANDLE m_h = INVALID_HANDLE_VALUE;
};

class CFileFind {
public:
    CFileFind() = default;
    ~CFileFind() { Close(); }
    CFileFind(const CFileFind&) = delete;
    CFileFind& operator=(const CFileFind&) = delete;

    // Starts a search; true when something was found. Call FindNextFile before reading the
    // first entry; it returns false when the entry it moved to is the last one.
    bool FindFile(const wchar_t* pattern = L"*.*");
    bool FindNextFile();
    void Close();

    bool IsDots() const;
    bool IsDirectory() const;
    CString GetFileName() const;
    CString GetFileTitle() const;
    CString GetFilePath() const;
    FILETIME GetLastWriteTime() const;
    uint64_t GetLength() const;

private:
    HANDLE m_h = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW m_next{};
    WIN32_FIND_DATAW m_cur{};
    bool m_hasNext = false;
    CString m_root;
};
