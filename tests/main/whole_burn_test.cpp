// A whole burn the way ./run does it: the demo job tool writes a job, bin-emu's Halvane.exe is started as
// a process of its own with emulated devices plugged in and plays the operator. Checked afterwards, by
// this program, which took no part in the burn: the counters and rows the window showed, the colours
// of the rows on the window's screenshot, and what each emulated device holds against the job's files.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "main_test_support.h"

namespace {

std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder = path;
    return folder.substr(0, folder.rfind(L'\\') + 1);
}

// A file that cannot be opened gives an empty result, the same as an empty file.
std::vector<uint8_t> ReadBytes(const std::wstring& path) {
    std::vector<uint8_t> bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return bytes;
    bytes.resize(GetFileSize(file, nullptr));
    DWORD got = 0;
    if (!bytes.empty()) ReadFile(file, bytes.data(), DWORD(bytes.size()), &got, nullptr);
    CloseHandle(file);
    // Cuts the buffer to what was really read, so a failed or short read leaves no zero bytes that
    // look like content.
    bytes.resize(got);
    return bytes;
}

// Runs a program of bin-emu with the given environment additions; its exit code (-1: did not end).
int RunProgram(const std::wstring& name, const std::wstring& arguments, const std::map<std::wstring, std::wstring>& env,
               DWORD timeoutMs) {
    // The variables are set in this process because the child is started with a null environment
    // block and so inherits ours. They are removed right after the start, so that the next program
    // does not see them.
    for (const auto& [key, value] : env) SetEnvironmentVariableW(key.c_str(), value.c_str());
    // The quotes keep a folder with spaces in one piece. The string must be writable, as
    // CreateProcessW may change the command line it is given.
    std::wstring command = L"\"" + ProgramFolder() + name + L"\" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    const BOOL created = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
    for (const auto& entry : env) SetEnvironmentVariableW(entry.first.c_str(), nullptr);
    if (!created) return -1;
    // This value stays when the wait runs out. The 99 given to TerminateProcess is not read back,
    // so the caller sees -1 for a program that had to be stopped.
    DWORD code = DWORD(-1);
    if (WaitForSingleObject(process.hProcess, timeoutMs) == WAIT_OBJECT_0) GetExitCodeProcess(process.hProcess, &code);
    else TerminateProcess(process.hProcess, 99);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return int(code);
}

// Load has to succeed before At is used, since At relies on the sizes it checked: 24 bits a pixel,
// rows stored from the bottom up and all pixel data present.
struct Screenshot {
    int width = 0, height = 0;
    std::vector<uint8_t> bytes;
    size_t offset = 0, stride = 0;
    bool Load(const std::wstring& path) {
        bytes = ReadBytes(path);
        // 54 bytes are the file header (14) and the info header (40), so the fixed offsets read
        // below lie inside the buffer.
        if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M') return false;
        offset = *reinterpret_cast<const uint32_t*>(&bytes[10]);
        width = *reinterpret_cast<const int32_t*>(&bytes[18]);
        height = *reinterpret_cast<const int32_t*>(&bytes[22]);
        const int bits = *reinterpret_cast<const uint16_t*>(&bytes[28]);
        // Bitmap rows are padded to a multiple of four bytes. A width of 201 needs 603 bytes and
        // takes 604.
        stride = size_t((width * 3 + 3) & ~3);
        // A negative height would mean rows stored from the top down, which At does not handle, so
        // such a file is turned down.
        return bits == 24 && height > 0 && offset + stride * size_t(height) <= bytes.size();
    }
    COLORREF At(int x, int y) const {
        // The picture's top row is stored last: with a height of 100, y = 0 reads stored row 99.
        // Nothing is checked here, so the caller must keep x and y inside the picture. The bytes
        // lie in the order blue, green, red.
        const uint8_t* p = &bytes[offset + stride * size_t(height - 1 - y) + size_t(x) * 3];
        return RGB(p[2], p[1], p[0]);
    }
};

// The edges are in pixels of the window's screenshot, which is what lets the test use them with
// Screenshot::At.
struct Row {
    int left, top, right, bottom;
    std::string status;
};

