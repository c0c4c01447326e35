// Shared set-up of the transport tests: the scripted back end, devices opened through the exports, and
// the library's log read back.
#pragma once

#include "fake_device_io.h"
#include "usb_dunvex.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fake {

inline std::vector<uint8_t> Bytes(size_t n, uint8_t value) { return std::vector<uint8_t>(n, value); }

// A command record as dunvex builds it; the result word starts as garbage.
inline T_USB_DUNVEX Record(uint8_t cmd, uint32_t direction = DIR_NONE, uint32_t p1 = 0, uint32_t p2 = 0,
                           uint8_t* buffer = nullptr, uint32_t length = 0) {
    T_USB_DUNVEX record = {};
    record.cmd = cmd;
    record.direction = direction;
    record.param1 = p1;
    record.param2 = p2;
    record.buffer = buffer;
    record.length = length;
    record.result = 0xDEADBEEF;
    return record;
}

inline std::vector<uint8_t> IdentificationAnswer(bool correct = true) {
    std::vector<uint8_t> answer(dunvex_wire::kIdentifyAnswerSize, 0);
    std::memcpy(answer.data(), dunvex_wire::kIdentifyAnswerPrefix, dunvex_wire::kIdentifyAnswerPrefixSize);
    if (!correct) answer[12] ^= 0x20;
    return answer;
}

inline uint32_t U32(const std::vector<uint8_t>& bytes, size_t offset) { return dunvex_wire::GetU32(&bytes[offset]); }
inline uint32_t U32(const uint8_t* bytes, size_t offset) { return dunvex_wire::GetU32(bytes + offset); }

// Messages of the library's log, each without its thread prefix.
inline std::vector<std::string> LogMessages() {
    std::ifstream file("USBdunvex.txt", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::string text;
    for (size_t i = 0; i + 1 < raw.size(); i += 2) text.push_back(raw[i + 1] == 0 ? raw[i] : '?');
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start + 10, end + 1 - start - 10));
    return lines;
}

class TransportTest : public ::testing::Test {
protected:
    void SetUp() override { Device().Reset(); }

    // Opens a bulk device of the given type whose interface is present.
    int OpenBulk(const std::wstring& path, E_USB_TYPE type = USB_TYPE_BULK1, uint32_t instance = 77) {
        Device().SetInterfaces(type, {{path, instance}});
        std::wstring copy = path;
        int handle = TV_OpenUSB(copy.data(), type);
        Device().ClearCalls();
        return handle;
    }

    int OpenDisk(wchar_t letter) {
        Device().QueueScsi({true, 0, IdentificationAnswer()});
        wchar_t path[] = {letter, L':', 0};
        int handle = TV_OpenUSB(path, USB_TYPE_DISK);
        Device().ClearCalls();
        return handle;
    }

    // Closes a bulk device and waits for its eject thread's first try (counted from before this close, so
    // no eject thread of this test is still running when the next one starts).
    void CloseBulk(int handle) {
        size_t before = Device().EjectCalls();
        ASSERT_EQ(TV_CloseUSB(handle), 1u);
        Device().WaitForEjects(before + 1);
    }

    size_t LogCount() { return LogMessages().size(); }
    std::vector<std::string> NewLogMessages(size_t before) {
        auto all = LogMessages();
        return std::vector<std::string>(all.begin() + std::min(before, all.size()), all.end());
    }
};

}  // namespace fake
