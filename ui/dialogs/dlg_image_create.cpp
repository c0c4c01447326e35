/*
 * Builds a disk image file from a source folder on a worker thread while the dialog shows
 * progress. OnBtnCreate reads and checks the fields, measures the source, takes the creation lock
 * and starts the worker; CreateImageThread mounts, fills and closes the image. The worker reports
 * its steps with sent messages, so the GUI thread must keep dispatching until it ends, and OnTimer
 * polls the builder's byte count in between. m_workerFinished tells when the fields belong to the
 * GUI thread again, and m_bCancel asks the worker to stop.
 */
#include "dlg_image_create.h"

#include <cerrno>
#include <cwchar>
#include <cwctype>

#include "burn_config.h"
#include "fw_prompts.h"
#include "fwl.h"
#include "image_creation_lock.h"
#include "image_dialog_res.h"
#include "lang.h"
#include "storage/mount/fs_mount.h"

namespace {

// Catalogue texts of the dialog.
constexpr int kTextTitle = 274;
constexpr int kTextReady = 284;
constexpr int kTextMaking = 285;
constexpr int kTextMade = 288;
constexpr int kTextFailed = 289;
constexpr int kTextMeasuring = 290;
constexpr int kTextMeasureFailed = 291;
constexpr int kTextTooSmall = 292;
constexpr int kTextParamError = 293;
constexpr int kTextSourceEmpty = 294;
constexpr int kTextDestEmpty = 295;
constexpr int kTextNameEmpty = 296;
constexpr int kTextCapacityEmpty = 297;
constexpr int kTextSectorEmpty = 298;
constexpr int kTextPageEmpty = 299;

constexpr UINT kWorkerMessage = WM_APP + 0x51;
constexpr UINT_PTR kTimerId = 1;
// One second, because OnTimer counts ticks as elapsed seconds.
constexpr UINT kTimerMs = 1000;
// MAX_PATH without its terminating null.
constexpr size_t kMaxPath = 259;

constexpr const wchar_t* kPageSizes[] = {L"512", L"1024", L"2048", L"4096", L"8192", L"16384"};
constexpr uint32_t kLargestSector = 4096;
constexpr uint64_t kMaxSectors = 0xFFFFFFFFull;

struct LabelText {
    int control;
    int textId;
};
constexpr LabelText kLabels[] = {
    {IDC_IMAGE_SOURCE_LABEL, 275}, {IDC_IMAGE_DEST_LABEL, 276},     {IDC_IMAGE_BROWSE_SOURCE, 277},
    {IDC_IMAGE_BROWSE_DEST, 278},  {IDC_IMAGE_NAME_LABEL, 279},     {IDC_IMAGE_CAPACITY_LABEL, 280},
    {IDC_IMAGE_PAGE_LABEL, 281},   {IDC_IMAGE_SECTOR_LABEL, 282},   {IDC_IMAGE_INFO_LABEL, 283},
    {IDC_IMAGE_STATUS, kTextReady}, {IDC_IMAGE_BEGIN, 286},         {IDCANCEL, 287},
};

// A decimal number as the fields hold it (blanks around it allowed, a sign in front); false for
// anything else or a value outside 64 bits.
bool ParseDecimal(const CString& text, int64_t* value) {
    const wchar_t* p = text.c_str();
    while (std::iswspace(*p)) ++p;
    if (*p == 0) return false;
    wchar_t* end = nullptr;
    // wcstoll sets errno on overflow but does not clear it, so an old ERANGE would reject a good
    // number.
    errno = 0;
    const long long parsed = std::wcstoll(p, &end, 10);
    if (end == p || errno == ERANGE) return false;
    while (std::iswspace(*end)) ++end;
    // Leftover text refuses the field: "512 " gives 512, "512k" fails.
    if (*end != 0) return false;
    *value = parsed;
    return true;
}

// Clearing the lowest set bit leaves 0 for a single bit: 512 & 511 is 0, but 768 & 767 is 512. The
// first test keeps out 0 and negative numbers.
bool IsPowerOfTwo(int64_t v) { return v > 0 && (v & (v - 1)) == 0; }

// True for every name that starts with a dot, so .cfg is passed over as well as the . and ..
// entries, which would make the recursion endless.
bool IsDotEntry(const wchar_t* name) { return name[0] == L'.'; }

}  // namespace

