#include "main_test_support.h"


namespace main_test {

namespace {

void RemoveTree(const std::wstring& dir) {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((dir + L"*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = fd.cFileName;
            if (name == L"." || name == L"..") continue;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) RemoveTree(dir + name + L"\\");
            else DeleteFileW((dir + name).c_str());
        } while (FindNextFileW(h, &fd));
        FindClose(h);
    }
    RemoveDirectoryW(dir.c_str());
}

}  // namespace

TempDir::TempDir() {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    static int serial = 0;
    m_path = std::wstring(base) + L"halvane_main_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
             std::to_wstring(++serial) + L"\\";
    CreateDirectoryW(m_path.c_str(), nullptr);
}

TempDir::~TempDir() { RemoveTree(m_path); }

void TempDir::WriteFile(const std::wstring& name, size_t size, const std::string& content) const {
    std::string bytes = content;
    if (bytes.empty()) {
        bytes.resize(size);
        for (size_t i = 0; i < size; ++i) bytes[i] = char(i & 0xFF);
    }
    HANDLE h = CreateFileW((m_path + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    ::WriteFile(h, bytes.data(), DWORD(bytes.size()), &written, nullptr);
    CloseHandle(h);
}

void TempDir::MakeDir(const std::wstring& name) const { CreateDirectoryW((m_path + name).c_str(), nullptr); }

std::string ReadNarrowFile(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    std::string out;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) out.append(buffer, got);
    CloseHandle(h);
    return out;
}

MessageBoxes::MessageBoxes(int answer) {
    FwPromptResponder responder;
    responder.messageBox = [this, answer](const FwMessageBoxRequest& request) {
        texts.push_back(request.text.c_str());
        return answer;
    };
    FwSetPromptResponder(responder);
}

MessageBoxes::~MessageBoxes() { FwSetPromptResponder({}); }

}  // namespace main_test
