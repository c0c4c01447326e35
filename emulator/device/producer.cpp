/*
 * Runs the producer's command set against the emulated device. DirectionOf tells which way a
 * command's data goes, and Handle decodes the block, updates the settings, content, records or
 * media reached through env_, and returns an answer. Larger transfers are stateful: a header
 * command opens a bin, image, file or boot area, data commands append to it, and an empty one ends
 * it. Raw medium access likewise stores a request first and executes it in a later step. The mode
 * word from 0x03 picks the medium that the flash, drive and layout commands work on, so it has to
 * arrive before them.
 */
#include "producer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "wire_layout.h"

namespace emu {

using namespace wire;

namespace {

// Reads a fixed-width text field: stops at the first zero byte or at max, so a field filled to its
// last byte needs no terminator.
std::string Text(const uint8_t* p, size_t max) {
    size_t n = 0;
    while (n < max && p[n]) ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

// The data stays empty here; branches that must still return in_length bytes call Fit on the
// result.
ProducerAnswer Fail() {
    ProducerAnswer a;
    a.ok = false;
    return a;
}

// Sizes the answer's data to exactly the asked length (zero-padded or cut).
void Fit(ProducerAnswer* a, uint32_t in_length) { a->data.resize(in_length, 0); }

// Rounds up to a multiple of unit; a unit of 0 leaves the value alone instead of dividing by zero.
// With unit 4096, 5000 becomes 8192 and 4096 stays 4096.
uint32_t AlignUp(uint32_t value, uint32_t unit) { return unit ? (value + unit - 1) / unit * unit : value; }

// One data chunk of a transfer whose size its start command announced. An empty chunk ends the
// transfer (well only when every announced byte arrived); a chunk past the size fails and ends it.
enum class Chunk { Appended, EndedWell, Failed };
// Stored needs a bytes vector and a complete flag. With 10 bytes declared, chunks of 6, 4 and 0
// give Appended, Appended, EndedWell; chunks of 6 and 5 fail at the second, and none of its bytes
// are stored. The caller closes the transfer on anything but Appended.
template <typename Stored>
Chunk TakeChunk(Stored& stored, uint32_t declared, const uint8_t* out, uint32_t length) {
    if (length == 0) {
        // Set for a short transfer too: complete tells that the end marker came, and the return
        // value tells whether the size agrees.
        stored.complete = true;
        return stored.bytes.size() == declared ? Chunk::EndedWell : Chunk::Failed;
    }
    if (stored.bytes.size() + length > declared) return Chunk::Failed;
    if (stored.bytes.empty()) stored.bytes.reserve(declared);  // one allocation for the whole transfer
    stored.bytes.insert(stored.bytes.end(), out, out + length);
    return Chunk::Appended;
}

}  // namespace

// The same code can go both ways. For 0x6A, 0x79 to 0x7D and 0x7F, p1 = 0 sends the name or
// request and other values fetch the answer; for 0x78, p1 = 2 fetches the result word. A zero
// length has no data phase, which is how the empty end chunk and the request form of 0x34 reach
// Handle. Unlisted codes count as host-to-device.
DataDirection Producer::DirectionOf(uint8_t code, uint32_t p1, uint32_t length) {
    if (length == 0) return DataDirection::None;
    switch (code) {
        case 0x01: case 0x02: case 0x03: case 0x07: case 0x08: case 0x21: case 0x22: case 0x67:
        case 0x6F: case 0x70:
            return DataDirection::None;  // no data phase, whatever the block announces
        case 0x04: case 0x1D: case 0x27: case 0x2B: case 0x32: case 0x33: case 0x34: case 0x36:
        case 0x64: case 0x66: case 0x6C: case 0x6D: case 0x6E: case 0x7E:
            return DataDirection::In;
        case 0x6A: case 0x79: case 0x7A: case 0x7B: case 0x7C: case 0x7D: case 0x7F:
            return p1 == 0 ? DataDirection::Out : DataDirection::In;
        case 0x78:
            return p1 == 2 ? DataDirection::In : DataDirection::Out;
        default:
            return DataDirection::Out;
    }
}

// Drops what is half done: open transfers, read-back selections and their cursors, the medium
// request and the running job. Settings, content and records live behind env_ and are not touched
// here. Empty names, letter 0 and client copy -1 all mean that nothing is open.
void Producer::NewSession() {
    pending_record_.clear();
    current_bin_.clear();
    current_image_ = 0;
    current_file_.clear();
    client_copy_ = -1;
    boot_open_ = false;
    selected_bin_.clear();
    bin_cursor_ = 0;
    boot_selected_ = false;
    boot_cursor_ = 0;
    spi_reading_ = false;
    spi_cursor_ = spi_total_ = 0;
    sd_first_ = sd_count_ = 0;
    request_ = MediumRequest{};
    spare_cursor_ = 0;
    job_ = Job{};
}

// An announced channel of 0 counts as not announced, so the lookup then falls through to RAM. The
// configured addresses are tried in order, and the first word that was written wins, even if it
// holds 0.
uint32_t Producer::ChannelNumber() const {
    if (env_.settings->announced_channel) return env_.settings->announced_channel;
    for (uint32_t address : env_.config->channel_id_addresses) {
        if (env_.ram->WasWritten(address, 4)) return env_.ram->ReadWord(address);
    }
    return 0;
}

// The low 16 bits of the mode word select the medium and the high half is ignored: 0x00010002
// gives 2, the SD card. Without a mode word the device works on NAND.
Producer::Medium Producer::CurrentMedium() const {
    uint32_t e = env_.settings->mode_set ? (env_.settings->mode_word & 0xFFFF) : 0;
    switch (e) {
        case 0: return Medium::Nand;
        case 1: return Medium::SpiNor;
        case 2: return Medium::Sd;
        case 5: return Medium::SpiNand;
        default: return Medium::Other;
    }
}

// Gives null for SPI NOR, SD and unknown modes, and also when the selected NAND is not fitted, so
// callers need a single null check for both cases.
NandMedium* Producer::CurrentNand() const {
    Medium m = CurrentMedium();
    if (m == Medium::Nand) return env_.nand;
    if (m == Medium::SpiNand) return env_.spi_nand;
    return nullptr;
}

uint32_t Producer::DrivePages(const PartitionRow& row) const {
    // A drive's size in pages of the medium: NAND pages, SD sectors. The rows of other media (the SPI
    // forms carry a float) are given back as received.
    uint32_t page = 0;
    if (NandMedium* nand = CurrentNand()) page = nand->geometry().page_size;
    else if (CurrentMedium() == Medium::Sd) page = SdMedium::kSectorSize;
    if (page == 0) return row.size_mb;
    // The shift is done in 64 bits, since a size of 4096 MB already exceeds 32 bits in bytes. 64
    // MB on 2048-byte pages gives 67108864 / 2048 = 32768 pages; a larger quotient than the reply
    // word can hold is capped.
    return uint32_t(std::min<uint64_t>((uint64_t(row.size_mb) << 20) / page, UINT32_MAX));
}

// Copies the plan when the job starts, so a plan changed later applies from the next start. A new
// job replaces one that is still being polled. The work itself is done at once in Handle; the job
// shapes only the answers of 0x66.
void Producer::StartJob(uint8_t code) {
    auto it = env_.config->progress.find(code);
    job_.active = true;
    job_.busy_left = it == env_.config->progress.end() ? 0 : it->second.busy_polls;
    job_.fails = it != env_.config->progress.end() && it->second.fails;
}

// Requests name a block within a chip, while the medium counts blocks across all chips. With 1024
// blocks per chip, block 5 of chip 1 is 1029. Without a NAND the block number is returned
// unchanged.
uint32_t Producer::GlobalBlock(uint32_t chip, uint32_t block) const {
    NandMedium* nand = CurrentNand();
    return nand ? chip * nand->geometry().blocks_per_chip() + block : block;
}

// Writes a finished transfer to SPI NOR and moves next to the following erase-block boundary, so
// that the next item starts in a block of its own. 5000 bytes at offset 0 with 4096-byte erase
// blocks put next at 8192. On other media it succeeds and leaves next alone; a failed write also
// leaves it.
bool Producer::PlaceOnSpiNor(uint32_t offset, const std::vector<uint8_t>& bytes, uint32_t* next) {
    if (CurrentMedium() != Medium::SpiNor || !env_.spi_nor) return true;  // kept as a model only
    if (!env_.spi_nor->Write(offset, bytes.data(), bytes.size())) return false;
    *next = std::max(*next, AlignUp(offset + uint32_t(bytes.size()), env_.spi_nor->erase_size()));
    return true;
}

// Step one of every raw medium command. The old request is dropped before anything is checked, so
// after a malformed one the execute step finds valid unset and fails. p2 is the size of the data
// phase to come, and MediumWrite and MediumRead hold the host to it.
bool Producer::ParseMediumRequest(uint8_t code, const uint8_t* out, uint32_t length, uint32_t p2) {
    request_ = MediumRequest{};
    if (length < kMediumRequestSize) return false;
    request_.code = code;
    request_.chip = U32(out + kReqChip);
    request_.units = U32(out + kReqUnits);
    request_.block = U32(out + kReqBlock);
    request_.page = U32(out + kReqPage);
    request_.spare_length = U32(out + kReqSpareLength);
    request_.page_count = U32(out + kReqPageCount);
    request_.layer = U32(out + kReqLayerForm);
    request_.data_length = p2;
    if (code == 0x78) {
        // The write request carries the spare bytes behind it.
        if (length != kMediumRequestSize + uint64_t(request_.spare_length)) return false;
        request_.spare.assign(out + kMediumRequestSize, out + length);
    } else if (length != kMediumRequestSize) {
        return false;
    }
    request_.valid = true;
    return true;
}

// The return value and result report different things. False means that the exchange does not fit
// the request or that the medium is absent; a medium that refuses the write still returns true,
// and the host learns of it from the result word fetched with p1 = 2.
bool Producer::MediumWrite(const uint8_t* data, uint32_t length, uint32_t* result) {
    *result = 0;
    if (length != request_.data_length) return false;
    if (CurrentMedium() == Medium::Sd) {
        if (!env_.sd) return false;
        uint32_t count = request_.page_count;
        if (uint64_t(count) * SdMedium::kSectorSize != length) return false;
        *result = env_.sd->Write(request_.page, count, data) ? count : 0;
        return true;
    }
    NandMedium* nand = CurrentNand();
    if (!nand) return false;
    const NandGeometry& g = nand->geometry();
    // page_count counts only when layer is 1; otherwise one page is written. Three 2048-byte pages
    // need 6144 data bytes, and 192 spare bytes then make a share of 64 for each page.
    uint32_t pages = (request_.layer == 1 && request_.page_count) ? request_.page_count : 1;
    if (uint64_t(pages) * g.page_size != length) return false;
    // The request's spare bytes are the pages' spares back to back, an equal share each.
    if (request_.spare.size() % pages != 0) return false;
    const size_t share = request_.spare.size() / pages;
    uint32_t block = GlobalBlock(request_.chip, request_.block);
    *result = nand->ProgramPages(block, request_.page, pages, data, request_.spare.data(), share);
    return true;
}

// Builds the answer as data, then spare bytes, then one result word, and the asked length must
// equal that sum. For 2048 data and 64 spare bytes the host asks for 2116, and the result sits at
// offset 2112. As with writing, a medium error goes into the result word and does not fail the
// command.
bool Producer::MediumRead(std::vector<uint8_t>* in, uint32_t in_length) {
    uint32_t data_length = request_.data_length;
    uint32_t spare_length = request_.spare_length;
    if (uint64_t(data_length) + spare_length + 4 != in_length) return false;
    // Zeroed first, so the spare part of an SD answer, which nothing fills, reads as 0.
    in->assign(in_length, 0);
    uint32_t result = 0;
    if (CurrentMedium() == Medium::Sd) {
        if (!env_.sd) return false;
        uint32_t count = request_.page_count;
        if (uint64_t(count) * SdMedium::kSectorSize != data_length) return false;
        result = env_.sd->Read(request_.page, count, in->data()) ? count : 0;
    } else {
        NandMedium* nand = CurrentNand();
        if (!nand) return false;
        const NandGeometry& g = nand->geometry();
        uint32_t pages = (request_.layer == 1 && request_.page_count) ? request_.page_count : 1;
        if (uint64_t(pages) * g.page_size != data_length) return false;
        // The answer's spare bytes are the pages' spares back to back, an equal share each.
        if (spare_length % pages != 0) return false;
        uint32_t block = GlobalBlock(request_.chip, request_.block);
        result = nand->ReadPages(block, request_.page, pages, in->data(), in->data() + data_length,
                                 spare_length / pages);
    }
    Put32(in->data() + data_length + spare_length, result);
    return true;
}

ProducerAnswer Producer::Handle(uint8_t code, uint32_t p1, uint32_t p2, const uint8_t* out, uint32_t out_length,
                                uint32_t in_length) {
    ProducerSettings& s = *env_.settings;
    DeviceContent& c = *env_.content;
    const DeviceConfig& cfg = *env_.config;
    ProducerAnswer a;

    switch (code) {
        case 0x01:  // switch to USB high speed: the device leaves the bus
            a.leave = ProducerAnswer::Leave::HighSpeed;
            return a;
        case 0x21:  // reset
            a.leave = ProducerAnswer::Leave::Reset;
            return a;
        case 0x02:
            // Stored before the comparison, so Settings() shows the received words even when the
            // test fails.
            s.handshake1 = p1;
            s.handshake2 = p2;
            if (cfg.check_handshake && (p1 != cfg.handshake1 || p2 != cfg.handshake2)) return Fail();
            return a;
        case 0x03:
            s.mode_set = true;
            s.mode_word = p1;
            return a;
        case 0x6F:
            s.erase_mode_set = true;
            s.erase_mode = p1;
            return a;
        case 0x04:
        case 0x32: {
            // The two codes share the lookup: 0x04 answers the id and the chip count in 8 bytes,
            // 0x32 the high id in 4.
            uint32_t want = code == 0x04 ? 8 : 4;
            if (in_length != want) return Fail();
            uint32_t id, high, count = 1;
            // 0xFE, 0xFE asks the SPI flash; a device set to a NAND medium reads its NAND (the burn
            // sends the configured chip-enable GPIOs, 0xFE when unused).
            const Medium medium = CurrentMedium();
            if (p1 == 0xFE && p2 == 0xFE && medium != Medium::Nand && medium != Medium::SpiNand) {
                id = cfg.spi_flash_id;
                high = cfg.spi_flash_high_id;
            } else {
                id = cfg.flash_ids.empty() ? 0 : cfg.flash_ids[0];
                high = cfg.flash_high_ids.empty() ? 0 : cfg.flash_high_ids[0];
                // A further chip counts when its GPIO matches and its id equals chip 1's. With two
                // equal ids configured and p1 equal to ce2_gpio, the count is 2; a different
                // second id leaves it at 1.
                if (cfg.flash_ids.size() > 1 && p1 == cfg.ce2_gpio && cfg.flash_ids[1] == id) ++count;
                if (cfg.flash_ids.size() > 2 && p2 == cfg.ce3_gpio && cfg.flash_ids[2] == id) ++count;
            }
            a.data.assign(want, 0);
            if (code == 0x04) {
                Put32(a.data.data(), id);
                Put32(a.data.data() + 4, count);
            } else {
                Put32(a.data.data(), high);
            }
            return a;
        }
        case 0x05:
            if (out_length != kNandParamSize) return Fail();
            s.nand_param.assign(out, out + out_length);
            return a;
        case 0x31:
            if (out_length != kSpiParamSize) return Fail();
            s.spi_param.assign(out, out + out_length);
            return a;
        case 0x07:
            s.sec_area_set = true;
            s.sec_area_value = p1;
            StartJob(code);
            return a;
        case 0x08:
            s.resv_area_set = true;
            s.resv_p1 = p1;
            s.resv_p2 = p2;
            return a;
        case 0x70:
            s.bin_resv_size = p1;
            return a;
        case 0x09: {
            if (out_length != kPartitionBlockSize) return Fail();
            uint32_t count = U32(out + 4);
            // The count comes from the block itself and steers the read offsets below, so it is
            // bounded before the loop.
            if (count > kMaxPartitionRows) return Fail();
            PartitionTable table;
            table.res_blocks = U32(out);
            for (uint32_t i = 0; i < count; ++i) {
                const uint8_t* r = out + kPartitionRows + i * kPartitionRowSize;
                PartitionRow row;
                // The raw row is kept beside the decoded fields, because bytes 12 to 15 are not
                // decoded and would otherwise be lost.
                std::memcpy(row.raw.data(), r, kPartitionRowSize);
                row.letter = char(r[0]);
                row.user_zone = r[1];
                row.zone_type_high = r[2];
                row.zone_type = r[3];
                row.size_mb = U32(r + 4);
                row.enlarge_mb = U32(r + 8);
                row.fs_type = U32(r + 16);
                row.flags = U32(r + 20);
                table.rows.push_back(row);
            }
            // The table is assigned after the checks have passed, so a rejected block leaves the
            // previous partitions in place.
            c.partitions = table;
            StartJob(code);
            return a;
        }
        case 0x0A: {
            if (out_length != kFormatDriverSize) return Fail();
            char letter = char(out[kFormatLetter]);
            if (letter < 'A' || letter > 'Z') return Fail();
            c.formats[letter] = Text(out + kFormatLabel, kFormatDriverSize - kFormatLabel);
            // A drive formatted twice appears twice in the order, while formats keeps its latest
            // label.
            c.format_order.push_back(letter);
            return a;
        }
        case 0x0B: {
            if (out_length < 4) return Fail();
            uint32_t count = U32(out);
            // Testing the limit first also keeps count + 4 from wrapping. Three letters need a
            // block of 7 bytes.
            if (count > 26 || out_length != count + 4) return Fail();
            c.mounted.assign(out + 4, out + 4 + count);
            return a;
        }
        case 0x20: {
            if (out_length != kGpioSize) return Fail();
            std::array<uint8_t, 8> gpio{};
            std::memcpy(gpio.data(), out, kGpioSize);
            // Appended rather than replaced: the list keeps each accepted setting in the order it
            // came.
            s.gpios.push_back(gpio);
            return a;
        }
        case 0x68:
            if (out_length != kBurnedParamSize) return Fail();
            s.burned_param.assign(out, out + out_length);
            return a;
        case 0x69:
            if (out_length != kChipSelectSize) return Fail();
            s.chip_select.assign(out, out + out_length);
            return a;
        case 0x22:
            s.closed = true;
            return a;
        case 0x67:
            s.announced_channel = p1;
            return a;
        case 0x64:
            if (in_length != 4) return Fail();
            a.data.assign(4, 0);
            Put32(a.data.data(), ChannelNumber());
            return a;
        case 0x66:
            if (in_length != 4) return Fail();
            a.data.assign(4, 0);
            // With no job running the answer is finished. A plan of two busy polls that then fails
            // answers 0, 0, 2, and from then on 1, because delivering the outcome ends the job.
            if (!job_.active) {
                a.data[0] = 1;
            } else if (job_.busy_left) {
                --job_.busy_left;  // byte 0 stays 0: busy
            } else {
                a.data[0] = job_.fails ? 2 : 1;
                job_.active = false;
            }
            return a;
        case 0x33:
            if (in_length != 4) return Fail();
            a.data.assign(4, 0);
            Put32(a.data.data(), cfg.fs_start_pos);
            return a;

        // --- Boot area and client boot.
        case 0x0C:
            if (out_length != 4) return Fail();
            // A new start discards the stored boot area at once, whether or not the transfer that
            // follows succeeds.
            c.boot = BootArea{};
            c.boot.declared_length = U32(out);
            boot_open_ = true;
            return a;
        case 0x0D: {
            if (!boot_open_) return Fail();
            Chunk chunk = TakeChunk(c.boot, c.boot.declared_length, out, out_length);
            if (chunk == Chunk::Appended) {
                c.boot.piece_sizes.push_back(out_length);
                return a;
            }
            // Closed on a good and on a bad end alike, so after a failure the host has to begin
            // again with 0x0C.
            boot_open_ = false;
            if (chunk == Chunk::Failed) return Fail();
            // Bins are laid out behind the boot area, so this reset has to come before they
            // arrive. With a 5000-byte boot area and 4096-byte erase blocks, the first bin goes to
            // 8192.
            spi_next_offset_ = 0;  // the boot area starts the SPI NOR layout
            return PlaceOnSpiNor(0, c.boot.bytes, &spi_next_offset_) ? a : Fail();
        }
        case 0x2D:
        case 0x2F: {
            if (out_length != kClientBootHeaderSize) return Fail();
            // 0x2D and 0x2E belong to copy 0, 0x2F and 0x30 to copy 1. One variable holds the open
            // copy, so a header for one copy closes the other, and data sent with the wrong code
            // fails.
            client_copy_ = code == 0x2D ? 0 : 1;
            ClientBootCopy& copy = c.client_boot[client_copy_];
            copy = ClientBootCopy{};
            copy.size = U32(out);
            copy.value = U32(out + 4);
            return a;
        }
        case 0x2E:
        case 0x30: {
            int index = code == 0x2E ? 0 : 1;
            if (client_copy_ != index) return Fail();
            ClientBootCopy& copy = c.client_boot[index];
            Chunk chunk = TakeChunk(copy, copy.size, out, out_length);
            if (chunk != Chunk::Appended) client_copy_ = -1;
            return chunk == Chunk::Failed ? Fail() : a;
        }

        // --- Bins, images, files.
        case 0x10: {
            if (out_length != kBinHeaderSize) return Fail();
            StoredBin bin;
            bin.declared_size = U32(out);
            bin.link_address = U32(out + 4);
            bin.name = Text(out + kBinName, kBinNameSize);
            bin.backup = out[kBinBackup];
            bin.compare = out[kBinCompare];
            bin.update_self = out[kBinUpdateSelf];
            // The size from 0x70 applies to one bin: it is taken by the next header and reset, so
            // the bin after that gets 0 unless 0x70 is sent again. A header with an empty name
            // uses it up, too.
            bin.reserved_size = s.bin_resv_size;
            s.bin_resv_size = 0;
            if (bin.name.empty()) return Fail();
            // A bin sent again keeps its first place in the order, while its stored header and
            // bytes are replaced below.
            if (!c.bins.count(bin.name)) c.bin_order.push_back(bin.name);
            current_bin_ = bin.name;
            c.bins[bin.name] = bin;
            return a;
        }
        case 0x11: {
            if (current_bin_.empty()) return Fail();
            StoredBin& bin = c.bins[current_bin_];
            Chunk chunk = TakeChunk(bin, bin.declared_size, out, out_length);
            if (chunk == Chunk::Appended) return a;
            // Closed before the flash write, so a failed placement also ends the transfer and
            // further data needs a new 0x10.
            current_bin_.clear();
            if (chunk == Chunk::Failed) return Fail();
            // Each bin goes behind the one finished before it, so the order of transfers decides
            // the layout on SPI NOR.
            return PlaceOnSpiNor(spi_next_offset_, bin.bytes, &spi_next_offset_) ? a : Fail();
        }
        case 0x14: {
            if (out_length != kImgHeaderSize) return Fail();
            char letter = char(out[4]);
            if (letter < 'A' || letter > 'Z') return Fail();
            StoredImage image;
            image.drive = letter;
            image.declared_size = U32(out);
            image.compare = out[5];
            c.images[letter] = image;
            current_image_ = letter;
            return a;
        }
        case 0x15: {
            if (!current_image_) return Fail();
            StoredImage& image = c.images[current_image_];
            Chunk chunk = TakeChunk(image, image.declared_size, out, out_length);
            // Reached on the end chunk and on an overrun; letter 0 makes further data fail until
            // the next 0x14.
            if (chunk != Chunk::Appended) current_image_ = 0;
            return chunk == Chunk::Failed ? Fail() : a;
        }
        case 0x18: {
            if (out_length != kFileHeaderSize) return Fail();
            StoredFile file;
            file.declared_size = U32(out);
            file.attributes = U32(out + 4);
            file.time = U32(out + 8);
            file.compare = out[kFileCompare];
            file.path = Text(out + kFilePath, kFilePathSize);
            if (file.path.empty()) return Fail();
            // A folder has no contents to wait for, so it is complete at once. It also leaves
            // current_file_ empty, which makes 0x19 fail after a folder header.
            file.complete = file.folder();
            c.files[file.path] = file;
            current_file_ = file.folder() ? std::string() : file.path;
            StartJob(code);
            return a;
        }
        case 0x19: {
            if (current_file_.empty()) return Fail();
            StoredFile& file = c.files[current_file_];
            Chunk chunk = TakeChunk(file, file.declared_size, out, out_length);
            if (chunk != Chunk::Appended) current_file_.clear();
            return chunk == Chunk::Failed ? Fail() : a;
        }

        // --- Named records.
        case 0x2C:
            // Writing a record takes two exchanges: the name with p1 = 0, then the bytes with p1 =
            // 1 and the record's value in p2. The pending name is shared with 0x6A, so the latest
            // name sent by either command is the one used.
            if (p1 == 0) {
                if (out_length != kRecordNameSize) return Fail();
                pending_record_ = Text(out, kRecordNameSize);
                return pending_record_.empty() ? Fail() : a;
            }
            if (p1 == 1 && !pending_record_.empty()) {
                NamedRecord record;
                record.bytes.assign(out, out + out_length);
                record.value = p2;
                env_.records->Put(cfg.serial, pending_record_, record);
                pending_record_.clear();
                return a;
            }
            return Fail();
        case 0x6A:
            if (p1 == 0) {
                if (out_length != kRecordNameSize) return Fail();
                pending_record_ = Text(out, kRecordNameSize);
                return pending_record_.empty() ? Fail() : a;
            }
            if (p1 == 1 && !pending_record_.empty()) {
                auto record = env_.records->Get(cfg.serial, pending_record_);
                // The name is used up whether or not the record exists, so another read has to
                // send it again.
                pending_record_.clear();
                if (!record || in_length < 4) {
                    a = Fail();
                    Fit(&a, in_length);
                    return a;
                }
                // Length word n, then as many record bytes as the asked length holds.
                a.data.assign(4, 0);
                // The word gives the full stored length even when the answer is cut. A 10-byte
                // record read with 8 bytes asked returns the word 10 and the first 4 bytes, from
                // which the host can tell how much to ask for.
                Put32(a.data.data(), uint32_t(record->bytes.size()));
                a.data.insert(a.data.end(), record->bytes.begin(), record->bytes.end());
                Fit(&a, in_length);
                return a;
            }
            return Fail();

        // --- Drive list and medium description.
        case 0x27: {
            // Room for the count, which is filled in after the rows. It covers all rows even if
            // Fit cuts the list: with two partitions and 4 bytes asked, the host gets just the
            // number 2.
            a.data.assign(4, 0);
            uint32_t count = 0;
            for (const PartitionRow& row : c.partitions.rows) {
                uint8_t r[kDriveRowSize] = {};
                r[0] = uint8_t(row.letter);
                Put32(r + 4, DrivePages(row));
                a.data.insert(a.data.end(), r, r + kDriveRowSize);
                ++count;
            }
            Put32(a.data.data(), count);
            Fit(&a, in_length);
            return a;
        }
        // Answers the first file-system position in word 0 and a description of the current medium
        // behind it. A short request gets the start of the description, and bytes beyond it stay
        // 0. SPI NOR has no such record, so the command fails there.
        case 0x6E: {
            if (in_length < 4) return Fail();
            a.data.assign(in_length, 0);
            uint8_t* record = a.data.data() + 4;
            size_t room = in_length - 4;
            if (NandMedium* nand = CurrentNand()) {
                const NandGeometry& g = nand->geometry();
                uint8_t nf[kNandFlashSize] = {};
                Put32(nf + 0, g.chips);
                Put32(nf + kNfChipCharacterBits, cfg.nand_character_bits);
                // The plane count covers all chips, while the next field is per chip: two chips of
                // two planes give 4 and 2.
                Put32(nf + kNfPlaneCnt, g.chips * g.planes_per_chip);
                Put32(nf + kNfPlanePerChip, g.planes_per_chip);
                Put32(nf + kNfBlockPerPlane, g.blocks_per_plane);
                Put32(nf + kNfPagePerBlock, g.pages_per_block);
                // A page is described as one sector of page_size bytes, so sectors times bytes per
                // sector still gives the page size.
                Put32(nf + kNfSecPerPage, 1);
                Put32(nf + kNfBytePerSec, g.page_size);
                Put32(a.data.data(), cfg.first_fs_block);
                std::memcpy(record, nf, std::min(room, kNandFlashSize));
                return a;
            }
            if (CurrentMedium() == Medium::Sd && env_.sd) {
                uint8_t info[kSdInfoSize];
                Put32(info, env_.sd->sector_count());
                Put32(info + 4, cfg.sd_reported_sector_bytes != 0 ? cfg.sd_reported_sector_bytes : SdMedium::kSectorSize);
                Put32(a.data.data(), cfg.first_fs_sector);
                std::memcpy(record, info, std::min(room, kSdInfoSize));
                return a;
            }
            a.ok = false;
            return a;
        }

        // --- Read-back.
        case 0x1C: {
            if (out_length != kBinNameSize) return Fail();
            std::string name = Text(out, kBinNameSize);
            if (!c.bins.count(name)) {
                // An unknown name also drops the earlier selection, so later reads cannot return
                // the bytes of the previous bin by mistake.
                selected_bin_.clear();
                return Fail();
            }
            selected_bin_ = name;
            bin_cursor_ = 0;
            return a;
        }
        case 0x2B:
            if (selected_bin_.empty() || in_length != 4) return Fail();
            a.data.assign(4, 0);
            // The size of the bytes that arrived, not the size the header declared; the two differ
            // after a transfer that was cut short.
            Put32(a.data.data(), uint32_t(c.bins[selected_bin_].bytes.size()));
            return a;
        case 0x1D: {
            if (selected_bin_.empty()) return Fail();
            const std::vector<uint8_t>& bytes = c.bins[selected_bin_].bytes;
            // Takes what is left of the bin, at most in_length. A 1000-byte bin read 600 bytes at
            // a time gives 600 bytes, then 400 followed by 200 zeros, then zeros alone; the host
            // has to use the size from 0x2B to know where to stop.
            uint32_t n = uint32_t(std::min<size_t>(in_length, bytes.size() - std::min<size_t>(bin_cursor_, bytes.size())));
            a.data.assign(bytes.begin() + bin_cursor_, bytes.begin() + bin_cursor_ + n);
            bin_cursor_ += n;
            Fit(&a, in_length);
            return a;
        }
        case 0x6B:
            if (out_length != kBinNameSize || Text(out, kBinNameSize) != "BOOTBIN") return Fail();
            boot_selected_ = true;
            boot_cursor_ = 0;
            return a;
        case 0x6D:
            if (!boot_selected_ || in_length != 4) return Fail();
            a.data.assign(4, 0);
            Put32(a.data.data(), uint32_t(c.boot.bytes.size()));
            return a;
        case 0x6C: {
            if (!boot_selected_) return Fail();
            const std::vector<uint8_t>& bytes = c.boot.bytes;
            // The cursor works as in 0x1D: successive reads continue where the last one ended, and
            // 0x6B starts over from 0.
            uint32_t n = uint32_t(std::min<size_t>(in_length, bytes.size() - std::min<size_t>(boot_cursor_, bytes.size())));
            a.data.assign(bytes.begin() + boot_cursor_, bytes.begin() + boot_cursor_ + n);
            boot_cursor_ += n;
            Fit(&a, in_length);
            return a;
        }
        case 0x35:
            if (out_length != 4 || !env_.spi_nor) return Fail();
            // Limited to the chip's size, so an overlong request does not run past its end.
            spi_total_ = std::min(U32(out), env_.spi_nor->size());
            spi_cursor_ = 0;
            spi_reading_ = true;
            return a;
        case 0x36: {
            if (!spi_reading_ || !env_.spi_nor) return Fail();
            // Bytes past the requested total read as 0xFF, unlike the zero padding of bins. With a
            // total of 5000 and reads of 4096, the second answer holds 904 flash bytes and 3192
            // bytes of 0xFF.
            a.data.assign(in_length, 0xFF);
            uint32_t n = std::min(in_length, spi_total_ - std::min(spi_cursor_, spi_total_));
            env_.spi_nor->Read(spi_cursor_, a.data.data(), n);
            spi_cursor_ += n;
            return a;
        }
        case 0x34:
            // The range can come in an exchange without data or in p1 and p2 of the read itself. A
            // read with both at 0 uses the stored range, which is not advanced, so repeating it
            // returns the same sectors.
            if (in_length == 0) {  // request: first sector, count
                sd_first_ = p1;
                sd_count_ = p2;
                return a;
            }
            if (!env_.sd) return Fail();
            if (p1 || p2) {
                sd_first_ = p1;
                sd_count_ = p2;
            }
            if (uint64_t(sd_count_) * SdMedium::kSectorSize != in_length) return Fail();
            a.data.assign(in_length, 0);
            if (!env_.sd->Read(sd_first_, sd_count_, a.data.data())) {
                a.ok = false;
                return a;
            }
            return a;

        // --- Raw medium.
        case 0x78:
            // Writing runs in three steps: request with p1 = 0, data with p1 = 1, result word with
            // p1 = 2. The result step is refused until data was sent.
            if (p1 == 0) return ParseMediumRequest(code, out, out_length, p2) ? a : Fail();
            if (!request_.valid || request_.code != code) return Fail();
            if (p1 == 1) {
                if (request_.done) return Fail();
                // Set before the write, so a request takes data once, even if that write fails;
                // the result word is then 0 when the exchange did not fit the request.
                request_.done = true;
                return MediumWrite(out, out_length, &request_.result) ? a : Fail();
            }
            if (p1 == 2 && request_.done && in_length == 4) {
                a.data.assign(4, 0);
                Put32(a.data.data(), request_.result);
                // Fetching the result ends the request, and a further write starts with p1 = 0
                // again.
                request_.valid = false;
                return a;
            }
            return Fail();
        case 0x79:
            if (p1 == 0) return ParseMediumRequest(code, out, out_length, p2) ? a : Fail();
            if (p1 == 1 && request_.valid && request_.code == code) {
                // A read request serves one attempt; it is closed before the read, so a failed one
                // has to be requested anew.
                request_.valid = false;
                if (!MediumRead(&a.data, in_length)) {
                    a = Fail();
                    Fit(&a, in_length);
                }
                return a;
            }
            return Fail();
        case 0x7A: case 0x7B: case 0x7C: case 0x7D: case 0x7F: {
            if (p1 == 0) {
                // These commands have no separate data length, hence the 0. In their execute step
                // p2 is a count instead: of result words, erase units or blocks.
                if (!ParseMediumRequest(code, out, out_length, 0)) return Fail();
                spare_cursor_ = request_.block;
                return a;
            }
            NandMedium* nand = CurrentNand();
            if (p1 != 1 || !request_.valid || request_.code != code || !nand) {
                a = Fail();
                Fit(&a, in_length);
                return a;
            }
            a.data.assign(in_length, 0);
            uint32_t block = GlobalBlock(request_.chip, request_.block);
            uint32_t n = request_.spare_length;
            if (code == 0x7A) {
                if (uint64_t(n) + 4ull * p2 != in_length) return Fail();
                // Reads spare bytes alone, with a null data pointer. The same result word is then
                // repeated p2 times: 64 spare bytes and p2 = 2 make 72 bytes, with the words at 64
                // and 68. The request stays valid, so the step can be repeated.
                uint32_t r = nand->Read(block, request_.page, nullptr, a.data.data(), n);
                for (uint32_t i = 0; i < p2; ++i) Put32(a.data.data() + n + 4 * i, r);
            } else if (code == 0x7B) {
                if (4ull * p2 != in_length) return Fail();
                uint32_t unit = request_.units >= 2 ? 2 : 1;  // 2: the block pair block, block + 1
                for (uint32_t i = 0; i < p2; ++i) {
                    uint32_t r = kNandReadGood;
                    // Both blocks of a pair are erased even if the first fails, and one word
                    // reports them together. Starting at block 10 with pairs and p2 = 3, the last
                    // round erases 14 and 15.
                    for (uint32_t k = 0; k < unit; ++k) {
                        if (nand->Erase(block + i * unit + k) != kNandReadGood) r = kNandFailed;
                    }
                    Put32(a.data.data() + 4 * i, r);
                }
                request_.valid = false;
            } else if (code == 0x7C) {
                if (in_length != 4) return Fail();
                Put32(a.data.data(), nand->MarkBad(block));
                request_.valid = false;
            } else if (code == 0x7D) {
                if (in_length != 4) return Fail();
                Put32(a.data.data(), nand->IsBad(block) ? 1 : 0);
                request_.valid = false;
            } else {  // 0x7F: m spare records back to back, then m words, padded to the asked length
                uint32_t m = p2;
                if (uint64_t(m) * (n + 4) > in_length) return Fail();
                uint32_t total = nand->geometry().total_blocks();
                for (uint32_t i = 0; i < m; ++i) {
                    // The cursor moves on by m after each call and the request stays valid, so a
                    // scan from block 0 with m = 64 covers 0 to 63, then 64 to 127. Past the end
                    // of one chip it continues into the next.
                    uint32_t b = GlobalBlock(request_.chip, spare_cursor_ + i);
                    uint8_t* rec = a.data.data() + size_t(i) * n;
                    uint32_t r = kNandFailed;
                    // Blocks beyond the last chip are answered as 0xFF with a failed word, so a
                    // scan that overshoots the end still gets a full-length reply.
                    if (b < total) {
                        r = nand->Read(b, 0, nullptr, rec, n);
                    } else {
                        std::memset(rec, 0xFF, n);
                    }
                    Put32(a.data.data() + size_t(m) * n + 4 * i, r);
                }
                spare_cursor_ += m;
            }
            return a;
        }
        case 0x7E: {
            NandMedium* nand = CurrentNand();
            if (!nand) {
                a = Fail();
                Fit(&a, in_length);
                return a;
            }
            // Needs no request beforehand: the bitmap covers the selected NAND, and Fit pads or
            // cuts it to the asked length.
            a.data = nand->BadBlockBitmap();
            Fit(&a, in_length);
            return a;
        }
        default:
            // Unknown codes fail but still carry in_length zero bytes, like the other failed
            // answers that go through Fit.
            a = Fail();
            Fit(&a, in_length);
            return a;
    }
}

}  // namespace emu
