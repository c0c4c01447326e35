/*
 * Gives the tests a temporary folder that lives as long as its object, and a message box responder
 * that its constructor installs and its destructor takes out again, answering with one fixed value
 * and recording each request's text.
 */
#include "main_test_support.h"

#include <cstdint>

#include "test_files.h"

namespace main_test {

TempDir::TempDir() : m_path(test_files::TempFolder(L"halvane_main_") + L"\\") {}

// m_path ends in a backslash, which is cut off before the tree is removed.
TempDir::~TempDir() { test_files::RemoveTree(m_path.substr(0, m_path.size() - 1)); }

void TempDir::WriteFile(const std::wstring& name, size_t size, const std::string& content) const {
    std::vector<uint8_t> bytes(content.begin(), content.end());
    // Given content wins and size is then ignored; a pattern file of 258 bytes ends in 0, 1.
    if (bytes.empty()) {
        bytes.resize(size);
        for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i & 0xFF);
    }
    test_files::WriteBytes(m_path + name, bytes);
}

void TempDir::MakeDir(const std::wstring& name) const { CreateDirectoryW((m_path + name).c_str(), nullptr); }

std::string ReadNarrowFile(const std::wstring& path) {
    std::vector<uint8_t> bytes;
    test_files::ReadBytes(path, &bytes);  // what could be read; nothing when the file cannot be opened
    return std::string(bytes.begin(), bytes.end());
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
