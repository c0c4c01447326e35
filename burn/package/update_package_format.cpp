#include "update_package_format.h"

#include <cwctype>

namespace update_format {

uint32_t UpdateChecksum(const void* bytes, size_t length) {
    const uint8_t* b = static_cast<const uint8_t*>(bytes);
    uint32_t sum = 0;
    for (size_t k = 0; k + 2 < length; k += 2) sum += uint32_t(b[k] ^ b[k + 2]);
    return sum;
}

namespace {

bool IsDeviceName(const std::wstring& component) {
    // The device part is the text before the first dot, without trailing blanks.
    std::wstring base = component.substr(0, component.find(L'.'));
    while (!base.empty() && base.back() == L' ') base.pop_back();
    for (wchar_t& ch : base) ch = wchar_t(towupper(ch));
    static const wchar_t* const kDevices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    for (const wchar_t* device : kDevices)
        if (base == device) return true;
    return base.size() == 4 && (base.compare(0, 3, L"COM") == 0 || base.compare(0, 3, L"LPT") == 0) &&
           base[3] >= L'1' && base[3] <= L'9';
}

bool IsSafeComponent(const std::wstring& component) {
    if (component.find_first_not_of(L". ") == std::wstring::npos) return false;  // "", ".", "..", "..."
    return !IsDeviceName(component);
}

}  // namespace

bool IsSafePackageName(const std::wstring& name) {
    if (name.empty() || name[0] == L'\\' || name[0] == L'/') return false;
    for (wchar_t ch : name)
        if (ch < 0x20 || ch == L':') return false;
    size_t start = 0;
    while (true) {
        size_t end = name.find_first_of(L"\\/", start);
        if (!IsSafeComponent(name.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start)))
            return false;
        if (end == std::wstring::npos) return true;
        start = end + 1;
    }
}

}  // namespace update_format
