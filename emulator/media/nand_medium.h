// The emulated NAND array (also used for SPI NAND): chips of planes of erase blocks of pages, each page
// with its spare bytes. Erased bytes read 0xFF; programming only clears bits. Factory and grown bad
// blocks, injected program, erase, read and mark-bad failures (targeted or at a seeded rate), worn reads
// (on demand or past an erase count), end of life, per-block erase and program counts, and a journal of
// every change that can materialise the array after any prefix of operations (with the next operation
// torn) or cut power live after a given number of operations.
// Programming checks (on by default): a program of a page that is not erased, or of a page below or at
// the highest page programmed since the block's erase, is a violation; it is refused (or only recorded).
// Observability: resettable per-block counters of spare reads, page reads, programs and erases, and an
// optional log of every operation with its result.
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

enum class NandFaultKind {
    ProgramFail,    // the program reports failure; what the page holds afterwards: NandFault::effect
    EraseFail,      // the erase reports failure and changes nothing
    ReadFail,       // any read of the page reports failure (the bytes are still delivered)
    WornRead,       // the read succeeds with the worn result 0xFFFE
    MarkBadFail,    // marking the block bad reports failure and changes nothing
    DataReadFail,   // only reads that fetch page data fail
    SpareReadFail,  // only reads of the spare alone fail
};

// What a failed program leaves in the page.
enum class NandProgramEffect {
    None,     // the page stays as it was (erased)
    Partial,  // part of the page is programmed (the page is torn)
    Full,     // the page is programmed completely, yet the result is failure
};

struct NandFault {
    NandFaultKind kind = NandFaultKind::ProgramFail;
    uint32_t block = 0;   // global block
    int32_t page = -1;    // -1: any page of the block
    int32_t times = -1;   // how many operations it hits; -1: all of them
    uint32_t skip = 0;    // matching operations that pass before it starts to hit
    NandProgramEffect effect = NandProgramEffect::None;  // ProgramFail only
};

// Failures at random, drawn per operation from the seed and the operation's number, so that a run
// repeats exactly for one seed. Rates are per million operations of the kind.
struct NandRandomFaults {
    uint32_t seed = 0;
    uint32_t program_fail_ppm = 0;
    uint32_t erase_fail_ppm = 0;
    uint32_t read_fail_ppm = 0;   // page reads (with data) only
    uint32_t worn_read_ppm = 0;   // page reads (with data) only
    NandProgramEffect program_effect = NandProgramEffect::None;
};

// Wear: 0 turns a rule off.
struct NandWear {
    uint32_t worn_after_erases = 0;  // reads of a block erased this often report 0xFFFE
    uint32_t erase_limit = 0;        // erases of a block erased this often fail (end of life)
};

// What the programming checks do with a violation.
enum class NandProgramCheck {
    Off,     // program anything (bits are ANDed into the page), record nothing
    Record,  // program as Off, but record the violation
    Refuse,  // record the violation and fail the program without touching the page
};

struct NandViolation {
    enum Kind { NotErased, OutOfOrder } kind = NotErased;
    uint32_t block = 0;
    uint32_t page = 0;
};

// Operations since the last reset, per block.
struct NandCounters {
    uint64_t spare_reads = 0;  // reads of the spare alone
    uint64_t page_reads = 0;   // reads that fetch page data
    uint64_t programs = 0;     // program calls that reached the block (failed ones included)
    uint64_t erases = 0;       // erase calls that reached the block (failed ones included)
};

// One entry of the operation log.
struct NandLogEntry {
    enum Kind { SpareRead, PageRead, Program, Erase, MarkBad } kind = PageRead;
    uint32_t block = 0;
    uint32_t page = 0;
    uint32_t result = 0;
};

// One change of the array, as the journal keeps it.
struct NandOperation {
    enum Kind { Program, Erase, MarkBad } kind = Program;
    uint32_t block = 0;
    uint32_t page = 0;
    std::vector<uint8_t> data;   // Program: page bytes (page_size)
    std::vector<uint8_t> spare;  // Program: spare bytes (spare_size)
    bool torn = false;           // Program: a partial program (the page reads as torn)
};

// How the operation after the prefix is cut by a power loss.
enum class Torn { None, Program, Erase };

class NandMedium {
public:
    explicit NandMedium(const NandGeometry& geometry);
    NandMedium(const NandMedium&) = default;
    NandMedium& operator=(const NandMedium&) = default;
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

    // --- Multi-page forms, as a driver's layer operations use them. Page i takes data + i * page_size
    // and spares + i * spare_len (either may be null).
    // Programs pages in order, stopping at the first failure: 1 all done, 0 failed.
    uint32_t ProgramPages(uint32_t block, uint32_t page, uint32_t count, const uint8_t* data, const uint8_t* spares,
                          size_t spare_len);
    // Reads every page: 0 when any failed, else 0xFFFE when any was worn, else 1.
    uint32_t ReadPages(uint32_t block, uint32_t page, uint32_t count, uint8_t* data, uint8_t* spares,
                       size_t spare_len);
    // Erases `count` consecutive blocks (a pair erase is 2): 1 when every erase succeeded.
    uint32_t EraseBlocks(uint32_t block, uint32_t count);
    bool IsBad(uint32_t block) const;
    // One bit per global block, most significant bit first, 1 = bad; ceil(blocks / 8) bytes.
    std::vector<uint8_t> BadBlockBitmap() const;

