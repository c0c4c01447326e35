// HalvaneE2EInspect.exe: reads a NAND chip that an emulated device saved after its burn, with the
// independent reader of the flash translation layer's on-NAND format (it shares no code with the FTL),
// and writes every partition's sectors into a file of its own for the file-system tools.
//
//   HalvaneE2EInspect.exe <nand.img> <first file-system block> <output folder>
//
// Prints one line per partition: "partition <letter> <fs type> <bytes> <file>", and the reader's notes.
// Exit code 0 when the mount table and every partition read, 1 otherwise (with the reason).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ftl_image_reader.h"
#include "nand_medium.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: HalvaneE2EInspect <nand.img> <first fs block> <output folder>\n");
        return 2;
    }
    const std::string image = argv[1], out = argv[3];
    const uint32_t firstBlock = uint32_t(std::strtoul(argv[2], nullptr, 0));
    emu::NandGeometry geometry;
    if (!emu::NandMedium::ImageGeometry(image, &geometry)) {
        std::printf("error: %s is not a saved NAND chip\n", image.c_str());
        return 1;
    }
    emu::NandMedium nand(geometry);
    if (!nand.Load(image)) {
        std::printf("error: %s does not load\n", image.c_str());
        return 1;
    }
    std::vector<ftl_reader::FtlMediumLayout> media;
    std::string error;
    if (!ftl_reader::ReadMountTable(nand, firstBlock, &media, &error)) {
        std::printf("error: no partition table: %s\n", error.c_str());
        return 1;
    }
    int status = 0;
    for (const ftl_reader::FtlMediumLayout& medium : media) {
        ftl_reader::FtlImageReader reader(nand);
        if (!reader.Open(medium)) {
            std::printf("error: a translation medium does not read: %s\n", reader.error().c_str());
            status = 1;
            continue;
        }
        for (const std::string& note : reader.notes()) std::printf("note: %s\n", note.c_str());
        for (const ftl_reader::FtlPartition& partition : medium.partitions) {
            std::vector<uint8_t> bytes;
            const char letter = char('A' + partition.driver_id);
            const std::string file = out + "\\" + letter + ".img";
            if (!reader.ReadPartition(partition, &bytes)) {
                std::printf("error: partition %c does not read\n", letter);
                status = 1;
                continue;
            }
            std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                       std::streamsize(bytes.size()));
            std::printf("partition %c %u %zu %s\n", letter, unsigned(partition.fs_type), bytes.size(), file.c_str());
        }
    }
    return status;
}
