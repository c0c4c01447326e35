#include "image_threads.h"

#include <windows.h>

#include <cwchar>
#include <cwctype>
#include <memory>
#include <string>

#include "burn_config.h"
#include "burn_events.h"
#include "data_folder.h"
#include "fwl.h"
#include "fwl_codepage.h"
#include "image_create.h"
#include "image_creation_lock.h"
#include "storage/fs/file.h"
#include "storage/mount/fs_mount.h"

namespace {

// An RTOS job of this many sectors or fewer cannot hold a volume: the making fails.
constexpr uint32_t kSmallestRtosSectors = 128;
constexpr size_t kLabelChars = 11;
constexpr size_t kPathChars = 260;

std::wstring FieldText(const wchar_t* field, size_t room) {
    size_t n = 0;
    while (n < room && field[n] != 0) ++n;
    return std::wstring(field, n);
}

// Image\burn<letter>.img in the data folder.
std::wstring ImageFileOf(wchar_t letter) {
    wchar_t name[32];
    swprintf(name, 32, L"Image\\burn%lc.img", letter);
    return CDataFolder::ResolveDataPath(name);
}

bool SizeOf(const std::wstring& path, uint64_t* size) {
    if (path.empty()) return false;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER bytes{};
    const bool sized = GetFileSizeEx(file, &bytes) != FALSE;
    CloseHandle(file);
    if (sized) *size = uint64_t(bytes.QuadPart);
    return sized;
}

wchar_t UpperLetter(wchar_t c) { return c >= L'a' && c <= L'z' ? wchar_t(c - L'a' + L'A') : c; }

// A device path ("X:\dir\name") as the image builder takes it: narrow, in the code page of the volume
// the letter names.
bool NarrowImagePath(const std::wstring& path, std::string* narrow) {
    const wchar_t letter = UpperLetter(path[0]);
    if (letter < L'A' || letter > L'Z') return false;
    const uint32_t selector = File_GetCodePage(uint8_t(letter - L'A'));
    const char16_t* units = reinterpret_cast<const char16_t*>(path.c_str());
    const int32_t bytes = Fwl_UnicodeToLocal(units, uint32_t(path.size()), nullptr, 0, selector);
    if (bytes <= 0) return false;
    narrow->assign(size_t(bytes) + 1, '\0');
    if (Fwl_UnicodeToLocal(units, uint32_t(path.size()), narrow->data(), uint32_t(narrow->size()), selector) != bytes)
        return false;
    narrow->resize(size_t(bytes));
    return true;
}

// One run of an image thread: the builder, what is mounted now, and both ends of the run. Whatever is
// still mounted when the run ends is unmounted, and the image files are closed.
class ImageRun {
public:
    ImageRun(OnlineImageRequest& request, const CBurnConfig& config) : m_request(request), m_config(config) {
        m_builder.m_bCancel = 0;
        CreateDirectoryW(CDataFolder::ResolveDataPath(CDataFolder::kImageFolder).c_str(), nullptr);
        m_builder.Init();
    }
    ~ImageRun() {
        for (char letter : m_mounted) FS_UnMountMemDev(DriverID(letter - 'A'));
        m_builder.CloseAll();
    }

    // Creates the image file of a job, mounted under `mountLetter`.
    bool Create(const ImageJob& job, wchar_t fileLetter, char mountLetter) {
        const uint64_t kb = uint64_t(job.sectors) * job.sectorSize / 1024;
        if (kb == 0 || kb > 0xFFFFFFFFull) return false;
        const std::wstring path = ImageFileOf(fileLetter);
        if (path.empty()) return false;
        // A DriverID somebody else mounted (a device's volume) is never taken over, nor unmounted.
        T_DRIVER_REC rec{};
        if (FS_GetDriver(&rec, DriverID(mountLetter - 'A'))) return false;
        if (m_builder.Create(path.c_str(), uint32_t(kb), job.sectorSize, job.pageSize, m_config.chipMode,
                             mountLetter) != 1) {
            // A Create that failed in its format leaves the image mounted (the DriverID was free just
            // before, and the lock keeps every other image builder away).
            if (FS_GetDriver(&rec, DriverID(mountLetter - 'A'))) Mounted(mountLetter);
            return false;
        }
        Mounted(mountLetter);
        m_made.push_back(fileLetter);
        return true;
    }