    // --- Set-up and faults.
    void SetFactoryBad(uint32_t block);  // bad from the factory: marker 0 in the spare of page 0
    void AddFault(const NandFault& fault);
    void ClearFaults();  // targeted and random faults
    void SetRandomFaults(const NandRandomFaults& faults);
    void SetWear(const NandWear& wear) { wear_ = wear; }
    // Whether a torn page (a program cut by a power loss or a partial program failure) reads as failed,
    // as the device's ECC would report it (the default), or silently with its partial bytes.
    void SetTornPagesUnreadable(bool unreadable) { torn_unreadable_ = unreadable; }

    // --- Programming checks.
    void SetProgramCheck(NandProgramCheck check) { check_ = check; }
    NandProgramCheck program_check() const { return check_; }
    const std::vector<NandViolation>& violations() const { return violations_; }
    void ClearViolations() { violations_.clear(); }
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
    uint32_t erase_count(uint32_t block) const;    // wear: every successful erase since the array was new
    uint32_t program_count(uint32_t block) const;  // every successful program since the array was new
    bool is_factory_bad(uint32_t block) const;
    bool is_page_programmed(uint32_t block, uint32_t page) const;
    bool is_page_torn(uint32_t block, uint32_t page) const;
    // Page bytes and spare bytes without faults (for tests): page_size + spare_size bytes.
    std::vector<uint8_t> RawPage(uint32_t block, uint32_t page) const;
    // Back door for building images by hand: the page takes exactly these bytes (data page_size bytes
    // or null for 0xFF; spare up to spare_size bytes, the rest 0xFF), with no check, fault, counter or
    // journal entry. A page left all 0xFF counts as erased.
    void PokePage(uint32_t block, uint32_t page, const uint8_t* data, const uint8_t* spare, size_t spare_len);

    // --- Counters and the operation log (not saved in image files).
    NandCounters counters(uint32_t block) const;
    NandCounters total_counters() const;
    void ResetCounters();
    uint64_t out_of_range_calls() const { return out_of_range_; }  // operations on a block or page outside
    void SetOperationLog(bool on);  // starts an empty log when turned on
    const std::vector<NandLogEntry>& operation_log() const { return log_; }

    // --- Image file: every page in order as page_size data bytes then spare_size spare bytes; the bad
    // blocks and counters go to "<path>.meta" (text). Load requires the same geometry.
    bool Save(const std::string& path) const;
    bool Load(const std::string& path);
    // The geometry an image file was saved with (from "<path>.meta"), to make the medium that loads it.
    static bool ImageGeometry(const std::string& path, NandGeometry* geometry);

private:
    struct Block {
        std::vector<uint8_t> bytes;           // pages_per_block * (page_size + spare_size); empty = erased
        std::vector<uint8_t> programmed;      // one flag per page
        std::vector<uint8_t> torn;            // one flag per page: partly programmed
        int32_t last_programmed = -1;         // highest page programmed since the erase
        uint32_t erase_count = 0;
        uint32_t program_count = 0;
        bool factory_bad = false;
        bool grown_bad = false;
    };
    Block& block_at(uint32_t block);
    const Block* find_block(uint32_t block) const;
    bool valid(uint32_t block, uint32_t page) const;
    // 1 when a fault of this kind hits, 0 none; `effect` gets a hitting program fault's effect.
    int TakeFault(NandFaultKind kind, uint32_t block, uint32_t page, NandProgramEffect* effect = nullptr);
    bool RandomHit(uint32_t ppm, uint32_t stream);  // one draw of the seeded random faults
    bool CountChange();  // false: the power is gone (the change must not happen)
    bool CheckProgram(const Block* b, uint32_t block, uint32_t page);  // false: refused (b: the block or null)
    uint32_t DoProgram(uint32_t block, uint32_t page, const uint8_t* data, const uint8_t* spare, size_t spare_len);
    uint32_t DoRead(uint32_t block, uint32_t page, uint8_t* data, uint8_t* spare, size_t spare_len);
    uint32_t DoErase(uint32_t block);
    uint32_t DoMarkBad(uint32_t block);
    void ApplyProgram(uint32_t block, uint32_t page, const uint8_t* data, const uint8_t* spare, size_t spare_len,
                      bool torn = false);
    void ApplyProgramTo(Block& b, uint32_t page, const uint8_t* data, const uint8_t* spare, size_t spare_len, bool torn);
    // The page and spare bytes of a program cut part-way (the cut chosen from seed and index).
    std::vector<uint8_t> TornBytes(const NandOperation& op, uint32_t seed, size_t index) const;
    void ApplyErase(uint32_t block);
    void ApplyMarkBad(uint32_t block);
    void ApplyTorn(const NandOperation& op, Torn torn, uint32_t seed, size_t index);
    void Record(NandOperation op);
    void Log(NandLogEntry::Kind kind, uint32_t block, uint32_t page, uint32_t result);

    NandGeometry geometry_;
    std::map<uint32_t, Block> blocks_;  // sparse: a block never touched is erased and has zero counts
    std::vector<NandFault> faults_;
    bool journaling_ = false;
    std::shared_ptr<const NandMedium> journal_base_;  // never changed once taken, so copies share it
    std::vector<NandOperation> journal_;
    int64_t cut_after_ = -1;
    bool cut_torn_ = false;
    bool powered_off_ = false;
    NandRandomFaults random_;
    uint64_t random_draws_ = 0;
    NandWear wear_;
    bool torn_unreadable_ = true;
    NandProgramCheck check_ = NandProgramCheck::Refuse;
    std::vector<NandViolation> violations_;
    std::map<uint32_t, NandCounters> counters_;
    uint64_t out_of_range_ = 0;
    bool logging_ = false;
    std::vector<NandLogEntry> log_;
};

}  // namespace emu
