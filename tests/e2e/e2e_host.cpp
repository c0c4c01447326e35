/*
 * Plays the operator and the PC around the running program. Begin prepares the data folder, the
 * bus, the saved device state and the answers to prompts, then starts a thread. That thread
 * watches the main window, plugs emulated devices round by round, presses the buttons and writes a
 * report for each round. End stops the thread and saves records and media for a later run. A
 * scenario can also cut the power in the middle of a command: PoweredPort then holds up all device
 * traffic while the state is saved and the process is terminated.
 */
#include "e2e_host.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "data_folder.h"
#include "emulated_bench.h"
#include "emulated_device.h"
#include "fw_prompts.h"
#include "main_controls.h"
#include "nand_medium.h"
#include "record_store.h"
#include "window_probe.h"
#include "world.h"

namespace e2e {

using namespace emulated_bench;
using namespace main_ctl;
using namespace window_probe;

namespace {

// These are posted to the main window as WM_COMMAND, so they must stay equal to the ids of the
// program's own menu.
constexpr UINT kCommandImport = 32789;
constexpr UINT kCommandSpiReadBack = 32794;
constexpr UINT kCommandBinReadBack = 32795;
constexpr int kColumns = 7;

// Appends to what out already holds. False means that the file could not be opened; an empty file
// gives true and adds nothing.
bool ReadBytes(const std::wstring& path, std::string* out) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) out->append(buffer, got);
    CloseHandle(file);
    return true;
}

// Writes two lower-case digits per byte, high half first: 0x4F becomes "4f". Unhex reads this form
// back.
std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) out += {digits[b >> 4], digits[b & 15]};
    return out;
}

// Takes the digits in pairs, so "4f0a" gives 0x4F and 0x0A. A single digit left at the end is
// dropped.
std::vector<uint8_t> Unhex(const std::string& text) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(uint8_t(std::stoul(text.substr(i, 2), nullptr, 16)));
    return out;
}

// A device as the PC's power reaches it. The port of the device whose command ends the power cuts it
// the moment that command is through: every exchange after it, on any device, waits for the end.
class PoweredPort : public emu::DevicePort {
public:
    // A cutCount of 0 makes a port that does not start a cut itself, but it still stops when
    // another port does.
    PoweredPort(std::shared_ptr<emu::EmulatedDevice> device, std::function<void()> cut, int cutCode = 0,
                unsigned cutCount = 0)
        : m_device(std::move(device)), m_cut(std::move(cut)), m_cutCode(cutCode), m_cutCount(cutCount) {}

    // Presence, type, departure, arrival and eject go straight to the device. Only the three data
    // exchanges below are held by a cut.
    emu::Presence presence() const override { return m_device->presence(); }
    int usb_type() const override { return m_device->usb_type(); }
    bool BulkOut(const uint8_t* data, size_t length) override {
        return Exchange([&] { return m_device->BulkOut(data, length); });
    }
    size_t BulkIn(uint8_t* buffer, size_t length) override {
        return Exchange([&] { return m_device->BulkIn(buffer, length); });
    }
    bool Scsi(const uint8_t cdb[16], bool dataIn, uint8_t* data, uint32_t length) override {
        return Exchange([&] { return m_device->Scsi(cdb, dataIn, data, length); });
    }
    emu::Departure TakeDeparture() override { return m_device->TakeDeparture(); }
    void Arrived(emu::Presence presence, int usbType) override { m_device->Arrived(presence, usbType); }
    bool Eject() override { return m_device->Eject(); }

private:
    // The first wait keeps a new exchange from starting after a cut. The device then carries out
    // the call, and its trace tells whether the fatal command has been reached. The second wait
    // keeps the result from a caller whose exchange was under way when another port made the cut.
    template <class Call>
    std::invoke_result_t<Call> Exchange(Call call) {
        WaitIfCut();
        auto result = call();
        if (m_cutCount != 0 && m_device->TraceCount(m_cutCode) >= m_cutCount) m_cut();
        WaitIfCut();
        return result;
    }
    // Nothing sets the flag back, so a thread that gets in here stays until the process is
    // terminated.
    static void WaitIfCut() {
        while (s_cut.load()) Sleep(INFINITE);
    }

public:
    // Shared by all ports, because one power supply feeds every device: a cut made by one port
    // stops them all.
    static std::atomic<bool> s_cut;

private:
    std::shared_ptr<emu::EmulatedDevice> m_device;
    std::function<void()> m_cut;
    int m_cutCode;
    unsigned m_cutCount;
};

