/*
 * Keeps a copy of the settings so that a cancelled edit can be undone. Take fills the copy and
 * Restore writes it back: plain values and fixed arrays go through the one field list, while the
 * row lists are vectors and are assigned one by one. The two Keep methods patch a single field of
 * the copy, so a later Restore puts the newer value back.
 */
#include "config_snapshot.h"

#include <cstring>

namespace {

// Copies one setting (a number, a record or a fixed text field) whole.
template <typename T>
void CopySetting(T& to, const T& from) {
    // T is deduced from both arguments, so a field whose type or array length differs between the
    // copy and the configuration does not compile. Arrays such as wchar_t[65], which cannot be
    // assigned, are copied whole.
    std::memcpy(&to, &from, sizeof(T));
}

}  // namespace

// One list of every setting, used in both directions, so that Take and Restore cannot drift apart.
#define SNAPSHOT_FIELDS(X)                                                                                  \
    X(projectName) X(deviceChannel) X(platformName) X(platformKind) X(comOpen) X(comBase) X(comCount)       \
    X(comBaudRate) X(chipMode) X(chipUpdate) X(chipUdiskUpdate) X(chipType) X(chipUboot) X(chipUsb2)        \
    X(chipPllFrepChange) X(chipUpdateSelf) X(chipTestRam) X(foreWriteMac) X(macAddrFlag)                    \
    X(foreWriteSerial) X(serialAddrFlag) X(macStartHigh) X(macStartLow) X(macEndHigh) X(macEndLow)          \
    X(serialStartHigh) X(serialStartLow) X(serialEndHigh) X(serialEndLow) X(chipGpioPin) X(chipSelectGpio)  \
    X(chipSelectNumber) X(chipSelectNand2) X(chipSelectNand3) X(burned) X(chipClock) X(ramType) X(ramSize)  \
    X(ramBank) X(ramRow) X(ramColumn) X(pathProducer) X(pathNandboot) X(pathNandbootNew) X(pathNandRetry)   \
    X(producerRunAddr) X(fsReserverBlock) X(fsNonfsReserveSize) X(cmdlineSupport) X(cmdlineAddress)          \
    X(cmdlineData) X(waitTime) X(usbPid) X(usbVid)

void CConfigSnapshot::Take(const CBurnConfig& config) {
// X(usbPid) becomes CopySetting(m_scalars.usbPid, config.usbPid). A new plain setting needs a
// member in Scalars and an entry in the list; a new vector needs a line in both Take and Restore,
// because a byte copy would duplicate its internal pointers.
#define TAKE(field) CopySetting(m_scalars.field, config.field);
    SNAPSHOT_FIELDS(TAKE)
#undef TAKE
    m_partitions = config.partitions;
    m_partitionSizes = config.partitionSizes;
    m_volumeLabels = config.volumeLabels;
    m_downloadToNand = config.downloadToNand;
    m_downloadToUdisk = config.downloadToUdisk;
    m_downloadToMtd = config.downloadToMtd;
    m_nandChips = config.nandChips;
    m_spiNandChips = config.spiNandChips;
    m_spiNorChips = config.spiNorChips;
}

void CConfigSnapshot::Restore(CBurnConfig& config) const {
#define RESTORE(field) CopySetting(config.field, m_scalars.field);
    SNAPSHOT_FIELDS(RESTORE)
#undef RESTORE
    config.partitions = m_partitions;
    config.partitionSizes = m_partitionSizes;
    config.volumeLabels = m_volumeLabels;
    config.downloadToNand = m_downloadToNand;
    config.downloadToUdisk = m_downloadToUdisk;
    config.downloadToMtd = m_downloadToMtd;
    config.nandChips = m_nandChips;
    config.spiNandChips = m_spiNandChips;
    config.spiNorChips = m_spiNorChips;
    // This comes last so that it works on the restored values, not on the edited ones.
    config.BackupSettings();
}

void CConfigSnapshot::KeepMacStartLow(const CBurnConfig& config) {
    // Only this field of the copy changes; the rest still holds what Take read.
    std::memcpy(m_scalars.macStartLow, config.macStartLow, sizeof(m_scalars.macStartLow));
}

void CConfigSnapshot::KeepSerialStartLow(const CBurnConfig& config) {
    std::memcpy(m_scalars.serialStartLow, config.serialStartLow, sizeof(m_scalars.serialStartLow));
}
