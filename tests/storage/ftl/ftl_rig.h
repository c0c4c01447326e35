// A formatted NAND model with an FTL medium over all of it (one sector per page) and a model of
// every page: the version last acknowledged and, after a write that failed, the version it tried to
// write (a failed write may leave old or new data, never anything else). Verify reads every page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nand_adapter.h"

namespace ftltest {

struct FtlRig {
    uint32_t blocks, ppb, pageBytes;
    uint16_t reserve;
    emu::NandMedium nand;
    NandAdapter adapter;
    T_MEDIUM* ftl = nullptr;
    std::vector<int64_t> model;   // acknowledged version, -1 never written
    std::vector<int64_t> tried;   // version of a failed write, else the acknowledged one
    uint32_t version = 0;

    FtlRig(uint32_t blocks_, uint32_t ppb_, uint32_t pageBytes_, uint16_t reserve_)
        : blocks(blocks_), ppb(ppb_), pageBytes(pageBytes_), reserve(reserve_), nand(Geometry(blocks_, ppb_, pageBytes_))
    {
        InitLibrary();
        AttachNand(&adapter, &nand);
        NandMtd_Format(&adapter.Driver, 0, blocks);
    }
    ~FtlRig() { Close(); }
    FtlRig(const FtlRig&) = delete;
    FtlRig& operator=(const FtlRig&) = delete;

    bool Open()
    {
        std::vector<uint16_t> r = Reserve(blocks, reserve);
        ftl = Nand_CreateMedium(&adapter.Driver, 0, blocks, r.data());
        if (ftl != nullptr) {
            ftl->SecBit = (uint8_t)Log2(pageBytes);
            model.resize(ftl->Capacity, -1);
            tried.resize(ftl->Capacity, -1);
        }
        return ftl != nullptr;
    }
    void Close()
    {
        if (ftl != nullptr) ftl->Destroy(ftl);
        ftl = nullptr;
    }
    // A clean restart, or a power cut (the medium is dropped and nothing it would still write
    // reaches the chip). Injected faults end with the restart.
    bool Restart(bool cut)
    {
        emu::NandMedium chip = nand;
        Close();
        if (cut) nand = chip;
        nand.ClearFaults();
        adapter.SetBadFails = false;
        return Open();
    }
    // Writes `count` pages from `first` in one call, each with a new version; returns pages written.
    uint32_t Write(uint32_t first, uint32_t count = 1)
    {
        ++version;
        std::vector<uint8_t> data((size_t)count * pageBytes);
        for (uint32_t i = 0; i < count; ++i) {
            std::vector<uint8_t> d = Payload(pageBytes, first + i, version);
            std::copy(d.begin(), d.end(), data.begin() + (size_t)i * pageBytes);
        }
        uint32_t got = ftl->Write(ftl, data.data(), first, count);
        for (uint32_t i = 0; i < count; ++i) {
            if (i < got) model[first + i] = version;
            tried[first + i] = version;
        }
        return got;
    }
    // One page in each of `count` logical blocks.
    void Spread(uint32_t offset, uint32_t count = 200)
    {
        for (uint32_t l = 0; l < count; ++l) Write(l * ppb + offset);
    }
    // Every page against the model; empty when all hold what they may.
    std::string Verify()
    {
        std::vector<uint8_t> buf(pageBytes);
        for (uint32_t p = 0; p < model.size(); ++p) {
            if (ftl->Read(ftl, buf.data(), p, 1) != 1) return "page " + std::to_string(p) + " unreadable";
            int64_t v = PayloadVersion(buf.data(), pageBytes, p);
            if (v != model[p] && v != tried[p]) {
                return "page " + std::to_string(p) + " holds " + std::to_string(v) + ", written " +
                       std::to_string(model[p]);
            }
        }
        return "";
    }
    NftlZoneInfo Info(uint32_t zone = 0)
    {
        NftlZoneInfo i{};
        Nand_ZoneInfo(ftl, zone, &i);
        return i;
    }

private:
    static uint32_t Log2(uint32_t v)
    {
        uint32_t b = 0;
        while ((1u << b) < v) ++b;
        return b;
    }
};

}  // namespace ftltest
