// CBurnConfig: the one process-wide configuration of a burn job (g_burnConfig). Its fields are read and
// written directly by the settings pages, the login, the burn steps, the update package and the main
// window; config.txt (WriteConfigFile / ReadConfigFile) names each setting by a key, given beside it.
//
// Threads: the GUI thread reads and writes every field. While a burn runs the channel workers only read,
// except the address-pool fields (current values and slots), which they change under m_hPoolMutex, and
// m_comMode. The row lists are replaced by ReadConfigFile: nothing may read them on another thread then
// (the main window disables configuration commands while a burn runs).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "burn_records.h"
#include "dunvex_types.h"

class CBurnConfig {
public:
    // What config.txt holds for a chip type outside the table; reading it back gives CHIP_TYPE_UNKNOWN.
    static constexpr const wchar_t* kUnknownChipTypeName = L"UNKNOWN";
    // its first start (no password.cfg). The configuration keeps no password of its own.

    // Largest lists accepted from a file (a larger or negative count empties the list).
    static constexpr uint32_t kMaxPartitions = 26;
    static constexpr uint32_t kMaxDownloadRows = 1024;
    static constexpr uint32_t kMaxChipRows = 4096;

    static constexpr int kPoolSlots = 32;

    CBurnConfig();
    ~CBurnConfig();
    CBurnConfig(const CBurnConfig&) = delete;
    CBurnConfig& operator=(const CBurnConfig&) = delete;

    void SetDefaults();
    // Copies the eleven settings that the settings dialog's Cancel restores into their working copies.
    void BackupSettings();
    // The settings dialog's Cancel: the working copies back into the settings.
    void RestoreSettings();

    // config.txt and its alternatives (UTF-16LE). The name is resolved in the data folder.
    int WriteConfigFile(const wchar_t* fileName);
    // 1 read; 0 missing or not to be opened; kConfigFileDamaged when the file holds what no text file
    // holds (control characters, broken surrogates, a cut character). Unless 1, nothing changed.
    static constexpr int kConfigFileDamaged = -1;
    int ReadConfigFile(const wchar_t* fileName);

    // Writes "cmdline address" and "cmdline data" into the boot file's command-line block when they differ.
    int PatchBootCmdline();

    // Medium (unchanged for debug and JTAG) and burn mode (2 update, 1 burn).
    void GetMediumAndBurnMode(T_MODE_CONTROL* mode) const;

    // False for a chip type outside the table: such a job must not be burned.
    bool ChipTypeKnown() const { return chipType < uint32_t(kChipTypeCount); }
    // The chip type's name, or kUnknownChipTypeName.
    static const wchar_t* ChipTypeName(uint32_t type);
    // The first table row with this name, or CHIP_TYPE_UNKNOWN.
    static uint32_t ChipTypeFromName(const std::wstring& name);

    static uint32_t ParseHex(const char* text);
    static int CountDecimals(const char* text);
    static void ToUpper(const wchar_t* source, wchar_t* destination);

    // config_addr.txt (address_pools.cpp): one slot's "%s_%d_F" flag and "%s_%d_A" value of a pool name
    // ("mac_current_low" / "serial_current_low"); reading gives the value (at most 30 characters, empty
    // when missing). LoadAddrPools fills a reuse list and the current low part at start-up: 1, or 0 when
    // the file holds no slot of the pool.
    static void WriteAddrSlot(const wchar_t* file, const wchar_t* name, const wchar_t* flag, const wchar_t* value,
                              unsigned slot);
    static void ReadAddrSlot(const wchar_t* file, const wchar_t* name, wchar_t* out, unsigned slot);
    int LoadAddrPools(const wchar_t* file, const wchar_t* name, wchar_t (*reuse)[31], wchar_t* currentLow);

