// The shipped USBDunvex.dll with its Win32 back end, loaded by name: without any device of ours present
// every open fails cleanly and is logged where the library logs it.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

using OpenUSB = int (*)(wchar_t*, int);
using CloseUSB = unsigned (*)(int);
using SendExScsi = unsigned (*)(int, unsigned char, const unsigned char*, unsigned);

template <typename F>
F Function(HMODULE module, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

std::string LogText() {
    std::ifstream file("USBdunvex.txt", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::string text;
    for (size_t i = 0; i + 1 < raw.size(); i += 2) text.push_back(raw[i + 1] == 0 ? raw[i] : '?');
    return text;
}

TEST(RealBackend, OpensOfAbsentDevicesFail) {
    DeleteFileW(L"USBdunvex.txt");
    HMODULE library = LoadLibraryW(L"USBDunvex.dll");
    ASSERT_NE(library, nullptr) << GetLastError();
    auto open = Function<OpenUSB>(library, "TV_OpenUSB");
    auto close = Function<CloseUSB>(library, "TV_CloseUSB");
    auto send = Function<SendExScsi>(library, "TV_SendExSCSICommand");
    ASSERT_TRUE(open && close && send);

    // A vendor interface path that does not exist, for every bulk type.
    for (int type : {0, 1, 3, 4}) {
        wchar_t path[] = L"\\\\?\\USB#VID_FFFF&PID_FFFF#none#{6e7ac6a7-1a4c-4a72-8354-899511f81351}";
        EXPECT_EQ(open(path, type), -1) << type;
        EXPECT_EQ(path[4], L'u');  // lower-cased in place after the first character
    }
    // A drive that is not one of ours: either it does not open, or it does not identify.
    wchar_t drive[] = L"c:";
    EXPECT_EQ(open(drive, 2), -1);
    wchar_t missing[] = L"Q";
    EXPECT_EQ(open(missing, 2), -1);

    std::string log = LogText();
    EXPECT_NE(log.find("CreateFile failed\n"), std::string::npos) << log;
    bool drive_c_logged = log.find("send error: 9\n") != std::string::npos ||
                          log.find("compare the XEMBO ID IS ERROR\n") != std::string::npos ||
                          log.find("CreateFile failed\n") != log.rfind("CreateFile failed\n");
    EXPECT_TRUE(drive_c_logged) << log;
    // Every line carries the thread prefix.
    EXPECT_EQ(log.substr(8, 2), ": ");

    EXPECT_EQ(close(-1), 1u);
    EXPECT_EQ(close(0x10003), 0u);
    const unsigned char payload[1] = {0};
    EXPECT_EQ(send(-1, 0x12, payload, 1), 0u);
    FreeLibrary(library);
}

}  // namespace