DlgImageCreate::DlgImageCreate(const CBurnConfig& config, const CLang& lang, std::function<bool()> burnActive,
                               CWnd* parent)
    : CDialog(IDD_IMAGE_CREATE, parent), m_config(config), m_lang(lang), m_burnActive(std::move(burnActive)) {
    OnControl(IDC_IMAGE_BEGIN, BN_CLICKED, [this] { OnBtnCreate(); });
    OnControl(IDC_IMAGE_BROWSE_SOURCE, BN_CLICKED, [this] { OnBrowseSource(); });
    OnControl(IDC_IMAGE_BROWSE_DEST, BN_CLICKED, [this] { OnBrowseDest(); });
    OnControl(IDC_IMAGE_PAGE_SIZE, CBN_SELCHANGE, [this] { OnPageSizeChange(); });
}

DlgImageCreate::~DlgImageCreate() {
    // The dialog is never closed with a worker running; this only collects the finished thread.
    if (m_worker) {
        m_builder.m_bCancel = 1;
        // The worker uses this object's members, so it must have ended before they are destroyed.
        WaitForSingleObject(m_worker, INFINITE);
        CloseHandle(m_worker);
    }
}

bool DlgImageCreate::OnInitDialog() {
    CDialog::OnInitDialog();
    SetLangTexts();
    HWND pages = GetDlgItem(IDC_IMAGE_PAGE_SIZE);
    for (const wchar_t* size : kPageSizes) ::SendMessageW(pages, CB_ADDSTRING, 0, (LPARAM)size);
    SetDefaults();
    HWND progress = GetDlgItem(IDC_IMAGE_PROGRESS);
    ::SendMessageW(progress, PBM_SETRANGE32, 0, 100);
    ::SendMessageW(progress, PBM_SETPOS, 0, 0);
    ::SendMessageW(progress, PBM_SETSTEP, 1, 0);
    m_timerId = 0;
    m_workerFinished = true;
    return true;
}

void DlgImageCreate::SetLangTexts() {
    SetWindowText(m_lang.GetString(kTextTitle));
    for (const LabelText& label : kLabels) SetDlgItemText(label.control, m_lang.GetString(label.textId));
}

void DlgImageCreate::SetDefaults() {
    m_source = L"D:\\img";
    m_dest = L"D:\\img_output";
    m_name = L"imgA";
    m_pageSize = 512;
    m_sectorSize = 512;
    m_capacityMb = 1024;
    SetDlgItemText(IDC_IMAGE_SOURCE, m_source);
    SetDlgItemText(IDC_IMAGE_DEST, m_dest);
    SetDlgItemText(IDC_IMAGE_NAME, m_name);
    SetDlgItemText(IDC_IMAGE_PAGE_SIZE, FormatString(L"%d", int(m_pageSize)));
    SetDlgItemText(IDC_IMAGE_SECTOR_SIZE, FormatString(L"%d", int(m_sectorSize)));
    SetDlgItemText(IDC_IMAGE_CAPACITY, FormatString(L"%d", int(m_capacityMb)));
}

void DlgImageCreate::OnBrowseSource() { ChoosePath(IDC_IMAGE_SOURCE, m_source); }

void DlgImageCreate::OnBrowseDest() { ChoosePath(IDC_IMAGE_DEST, m_dest); }

void DlgImageCreate::ChoosePath(int control, CString& member) {
    CString folder;
    if (!FwBrowseForFolder(m_hWnd, L"Choose Path", folder)) return;
    // The worker reads the members while it runs; the control alone changes then.
    if (m_workerFinished.load()) member = folder;
    SetDlgItemText(control, folder);
}

void DlgImageCreate::OnPageSizeChange() {
    HWND pages = GetDlgItem(IDC_IMAGE_PAGE_SIZE);
    const int selected = (int)::SendMessageW(pages, CB_GETCURSEL, 0, 0);
    if (selected < 0) return;
    wchar_t text[32] = {};
    // CB_GETLBTEXT takes no buffer size, so the length is checked first: 31 characters and the
    // null fit.
    if (::SendMessageW(pages, CB_GETLBTEXTLEN, selected, 0) >= 32) return;
    ::SendMessageW(pages, CB_GETLBTEXT, selected, (LPARAM)text);
    int64_t page = 0;
    if (!ParseDecimal(text, &page)) return;
    // The sector size follows the page size up to 4096: a page of 2048 gives 2048, one of 16384
    // gives 4096.
    SetDlgItemText(IDC_IMAGE_SECTOR_SIZE,
                   FormatString(L"%d", int(page > int64_t(kLargestSector) ? kLargestSector : page)));
}

