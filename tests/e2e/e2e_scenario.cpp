/*
 * Turns the text file that scripts an end-to-end run into a Scenario, one directive per line.
 * ReadScenario loads the whole file, cuts comments, splits each line into words and hands them to
 * Apply, which tests keyword, word count and value ranges together before it stores anything. A
 * repeated single setting replaces the earlier value, while faults, comebacks, wear, unplugs and
 * menu choices accumulate in file order. The first line that does not fit ends the reading with
 * its number in the error text, and the caller's Scenario stays as it was.
 */
#include "e2e_scenario.h"

#include <windows.h>

#include <sstream>

namespace e2e {
namespace {

std::wstring Wide(const std::string& text) {
    if (text.empty()) return {};
    // The explicit byte length keeps the terminator out of n, so the result holds no trailing
    // null. A zero length would make the call fail, hence the early return above.
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n);
    return out;
}

bool Number(const std::string& text, uint32_t* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    // Base 0 accepts decimal, 0x hex and octal with a leading zero: "0x10" gives 16 and "010"
    // gives 8.
    const unsigned long long v = strtoull(text.c_str(), &end, 0);
    // Leftover characters reject the whole word, so "12ms" fails. "-1" wraps to the largest 64-bit
    // value and fails the range test, as does a number too big for 64 bits.
    if (*end != 0 || v > 0xFFFFFFFFull) return false;
    *out = uint32_t(v);
    return true;
}

// Matches the exact lowercase word; an unknown one leaves *kind unchanged.
bool Kind(const std::string& text, emu::FaultKind* kind) {
    static const std::map<std::string, emu::FaultKind> kinds = {
        {"fail", emu::FaultKind::Fail},          {"unplug", emu::FaultKind::Unplug},
        {"stall", emu::FaultKind::Stall},        {"short", emu::FaultKind::ShortTransfer},
        {"wrongstatus", emu::FaultKind::WrongStatus}};
    auto it = kinds.find(text);
    if (it == kinds.end()) return false;
    *kind = it->second;
    return true;
}

bool Phase(const std::string& text, emu::FaultPhase* phase) {
    static const std::map<std::string, emu::FaultPhase> phases = {
        {"any", emu::FaultPhase::Any},         {"command", emu::FaultPhase::Command},
        {"dataout", emu::FaultPhase::DataOut}, {"datain", emu::FaultPhase::DataIn},
        {"status", emu::FaultPhase::Status}};
    auto it = phases.find(text);
    if (it == phases.end()) return false;
    *phase = it->second;
    return true;
}

// One directive; false when its words do not fit.
bool Apply(const std::vector<std::string>& w, Scenario* s) {
    const std::string& key = w[0];
    // The count includes the keyword, so n == 2 means one argument. A value out of range falls
    // through the chain to the final else: "devices 9" is refused, not clamped.
    const size_t n = w.size();
    uint32_t a = 0, b = 0, c = 0, d = 0, e = 0;
    if (key == "devices" && n == 2 && Number(w[1], &a) && a >= 1 && a <= 8) s->devices = a;
    else if (key == "medium" && n == 2 && (w[1] == "nand" || w[1] == "spinand" || w[1] == "sd" || w[1] == "spinor"))
        s->medium = w[1];
    else if (key == "platform" && n == 2 && (w[1] == "linux" || w[1] == "rtos")) s->rtos = w[1] == "rtos";
    else if (key == "register" && n == 3 && Number(w[1], &a) && Number(w[2], &b)) s->registers[a] = b;
    else if (key == "stage" && n == 2 && (w[1] == "bootrom" || w[1] == "firmware")) s->normalFirmware = w[1] == "firmware";
    else if (key == "operator" && n == 2 && w[1] == "connect-first") s->play = OperatorPlay::ConnectFirst;
    else if (key == "operator" && n == 2 && w[1] == "next-first") s->play = OperatorPlay::NextFirst;
    else if (key == "operator" && n == 2 && w[1] == "udisk") s->play = OperatorPlay::Udisk;
    else if (key == "readback" && n == 3 && Number(w[1], &a) && (w[2] == "none" || w[2] == "bin" || w[2] == "spi")) {
        s->readBackRound = a;
        // The condition admitted just three words, so what is neither "bin" nor "spi" here is
        // "none".
        s->readBack = w[2] == "bin" ? ReadBack::Bin : w[2] == "spi" ? ReadBack::Spi : ReadBack::None;
    } else if (key == "keep-devices" && n == 2 && (w[1] == "0" || w[1] == "1")) s->keepDevices = w[1] == "1";
    else if (key == "folder" && n == 2) s->folder = Wide(w[1]);
    else if (key == "report" && n == 2) s->report = Wide(w[1]);
    else if (key == "state" && n == 2) s->state = Wide(w[1]);
    else if (key == "data" && n == 2) s->dataFolder = Wide(w[1]);
    else if (key == "save-media" && n == 2 && (w[1] == "0" || w[1] == "1")) s->saveMedia = w[1] == "1";
    else if (key == "nand-blocks" && n == 2 && Number(w[1], &a) && a >= 64) s->nandBlocks = a;
    else if (key == "sd-sectors" && n == 2 && Number(w[1], &a) && a >= 8192) s->sdSectors = a;
    else if (key == "fresh-serials" && n == 2 && (w[1] == "0" || w[1] == "1")) s->freshSerials = w[1] == "1";
    else if (key == "serial-base" && n == 2 && Number(w[1], &a) && a >= 10000 && a < 90000) s->serialBase = a;
    else if (key == "menu" && n == 3 && Number(w[1], &a)) s->menuChoices.push_back({a, Wide(w[2])});
    else if (key == "foreign" && n == 2 && Number(w[1], &a) && a <= 4) s->foreign = a;
    else if (key == "rounds" && n == 2 && Number(w[1], &a) && a >= 1) s->rounds = a;
    else if (key == "round-timeout" && n == 2 && Number(w[1], &a) && a >= 1) s->roundTimeoutS = a;
    else if (key == "scale" && n == 2 && Number(w[1], &a) && a >= 1) s->scalePercent = a;
    else if (key == "kill" && n == 4 && Number(w[1], &a) && Number(w[2], &b) && Number(w[3], &c) && a >= 1) {
        s->killDevice = a;
        s->killCode = int(b);
        s->killCount = c;
    } else if (key == "fault" && n == 8 && Number(w[1], &a) && Number(w[2], &b) && Number(w[6], &d) &&
               Number(w[7], &e)) {
        // Word order is device, round, kind, code, phase, skip, times: "fault 1 2 stall any datain
        // 3 1" gives device 1, round 2, skip 3 and times 1. The rule is stored after every word
        // has been accepted.
        FaultDirective f;
        f.device = a;
        f.round = b;
        if (!Kind(w[3], &f.rule.kind) || !Phase(w[5], &f.rule.phase)) return false;
        if (w[4] == "any") f.rule.code = emu::kFaultCodeAny;
        else if (Number(w[4], &c)) f.rule.code = int(c);
        else return false;
        f.rule.skip = d;
        // The cast lets a scenario pass a negative count: 0xFFFFFFFF becomes -1, which Number
        // would refuse if written as "-1".
        f.rule.times = int32_t(e);
        s->faults.push_back(f);
    } else if (key == "comeback" && n == 5 && Number(w[1], &a) && Number(w[2], &b) &&
               (w[3] == "run" || w[3] == "highspeed")) {
        ComebackDirective cb;
        cb.device = a;
        cb.round = b;
        cb.highSpeed = w[3] == "highspeed";
        cb.never = w[4] == "never";
        // The last word is either "never" or a delay in milliseconds; with "never" the delay keeps
        // its default.
        if (!cb.never && !Number(w[4], &cb.delayMs)) return false;
        s->comebacks.push_back(cb);
    } else if (key == "wear" && (n == 6 || n == 8) && Number(w[1], &a) && Number(w[2], &b) && Number(w[3], &c) &&
               Number(w[4], &d) && Number(w[5], &e)) {
        WearDirective wear{a, b, c, d, e};
        // The two failure rates come as a pair: six words leave them at their defaults, eight set
        // both, and seven match no branch.
        if (n == 8 && !(Number(w[6], &wear.eraseFailPpm) && Number(w[7], &wear.programFailPpm))) return false;
        s->wear.push_back(wear);
    } else if (key == "fatal-unplug" && n == 4 && Number(w[1], &a) && Number(w[2], &b) && Number(w[3], &c)) {
        s->unplugs.push_back({a, b, c});
    } else {
        return false;
    }
    return true;
}

}  // namespace