    // Label row `index` of the configuration (none or empty: nothing to do) on the mounted letter.
    bool Label(size_t index, char mountLetter) {
        if (index >= m_config.volumeLabels.size()) return true;
        const T_VOLUME_LABEL_ROW& row = m_config.volumeLabels[index];
        size_t n = 0;
        while (n < kLabelChars && row.volume_lable[n] != 0) ++n;
        if (n == 0) return true;
        const std::string path = std::string(1, mountLetter) + ":\\" + std::string(row.volume_lable, n);
        return m_builder.SetVolumeLabel(path.c_str()) == 1;
    }

    // Copies the U-disk entries whose device letter is `deviceLetter` into the image mounted under
    // `mountLetter`; the job gets its flags. False when a copy failed.
    bool CopyEntries(wchar_t deviceLetter, char mountLetter, ImageJob& job) {
        for (const T_DOWNLOAD_UDISK_ROW& entry : m_config.downloadToUdisk) {
            const std::wstring pcPath = CDataFolder::ResolveDataPath(FieldText(entry.pc_path, kPathChars).c_str());
            std::wstring devicePath = FieldText(entry.udisk_path, kPathChars);
            if (pcPath.empty() || devicePath.empty()) continue;
            const DWORD attributes = GetFileAttributesW(pcPath.c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES) continue;
            if (devicePath.size() >= 2 && devicePath[1] == L':') devicePath[0] = UpperLetter(devicePath[0]);
            if (devicePath[0] != UpperLetter(deviceLetter)) continue;
            devicePath[0] = wchar_t(mountLetter);
            std::string narrow;
            if (!NarrowImagePath(devicePath, &narrow)) return false;
            const uint32_t copied = (attributes & FILE_ATTRIBUTE_DIRECTORY)
                                        ? m_builder.AddFolder(pcPath.c_str(), narrow.c_str())
                                        : m_builder.CopyFile(pcPath.c_str(), narrow.c_str());
            if (copied != 1) return false;
            job.filesAdded = 1;
            if (entry.bCompare != 0) job.marked = 1;
        }
        return true;
    }

    bool Unmount(char mountLetter) {
        const size_t at = m_mounted.find(mountLetter);
        if (at == std::string::npos) return true;
        m_mounted.erase(at, 1);
        return FS_UnMountMemDev(DriverID(mountLetter - 'A'));
    }

    // Success end, once the image files are written whole: the online byte total is the images made
    // plus the configured images, then event 53.
    int Succeed() {
        if (!m_builder.CloseAll()) return Fail();
        const ImageThreadHost& host = m_request.host;
        if (host.resetOnlineBytes) host.resetOnlineBytes();
        uint64_t total = 0, size = 0;
        for (wchar_t letter : m_made)
            if (SizeOf(ImageFileOf(letter), &size)) total += size;
        for (const T_DOWNLOAD_UDISK_ROW& image : m_config.downloadToMtd)
            if (SizeOf(CDataFolder::ResolveDataPath(FieldText(image.pc_path, kPathChars).c_str()), &size)) total += size;
        if (host.addOnlineBytes) host.addOnlineBytes(total);
        if (host.post) host.post(m_request.channel, IMAGE_CREATE_SUCCESS);
        return 0;
    }

    // Failure path: what is mounted is unmounted and the files closed (by the destructor), then event 54.
    int Fail() {
        for (char letter : m_mounted) FS_UnMountMemDev(DriverID(letter - 'A'));
        m_mounted.clear();
        m_builder.CloseAll();
        if (m_request.host.post) m_request.host.post(m_request.channel, IMAGE_CREATE_FAIL);
        return -1;
    }

private:
    void Mounted(char letter) {
        if (m_mounted.find(letter) == std::string::npos) m_mounted += letter;
    }

