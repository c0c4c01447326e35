/*
 * Converts the spare record between NftlSpare and its eight stored bytes, field by field at fixed
 * offsets, so struct padding and host byte order never reach the flash.
 */
#include "storage/ftl/nftl_format.h"

void NftlSpare_Encode(const NftlSpare& spare, uint8_t out[NFTL_SPARE_BYTES])
{
    out[NFTL_SPARE_OFF_FLAG] = spare.Flag;
    out[NFTL_SPARE_OFF_GENERATION] = spare.Generation;
    NftlPut16(out + NFTL_SPARE_OFF_LINK, spare.Link);
    NftlPut16(out + NFTL_SPARE_OFF_LOGICAL, spare.Logical);
    NftlPut16(out + NFTL_SPARE_OFF_BACK, spare.BackCount);
}

// An erased spare decodes to the struct's defaults, with Link equal to NFTL_LINK_ERASED.
NftlSpare NftlSpare_Decode(const uint8_t in[NFTL_SPARE_BYTES])
{
    NftlSpare s;
    s.Flag = in[NFTL_SPARE_OFF_FLAG];
    s.Generation = in[NFTL_SPARE_OFF_GENERATION];
    s.Link = NftlLe16(in + NFTL_SPARE_OFF_LINK);
    s.Logical = NftlLe16(in + NFTL_SPARE_OFF_LOGICAL);
    s.BackCount = NftlLe16(in + NFTL_SPARE_OFF_BACK);
    return s;
}

NftlSpare NftlSpare_Special(uint8_t flag, uint16_t link)
{
    NftlSpare s;
    s.Flag = flag;
    s.Link = link;
    return s;
}