void DlgImageCreate::SetStatus(int textId) { SetDlgItemText(IDC_IMAGE_STATUS, m_lang.GetString(textId)); }

// The members change only after all checks pass, so a refused input leaves the previous values
// whole.
bool DlgImageCreate::ReadFields() {
    const CString source = GetDlgItemText(IDC_IMAGE_SOURCE), dest = GetDlgItemText(IDC_IMAGE_DEST),
                  name = GetDlgItemText(IDC_IMAGE_NAME), capacity = GetDlgItemText(IDC_IMAGE_CAPACITY),
                  sector = GetDlgItemText(IDC_IMAGE_SECTOR_SIZE), page = GetDlgItemText(IDC_IMAGE_PAGE_SIZE);
    const struct {
        const CString& text;
        int textId;
    } required[] = {{source, kTextSourceEmpty},     {dest, kTextDestEmpty},     {name, kTextNameEmpty},
                    {capacity, kTextCapacityEmpty}, {sector, kTextSectorEmpty}, {page, kTextPageEmpty}};
    for (const auto& field : required) {
        if (field.text.empty()) {
            SetStatus(field.textId);
            return false;
        }
    }

    // Sector sizes the image builder formats; pages a power of two not below the sector; a capacity
    // above 0 whose sectors (and KB) fit 32 bits.
    int64_t capacityMb = 0, sectorSize = 0, pageSize = 0;
    const bool numbers = ParseDecimal(capacity, &capacityMb) && ParseDecimal(sector, &sectorSize) &&
                         ParseDecimal(page, &pageSize);
    // Each test includes the one before, so a bad sector size ends the chain and the division by
    // sectorSize below cannot meet 0.
    const bool sectorOk = numbers && (sectorSize == 512 || sectorSize == 1024 || sectorSize == 2048 ||
                                      sectorSize == 4096);
    const bool pageOk = sectorOk && IsPowerOfTwo(pageSize) && pageSize >= sectorSize && pageSize <= INT32_MAX;
    // The first bound is 4194303 MB, which keeps BuildImage's m_capacityMb * 1024 within 32 bits.
    // With 512-byte sectors the sector count is tighter: one MB has 2048 of them, so 2097151 MB
    // pass and 2097152 do not.
    const bool capacityOk = pageOk && capacityMb > 0 && capacityMb <= int64_t(0xFFFFFFFFull / 1024) &&
                            uint64_t(capacityMb) * 1048576 / uint64_t(sectorSize) <= kMaxSectors;
    if (!capacityOk) {
        MessageBox(m_lang.GetString(kTextParamError));
        return false;
    }
    m_source = source;
    m_dest = dest;
    m_name = name;
    m_capacityMb = uint32_t(capacityMb);
    m_sectorSize = uint32_t(sectorSize);
    m_pageSize = uint32_t(pageSize);
    return true;
}

