/*
 * Wraps a Win32 file handle and a folder search handle, each closed by its object before reuse and
 * on destruction. File calls on a closed handle fail with false or 0. The search reads one entry
 * ahead: FindFile fills m_next, and FindNextFile moves it to m_cur, which the entry getters read,
 * so they need a FindNextFile call first.
 */
#include "fw_file.h"

bool CFile::Open(const wchar_t* path, unsigned flags) {
    Close();
    DWORD access = GENERIC_READ;
    if (flags & modeWrite) access = GENERIC_WRITE;
    // Read-write wins when both write flags are given.
    if (flags & modeReadWrite) access = GENERIC_READ | GENERIC_WRITE;
    DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    if (flags & shareDenyWrite) share = FILE_SHARE_READ;
    DWORD disposition = OPEN_EXISTING;
    // modeCreate alone empties an existing file; with modeNoTruncate its content is kept. Without
    // modeCreate, a missing file makes the open fail.
    if (flags & modeCreate) disposition = (flags & modeNoTruncate) ? OPEN_ALWAYS : CREATE_ALWAYS;
    m_h = CreateFileW(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    return m_h != INVALID_HANDLE_VALUE;
}

void CFile::Close() {
    if (m_h != INVALID_HANDLE_VALUE) CloseHandle(m_h);
    m_h = INVALID_HANDLE_VALUE;
}

uint64_t CFile::GetLength() const {
    LARGE_INTEGER size{};
    if (m_h == INVALID_HANDLE_VALUE || !GetFileSizeEx(m_h, &size)) return 0;
    return static_cast<uint64_t>(size.QuadPart);
}

unsigned CFile::Read(void* buf, unsigned count) {
    DWORD done = 0;
    if (m_h == INVALID_HANDLE_VALUE || !ReadFile(m_h, buf, count, &done, nullptr)) return 0;
    return done;
}

bool CFile::Write(const void* buf, unsigned count) {
    DWORD done = 0;
    // A short write counts as a failure.
    return m_h != INVALID_HANDLE_VALUE && WriteFile(m_h, buf, count, &done, nullptr) && done == count;
}

bool CFile::Seek(int64_t offset, unsigned from) {
    LARGE_INTEGER li;
    li.QuadPart = offset;
    return m_h != INVALID_HANDLE_VALUE && SetFilePointerEx(m_h, li, nullptr, from);
}

bool CFileFind::FindFile(const wchar_t* pattern) {
    Close();
    CString p = pattern ? pattern : L"*.*";
    int slash = static_cast<int>(p.find_last_of(L"\\/"));
    // Keeps the folder with its separator for GetFilePath: "C:\data\*.txt" gives "C:\data\". A
    // pattern without a folder gives an empty root.
    m_root = slash >= 0 ? p.Left(slash + 1) : CString();
    m_h = FindFirstFileW(p.c_str(), &m_next);
    m_hasNext = m_h != INVALID_HANDLE_VALUE;
    return m_hasNext;
}

bool CFileFind::FindNextFile() {
    if (!m_hasNext) return false;
    // With entries a and b, the first call makes a current and returns true, the second makes b
    // current and returns false. The caller must therefore still process the entry after false.
    m_cur = m_next;
    m_hasNext = ::FindNextFileW(m_h, &m_next) != FALSE;
    return m_hasNext;
}

void CFileFind::Close() {
    if (m_h != INVALID_HANDLE_VALUE) FindClose(m_h);
    m_h = INVALID_HANDLE_VALUE;
    m_hasNext = false;
}

bool CFileFind::IsDots() const {
    return wcscmp(m_cur.cFileName, L".") == 0 || wcscmp(m_cur.cFileName, L"..") == 0;
}

bool CFileFind::IsDirectory() const { return (m_cur.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

CString CFileFind::GetFileName() const { return CString(m_cur.cFileName); }

CString CFileFind::GetFileTitle() const {
    CString name = GetFileName();
    // Only the last extension goes: "a.tar.gz" becomes "a.tar".
    int dot = name.ReverseFind(L'.');
    return dot >= 0 ? name.Left(dot) : name;
}

CString CFileFind::GetFilePath() const { return m_root + m_cur.cFileName; }

FILETIME CFileFind::GetLastWriteTime() const { return m_cur.ftLastWriteTime; }

uint64_t CFileFind::GetLength() const {
    return (static_cast<uint64_t>(m_cur.nFileSizeHigh) << 32) | m_cur.nFileSizeLow;
}