// A line is either a key with a number, so that "pass 4" sets counts["pass"] to 4, or a row with
// its index, four edges and status text.
struct Results {
    std::map<std::string, int> counts;
    std::vector<Row> rows;
    bool Load(const std::wstring& path) {
        std::istringstream in(main_test::ReadNarrowFile(path));
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string key;
            words >> key;
            if (key == "row") {
                Row row;
                int index;
                // The index is read only to step over it; rows keep the order of the file.
                words >> index >> row.left >> row.top >> row.right >> row.bottom;
                // The status contains spaces, so the rest of the line is taken whole after the
                // blanks ahead of it are skipped.
                std::getline(words >> std::ws, row.status);
                rows.push_back(row);
            } else {
                words >> counts[key];
            }
        }
        return true;
    }
};

// One device's content as its host wrote it: "bin NAME complete", "file N kind complete PATH", ...
struct DeviceReport {
    std::map<std::string, bool> bins;
    std::map<std::string, int> files;  // device path -> index of its bytes
    std::map<std::string, std::string> records;
    bool bootComplete = false;
    bool Load(const std::wstring& folder) {
        const std::string text = main_test::ReadNarrowFile(folder + L"\\content.txt");
        if (text.empty()) return false;
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            std::vector<std::string> fields;
            std::istringstream split(line);
            // Splitting at tabs keeps a device path with spaces in one field. The field counts
            // tested below guard each access, and lines of other shapes are passed over.
            for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
            if (fields.size() >= 3 && fields[0] == "bin") bins[fields[1]] = fields[2] == "1";
            // Only complete entries of the kind "file" are kept. The fields file, 3, file, 1,
            // C:/a.txt give files["C:/a.txt"] = 3, and the content is then found in files\3.bin.
            if (fields.size() >= 5 && fields[0] == "file" && fields[2] == "file" && fields[3] == "1")
                files[fields[4]] = std::stoi(fields[1]);
            if (fields.size() >= 2 && fields[0] == "boot") bootComplete = fields[1] == "1";
            if (fields.size() >= 3 && fields[0] == "record") records[fields[1]] = fields[2];
        }
        return true;
    }
};

struct BurnCase {
    const wchar_t* medium;
    int devices;
    size_t bootHeader;  // bytes of the boot area ahead of the loader
};

class WholeBurn : public ::testing::TestWithParam<BurnCase> {};

