/*
 * Gives the configuration its starting values, keeps the copies behind the settings dialog's
 * Cancel, and supplies small text and number conversions. The constructor hands over to
 * SetDefaults, which fills the fields, calls BackupSettings so that a restore has something valid
 * from the start, and creates the pool mutex once. RestoreSettings goes back to the state of the
 * latest BackupSettings call. The static helpers share no state with the object.
 */
#include "burn_config.h"

#include <cstring>
#include <cwchar>
#include <cwctype>

#include "data_folder.h"
#include "text_convert.h"

// Constructed during static initialisation, so whatever SetDefaults calls must already work before
// the program's entry function runs.
CBurnConfig g_burnConfig;

// The handle has to be null before SetDefaults runs, because SetDefaults creates the mutex only
// when it finds null here.
CBurnConfig::CBurnConfig() : m_hPoolMutex(nullptr) { SetDefaults(); }

CBurnConfig::~CBurnConfig() {
    if (m_hPoolMutex != nullptr) CloseHandle(m_hPoolMutex);
}

// The three lists are parallel, one row per partition at the same index, and must keep equal
// lengths. Each row carries two separate sizes: C has 20 in the integer list and 0.5 in the float
// list.
void CBurnConfig::SetDefaultPartitions() {
    struct Row { char letter; uint8_t userZone; uint32_t sizeMb; float floatSize; };
    static const Row kRows[] = {
        {'C', 0, 20, 0.5f}, {'D', 0, 20, 10.0f}, {'A', 0, 10, 10.0f}, {'E', 0, 10, 20.0f}, {'B', 1, 4000, 0.0f},
    };
    // Assigning replaces earlier rows instead of adding to them, so a repeated call still ends
    // with five; the new rows start zeroed, which leaves the volume labels blank.
    partitions.assign(5, T_PARTION_INFO{});
    partitionSizes.assign(5, T_SPIFLASH_PARTION_INFO{});
    volumeLabels.assign(5, T_VOLUME_LABEL_ROW{});
    for (size_t i = 0; i < 5; ++i) {
        partitions[i].Disk_Name = uint8_t(kRows[i].letter);
        partitions[i].bOpenZone = kRows[i].userZone;
        partitions[i].Size = kRows[i].sizeMb;
        partitionSizes[i].Size = kRows[i].floatSize;
    }
}

