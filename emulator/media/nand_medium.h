// The emulated NAND array (also used for SPI NAND): chips of planes of erase blocks of pages, each page
// with its spare bytes. Erased bytes read 0xFF; programming only clears bits. Factory and grown bad
// blocks, injected program, erase and read failures, worn reads, per-block erase and program counts, and
// a journal of every change that can materialise the array after any prefix of operations (with the
// next operation torn) or cut power live after a given number of operations.
// Block numbers in this interface are global: chip * blocks_per_chip + block in the chip.
// Not thread-safe: the owning device serialises every access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace emu {

struct NandGeometry {
    uint32_t chips = 1;
    uint32_t planes_per_chip = 1;
    uint32_t blocks_per_plane = 256;
    uint32_t pages_per_block = 64;
    uint32_t page_size = 2048;
    uint32_t spare_size = 64;

    uint32_t blocks_per_chip() const { return planes_per_chip * blocks_per_plane; }
    uint32_t total_blocks() const { return chips * blocks_per_chip(); }
};

// Result words of page reads, as the device reports them.
constexpr uint32_t kNandReadGood = 1;
constexpr uint32_t kNandReadWorn = 0xFFFE;
constexpr uint32_t kNandFailed = 0;

enum class NandFaultKind { ProgramFail, EraseFail, ReadFail, WornRead };

struct NandFault {
    NandFaultKind kind = NandFaultKind::ProgramFail;
    uint32_t block = 0;   // global block
    int32_t page = -1;    // -1: any page of the block
    int32_t times = -1;   // how many operations it hits; -1: all of them
};

// One change of the array, as the journal keeps it.
struct NandOperation {
    enum Kind { Program, Erase, MarkBad } kind = Program;
    uint32_t block = 0;
    uint32_t page = 0;
    std::vector<uint8_t> data;   // Program: page bytes (page_size)
    std::vector<uint8_t> spare;  // Program: spare bytes (spare_size)
};

// How the operation after the prefix is cut by a power loss.
enum class Torn { None, Program, Erase };

class NandMedium {
public:
    explicit NandMedium(const NandGeometry& geometry);
    NandMedium(const NandMedium& other);
    NandMedium& operator=(const NandMedium& other);
    NandMedium(NandMedium&&) = default;
    NandMedium& operator=(NandMedium&&) = default;
    ~NandMedium();

    const NandGeometry& geometry() const { return geometry_; }

    // --- Operations (results as the device reports them: 1 done, 0 failed; reads also 0xFFFE).
    // data: page_size bytes (may be null: left 0xFF); spare: up to spare_size bytes (rest stays 0xFF).
    uint32_t Program(uint32_t block, uint32_t page, const uint8_t* data, const uint8_t* spare, size_t spare_len);
    // data: page_size bytes or null; spare: spare_len bytes (at most spare_size) or null.
    uint32_t Read(uint32_t block, uint32_t page, uint8_t* data, uint8_t* spare, size_t spare_len);
    uint32_t Erase(uint32_t block);
    uint32_t MarkBad(uint32_t block);  // grown bad; writes 0 to spare byte 0 of page 0
    bool IsBad(uint32_t block) const;
    // One bit per global block, most significant bit first, 1 = bad; ceil(blocks / 8) bytes.
    std::vector<uint8_t> BadBlockBitmap() const;

    // --- Set-up and faults.
    void SetFactoryBad(uint32_t block);  // bad from the factory: marker 0 in the spare of page 0
    void AddFault(const NandFault& fault);
    void ClearFaults();
    // After this many further successful changes the power goes: the next change is applied torn
    // (when `torn`), and every later operation fails. -1: never.
    void CutPowerAfter(int64_t operations, bool torn);
    bool powered_off() const { return powered_off_; }

    // --- Journal.
    void StartJournal();  // snapshot of the array now; later changes are appended
    const std::vector<NandOperation>& journal() const { return journal_; }
    // The array as it was after the first `prefix` journal operations, with the operation at index
    // `prefix` applied torn as `torn` says (ignored when it is not of that kind or there is none).
    // The seed chooses where a torn operation stops.
    NandMedium Materialise(size_t prefix, Torn torn, uint32_t seed = 0) const;

    // --- Inspection.
    uint32_t erase_count(uint32_t block) const;
    uint32_t program_count(uint32_t block) const;
    bool is_factory_bad(uint32_t block) const;
    bool is_page_programmed(uint32_t block, uint32_t page) const;
    // Page bytes and spare bytes without faults (for tests): page_size + spare_size bytes.
    std::vector<uint8_t> RawPage(uint32_t block, uint32_t page) const;

    // --- Image file: every page in order as page_size data bytes then spare_size spare bytes; the bad
    // blocks and counters go to "<path>.meta" (text). Load requires the same geometry.
    bool Save(const std::string& path) const;
    bool Load(const std::string& path);

private:
    struct Block {
        std::vector<uint8_t> bytes;           // pages_per_block * (page_size + spare_size); empty = erased
        std::vector<uint8_t> programmed;      // one flag per page
        uint32_t erase_count = 0;
        uint32_t program_count = 0;
        bool factory_bad = false;
        bool grown_bad = false;
    };
    Block& block_at(uint32_t block);
    const Block* find_block(uint32_t block) const;
    bool valid(uint32_t block, uint32_t page) const;
    int TakeFault(NandFaultKind kind, uint32_t block, uint32_t page);  // 1 hit, 0 none
    bool CountChange();  // false: the power is gone (the change must not happen)
    void ApplyProgram(uint32_t block, uint32_t page, const uint8_t* data, const uint8_t* spare, size_t spare_len);
    void ApplyErase(uint32_t block);
    void ApplyMarkBad(uint32_t block);
    void ApplyTorn(const NandOperation& op, Torn torn, uint32_t seed, size_t index);
    void Record(NandOperation op);

    NandGeometry geometry_;
    std::map<uint32_t, Block> blocks_;  // sparse: a block never touched is erased and has zero counts
    std::vector<NandFault> faults_;
    bool journaling_ = false;
    std::unique_ptr<NandMedium> journal_base_;
    std::vector<NandOperation> journal_;
    int64_t cut_after_ = -1;
    bool cut_torn_ = false;
    bool powered_off_ = false;
};

}  // namespace emu