// Runs in a fixed order: the demo tool creates the job, the burn program works on it and writes
// its report, and only then is the report compared with the source files. Steps that later ones
// build on use ASSERT, so a failed burn does not bury its cause under follow-up errors.
TEST_P(WholeBurn, EveryDeviceHoldsTheJobAndEveryRowEndsGreen) {
    const BurnCase burn = GetParam();
    main_test::TempDir dir;
    const std::wstring data = dir / L"data", source = dir / L"source", package = dir / L"demo.upd",
                       report = dir / L"report";
    ASSERT_EQ(RunProgram(L"HalvaneDemoJob.exe",
                         L"--data \"" + data + L"\" --source \"" + source + L"\" --package \"" + package +
                             L"\" --medium " + burn.medium + L" --devices " + std::to_wstring(burn.devices),
                         {}, 60000),
              0);
    // All settings travel through the environment and none through arguments. A burn that exceeds
    // the 240 seconds comes back as -1, and the message then shows the program's own log.
    const int exitCode = RunProgram(L"Halvane.exe", L"",
                                    {{L"HALVANE_EMU_DATA", data},
                                     {L"HALVANE_EMU_PACKAGE", package},
                                     {L"HALVANE_EMU_DEVICES", std::to_wstring(burn.devices)},
                                     {L"HALVANE_EMU_MEDIUM", burn.medium},
                                     {L"HALVANE_EMU_REPORT", report},
                                     {L"HALVANE_EMU_AUTOPILOT", L"1"}},
                                    240000);
    ASSERT_EQ(exitCode, 0) << main_test::ReadNarrowFile(data + L"\\log\\frm_log.txt");
    EXPECT_EQ(main_test::ReadNarrowFile(report + L"\\prompts.txt"), "") << "the program asked questions";

    // The window: counters and rows.
    Results results;
    ASSERT_TRUE(results.Load(report + L"\\results.txt"));
    EXPECT_EQ(results.counts["pass"], burn.devices);
    EXPECT_EQ(results.counts["fail"], 0);
    EXPECT_EQ(results.counts["burn"], burn.devices);
    // Must hold before the loop below, which would pass without checking anything if there were no
    // rows.
    ASSERT_EQ(int(results.rows.size()), burn.devices);
    Screenshot shot;
    ASSERT_TRUE(shot.Load(report + L"\\window.bmp"));
    for (const Row& row : results.rows) {
        EXPECT_EQ(row.status, "Burn task complete");
        // The bar is green from its left end to its right end: 100 %.
        const int y = (row.top + row.bottom) / 2, inner = row.right - row.left - 14;
        for (int x : {row.left + 8, row.left + 7 + inner / 4, row.right - 8}) {
            // At indexes the pixel data without a check, so a point outside the picture has to end
            // the test here.
            ASSERT_TRUE(x >= 0 && x < shot.width && y >= 0 && y < shot.height);
            EXPECT_EQ(shot.At(x, y), RGB(0, 179, 90)) << "row at y " << y << " x " << x;
        }
    }

    // The devices: each holds the job's bins, files and loader, and its own addresses.
    std::set<std::string> macs, serials;
    // Device folders are numbered from 1.
    for (int k = 1; k <= burn.devices; ++k) {
        SCOPED_TRACE("device " + std::to_string(k));
        const std::wstring folder = report + L"\\device" + std::to_wstring(k);
        DeviceReport device;
        ASSERT_TRUE(device.Load(folder));
        for (const wchar_t* bin : {L"KERNEL", L"ROOT"}) {
            // Copies character by character, which is enough because these names are plain ASCII.
            const std::string name(bin, bin + wcslen(bin));
            EXPECT_TRUE(device.bins[name]) << name;
            EXPECT_EQ(ReadBytes(folder + L"\\bins\\" + bin), ReadBytes(source + L"\\" + bin + L".bin")) << name;
        }
        // Exactly two, so an additional file on the device fails the test just as a missing one
        // does.
        ASSERT_EQ(device.files.size(), 2u);
        EXPECT_EQ(ReadBytes(folder + L"\\files\\" + std::to_wstring(device.files["C:/a.txt"]) + L".bin"),
                  ReadBytes(source + L"\\a.txt"));
        EXPECT_EQ(ReadBytes(folder + L"\\files\\" + std::to_wstring(device.files["C:/docs/b.txt"]) + L".bin"),
                  ReadBytes(source + L"\\docs\\b.txt"));
        EXPECT_TRUE(device.bootComplete);
        const std::vector<uint8_t> loader = ReadBytes(source + L"\\BOOT.bin"), boot = ReadBytes(folder + L"\\boot.bin");
        // The comparison below takes its length from the loader alone, so the sizes must match
        // first or it could run past the end of boot. For nand that is 2048 bytes plus the loader.
        ASSERT_EQ(boot.size(), burn.bootHeader + loader.size());
        // The loader follows the header unchanged past the chip description it carries at its start.
        EXPECT_TRUE(std::equal(loader.begin() + 256, loader.end(), boot.begin() + long(burn.bootHeader) + 256));
        // A record that is absent reads as an empty string and enters the set as such, which the
        // last check of the test looks for.
        macs.insert(device.records["MACADDR"]);
        serials.insert(device.records["SERADDR"]);
    }
    // A set drops duplicates, so its size reaches the number of devices only if no two share an
    // address.
    EXPECT_EQ(int(macs.size()), burn.devices) << "every device has a MAC of its own";
    EXPECT_EQ(int(serials.size()), burn.devices) << "every device has a serial of its own";
    EXPECT_EQ(macs.count(""), 0u);
}

INSTANTIATE_TEST_SUITE_P(Media, WholeBurn,
                         ::testing::Values(BurnCase{L"nand", 4, 2048}, BurnCase{L"sd", 2, 512}),
                         [](const ::testing::TestParamInfo<BurnCase>& info) {
                             // The medium becomes the readable end of each test's name. GoogleTest
                             // needs these to be unique and made of letters, digits and
                             // underscores, so a new medium has to keep to that.
                             return std::string(info.param.medium, info.param.medium + wcslen(info.param.medium));
                         });

}  // namespace
