// CLogFile: the append-only narrow-text log of the burn steps and the main window. One line per Print,
// at most 300 bytes with its optional date and time prefixes; the caller supplies the line break.
//
// Several objects may have one file open at once (the channel's procedure and its current step): the file
// is opened for appending with shared reading and writing, so each Print lands whole at the end.
#pragma once

#include <windows.h>

class CLogFile {
public:
    static constexpr int kLineBytes = 300;
    static constexpr size_t kPathChars = 260;  // 259 characters and a terminator

    // Prefix flags of Print.
    static constexpr unsigned kTime = 1;  // "[hh:mm:ss]"
    static constexpr unsigned kDate = 2;  // "Date: y-m-d "

    CLogFile();
    // Closes the handle without the closing line when the user did not Close.
    ~CLogFile();
    CLogFile(const CLogFile&) = delete;
    CLogFile& operator=(const CLogFile&) = delete;

    // SetPath, then OpenForAppend; the object is usable (and writes nothing) when the open fails.
    void Open(const wchar_t* path);
    // A path starting "X:\" is taken whole; any other is put after the executable's folder. A path that
    // does not fit the field is refused: the path becomes empty and the next open fails.
    void SetPath(const wchar_t* path);
    // 1: open at the end of the file (created when missing); 0: cannot be opened or created.
    int OpenForAppend();
    // Writes one line; returns the write's result, 0 when closed.
    int Print(unsigned flags, const char* format, ...);
    // 1: the file is within the limit; 0: it was larger (and is deleted) or cannot be opened.
    int DeleteIfLarger(unsigned long long limit);
    // Writes "close file" and four line breaks with the time prefix, then closes.
    void Close();

    bool IsOpen() const { return m_file != INVALID_HANDLE_VALUE; }
    const wchar_t* Path() const { return m_path; }

private:
    HANDLE m_file;
    wchar_t m_path[kPathChars];
};