std::atomic<bool> PoweredPort::s_cut{false};

// Rounds are 100 apart: with a serialBase of 1000, index 2 in round 3 gives 1000 + 2 + 200, so
// "E2E1202". Numbers of different rounds do not meet while there are at most 100 devices.
std::string SerialOf(const Scenario& s, unsigned index, unsigned round = 1) {
    return "E2E" + std::to_string(s.serialBase + index + 100 * (round - 1));
}

// In a directive, device and round count from 1, and 0 stands for every device or every round.
template <class Directive>
bool Applies(const Directive& d, unsigned device, unsigned round) {
    return (d.device == 0 || d.device == device) && (d.round == 0 || d.round == round);
}

// Builds the configuration of one device for one round. The index counts from 0, while the
// directives and the seed use the device number from 1.
emu::DeviceConfig DeviceFor(const Scenario& s, unsigned index, unsigned round) {
    const unsigned device = index + 1;
    emu::DeviceConfig config;
    // Without freshSerials the device keeps its round 1 serial. Named records are filed by serial,
    // so they are then found again in later rounds.
    config.serial = SerialOf(s, index, s.freshSerials ? round : 1);
    // The seed depends only on device and round, so a scenario repeats exactly: device 2 in round
    // 3 gets 15838 + 3 = 15841.
    config.seed = device * 7919u + round;
    config.platform = s.rtos ? emu::PlatformKind::Rtos : emu::PlatformKind::Linux;
    config.presence = emu::Presence::Disk;
    config.usb_type = 2;
    config.stage = s.normalFirmware ? emu::Stage::NormalFirmware : emu::Stage::BootRom;
    for (const auto& [address, value] : s.registers) config.registers[address] = value;
    // After its burn a device is ejected (LINUX) or reset (RTOS) and is taken off the line.
    config.after_eject.comes_back = false;
    config.after_reset.comes_back = false;
    if (s.medium == "spinand") config.spi_nand = emu::NandGeometry{};
    if (s.nandBlocks != 0) {
        if (config.nand) config.nand->blocks_per_plane = s.nandBlocks;
        if (config.spi_nand) config.spi_nand->blocks_per_plane = s.nandBlocks;
    }
    if (s.sdSectors != 0) config.sd_sectors = s.sdSectors;
    // Directives are applied in order, so a later one overwrites an earlier one for the same kind
    // of comeback.
    for (const ComebackDirective& c : s.comebacks) {
        if (!Applies(c, device, round)) continue;
        emu::Comeback& comeback = c.highSpeed ? config.after_high_speed : config.after_run;
        comeback.comes_back = !c.never;
        comeback.delay_ms = c.delayMs;
    }
    return config;
}

}  // namespace

// The questions log takes its path from m_scenario, as the parameter has already been moved from.
Host::Host(Scenario scenario) : m_scenario(std::move(scenario)), m_questions(m_scenario.report) {}

Host::~Host() { End(); }

std::wstring Host::RoundFolder(unsigned round) const {
    return m_scenario.report + L"\\round" + std::to_wstring(round);
}

// Must run before the program's main loop. The saved records and the prompt answers have to be in
// place before the thread starts, since from then on devices can be plugged and questions can come
// up.
void Host::Begin() {
    if (!m_scenario.dataFolder.empty()) CDataFolder::SetDataFolderOverride(m_scenario.dataFolder);
    m_bus.Open(m_scenario.scalePercent);
    if (!m_scenario.report.empty()) CreateDirectoryW(m_scenario.report.c_str(), nullptr);
    LoadState();

    // Nobody sits at the screen: every question is answered as the scenario says and written down.
    const std::wstring folder = m_scenario.folder;
    // The answers below capture this, so the host has to outlive every prompt the program can
    // raise.
    FwPromptResponder responder;
    responder.messageBox = [this](const FwMessageBoxRequest& request) {
        // A question with Yes and No (closing during a burn) is answered No; every other one OK.
        const UINT buttons = request.type & MB_TYPEMASK;
        const int answer = buttons == MB_YESNO || buttons == MB_YESNOCANCEL ? IDNO : IDOK;
        m_questions.Add("round " + std::to_string(m_round) + "\tmessage\t" + Narrow(request.text.c_str()) + "\t" +
                        std::to_string(answer) + "\n");
        return answer;
    };
    responder.browseFolder = [this, folder](const FwFolderRequest& request, CString& chosen) {
        m_questions.Add("round " + std::to_string(m_round) + "\tfolder\t" + Narrow(request.title.c_str()) + "\t" +
                        Narrow(folder) + "\n");
        // The question is written down first, even when the scenario names no folder and the
        // dialog counts as cancelled.
        if (folder.empty()) return false;
        chosen = folder.c_str();
        return true;
    };
    responder.fileDialog = [this](const FwFileDialogRequest&, CString&) {
        m_questions.Add("round " + std::to_string(m_round) + "\tfile\tcancelled\n");
        return false;
    };
    FwSetPromptResponder(responder);

    m_thread.Start([this] { Run(); });
}

