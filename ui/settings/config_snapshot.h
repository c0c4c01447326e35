// CConfigSnapshot: every setting the settings dialog can change, copied when the dialog opens so that
// Cancel puts the whole configuration back as it was (values and row lists). The address pools'
// current values and slots are not part of it: the burn's pool owns them.
#pragma once

#include <cstdint>
#include <vector>

#include "burn_config.h"

class CConfigSnapshot {
public:
    explicit CConfigSnapshot(const CBurnConfig& config) { Take(config); }
    // Copies the settings from config.
    void Take(const CBurnConfig& config);
    // Puts the settings back into config; the working copies follow them.
    void Restore(CBurnConfig& config) const;

    // Settings that a page changes at once on purpose, kept by a later Cancel: the start of the MAC or
    // serial range after a reset of that pool.
    void KeepMacStartLow(const CBurnConfig& config);
    void KeepSerialStartLow(const CBurnConfig& config);

private:
    struct Scalars {
        wchar_t projectName[65];
        uint32_t deviceChannel;
        wchar_t platformName[65];
        uint32_t platformKind;
        uint32_t comOpen, comBase, comCount, comBaudRate;
        uint32_t chipMode, chipUpdate, chipUdiskUpdate, chipType, chipUboot;
        uint32_t chipUsb2, chipPllFrepChange, chipUpdateSelf, chipTestRam;
        uint32_t foreWriteMac, macAddrFlag, foreWriteSerial, serialAddrFlag;
        wchar_t macStartHigh[31], macStartLow[31], macEndHigh[31], macEndLow[31];
        wchar_t serialStartHigh[31], serialStartLow[31], serialEndHigh[31], serialEndLow[31];
        uint8_t chipGpioPin, chipSelectGpio, chipSelectNumber, chipSelectNand2, chipSelectNand3;
        T_BURNED_PARAM burned;
        uint32_t chipClock;
        uint8_t ramType;
        uint32_t ramSize, ramBank, ramRow, ramColumn;
        wchar_t pathProducer[261], pathNandboot[261], pathNandbootNew[261], pathNandRetry[261];
        uint32_t producerRunAddr;
        uint32_t fsReserverBlock, fsNonfsReserveSize;
        uint32_t cmdlineSupport, cmdlineAddress;
        char cmdlineData[129];
        uint32_t waitTime, usbPid, usbVid;
    } m_scalars{};
    std::vector<T_PARTION_INFO> m_partitions;
    std::vector<T_SPIFLASH_PARTION_INFO> m_partitionSizes;
    std::vector<T_VOLUME_LABEL_ROW> m_volumeLabels;
    std::vector<T_DOWNLOAD_NAND_ROW> m_downloadToNand;
    std::vector<T_DOWNLOAD_UDISK_ROW> m_downloadToUdisk;
    std::vector<T_DOWNLOAD_UDISK_ROW> m_downloadToMtd;
    std::vector<tag_Nand_Phy_Info> m_nandChips;
    std::vector<tag_Nand_Phy_Info> m_spiNandChips;
    std::vector<T_SFLASH_PHY_INFO> m_spiNorChips;
};