void CBurnConfig::SetDefaults() {
    producerRecord[0] = 1;
    producerRecord[1] = 13;
    producerRecord[2] = 10;
    producerRecord[3] = 0;

    // The executable's folder, cut after its last backslash.
    wmemset(programFolder, 0, 261);
    wchar_t module[MAX_PATH + 1] = {};
    DWORD n = GetModuleFileNameW(nullptr, module, MAX_PATH + 1);
    // 0 means failure, and a path too long for the buffer returns the buffer size, 261. Both are
    // turned away here, and the folder stays empty rather than holding a cut path.
    if (n > 0 && n <= MAX_PATH) {
        if (wchar_t* slash = wcsrchr(module, L'\\')) slash[1] = 0;
        text::CopyWhole(programFolder, 261, module);
    }

    text::CopyCut(projectName, 65, L"TRILO");
    text::CopyCut(platformName, 65, L"RTOS");
    platformKind = PLATFORM_RTOS;
    restrictedUser = 0;

    deviceChannel = 3;
    comMode = 0;
    chipMode = 0;
    chipUpdate = 0;
    chipUdiskUpdate = 0;
    chipUpdateSelf = 0;
    onlineMakeImage = 0;
    comOpen = 0;
    comBase = 1;
    comCount = 1;
    comBaudRate = 38400;
    producerRunAddr = 0x800000;

    std::wstring updateFiles = std::wstring(CDataFolder::kUpdateFilesFolder) + L"\\";
    // Both paths are emptied first, so that no earlier path remains if the whole copy is refused.
    wmemset(pathProducer, 0, 261);
    wmemset(pathNandboot, 0, 261);
    text::CopyWhole(pathProducer, 261, CDataFolder::ResolveDataPath((updateFiles + L"producer.bin").c_str()));
    text::CopyWhole(pathNandboot, 261, CDataFolder::ResolveDataPath((updateFiles + L"BOOT.bin").c_str()));
    text::CopyCut(pathNandbootNew, 261, L"Nandboot_firl_new.bin");
    text::CopyCut(pathNandRetry, 261, L"nandretry.bin");

    text::CopyCut(macStartHigh, 31, L"01:02:03");
    text::CopyCut(macStartLow, 31, L"00:00:00");
    text::CopyCut(macEndHigh, 31, L"01:02:03");
    text::CopyCut(macEndLow, 31, L"FF:FF:FF");
    // The current values are copied from the start values, so they must come after those have been
    // set; the serial pair below follows the same order.
    text::CopyCut(macCurrentHigh, 31, macStartHigh);
    text::CopyCut(macCurrentLow, 31, macStartLow);
    text::CopyCut(serialStartHigh, 31, L"AABBCCXXDD");
    text::CopyCut(serialStartLow, 31, L"000000");
    text::CopyCut(serialEndHigh, 31, L"AABBCCXXDD");
    text::CopyCut(serialEndLow, 31, L"999999");
    text::CopyCut(serialCurrentHigh, 31, serialStartHigh);
    text::CopyCut(serialCurrentLow, 31, serialStartLow);
    memset(serialSlots, 0, sizeof(serialSlots));
    memset(macSlots, 0, sizeof(macSlots));
    memset(macShown, 0, sizeof(macShown));
    memset(serialShown, 0, sizeof(serialShown));
    macAddrFlag = 0;
    serialAddrFlag = 0;
    foreWriteMac = 0;
    foreWriteSerial = 0;

    chipType = XB_BAY;
    chipUboot = 1;
    chipPowerOffGpio = 255;
    chipUsb2 = 1;
    chipPllFrepChange = 0;
    packageWord = 0;
    packageCheck.clear();
    usbPid = 0xE101;
    usbVid = 0x04D6;
    cmdlineSupport = 1;
    cmdlineAddress = 0;
    memset(cmdlineData, 0, sizeof(cmdlineData));

    chipSelectNumber = 1;
    chipSelectNand2 = 254;
    chipSelectNand3 = 254;
    chipGpioPin = 254;
    chipSelectGpio = 0;
    burned = T_BURNED_PARAM{};
    burned.burned_mode = 1;
    burned.gpio_used = 1;
    burned.gpio_num = 254;
    burned.unused = 0;
    burned.gpio_level = 1;
    burned.gpio_up = 0;
    burned.gpio_down = 1;
    burned.rtc_used = 1;
    burned.rtc_level = 1;
    burnedBackup = T_BURNED_PARAM{};
    chipClock = 124;
    ramType = 1;
    ramSize = 32;
    ramBank = 4;
    ramRow = 13;
    ramColumn = 9;

    waitTime = 30;
    moduleDownloadMode = 0;
    moduleDownloadFls = 1;
    moduleDownloadEep = 1;
    moduleBaudrate = 921600;
    moduleGpioDtr = 85;
    moduleGpioIgt = 109;
    moduleGpioReset = 87;
    text::CopyCut(modulePathFls, 261, L"KWT5.fls");
    text::CopyCut(modulePathEep, 261, L"KWT5.eep");
    SetDefaultPartitions();
    fsReserverBlock = 64;
    fsNonfsReserveSize = 4;
    chipTestRam = 0;
    downloadToNand.clear();
    downloadToUdisk.clear();
    downloadToMtd.clear();

    // Has to follow the assignments above, or Cancel would bring back values from before the
    // reset.
    BackupSettings();

    // The built-in NAND chip table of this build is empty (its first row is the end marker).
    nandChips.clear();
    spiNandChips.clear();
    spiNorChips.clear();

    // A later SetDefaults keeps the existing handle, which other threads may be waiting on;
    // replacing it would split the lock and leak the old handle.
    if (m_hPoolMutex == nullptr) m_hPoolMutex = CreateMutexW(nullptr, FALSE, nullptr);
}