void Host::End() {
    // The state is saved only after the thread has stopped, so no round is still changing
    // m_devices. The destructor calls End again, and the result of Stop decides whether there is
    // anything to save.
    if (m_thread.Stop()) SaveState();
}

void Host::Run() {
    // The program is ready for a device once its update flow shows the Next button.
    HWND frame = nullptr;
    // Polls every 100 ms. After about a minute a window without the Next button is taken as stuck.
    // While there is no window at all the loop goes on until the host is stopped.
    for (int i = 0;; ++i) {
        if (Stopping(100)) return;
        frame = FindMainWindow();
        if (frame && NextButtonShown(frame)) break;
        if (frame && i > 600) {
            // The flow never started (its import failed): the window is reported as it stands.
            m_round = 1;
            CreateDirectoryW(RoundFolder(1).c_str(), nullptr);
            // No round was played, so the counts are reported as they stand, against a base of 0,
            // and marked as hung.
            WriteRoundReport(1, frame, true, 0, 0);
            PostMessageW(frame, WM_CLOSE, 0, 0);
            return;
        }
    }
    for (unsigned round = 1; round <= m_scenario.rounds; ++round) {
        m_round = round;
        if (round > 1) {
            // The next round: Import takes the flow back to its start, as the menu does.
            PostMessageW(frame, WM_COMMAND, MAKEWPARAM(kCommandImport, 0), 0);
            // Gives the flow up to ten seconds to show the button again. The round is played even
            // if it does not.
            for (int i = 0; i < 100 && !NextButtonShown(frame); ++i)
                if (Stopping(100)) return;
            if (Stopping(300)) return;
        }
        // False means that the host is stopping or that the round hung. No further round is
        // started then, but the window is still closed.
        if (!PlayRound(round)) break;
    }
    // The operator leaves with the button (Exit after a success, Retry after a failure).
    if (NextButtonShown(frame)) ClickNextButton(frame);
    else PostMessageW(frame, WM_CLOSE, 0, 0);
}

// Plays one round from the menu choices to pulling the devices. False tells Run not to start
// another: either a stop was asked for, or the round hung, in which case its report has still been
// written.
bool Host::PlayRound(unsigned round) {
    HWND frame = FindMainWindow();
    CreateDirectoryW(RoundFolder(round).c_str(), nullptr);
    // The program's counters run on over the rounds, so a round's own result is the difference
    // from these values.
    const int passBefore = Number(frame, kPass), failBefore = Number(frame, kFail);

    if (m_scenario.readBack != ReadBack::None && (m_scenario.readBackRound == 0 || m_scenario.readBackRound == round)) {
        const UINT command = m_scenario.readBack == ReadBack::Bin ? kCommandBinReadBack : kCommandSpiReadBack;
        PostMessageW(frame, WM_COMMAND, MAKEWPARAM(command, 0), 0);
        if (Stopping(500)) return false;
    }
    for (const auto& [when, text] : m_scenario.menuChoices) {
        if (when != round) continue;
        // The command number is written down even when it is 0, so the log shows a menu text that
        // led to no command. Only a real command is posted.
        const UINT command = MenuCommand(GetMenu(frame), text);
        m_questions.Add("round " + std::to_string(round) + "\tmenu\t" + Narrow(text) + "\t" + std::to_string(command) +
                        "\n");
        if (command != 0) PostMessageW(frame, WM_COMMAND, MAKEWPARAM(command, 0), 0);
        if (Stopping(1000)) return false;
    }
    // Here the operator presses Next before any device is in. The button gets up to five seconds
    // to disappear, so that the devices arrive while the program is already waiting.
    if (m_scenario.play == OperatorPlay::NextFirst) {
        ClickNextButton(frame);
        for (int i = 0; i < 50 && NextButtonShown(frame); ++i)
            if (Stopping(100)) return false;
    }
    if (!PlugDevices(round, frame)) return false;
    if (m_scenario.play != OperatorPlay::NextFirst) {
        // Every device shows ready (the switched ones after their comeback), then Next.
        for (int i = 0; Number(frame, kCurrentLink) < int(m_scenario.devices); ++i) {
            if (i > 600) break;  // the round's end check reports what did not come
            if (Stopping(100)) return false;
        }
        ClickNextButton(frame);
    }
    bool hung = false;
    if (!WaitForEnd(round, frame, passBefore, failBefore, &hung)) return false;
    if (Stopping(1500)) return false;  // the last repaints
    WriteRoundReport(round, frame, hung, passBefore, failBefore);
    // The devices are written out before PullDevices takes them off the bus.
    for (unsigned k = 0; k < m_devices.size(); ++k) WriteDevice(round, k);
    PullDevices();
    return !hung;
}

