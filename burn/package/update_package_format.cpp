/*
 * Decides which texts may cross between the configuration and a package, and computes the sum that
 * seals the package's records. The name checks build on each other: a path is split into
 * components, the text is converted to narrow bytes and back, and the byte count is held against
 * its field. They keep no state.
 */
#include "update_package_format.h"

#include "config_lists.h"
#include "text_convert.h"

namespace update_format {

// Bytes 1, 9, 3, 9, 7 give (1^3) + (3^7) = 6; fewer than three bytes give 0.
uint32_t UpdateChecksum(const void* bytes, size_t length) {
    const uint8_t* b = static_cast<const uint8_t*>(bytes);
    uint32_t sum = 0;
    for (size_t k = 0; k + 2 < length; k += 2) sum += uint32_t(b[k] ^ b[k + 2]);
    return sum;
}

bool IsSafePackageName(const std::wstring& name) {
    size_t start = 0;
    while (true) {
        size_t end = name.find_first_of(L"\\/", start);
        // A trailing separator leaves an empty last component, which is tested too.
        if (!config_lists::IsSafeFileName(name.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start)))
            return false;
        if (end == std::wstring::npos) return true;
        start = end + 1;
    }
}

bool ExactNarrow(const std::wstring& wide, std::string& narrow) {
    narrow = text::WideToNarrow(wide);
    // An embedded zero would end the text early when the field is read back.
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
    // The size test must follow ExactNarrow, which fills narrow.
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
    // Inclusive, because kLabelTextBytes excludes the terminator that kNameField counts.
    return config_lists::TextReadsBack(label, config_lists::TextPlace::LastField) &&
           label.find_first_of(L":*?\\\"<>|.") == std::wstring::npos && ExactNarrow(label, narrow) &&
           narrow.size() <= kLabelTextBytes;
}

}  // namespace update_format