bool ReadScenario(const std::wstring& path, Scenario* out, std::string* error) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = "cannot open the scenario file";
        return false;
    }
    // Bytes are kept unconverted, so a CRLF line still ends in \r after getline; the word split
    // below treats it as blank space.
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
    CloseHandle(file);

    // Filled locally and moved to *out after the last line, so a failed read never hands over half
    // a scenario.
    Scenario s;
    std::istringstream lines(text);
    std::string line;
    unsigned number = 0;
    while (std::getline(lines, line)) {
        ++number;
        // Cut before the split, so a '#' ends the line even inside a path. The line was already
        // counted, which keeps error numbers in step with the file.
        if (const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::vector<std::string> words;
        std::istringstream in(line);
        for (std::string word; in >> word;) words.push_back(word);
        // Apply reads w[0] unchecked and relies on this skip of blank and comment lines.
        if (words.empty()) continue;
        // A path keeps its blanks: the rest of the line after the key.
        if ((words[0] == "folder" || words[0] == "report" || words[0] == "state" || words[0] == "data") && words.size() > 2) {
            const size_t at = line.find(words[1]);
            std::string rest = line.substr(at);
            while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\r')) rest.pop_back();
            // Rejoined as one word so that Apply's n == 2 test holds: "folder C:\My Files" becomes
            // "folder" and "C:\My Files", with inner runs of blanks kept.
            words = {words[0], rest};
        }
        if (!Apply(words, &s)) {
            *error = "line " + std::to_string(number) + " not understood: " + line;
            return false;
        }
    }
    *out = std::move(s);
    return true;
}

}  // namespace e2e