// Adds to the caller's counters, also through the recursion, and does not clear them. Returns 0 as
// soon as a folder cannot be listed, a path is too long or a size cannot be read, and that failure
// goes up through every level.
int DlgImageCreate::GetFileInfoInDir(const std::wstring& folder, uint32_t* fileCount, uint64_t* totalBytes) {
    std::wstring base = folder;
    if (base.empty()) return 0;
    if (base.back() != L'\\' && base.back() != L'/') base += L'\\';
    if (base.size() > kMaxPath) return 0;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((base + L"*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return 0;
    int result = 1;
    do {
        // In a do-while, continue jumps to the FindNextFileW test, so skipping an entry still
        // moves on.
        if (IsDotEntry(entry.cFileName)) continue;
        const std::wstring path = base + entry.cFileName;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            // A junction or folder link may lead back to a parent folder and never end, so it is
            // not entered.
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
            if (!GetFileInfoInDir(path, fileCount, totalBytes)) {
                result = 0;
                break;
            }
            continue;
        }
        HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        // A file that cannot be opened is left out of the totals and the measuring goes on.
        if (file == INVALID_HANDLE_VALUE) continue;
        LARGE_INTEGER size{};
        const bool sized = GetFileSizeEx(file, &size) != FALSE;
        CloseHandle(file);
        if (!sized) {
            FwMessageBox(nullptr, FormatString(L"GetFileInfoInDir Cannot find file: %ls", path.c_str()), nullptr,
                         MB_OK);
            result = 0;
            break;
        }
        *totalBytes += uint64_t(size.QuadPart);
        ++*fileCount;
    } while (FindNextFileW(search, &entry));
    // The failures above leave the loop with break, not return, so the search handle is closed for
    // them too.
    FindClose(search);
    return result;
}

// The input checks come before the lock, so their returns have nothing to undo. Once TryAcquire
// has succeeded, either the worker adopts the lock or the failed CreateThread branch releases it.
void DlgImageCreate::OnBtnCreate() {
    if (!m_workerFinished.load()) return;
    if (!ReadFields()) return;
    if (m_burnActive && m_burnActive()) {
        SetStatus(kTextFailed);
        return;
    }
    SetStatus(kTextMeasuring);
    m_totalBytes = 0;
    uint32_t files = 0;
    if (!GetFileInfoInDir(m_source, &files, &m_totalBytes)) {
        MessageBox(m_lang.GetString(kTextMeasureFailed));
        return;
    }
    // The files' plain sizes are compared with the nominal capacity, 1024 MB being 1073741824
    // bytes; space for the file system itself is not counted.
    if (m_totalBytes >= kMaxSourceBytes || m_totalBytes > uint64_t(m_capacityMb) * 1048576) {
        MessageBox(m_lang.GetString(kTextTooSmall));
        return;
    }
    // Another image creation (the online image thread of a burn) holds the image builder's mounts.
    if (!ImageCreationLock::TryAcquire()) {
        SetStatus(kTextFailed);
        return;
    }
    SetStatus(kTextMaking);
    Fwl_FsInit();  // the storage libraries' services (once per process; later calls are no-ops)
    if (m_worker) {
        CloseHandle(m_worker);
        m_worker = nullptr;
    }
    // A cancel from here on stops the worker, wherever it is.
    m_builder.m_bCancel = 0;
    // Set before CreateThread: a quick worker could otherwise store true first and have it
    // overwritten, and Begin would stay refused.
    m_workerFinished = false;
    EnableDlgItem(IDC_IMAGE_BEGIN, false);
    m_worker = CreateThread(nullptr, 0, WorkerProc, this, 0, nullptr);
    if (!m_worker) {
        // No worker exists to adopt the lock, so it is given back here.
        ImageCreationLock::Release();
        m_workerFinished = true;
        EnableDlgItem(IDC_IMAGE_BEGIN, true);
        SetStatus(kTextFailed);
    }
}

DWORD WINAPI DlgImageCreate::WorkerProc(void* self) {
    static_cast<DlgImageCreate*>(self)->CreateImageThread();
    return 0;
}

// Each SendMessageW waits until the dialog has handled the step. The guard's scope closes before
// kFinished is sent, so the guard is gone when Begin is enabled again.
void DlgImageCreate::CreateImageThread() {
    Outcome outcome = kFailed;
    {
        ImageCreationGuard guard(ImageCreationGuard::kAdopt);  // taken by Begin
        std::wstring dest = m_dest;
        // back() needs a non-empty string, which ReadFields ensures.
        if (dest.back() != L'\\' && dest.back() != L'/') dest += L'\\';
        ::SendMessageW(m_hWnd, kWorkerMessage, kStartTimer, 0);
        CreateDirectoryW(dest.c_str(), nullptr);  // an existing folder is fine
        const std::wstring path = dest + m_name + L".img";

        char mounted = 0;
        const bool made = path.size() <= kMaxPath && BuildImage(path, &mounted);
        ::SendMessageW(m_hWnd, kWorkerMessage, kStopTimer, 0);
        // mounted is also set when the build failed or was cancelled after mounting. The letter C
        // stands for DriverID 2.
        if (mounted) FS_UnMountMemDev(DriverID(mounted - 'A'));
        // The image is made only when its file was written whole, up to the close.
        const bool written = m_builder.CloseAll();
        // A cancel wins even if the image was completed; otherwise both the build and the closing
        // must have succeeded.
        outcome = m_builder.m_bCancel.load() ? kCancelled : made && written ? kMade : kFailed;
    }
    ::SendMessageW(m_hWnd, kWorkerMessage, kFinished, outcome);
    // Stored last, because OnCancel may close the dialog from here on.
    m_workerFinished = true;
}

bool DlgImageCreate::BuildImage(const std::wstring& path, char* mounted) {
    *mounted = 0;
    // The first DriverID that nobody has mounted.
    char letter = 0;
    // Stops at the first free id: with 0 and 1 mounted, id 2 gives C. With none free, letter stays
    // 0 and the build fails.
    for (DriverID id = 0; id < DRIVER_ID_MAX && letter == 0; ++id) {
        T_DRIVER_REC rec{};
        if (!FS_GetDriver(&rec, id)) letter = char('A' + id);
    }
    if (letter == 0) return false;
    m_letter = letter;
    if (m_builder.Create(path.c_str(), m_capacityMb * 1024, m_sectorSize, m_pageSize, m_config.chipMode, letter) !=
        1) {
        // A Create that failed after mounting (the format) leaves the image mounted for its caller. While
        // no burn runs nobody else mounts, so a DriverID taken now is that image.
        T_DRIVER_REC rec{};
        if (FS_GetDriver(&rec, DriverID(letter - 'A')) && !(m_burnActive && m_burnActive())) *mounted = letter;
        return false;
    }
    *mounted = letter;
    if (m_builder.m_bCancel.load()) return false;
    const char root[3] = {letter, ':', 0};
    return m_builder.AddFolder(m_source.c_str(), root) == 1;
}

// Runs on the GUI thread, because a message sent from the worker is handled by the thread that
// owns the window.
void DlgImageCreate::OnWorkerStep(WPARAM step, LPARAM outcome) {
    switch (step) {
    case kStartTimer:
        m_elapsed = 0;
        m_timerId = SetTimer(kTimerId, kTimerMs);
        break;
    case kStopTimer:
        if (m_timerId) KillTimer(m_timerId);
        m_timerId = 0;
        break;
    case kFinished:
        if (outcome == kMade) {
            SetDlgItemText(IDC_IMAGE_PERCENT, L"100%");
            ::SendMessageW(GetDlgItem(IDC_IMAGE_PROGRESS), PBM_SETPOS, 100, 0);
            SetStatus(kTextMade);
        } else if (outcome == kFailed) {
            SetStatus(kTextFailed);
        }
        // After a cancel the dialog is closing, so Begin stays disabled.
        if (outcome != kCancelled) EnableDlgItem(IDC_IMAGE_BEGIN, true);
        break;
    default:
        break;
    }
}

void DlgImageCreate::OnTimer() {
    const uint64_t copied = m_builder.m_nBytesCopied.load();
    // 300 of 1200 bytes give 25; an empty source would divide by 0 and shows 0 instead.
    const int percent = m_totalBytes == 0 ? 0 : int(copied * 100 / m_totalBytes);
    ::SendMessageW(GetDlgItem(IDC_IMAGE_PROGRESS), PBM_SETPOS, percent > 100 ? 100 : percent, 0);
    // From 100 on the label is left alone: the text 100% is set only by kFinished after a success.
    if (percent < 10) SetDlgItemText(IDC_IMAGE_PERCENT, FormatString(L"%01d%%", percent));
    else if (percent < 100) SetDlgItemText(IDC_IMAGE_PERCENT, FormatString(L"%02d%%", percent));
    ++m_elapsed;
    // 3725 seconds read 01:02:05.
    SetDlgItemText(IDC_IMAGE_ELAPSED,
                   FormatString(L"%02d:%02d:%02d", int(m_elapsed / 3600), int(m_elapsed / 60 % 60), int(m_elapsed % 60)));
}

void DlgImageCreate::OnOK() {
    // Enter does not close the dialog: only End does, which stops a running worker first.
}

void DlgImageCreate::OnCancel() {
    // The loop below dispatches messages, so a second click on End can arrive here while the first
    // still waits.
    if (m_closing) return;
    m_closing = true;
    m_builder.m_bCancel = 1;
    // The worker's last steps are sent messages to this window: keep dispatching while it finishes.
    bool quit = false;
    int quitCode = 0;
    // PeekMessageW also delivers the worker's sent messages; merely waiting for the thread would
    // block both sides. The 50 ms limit makes the loop look at m_workerFinished again even when
    // nothing arrives.
    while (!m_workerFinished.load()) {
        MsgWaitForMultipleObjects(1, &m_worker, FALSE, 50, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // WM_QUIT is noted but not acted on, because the worker must end first; it is posted
            // again after the loop.
            if (msg.message == WM_QUIT) {
                quit = true;
                quitCode = int(msg.wParam);
                continue;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    if (quit) PostQuitMessage(quitCode);  // for the loop that ends the program
    EndDialog(IDCANCEL);
}

LRESULT DlgImageCreate::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == kWorkerMessage) {
        OnWorkerStep(wParam, lParam);
        return 0;
    }
    if (msg == WM_TIMER && wParam == kTimerId) {
        OnTimer();
        return 0;
    }
    return CDialog::WindowProc(msg, wParam, lParam);
}
