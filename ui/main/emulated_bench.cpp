/*
 * Runs a body on a second thread that can be asked to stop, puts emulated devices on a hub of the
 * shared emu::World, and writes what a device holds as files. Bus::Open stores the hub id that
 * Plug needs, and Add returns the id that Plug and Pull take. WriteContent collects its index in
 * memory while it writes the bytes, then saves the index last. WriteBytes, AppendLine and
 * Environment at the end are the small file and environment helpers that the rest builds on.
 */
#include "emulated_bench.h"

#include <utility>

namespace emulated_bench {

// ---- The operator's thread ----

bool OperatorThread::Start(std::function<void()> body) {
    // A handle that is still set means a run that Stop has not ended; refusing here keeps m_body
    // from being replaced under it.
    if (m_thread != nullptr) return false;
    m_body = std::move(body);
    // Manual reset: once Stop sets the event it stays set, so each later Stopping call also
    // returns true. An auto-reset event would be used up by the first wait that sees it.
    m_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (m_stop == nullptr) return false;
    // The body may call Stopping at once, so m_body and m_stop are set before this. The thread
    // keeps `this`, and the destructor's Stop waits for it.
    m_thread = CreateThread(nullptr, 0, Entry, this, 0, nullptr);
    if (m_thread == nullptr) {
        CloseHandle(m_stop);
        m_stop = nullptr;
        return false;
    }
    return true;
}

bool OperatorThread::Stop() {
    if (m_thread == nullptr) return false;
    SetEvent(m_stop);
    // There is no time limit, because the body uses m_stop and its owner's members until it
    // returns. The body must poll Stopping, and must not call Stop itself, as it would wait for
    // its own end.
    WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
    CloseHandle(m_stop);
    m_thread = m_stop = nullptr;
    return true;
}

bool OperatorThread::Stopping(DWORD waitMs) const { return WaitForSingleObject(m_stop, waitMs) == WAIT_OBJECT_0; }

DWORD WINAPI OperatorThread::Entry(void* self) {
    static_cast<OperatorThread*>(self)->m_body();
    return 0;
}

// ---- The devices and the bus ----

emu::DeviceConfig BootRomDisk(const std::string& serial, emu::PlatformKind platform) {
    emu::DeviceConfig config;
    config.serial = serial;
    config.platform = platform;
    config.presence = emu::Presence::Disk;
    config.usb_type = 2;
    config.stage = emu::Stage::BootRom;
    config.registers[0x8000000] = 0x20120000;  // chip type 11 stays 11
    config.after_eject.comes_back = false;
    config.after_reset.comes_back = false;
    return config;
}

void Bus::Open(unsigned scalePercent) {
    emu::World& world = emu::World::Instance();
    world.clock().SetScalePercent(scalePercent);
    m_hub = world.AddController(0, 8);
}

BusDevice Bus::Add(std::shared_ptr<emu::EmulatedDevice> model, std::shared_ptr<emu::DevicePort> through,
                   emu::DeviceSpec spec) {
    // The model's serial replaces the one in the caller's spec, so the two cannot differ.
    spec.serial = model->serial();
    BusDevice device;
    // `model` is copied rather than moved here, because the next line still hands it to the
    // result.
    device.id = emu::World::Instance().AddDevice(through ? std::move(through) : model, spec);
    device.model = std::move(model);
    return device;
}

bool Bus::Plug(emu::DeviceId id, int port) { return emu::World::Instance().Plug(id, m_hub, port); }

void Bus::Pull(const std::vector<BusDevice>& devices) {
    emu::World& world = emu::World::Instance();
    for (const BusDevice& device : devices) {
        emu::DeviceInfo info;
        // Devices the world does not know, or that sit in no port, are skipped, so the list may
        // hold ones that were never plugged in.
        if (world.Describe(device.id, info) && info.plugged) world.Unplug(device.id);
    }
}

// ---- What a device holds ----

void WriteContent(const emu::EmulatedDevice& device, const std::wstring& folder) {
    // CreateDirectoryW makes the last folder only, so the parent must exist already. A folder that
    // exists makes the call fail, which does no harm here.
    CreateDirectoryW(folder.c_str(), nullptr);
    const emu::DeviceContent content = device.Content();
    std::string index;
    index += "serial\t" + device.serial() + "\n";
    index += "channel\t" + std::to_string(device.channel_number()) + "\n";
    index += "mode\t" + std::to_string(device.Settings().mode_word) + "\n";
    CreateDirectoryW((folder + L"\\bins").c_str(), nullptr);
    for (const auto& [name, bin] : content.bins) {
        WriteBytes(folder + L"\\bins\\" + std::wstring(name.begin(), name.end()), bin.bytes.data(), bin.bytes.size());
        index += "bin\t" + name + "\t" + std::to_string(bin.complete) + "\t" + std::to_string(bin.declared_size) + "\t" +
                 std::to_string(bin.link_address) + "\n";
    }
    CreateDirectoryW((folder + L"\\images").c_str(), nullptr);
    for (const auto& [letter, image] : content.images) {
        WriteBytes(folder + L"\\images\\" + std::wstring(1, wchar_t(letter)) + L".img", image.bytes.data(),
                   image.bytes.size());
        index += std::string("image\t") + letter + "\t" + std::to_string(image.complete) + "\n";
    }
    CreateDirectoryW((folder + L"\\files").c_str(), nullptr);
    unsigned n = 0;
    for (const auto& [path, file] : content.files) {
        // Folders take a number too, though no .bin is written for them. A folder followed by two
        // files gives 2.bin and 3.bin, and the index line ties each number to its path.
        ++n;
        if (!file.folder())
            WriteBytes(folder + L"\\files\\" + std::to_wstring(n) + L".bin", file.bytes.data(), file.bytes.size());
        index += "file\t" + std::to_string(n) + "\t" + (file.folder() ? "folder" : "file") + "\t" +
                 std::to_string(file.complete) + "\t" + path + "\n";
    }
    for (const emu::PartitionRow& row : content.partitions.rows)
        index += std::string("partition\t") + row.letter + "\t" + std::to_string(row.size_mb) + "\t" +
                 std::to_string(row.fs_type) + "\n";
    for (const auto& [letter, label] : content.formats) index += std::string("format\t") + letter + "\t" + label + "\n";
    WriteBytes(folder + L"\\boot.bin", content.boot.bytes.data(), content.boot.bytes.size());
    index += "boot\t" + std::to_string(content.boot.complete) + "\t" + std::to_string(content.boot.bytes.size()) + "\n";
    for (const auto& [name, record] : device.Records()) {
        // The record's text, past its first four bytes.
        std::string value;
        // Stops at the first zero byte or at the record's end; a record of four bytes or fewer
        // gives an empty value.
        for (size_t i = 4; i < record.bytes.size() && record.bytes[i] != 0; ++i) value += char(record.bytes[i]);
        index += "record\t" + name + "\t" + value + "\n";
    }
    // The register writes the boot ROM saw: how many, and an FNV-1a hash of them.
    uint32_t hash = 2166136261u;
    const std::vector<emu::RegisterWrite> writes = device.RegisterWrites();
    // Each step takes a whole 32-bit word, address before value, not single bytes, so a checker
    // must do the same to get this number. Without writes the hash keeps its start value.
    for (const emu::RegisterWrite& w : writes)
        for (uint32_t v : {w.address, w.value}) hash = (hash ^ v) * 16777619u;
    index += "registers\t" + std::to_string(writes.size()) + "\t" + std::to_string(hash) + "\n";
    unsigned switches = 0, exchanges = 0;
    for (const emu::CommandTrace& t : device.Trace()) {
        ++exchanges;
        if (t.code == emu::kFaultCodeSwitch) ++switches;
    }
    index += "exchanges\t" + std::to_string(exchanges) + "\t" + std::to_string(switches) + "\n";
    // Written last, when the index has its final line and the byte files have been tried.
    WriteBytes(folder + L"\\content.txt", index.data(), index.size());
}

// ---- Files and environment ----

QuestionLog::QuestionLog(const std::wstring& report) {
    if (!report.empty()) m_path = report + L"\\prompts.txt";
}

void QuestionLog::Add(const std::string& line) const {
    if (!m_path.empty()) AppendLine(m_path, line);
}

bool WriteBytes(const std::wstring& path, const void* data, size_t size) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    // Nothing is written for size 0, so `data` may be null, as it can be for an empty vector; the
    // file is still created empty.
    const bool ok = size == 0 || WriteFile(file, data, DWORD(size), &written, nullptr);
    CloseHandle(file);
    // Compares with the full size, not the DWORD given to WriteFile. With a 64-bit size_t,
    // 4294967306 bytes would be cut to 10, and 10 written bytes then give false.
    return ok && written == size;
}

void AppendLine(const std::wstring& path, const std::string& line) {
    // FILE_APPEND_DATA without general write access puts the write at the end of the file, so no
    // seek is needed.
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, line.data(), DWORD(line.size()), &written, nullptr);
    CloseHandle(file);
}

std::wstring Environment(const wchar_t* name) {
    wchar_t value[1024] = {};
    const DWORD n = GetEnvironmentVariableW(name, value, 1024);
    // When the buffer is too small the call returns the size it needs, terminator included: 1,023
    // characters return 1023 and are taken, 1,024 return 1025 and give an empty string.
    return n > 0 && n < 1024 ? std::wstring(value) : std::wstring();
}

}  // namespace emulated_bench