    // ---- settings, in the order of the job (config.txt key in quotes) ----
    uint32_t producerRecord[4];        // bytes 36..51 of a producer file marked "BURN"
    wchar_t projectName[65];           // "project name"
    uint32_t restrictedUser;           // 1 after a login as "Producer"
    uint32_t deviceChannel;            // "device channel"
    uint32_t comMode;                  // UART number from the chip INI file (channel workers write it)
    uint32_t chipModeBackup;
    uint32_t chipMode;                 // "chip mode"
    uint32_t chipUpdateBackup;
    uint32_t chipUpdate;               // "chip update"
    uint32_t chipUdiskUpdateBackup;
    uint32_t chipUdiskUpdate;          // "chip udisk update"
    uint32_t comOpen;                  // "com bOpen"
    uint32_t comBase;                  // "com base"
    uint32_t comCount;                 // "com count"
    uint32_t comBaudRate;              // "com baud rate"
    uint32_t chipTypeBackup;
    uint32_t chipType;                 // "chip type" (E_CHIP_TYPE; config.txt holds the name)
    uint32_t chipUboot;                // "chip uboot"
    uint8_t chipPowerOffGpio;          // "chip power off gpio"
    uint32_t chipUsb2Backup;
    uint32_t chipUsb2;                 // "chip usb2"
    uint32_t chipPllFrepChange;        // "chip pll_frep_change"
    uint32_t chipPllFrepChangeBackup;
    uint32_t chipUpdateSelfBackup;
    uint32_t chipUpdateSelf;           // "chip updateself"
    uint32_t chipTestRam;              // "chip test ram"
    uint32_t packageWord;              // carried by update packages
    std::vector<uint8_t> packageCheck; // check string of the last imported update package
    uint32_t onlineMakeImage;          // "online make image"
    uint32_t foreWriteMac;             // "fore write mac addr"
    wchar_t macStartHigh[31];          // "mac start high"
    wchar_t macStartLow[31];           // "mac start low"
    wchar_t macEndHigh[31];            // "mac end high"
    wchar_t macEndLow[31];             // "mac end low"
    wchar_t macCurrentHigh[31];        // address pool (under m_hPoolMutex)
    wchar_t macCurrentLow[31];
    uint32_t macAddrFlag;              // "mac addr flag"
    uint32_t foreWriteSerial;          // "fore write serial addr"
    wchar_t serialStartHigh[31];       // "serial start high"
    wchar_t serialStartLow[31];        // "serial start low"
    wchar_t serialEndHigh[31];         // "serial end high"
    wchar_t serialEndLow[31];          // "serial end low"
    wchar_t serialCurrentHigh[31];     // address pool (under m_hPoolMutex)
    wchar_t serialCurrentLow[31];
    wchar_t serialSlots[kPoolSlots][31];  // per-channel serials of the pool (under m_hPoolMutex)
    wchar_t macSlots[kPoolSlots][31];     // per-channel MACs of the pool (under m_hPoolMutex)
    wchar_t macShown[kPoolSlots][31];     // the main window's columns
    wchar_t serialShown[kPoolSlots][31];
    uint32_t serialAddrFlag;           // "serial addr flag"
    uint8_t chipGpioPin;               // "chip gpio_pin"
    uint8_t chipSelectGpio;            // "chip select gpio"
    T_BURNED_PARAM burnedBackup;       // working copy: only burned_mode and rtc_used are used
    T_BURNED_PARAM burned;             // "burned mode", "burned gpio", "burned rtc"
    uint32_t platformKind;             // from "planform name": PLATFORM_LINUX or PLATFORM_RTOS
    wchar_t platformNameBackup[65];
    wchar_t platformName[65];          // "planform name"
    uint8_t chipSelectNumber;          // "chip select number"
    uint8_t chipSelectNand2;           // "chip select nand2"
    uint8_t chipSelectNand3;           // "chip select nand3"
    uint32_t chipClock;                // "chip clock" (MHz)
    uint8_t ramTypeBackup;
    uint8_t ramType;                   // "ram type": 0 MCP, 1 SDRAM, 2 DDR16, 3 DDR2_32, 4 DDR2_16, 5 DDR32,
                                       // 6 m_DDR_16, 7 m_DDR_32
    uint32_t ramSize;                  // "ram size" (MB)
    uint32_t ramBank;                  // "ram bank"
    uint32_t ramRow;                   // "ram row"
    uint32_t ramColumn;                // "ram column"
    wchar_t programFolder[261];        // the executable's folder, with its trailing backslash
    wchar_t pathProducer[261];         // "path producer" (always data folder\Update_Files\producer.bin)
    wchar_t pathNandboot[261];         // "path nandboot" (always data folder\Update_Files\BOOT.bin)
    wchar_t pathNandbootNew[261];      // "path nandboot new"
    wchar_t pathNandRetry[261];        // "path nand retry"
    uint32_t producerRunAddr;          // "producer run addr"
    uint32_t moduleDownloadMode;       // "moduleburn DownloadMode"
    uint32_t moduleDownloadFls;        // "moduleburn bDownloadFLS"
    uint32_t moduleDownloadEep;        // "moduleburn bDownloadEEP"
    uint32_t moduleBaudrate;           // "moduleburn baudrate"
    uint32_t moduleGpioDtr;            // "moduleburn gpio_dtr"
    uint32_t moduleGpioIgt;            // "moduleburn gpio_module_igt"
    uint32_t moduleGpioReset;          // "moduleburn gpio_module_reset"
    wchar_t modulePathFls[261];        // "moduleburn path_fls"
    wchar_t modulePathEep[261];        // "moduleburn path_eep"
    uint32_t fsReserverBlock;          // "fs reserver block"
    uint32_t fsNonfsReserveSize;       // "fs nonfs reserve size"
    uint32_t cmdlineSupport;           // "cmdline support"
    uint32_t cmdlineAddress;           // "cmdline address"
    char cmdlineData[129];             // "cmdline data" (narrow, at most 128 bytes)
    uint32_t waitTime;                 // "wait time" (seconds)
    uint32_t usbPid;                   // "USB PID"
    uint32_t usbVid;                   // "USB VID"

    // Row lists; each list's count is its size ("partition count", "download_to_nand count", ...).
    std::vector<T_PARTION_INFO> partitions;
    std::vector<T_SPIFLASH_PARTION_INFO> partitionSizes;  // same count as partitions
    std::vector<T_VOLUME_LABEL_ROW> volumeLabels;         // one per partition
    std::vector<T_DOWNLOAD_NAND_ROW> downloadToNand;
    std::vector<T_DOWNLOAD_UDISK_ROW> downloadToUdisk;
    std::vector<T_DOWNLOAD_UDISK_ROW> downloadToMtd;
    std::vector<tag_Nand_Phy_Info> nandChips;             // "nand supported count"
    std::vector<tag_Nand_Phy_Info> spiNandChips;          // "spinand supported count"
    std::vector<T_SFLASH_PHY_INFO> spiNorChips;           // "sflash supported count"

    // Guards the address-pool fields; waits of 5,000 ms. Owned: closed by the destructor.
    HANDLE m_hPoolMutex;

    // LINUX with SPI NOR: partition and bin sizes are floats.
    bool FloatPartitionSizes() const { return platformKind == PLATFORM_LINUX && chipMode == MEDIUM_SPI_NOR; }

private:
    void SetDefaultPartitions();
};

// The program's configuration, built by a static initialiser before the application's initialisation.
extern CBurnConfig g_burnConfig;
