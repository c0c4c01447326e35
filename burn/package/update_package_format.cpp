#include "update_package_format.h"

#include <cwctype>

#include "config_lists.h"
#include "text_convert.h"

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
    static const wchar_t* const kDevices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$", L"CLOCK$"};
    for (const wchar_t* device : kDevices)
        if (base == device) return true;
    // COM and LPT with a digit 0-9 or a superscript 1, 2 or 3.
    const bool digit = base.size() == 4 && ((base[3] >= L'0' && base[3] <= L'9') || base[3] == L'\u00B9' ||
                                            base[3] == L'\u00B2' || base[3] == L'\u00B3');
    return digit && (base.compare(0, 3, L"COM") == 0 || base.compare(0, 3, L"LPT") == 0);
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

bool ExactNarrow(const std::wstring& wide, std::string& narrow) {
    narrow = text::WideToNarrow(wide);
    return narrow.find('\0') == std::string::npos && text::NarrowToWide(narrow.data(), narrow.size()) == wide;
}

bool FitsBinNameField(const std::wstring& name) {
    std::string narrow;
    return ExactNarrow(name, narrow) && narrow.size() < kBinNameField;
}

bool IsCarriedBinName(const std::wstring& name) {
    return IsSafePackageName(name) && name.find_first_of(L"\\/") == std::wstring::npos &&
           config_lists::TextReadsBack(name, config_lists::TextPlace::Field) && FitsBinNameField(name);
}

bool IsCarriedEntryName(const std::wstring& name) {
    std::string narrow;
    return IsSafePackageName(name) && config_lists::TextReadsBack(name, config_lists::TextPlace::Field) &&
           ExactNarrow(name, narrow) && narrow.size() < kNameField;
}

bool IsCarriedDevicePath(const std::wstring& path) {
    std::string narrow;
    return config_lists::TextReadsBack(path, config_lists::TextPlace::LastField) && ExactNarrow(path, narrow) &&
           narrow.size() < kNameField;
}

bool IsCarriedVolumeLabel(const std::wstring& label) {
    std::string narrow;
    return config_lists::TextReadsBack(label, config_lists::TextPlace::LastField) &&
           label.find_first_of(L":*?\\\"<>|.") == std::wstring::npos && ExactNarrow(label, narrow) &&
           narrow.size() <= kLabelTextBytes;
}

}  // namespace update_format
