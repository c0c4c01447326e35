// Fakes and helpers shared by the main window's component tests: a recording channel list, a temporary
// folder, and reading back a narrow log file.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "channel_rows.h"
#include "fw_prompts.h"

namespace main_test {

// One row of the recording list, as the operations left it.
struct RowRecord {
    std::wstring status, serial, mac;
    COLORREF state = 0, bar = 0;
    int progress = -1;
    unsigned elapsed = ~0u;
    int progressCalls = 0;
};

class RecordingRows : public ChannelRows {
public:
    explicit RecordingRows(int count = 8) : rows(size_t(count)) {}
    std::vector<RowRecord> rows;
    int RowCount() const override { return int(rows.size()); }
    void SetStatusText(int row, const wchar_t* text) override {
        if (RowRecord* r = At(row)) r->status = text;
    }
    void SetStateColour(int row, COLORREF colour) override {
        if (RowRecord* r = At(row)) r->state = colour;
    }
    void SetBarColour(int row, COLORREF colour) override {
        if (RowRecord* r = At(row)) r->bar = colour;
    }
    void SetProgress(int row, int percent) override {
        if (RowRecord* r = At(row)) r->progress = percent, ++r->progressCalls;
    }
    void SetElapsedTime(int row, unsigned seconds) override {
        if (RowRecord* r = At(row)) r->elapsed = seconds;
    }
    void SetSerialText(int row, const wchar_t* text) override {
        if (RowRecord* r = At(row)) r->serial = text;
    }
    void SetMacText(int row, const wchar_t* text) override {
        if (RowRecord* r = At(row)) r->mac = text;
    }

private:
    RowRecord* At(int row) { return row >= 0 && row < int(rows.size()) ? &rows[size_t(row)] : nullptr; }
};

// A fresh folder under the temporary folder, removed with its contents afterwards.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // The folder with a trailing backslash.
    const std::wstring& path() const { return m_path; }
    std::wstring operator/(const std::wstring& name) const { return m_path + name; }
    // Writes a file of `size` bytes (the byte pattern i & 0xFF unless content is given).
    void WriteFile(const std::wstring& name, size_t size, const std::string& content = "") const;
    void MakeDir(const std::wstring& name) const;

private:
    std::wstring m_path;
};

std::string ReadNarrowFile(const std::wstring& path);

// Answers every message box with `answer` and keeps their texts, while it lives.
class MessageBoxes {
public:
    explicit MessageBoxes(int answer = IDOK);
    ~MessageBoxes();
    MessageBoxes(const MessageBoxes&) = delete;
    MessageBoxes& operator=(const MessageBoxes&) = delete;
    std::vector<std::wstring> texts;
};

}  // namespace main_test