// The settings that the settings dialog's Cancel restores, each beside its working copy <name>Backup;
// one list for both directions.
#define BACKED_UP_SETTINGS(X) \
    X(chipType) X(ramType) X(chipUsb2) X(chipPllFrepChange) X(chipMode) X(chipUpdate) X(chipUpdateSelf) X(chipUdiskUpdate)

void CBurnConfig::BackupSettings() {
    wmemcpy(platformNameBackup, platformName, 65);
    // Terminates the copy even if the name fills all 65 characters.
    platformNameBackup[64] = 0;
// Expands the list into one assignment per setting, such as chipTypeBackup = chipType. A setting
// added to the list needs a field with the Backup suffix.
#define BACKUP(field) field##Backup = field;
    BACKED_UP_SETTINGS(BACKUP)
#undef BACKUP
    burnedBackup.burned_mode = burned.burned_mode;
    burnedBackup.rtc_used = burned.rtc_used;
}

// WriteConfigFile and ReadConfigFile refresh the copies when they succeed, so this returns to the
// last saved or loaded state, or to the defaults before either.
void CBurnConfig::RestoreSettings() {
    wmemcpy(platformName, platformNameBackup, 65);
#define RESTORE(field) field = field##Backup;
    BACKED_UP_SETTINGS(RESTORE)
#undef RESTORE
    burned.burned_mode = burnedBackup.burned_mode;
    burned.rtc_used = burnedBackup.rtc_used;
}

#undef BACKED_UP_SETTINGS

void CBurnConfig::GetMediumAndBurnMode(T_MODE_CONTROL* mode) const {
    // For another chip mode eMedium is left as it was, so the caller must have set it beforehand.
    if (chipMode == MEDIUM_NAND || chipMode == MEDIUM_SPI_NOR || chipMode == MEDIUM_SD ||
        chipMode == MEDIUM_SPI_NAND)
        mode->eMedium = uint16_t(chipMode);
    mode->burn_mode = chipUpdate != 0 ? 2 : 1;
}

const wchar_t* CBurnConfig::ChipTypeName(uint32_t type) {
    return type < uint32_t(kChipTypeCount) ? kChipTypeNames[type] : kUnknownChipTypeName;
}

uint32_t CBurnConfig::ChipTypeFromName(const std::wstring& name) {
    // Runs to the table's null end marker, not to kChipTypeCount, so the marker must stay. Names
    // are compared case-sensitively.
    for (uint32_t i = 0; kChipTypeNames[i] != nullptr; ++i)
        if (name == kChipTypeNames[i]) return i;
    return CHIP_TYPE_UNKNOWN;
}

// Adds up digits from the right and stops at an x: "0x1F" gives 15 + 1 * 16 = 31. Other characters
// are skipped without moving the weight, and an empty text gives 0. After eight digits the weight
// wraps to 0, so only the last eight count.
uint32_t CBurnConfig::ParseHex(const char* text) {
    uint32_t sum = 0;
    uint32_t weight = 1;
    for (size_t i = strlen(text); i-- > 0;) {
        char c = text[i];
        if (c == 'x' || c == 'X') break;
        uint32_t digit;
        if (c >= '0' && c <= '9') digit = uint32_t(c - '0');
        else if (c >= 'a' && c <= 'f') digit = uint32_t(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = uint32_t(c - 'A' + 10);
        else continue;
        sum += digit * weight;
        weight *= 16;
    }
    return sum;
}

int CBurnConfig::CountDecimals(const char* text) {
    int count = 0;
    bool significant = false;
    for (size_t i = strlen(text); i-- > 0;) {
        char c = text[i];
        if (c == '.') break;
        // Zeros are dropped only until the first other digit from the right: "1.250" counts 2, and
        // "1.050" also counts 2 because its inner zero matters.
        if (c == '0' && !significant) continue;
        significant = true;
        ++count;
    }
    return count;
}

// The destination needs room for the source's length plus the terminator; nothing here checks it.
// Source and destination may be the same buffer, as each character is read before it is written.
void CBurnConfig::ToUpper(const wchar_t* source, wchar_t* destination) {
    size_t i = 0;
    for (; source[i] != 0; ++i) destination[i] = iswlower(source[i]) ? wchar_t(towupper(source[i])) : source[i];
    destination[i] = 0;
}
