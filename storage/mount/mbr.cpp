// Writing and walking master boot records.
#include "mbr.h"

#include <cstring>

#include "mount_state.h"
#include "storage/fs/le_bytes.h"

namespace mount {

namespace {

constexpr uint32_t kSectorsPerCylinder = MBR_HEADS * MBR_SECTORS;   // 16065

// Entry fields.
enum : uint32_t { E_BOOT = 0, E_CHS_START = 1, E_TYPE = 4, E_CHS_END = 5, E_LBA = 8, E_COUNT = 12 };

// Head, sector (with cylinder bits 8-9 in bits 6-7) and cylinder low byte; cylinders not clamped.
void putChs(uint8_t* chs, uint32_t lba)
{
    const uint32_t cylinder = lba / kSectorsPerCylinder;
    const uint32_t rest = lba % kSectorsPerCylinder;
    chs[0] = (uint8_t)(rest / MBR_SECTORS);
    chs[1] = (uint8_t)((rest % MBR_SECTORS + 1) | ((cylinder >> 8) & 3) << 6);
    chs[2] = (uint8_t)cylinder;
}

bool isExtended(uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

struct Entry {
    uint8_t Type;
    uint32_t Lba;
    uint32_t Count;
};

void readEntries(const uint8_t* sector, Entry* entries)
{
    for (uint32_t i = 0; i < 4; ++i) {
        const uint8_t* e = sector + MBR_ENTRY0 + i * MBR_ENTRY_BYTES;
        entries[i] = Entry{e[E_TYPE], Le32(e + E_LBA), Le32(e + E_COUNT)};
    }
}

bool hasSignature(const uint8_t* sector) { return sector[MBR_SIGNATURE] == 0x55 && sector[MBR_SIGNATURE + 1] == 0xAA; }

// State of one walk: the sectors read so far and the partitions found.
struct Walk {
    T_MEDIUM* Medium;
    uint8_t* Buffer;
    T_MBR_PART* Out;
    uint32_t Max;
    uint32_t Found = 0;
    uint64_t Read[MBR_MAX_TABLES] = {};
    uint32_t Tables = 0;

    void add(uint64_t start, uint32_t count)
    {
        if (Found >= Max) return;
        if (start > 0xFFFFFFFFu) {
            MOUNT_PRINT("Mbr_Walk: partition start beyond 32 bits skipped\r\n");
            return;
        }
        Out[Found++] = T_MBR_PART{(uint32_t)start, count};
    }

    // Reads a table sector once; false when it was read before, the limit is reached or it fails.
    bool readTable(uint64_t lba)
    {
        if (Tables >= MBR_MAX_TABLES || lba >= Medium->Capacity) return false;
        for (uint32_t i = 0; i < Tables; ++i)
            if (Read[i] == lba) {
                MOUNT_PRINT("Mbr_Walk: table sector %u read before, chain ends\r\n", (uint32_t)lba);
                return false;
            }
        Read[Tables++] = lba;
        if (Medium->Read(Medium, Buffer, (uint32_t)lba, 1) != 1) {
            MOUNT_PRINT("FS_MountMemDev(): read failed!@@@@@@@@\n");
            return false;
        }
        return hasSignature(Buffer);
    }

    // An extended partition: each table holds a logical partition relative to itself and a link to
    // the next table relative to the extended partition's start.
    void chain(uint64_t extStart)
    {
        uint64_t table = extStart;
        while (Found < Max && readTable(table)) {
            Entry e[4];
            readEntries(Buffer, e);
            if (e[0].Count && e[0].Type && !isExtended(e[0].Type)) add(table + e[0].Lba, e[0].Count);
            if (!e[1].Count || !isExtended(e[1].Type)) return;
            table = extStart + e[1].Lba;
        }
    }
};

}  // namespace

void Mbr_Write(uint8_t* sector, uint32_t start, uint32_t count)
{
    std::memset(sector, 0, MBR_BYTES);
    uint8_t* e = sector + MBR_ENTRY0;
    e[E_BOOT] = 0x80;
    putChs(e + E_CHS_START, start);
    e[E_TYPE] = MBR_TYPE_FAT32_CHS;
    putChs(e + E_CHS_END, start + count - 1);
    PutLe32(e + E_LBA, start);
    PutLe32(e + E_COUNT, count);
    sector[MBR_SIGNATURE] = 0x55;
    sector[MBR_SIGNATURE + 1] = 0xAA;
}

bool Mbr_Looks(const uint8_t* sector)
{
    const uint8_t boot = sector[MBR_ENTRY0 + E_BOOT];
    return (boot == 0x00 || boot == 0x80) && hasSignature(sector);
}

uint32_t Mbr_Walk(T_MEDIUM* medium, uint8_t* buffer, T_MBR_PART* out, uint32_t max)
{
    Walk walk{medium, buffer, out, max};
    walk.Read[walk.Tables++] = 0;
    Entry primary[4];
    readEntries(buffer, primary);
    for (const Entry& e : primary) {
        if (!e.Count || !e.Type) continue;
        if (isExtended(e.Type)) walk.chain(e.Lba);
        else walk.add(e.Lba, e.Count);
    }
    return walk.Found;
}

}  // namespace mount