// Fills the ports from 1 upwards, with the kept devices or with new ones. False means that a plug
// failed or the host is stopping.
bool Host::PlugDevices(unsigned round, HWND frame) {
    if (m_scenario.keepDevices && !m_devices.empty()) {
        // The same devices again: powered up afresh, with this round's faults.
        for (unsigned k = 0; k < m_devices.size(); ++k) {
            emu::EmulatedDevice& model = *m_devices[k].model;
            // The rules of the last round go first. Otherwise they would add up with the ones for
            // this round.
            model.ClearFaults();
            for (const FaultDirective& f : m_scenario.faults)
                if (Applies(f, k + 1, round)) model.AddFault(f.rule);
            model.PowerCycle();
            if (!PlugSeen(m_devices[k].id, int(k + 1), frame)) return false;
        }
        return true;
    }
    m_devices.clear();
    for (unsigned k = 0; k < m_scenario.devices; ++k) {
        auto model = std::make_shared<emu::EmulatedDevice>(DeviceFor(m_scenario, k, round));
        for (const FaultDirective& f : m_scenario.faults)
            if (Applies(f, k + 1, round)) model->AddFault(f.rule);
        for (const WearDirective& w : m_scenario.wear) {
            if (!Applies(w, k + 1, round)) continue;
            // A wear directive only concerns the medium that the scenario burns to. A device
            // without that medium is left as it is.
            emu::NandMedium* nand = m_scenario.medium == "spinand" ? model->spi_nand() : model->nand();
            if (nand == nullptr) continue;
            nand->SetWear({w.wornAfterErases, 0});
            emu::NandRandomFaults random;
            random.seed = w.seed;
            random.worn_read_ppm = w.wornReadPpm;
            random.erase_fail_ppm = w.eraseFailPpm;
            random.program_fail_ppm = w.programFailPpm;
            nand->SetRandomFaults(random);
        }
        // Media are stored by device number, not by serial. The folder is written only at the end
        // of a run or at a power cut, so each new device here starts from what the previous run
        // left.
        if (!m_scenario.state.empty()) {
            const std::wstring media = m_scenario.state + L"\\device" + std::to_wstring(k + 1);
            if (GetFileAttributesW(media.c_str()) != INVALID_FILE_ATTRIBUTES) model->LoadMedia(Narrow(media));
        }
        // Only one device can cut the power, and only in round 1. With killDevice at 0 no device
        // matches, and every port gets a count of 0.
        const bool cuts = round == 1 && m_scenario.killDevice == k + 1;
        auto port = std::make_shared<PoweredPort>(model, [this] { PowerCut(); }, cuts ? m_scenario.killCode : 0,
                                                  cuts ? m_scenario.killCount : 0);
        m_devices.push_back(m_bus.Add(model, port));
        if (!PlugSeen(m_devices.back().id, int(k + 1), frame)) return false;
        // PlugSeen does not wait for a device in normal firmware, so a fixed pause keeps the
        // arrivals apart.
        if (m_scenario.normalFirmware && Stopping(300)) return false;
    }
    // Memory sticks of another maker, in the ports after the devices, stay in for the whole round.
    if (m_foreign.empty()) {
        // The ports follow those of the devices: with 4 devices, two sticks go into ports 5 and 6.
        // They are added once and kept in m_foreign, so later rounds skip this block.
        for (unsigned k = 0; k < m_scenario.foreign; ++k) {
            emu::DeviceConfig config;
            config.serial = "STICK" + std::to_string(k + 1);
            config.stage = emu::Stage::NormalFirmware;
            emu::DeviceSpec maker;
            maker.vid = 0x0781;
            maker.pid_disk = 0x5567;
            const BusDevice stick = m_bus.Add(std::make_shared<emu::EmulatedDevice>(config), nullptr, maker);
            if (!m_bus.Plug(stick.id, int(m_scenario.devices + k + 1))) return false;
            m_foreign.push_back(stick);
        }
    }
    return true;
}

