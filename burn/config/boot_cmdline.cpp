// The command-line block of the boot file: "CMDL" at 72, the address at 76, 128 bytes of text at 80.
#include <windows.h>

#include <cstring>

#include "burn_config.h"
#include "data_folder.h"
#include "scoped_handle.h"

namespace {

constexpr DWORD kHeaderBytes = 300;
constexpr size_t kMarkerOffset = 72;
constexpr size_t kAddressOffset = 76;
constexpr size_t kTextOffset = 80;
constexpr size_t kTextBytes = 128;
// The text ends at 80 + 128 = 208, so one read of 300 bytes holds the whole block and the
// comparison below stays inside the buffer.
static_assert(kTextOffset + kTextBytes <= kHeaderBytes);


}  // namespace

int CBurnConfig::PatchBootCmdline() {
    std::wstring path = CDataFolder::ResolveDataPath(pathNandboot);
    if (path.empty()) return 1;
    ScopedHandle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return 1;
    LARGE_INTEGER size;
    // A file under 300 bytes, or one whose size cannot be read, is the one case that returns 0.
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart < kHeaderBytes) return 0;

    unsigned char header[kHeaderBytes];
    DWORD got = 0;
    if (!ReadFile(file.get(), header, kHeaderBytes, &got, nullptr) || got != kHeaderBytes) return 1;
    if (memcmp(header + kMarkerOffset, "CMDL", 4) != 0) return 1;

    uint32_t address;
    memcpy(&address, header + kAddressOffset, 4);
    const char* fileText = reinterpret_cast<const char*>(header + kTextOffset);
    // The comparison stops at a NUL, so leftover bytes behind the text do not count as a
    // difference; the limit covers a text that fills all 128 bytes without one.
    bool sameText = strncmp(fileText, cmdlineData, kTextBytes) == 0;
    if (address == cmdlineAddress && sameText) return 1;

    // Address and text are neighbours in the file, so a single write of 132 bytes at 76 replaces
    // both and leaves the marker at 72 alone.
    unsigned char block[4 + kTextBytes];
    memcpy(block, &cmdlineAddress, 4);
    memcpy(block + 4, cmdlineData, kTextBytes);
    LARGE_INTEGER at;
    at.QuadPart = kAddressOffset;
    DWORD written = 0;
    if (SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN))
        WriteFile(file.get(), block, sizeof(block), &written, nullptr);
    return 1;
}