    OnlineImageRequest& m_request;
    const CBurnConfig& m_config;
    CImageCreate m_builder;
    std::string m_mounted;      // letters mounted by this run and not yet unmounted
    std::wstring m_made;        // file letters of the images made
};

}  // namespace

int ImageCreateThread(OnlineImageRequest& request, const CBurnConfig& config) {
    ImageCreationGuard exclusive;
    ImageRun run(request, config);
    for (size_t j = 0; j < request.jobs.size(); ++j) {
        ImageJob& job = request.jobs[j];
        const char letter = char(UpperLetter(wchar_t(job.letter)));
        job.filesAdded = 0;
        job.marked = 0;
        if (letter < 'A' || letter > 'Z') return run.Fail();
        if (!run.Create(job, wchar_t(job.letter), letter)) return run.Fail();
        // The label of the job's row goes on the job's own volume.
        if (!run.Label(j, letter)) return run.Fail();
    }
    for (ImageJob& job : request.jobs) {
        // The first job of a letter takes its files; a second job of the same letter gets none.
        bool first = true;
        for (const ImageJob& before : request.jobs) {
            if (&before == &job) break;
            if (UpperLetter(wchar_t(before.letter)) == UpperLetter(wchar_t(job.letter))) first = false;
        }
        if (first && !run.CopyEntries(wchar_t(job.letter), char(UpperLetter(wchar_t(job.letter))), job))
            return run.Fail();
    }
    for (const ImageJob& job : request.jobs)
        if (!run.Unmount(char(UpperLetter(wchar_t(job.letter))))) return run.Fail();
    return run.Succeed();
}

int ImageCreateThreadRtos(OnlineImageRequest& request, const CBurnConfig& config) {
    ImageCreationGuard exclusive;
    ImageRun run(request, config);
    const std::vector<T_PARTION_INFO>& rows = config.partitions;
    // Job j is partition row j: a drive list that does not match the partitions cannot be made.
    if (request.jobs.empty() || request.jobs.size() != rows.size()) return run.Fail();
    if (request.channel < 1 || request.channel > kBurnChannels) return run.Fail();
    const char mountLetter = char('Z' + 1 - request.channel);
    for (size_t j = 0; j < request.jobs.size(); ++j) {
        ImageJob& job = request.jobs[j];
        job.filesAdded = 0;
        job.marked = 0;
        const wchar_t rowLetter = UpperLetter(wchar_t(rows[j].Disk_Name));
        bool configured = false;
        for (const T_DOWNLOAD_UDISK_ROW& image : config.downloadToMtd)
            if (UpperLetter(image.udisk_path[0]) == rowLetter) configured = true;
        if (configured) continue;  // that partition gets its configured image file
        if (job.sectors <= kSmallestRtosSectors) return run.Fail();
        if (!run.Create(job, rowLetter, mountLetter)) return run.Fail();
        if (!run.Label(j, mountLetter)) return run.Fail();
        // The files of the partition whose letter names this image.
        if (!run.CopyEntries(rowLetter, mountLetter, job)) return run.Fail();
        if (!run.Unmount(mountLetter)) return run.Fail();
    }
    return run.Succeed();
}

namespace {

struct ThreadStart {
    OnlineImageRequest request;
    bool rtos;
};

DWORD WINAPI OnlineImageThreadProc(void* param) {
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(param));
    const int result = start->rtos ? ImageCreateThreadRtos(start->request, g_burnConfig)
                                   : ImageCreateThread(start->request, g_burnConfig);
    return DWORD(result);
}

}  // namespace

bool StartOnlineImageThread(OnlineImageRequest request, bool rtos) {
    Fwl_FsInit();  // the storage libraries' services (once per process; later calls are no-ops)
    auto start = std::make_unique<ThreadStart>(ThreadStart{std::move(request), rtos});
    HANDLE thread = CreateThread(nullptr, 0, OnlineImageThreadProc, start.get(), 0, nullptr);
    if (thread == nullptr) return false;
    start.release();  // the thread owns it now
    CloseHandle(thread);
    return true;
}
