/*
 * Derives the path of settings.ini from the running module's own path and reads one string setting
 * from it. An empty path is the failure value of the first step and gives an empty password in the
 * second.
 */
#include "first_password.h"

#include <windows.h>

#include "password_store.h"

std::wstring SettingsIniPath() {
    wchar_t module[MAX_PATH + 1] = {};
    const DWORD n = GetModuleFileNameW(nullptr, module, MAX_PATH + 1);
    // A path too long for the buffer returns the full 261 characters, so a count above MAX_PATH
    // means it was cut.
    if (n == 0 || n > MAX_PATH) return std::wstring();
    std::wstring path(module, n);
    const size_t slash = path.rfind(L'\\');
    return (slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1)) + L"settings.ini";
}

std::wstring FirstStartPassword(const std::wstring& iniPath) {
    // An empty name would let the profile functions pick a file of their own.
    if (iniPath.empty()) return std::wstring();
    wchar_t value[kPasswordMaxChars + 2] = {};
    GetPrivateProfileStringW(L"Settings", L"First Password", L"", value, DWORD(std::size(value)), iniPath.c_str());
    std::wstring password(value);
    if (password.size() > size_t(kPasswordMaxChars)) password.resize(size_t(kPasswordMaxChars));
    SecureZeroMemory(value, sizeof(value));
    return password;
}