bool Host::PlugSeen(emu::DeviceId id, int port, HWND frame) {
    // One at a time, as hands do: the next goes in once the program has seen this one arrive. A device
    // in its normal firmware is not counted before its switch.
    const int linksBefore = Number(frame, kCurrentLink);
    if (!m_bus.Plug(id, port)) return false;
    // Waits at most ten seconds for the link count to rise. A device that the program does not
    // notice still counts as plugged; the round's report will show it.
    for (int i = 0; i < 100 && !m_scenario.normalFirmware && Number(frame, kCurrentLink) <= linksBefore; ++i)
        if (Stopping(100)) return false;
    return true;
}

// True means that the round is over, either because every device has passed or failed or because
// time ran out, which sets hung. False means that the host is stopping. With no devices it returns
// at once.
bool Host::WaitForEnd(unsigned round, HWND frame, int passBefore, int failBefore, bool* hung) {
    emu::World& world = emu::World::Instance();
    const int devices = int(m_scenario.devices);
    const DWORD start = GetTickCount();
    std::vector<bool> pulled(m_devices.size(), false);
    for (;;) {
        // Passes and failures of this round together: a pass count going from 3 to 5 and a fail
        // count from 1 to 2 make 3 devices ended.
        const int ended = Number(frame, kPass) - passBefore + Number(frame, kFail) - failBefore;
        if (ended >= devices) return true;
        // The unsigned difference stays right even when the tick count wraps around to 0 during a
        // round.
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed > m_scenario.roundTimeoutS * 1000u) {
            *hung = true;
            return true;
        }
        // The delay counts from the start of this wait, not from the plugging. The pulled flag
        // makes sure that a device goes out once a round, even when several directives name it.
        for (const UnplugDirective& u : m_scenario.unplugs)
            for (unsigned k = 0; k < m_devices.size(); ++k)
                if (Applies(u, k + 1, round) && !pulled[k] && elapsed >= u.delayMs) {
                    world.Unplug(m_devices[k].id);
                    pulled[k] = true;
                }
        if (Stopping(100)) return false;
    }
}

// One fact per line, with a key and its values separated by tabs. Pass and fail are for this
// round, while burn-total is the program's running figure.
void Host::WriteRoundReport(unsigned round, HWND frame, bool hung, int passBefore, int failBefore) {
    std::string out;
    out += "round\t" + std::to_string(round) + "\n";
    out += "hung\t" + std::to_string(hung ? 1 : 0) + "\n";
    out += "pass\t" + std::to_string(Number(frame, kPass) - passBefore) + "\n";
    out += "fail\t" + std::to_string(Number(frame, kFail) - failBefore) + "\n";
    out += "burn-total\t" + std::to_string(Number(frame, kBurnCount)) + "\n";
    out += "message\t" + Narrow(Text(FindControl(frame, kMessageLine))) + "\n";
    out += "button\t" + std::to_string(NextButtonShown(frame) ? 1 : 0) + "\t" +
           Narrow(Text(FindControl(frame, kUpdateButton))) + "\n";
    out += "title\t" + Narrow(Text(frame)) + "\n";
    HWND list = ChannelList(frame);
    const int rows = RowCount(list);
    out += "rows\t" + std::to_string(rows) + "\n";
    for (int row = 0; row < rows; ++row) {
        out += "row\t" + std::to_string(row);
        for (int column = 0; column < kColumns; ++column) out += "\t" + Narrow(RowText(list, row, column));
        out += "\n";
    }
    for (unsigned k = 0; k < m_foreign.size(); ++k) {
        unsigned switches = 0;
        // The trace length is what the program sent to the stick, and the second number is how
        // many of those were switches.
        const std::vector<emu::CommandTrace> trace = m_foreign[k].model->Trace();
        for (const emu::CommandTrace& t : trace)
            if (t.code == emu::kFaultCodeSwitch) ++switches;
        out += "foreign\t" + std::to_string(k + 1) + "\t" + std::to_string(trace.size()) + "\t" +
               std::to_string(switches) + "\n";
    }
    WriteBytes(RoundFolder(round) + L"\\results.txt", out.data(), out.size());
}

