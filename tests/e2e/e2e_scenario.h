// What one end-to-end run of Halvane.exe plays: the devices on the emulated bus, what the operator does,
// the faults the world injects, and where the outcome is written. The driver (e2e.py) writes it as a
// small text file; the host inside the emulated Halvane.exe reads it at start.
//
// One directive per line, '#' starts a comment:
//   devices N                      devices on the bus (1..8), device k in port k
//   medium nand|spinand|sd|spinor  what the devices carry
//   platform linux|rtos            the device family (how it comes back after its burn)
//   register ADDR VALUE            a chip register the boot ROM reads as VALUE (hex)
//   stage bootrom|firmware         how a device shows up: boot ROM, or its normal firmware (disk switch)
//   operator connect-first|next-first|udisk
//   readback ROUND none|bin|spi    the read-back menu command, answered OK, before the round's devices come
//   keep-devices 0|1               the same devices in every round (else new ones, as the line brings them)
//   folder PATH                    the answer to a folder chooser
//   rounds N                       burns in one program run (Import starts the next)
//   round-timeout S                seconds a round may take before it is reported as hung
//   scale P                        the emulated world's time scale in percent
//   report PATH                    folder for results (round<r>\...)
//   state PATH                     device records and media: loaded at start, saved at the end or cut
//   kill DEV CODE COUNT            power cut once device DEV has seen command CODE COUNT times
//   fault DEV ROUND KIND CODE PHASE SKIP TIMES     KIND fail|unplug|stall|short|wrongstatus
//   comeback DEV ROUND run|highspeed DELAY_MS|never
//   wear DEV ROUND WORN_AFTER_ERASES WORN_READ_PPM SEED [ERASE_FAIL_PPM PROGRAM_FAIL_PPM]
//   fatal-unplug DEV ROUND DELAY_MS  the device is pulled out DELAY_MS after the burn starts
//   foreign N                      memory sticks of another maker in the ports after the devices
//   data PATH                      the program's data folder
//   nand-blocks N                  erase blocks of the devices' NAND (and SPI NAND)
//   sd-sectors N                   sectors of the devices' SD card
//   serial-base N                  the serial number of device 1 (E2E<N>), the next ones follow
//   menu ROUND TEXT                the menu item with that text is chosen before the round's devices come
//   fresh-serials 0|1              new devices (new serial numbers) in every round
//   save-media 0|1                 save each device's media as image files after every round
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "emulated_device.h"
#include "fault_plan.h"

namespace e2e {

enum class OperatorPlay { ConnectFirst, NextFirst, Udisk };
enum class ReadBack { None, Bin, Spi };

struct FaultDirective {
    unsigned device = 0;  // 1-based; 0: every device
    unsigned round = 0;   // 1-based; 0: every round
    emu::FaultRule rule;
};

struct ComebackDirective {
    unsigned device = 0, round = 0;
    bool highSpeed = false;  // else after the producer's run
    bool never = false;
    uint32_t delayMs = 0;
};

struct WearDirective {
    unsigned device = 0, round = 0;
    uint32_t wornAfterErases = 0;
    uint32_t wornReadPpm = 0;
    uint32_t seed = 1;
    uint32_t eraseFailPpm = 0;    // erases and programs that fail at random (the block goes bad)
    uint32_t programFailPpm = 0;
};

struct UnplugDirective {
    unsigned device = 0, round = 0;
    uint32_t delayMs = 0;
};

struct Scenario {
    unsigned devices = 1;
    std::string medium = "nand";
    bool rtos = false;
    std::map<uint32_t, uint32_t> registers;
    bool normalFirmware = false;
    OperatorPlay play = OperatorPlay::ConnectFirst;
    ReadBack readBack = ReadBack::None;
    unsigned readBackRound = 0;  // 0: every round
    bool keepDevices = false;
    std::wstring folder;
    unsigned rounds = 1;
    unsigned roundTimeoutS = 180;
    unsigned scalePercent = 20;
    std::wstring report;
    std::wstring state;
    unsigned killDevice = 0;  // 0: no power cut
    int killCode = 0;
    unsigned killCount = 0;
    std::vector<FaultDirective> faults;
    std::vector<ComebackDirective> comebacks;
    std::vector<WearDirective> wear;
    std::vector<UnplugDirective> unplugs;
    unsigned foreign = 0;
    std::wstring dataFolder;
    bool saveMedia = false;
    bool freshSerials = false;
    std::vector<std::pair<unsigned, std::wstring>> menuChoices;
    unsigned serialBase = 10001;
    uint32_t nandBlocks = 0;  // 0: the emulator's default
    uint32_t sdSectors = 0;
};

// Reads a scenario file; false with a message naming the line when a directive is not understood.
bool ReadScenario(const std::wstring& path, Scenario* out, std::string* error);

}  // namespace e2e