void Host::WriteDevice(unsigned round, unsigned index) {
    const std::wstring folder = RoundFolder(round) + L"\\device" + std::to_wstring(index + 1);
    WriteContent(*m_devices[index].model, folder);
    // The media files go into the same folder as the content written just before.
    if (m_scenario.saveMedia) m_devices[index].model->SaveMedia(Narrow(folder));
}

void Host::PullDevices() {
    Bus::Pull(m_devices);
    // The program sees them go before the next round begins.
    Stopping(500);
}

// ---- Device state across program runs: named records and media ----

void Host::LoadState() {
    // Without a state folder, or without a records file in it, the run starts with no saved
    // records.
    if (m_scenario.state.empty()) return;
    std::string text;
    if (!ReadBytes(m_scenario.state + L"\\records.txt", &text)) return;
    auto store = emu::RecordStore::Shared();
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        // A line holds serial, name, bytes in hex and value. In "E2E1000", "SERADDR", "4f0a", "1"
        // the tabs are at 7, 15 and 20. After a missing tab the next search starts again at 0 and
        // may find an earlier one, so all three results are checked.
        const size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1), t3 = line.find('\t', t2 + 1);
        if (t1 == std::string::npos || t2 == std::string::npos || t3 == std::string::npos) continue;
        emu::NamedRecord record;
        record.bytes = Unhex(line.substr(t2 + 1, t3 - t2 - 1));
        record.value = uint32_t(std::stoul(line.substr(t3 + 1)));
        store->Put(line.substr(0, t1), line.substr(t1 + 1, t2 - t1 - 1), record);
    }
}

void Host::SaveState() {
    if (m_scenario.state.empty()) return;
    CreateDirectoryW(m_scenario.state.c_str(), nullptr);
    std::string text;
    auto store = emu::RecordStore::Shared();
    // Records are fetched by serial and not through m_devices, so they are saved even when no
    // device is plugged. The numbers are those of round 1.
    for (unsigned k = 0; k < 8; ++k)
        for (const auto& [name, record] : store->All(SerialOf(m_scenario, k)))
            text += SerialOf(m_scenario, k) + "\t" + name + "\t" + Hex(record.bytes) + "\t" + std::to_string(record.value) + "\n";
    WriteBytes(m_scenario.state + L"\\records.txt", text.data(), text.size());
    // Uses the same folder names that PlugDevices looks for, so device 1 of the next run gets the
    // media of device 1 here.
    for (unsigned k = 0; k < m_devices.size(); ++k) {
        const std::wstring media = m_scenario.state + L"\\device" + std::to_wstring(k + 1);
        CreateDirectoryW(media.c_str(), nullptr);
        m_devices[k].model->SaveMedia(Narrow(media));
    }
}

// The PC loses power: the devices keep what they hold, the program ends where it stands.
void Host::PowerCut() {
    // Only the first caller goes on; a second one returns and is then held in WaitIfCut. Setting
    // the flag before saving also keeps new exchanges from changing the media while they are
    // written.
    if (PoweredPort::s_cut.exchange(true)) return;
    SaveState();
    if (!m_scenario.report.empty()) AppendLine(m_scenario.report + L"\\power_cut.txt", "cut\n");
    // Ends the process without running End or any destructor, just as a loss of power would. That
    // is why the state had to be saved above.
    TerminateProcess(GetCurrentProcess(), 9);
}

// Without the variable the default scenario is used. One that cannot be read is shown in a message
// box and replaced by the defaults with no devices, so nothing of a half-read file is played.
Scenario ScenarioFromEnvironment() {
    Scenario scenario;
    const std::wstring path = Environment(L"HALVANE_E2E_SCENARIO");
    if (path.empty()) return scenario;
    std::string error;
    if (!ReadScenario(path, &scenario, &error)) {
        MessageBoxA(nullptr, error.c_str(), "end-to-end scenario", MB_OK);
        scenario = Scenario{};
        scenario.devices = 0;
    }
    return scenario;
}

}  // namespace e2e
