// Image writer: the host table, the state of one write, the chunk rules, direct write and read-back.
#include "fsa_internal.h"

// Filled as a whole by fsa_Init. The functions below call through it without checking for null,
// apart from fGetMedium, so fsa_Init must have succeeded first.
T_FSA_CALLBACK g_Fsa;

namespace {

// Also takes a half-built state: FSA_WriteImageBegin zeroes the state right after allocating it,
// so a sector buffer not yet allocated is null here. The medium came from the host and is left
// alone.
void freeState(T_FSA_BURN_INFO* state)
{
    if (state->sector) FSA_FREE(state->sector);
    FSA_FREE(state);
}

// Done + chunk may reach the total (the last chunk may end inside a sector) but not pass it; every
// other chunk is a whole number of sectors.
bool checkImageDataLen(const T_FSA_BURN_INFO* state, uint32_t bytes)
{
    // The sum is 64-bit because done near 4 GiB would wrap: 0xFFFFFE00 + 0x400 would become 0x200
    // and pass as small.
    const uint64_t after = (uint64_t)state->done + bytes;
    if (after == state->total) return true;
    if (after > state->total) {
        FSA_PRINT("\r\nFSA_CheckImageDataLen: write data large than init datalen\r\n");
        return false;
    }
    // The sector size is a power of two, so the mask gives the remainder: with 512-byte sectors a
    // chunk of 1000 bytes leaves 488 and is refused. Both write modes place the next chunk on a
    // sector boundary.
    if (bytes & (Fsa_SectorBytes(state) - 1)) {
        FSA_PRINT("\r\nFSA_CheckImageDataLen: write data is not sector integral multiple\r\n");
        return false;
    }
    return true;
}

// The flushed field is 0 before the attempt, 1 after success and 2 after failure. The last chunk
// and FSA_WriteImageEnd both come here, so the medium is flushed once and both get the same
// answer.
uint32_t flushOnce(T_FSA_BURN_INFO* state)
{
    if (!state->flushed) {
        T_MEDIUM* medium = state->medium;
        state->flushed = (!medium->Flush || medium->Flush(medium)) ? 1 : 2;
    }
    return state->flushed == 1 ? 1 : 0;
}

// Whole sectors straight from the chunk; a final partial sector through a zeroed sector buffer, so
// nothing past the caller's bytes is read and nothing stale reaches the medium.
uint32_t directWrite(T_FSA_BURN_INFO* state, const uint8_t* chunk, uint32_t bytes)
{
    static const char* const failText = "\r\nFSA_I fail in Driect write Image!\r\n";
    const uint32_t secBytes = Fsa_SectorBytes(state);
    // With 512-byte sectors a last chunk of 1300 bytes gives whole = 2 and tail = 276: two sectors
    // come from the chunk, the third is padded with zeros, and nextSector advances by 3.
    const uint32_t whole = bytes >> state->medium->SecBit;
    const uint32_t tail = bytes & (secBytes - 1);
    if (whole && !Fsa_WriteSectors(state, chunk, state->nextSector, whole, failText)) return 0;
    if (tail) {
        g_Fsa.fMemSet(state->sector, 0, secBytes);
        g_Fsa.fMemCpy(state->sector, chunk + (bytes - tail), tail);
        if (!Fsa_WriteSectors(state, state->sector, state->nextSector + whole, 1, failText)) return 0;
    }
    state->nextSector += whole + (tail ? 1 : 0);
    return 1;
}

}  // namespace

uint32_t fsa_Init(const T_FSA_CALLBACK* callbacks)
{
    // A missing fGetMedium is accepted here and makes FSA_WriteImageBegin fail instead. A refused
    // table leaves the previous one in place.
    if (!callbacks || !callbacks->fRamAlloc || !callbacks->fRamFree || !callbacks->fMemSet || !callbacks->fMemCpy ||
        !callbacks->fMemCmp || !callbacks->fPrintf) {
        if (callbacks && callbacks->fPrintf) callbacks->fPrintf("fsa_Init(): some callback function not init!\r\n");
        return 0;
    }
    g_Fsa = *callbacks;
    return 1;
}

// Direct and FAT-aware writes both pass through here, so the read-back covers either mode. A short
// write counts as a failure.
uint32_t Fsa_WriteSectors(T_FSA_BURN_INFO* state, const uint8_t* data, uint32_t first, uint32_t count,
                          const char* failText)
{
    T_MEDIUM* medium = state->medium;
    if (medium->Write(medium, data, first, count) != count) {
        FSA_PRINT(failText);
        return 0;
    }
    return FHA_ImageCmpData(state, data, first, count);
}

// Reads the sectors back in pieces to bound the buffer, and compares them with the data just
// written. Without the compare option it succeeds without reading.
uint32_t FHA_ImageCmpData(T_FSA_BURN_INFO* state, const uint8_t* data, uint32_t first, uint32_t count)
{
    if (!state->compare || count == 0) return 1;
    T_MEDIUM* medium = state->medium;
    const uint32_t secBit = medium->SecBit;
    const uint32_t secBytes = 1u << secBit;
    uint32_t piece = ((uint64_t)count << secBit) <= FSA_CMP_PIECE_BYTES ? count : FSA_CMP_PIECE_BYTES >> secBit;
    if (piece == 0) piece = 1;   // sectors larger than a piece are compared one at a time
    uint8_t* buffer = (uint8_t*)FSA_ALLOC((size_t)piece << secBit);
    if (!buffer) {
        FSA_PRINT("\r\nFHA_ImageCmpData malloc fail!\r\n");
        return 0;
    }
    uint32_t done = 0;
    // Handles full pieces only: with a piece of 64 sectors, 150 sectors take two rounds and leave
    // 22 for the read below. As done grows only while a full piece remains, count - done can't
    // wrap.
    for (; count - done >= piece; done += piece) {
        if (medium->Read(medium, buffer, first + done, piece) != piece) {
            FSA_PRINT("\r\nFHA_ImageCmpData read fail\r\n");
            FSA_FREE(buffer);
            return 0;
        }
        if (g_Fsa.fMemCmp(buffer, data + ((size_t)done << secBit), piece << secBit) != 0) {
            FSA_PRINT("\r\nFHA_ImageCmpData cmp fail\r\n");
            FSA_FREE(buffer);
            return 0;
        }
    }
    const uint32_t rest = count - done;
    if (rest) {
        FSA_PRINT("\r\nFHA_ImageCmpData read sec cnt:%d\r\n", rest);
        if (medium->Read(medium, buffer, first + done, rest) != rest) {
            FSA_PRINT("\r\nFHA_ImageCmpData 11 read fail\r\n");
            FSA_FREE(buffer);
            return 0;
        }
        if (g_Fsa.fMemCmp(buffer, data + ((size_t)done << secBit), rest * secBytes) != 0) {
            FSA_PRINT("\r\nFHA_ImageCmpData 11 cmp fail\r\n");
            FSA_FREE(buffer);
            return 0;
        }
    }
    FSA_FREE(buffer);
    return 1;
}

// Failure is reported as FSA_BEGIN_FAILED. A state that is returned belongs to the caller until
// FSA_WriteImageEnd frees it.
T_FSA_BURN_INFO* FSA_WriteImageBegin(const T_FSA_IMG_INFO* info)
{
    if (!info) {
        FSA_PRINT("FSA W_I_B para fail \r\n");
        return FSA_BEGIN_FAILED;
    }
    T_FSA_BURN_INFO* state = (T_FSA_BURN_INFO*)FSA_ALLOC(sizeof(T_FSA_BURN_INFO));
    if (!state) {
        FSA_PRINT("m_image_burn_info malloc fail \r\n");
        return FSA_BEGIN_FAILED;
    }
    g_Fsa.fMemSet(state, 0, sizeof *state);
    // The letter maps to a DriverID by its distance from 'A', so 'C' is 2.
    const bool letterOk = info->letter >= 'A' && info->letter < 'A' + DRIVER_ID_MAX;
    T_MEDIUM* medium = letterOk && g_Fsa.fGetMedium ? g_Fsa.fGetMedium((DriverID)(info->letter - 'A')) : nullptr;
    if (!medium || !medium->Read || !medium->Write) {
        FSA_PRINT("FSA W_I_B Get medium fail \r\n");
        freeState(state);
        return FSA_BEGIN_FAILED;
    }
    // Allows sectors of 512 to 32768 bytes. The lower bound also guarantees that the boot-sector
    // and FSInfo fields parsed from one sector lie inside the buffer.
    if (medium->SecBit < 9 || medium->SecBit > 15) {
        FSA_PRINT("FSA W_I_B medium sector size fail \r\n");
        freeState(state);
        return FSA_BEGIN_FAILED;
    }
    state->medium = medium;
    // An image larger than the partition would be cut off at its end.
    if ((uint64_t)info->total > ((uint64_t)medium->Capacity << medium->SecBit)) {
        FSA_PRINT("FSA W_I_B image larger than partition \r\n");
        freeState(state);
        return FSA_BEGIN_FAILED;
    }
    // Scratch for the boot sector, the FSInfo record and the padded tail. It must exist before
    // Fsa_ReadMediumGeometry reads into it.
    state->sector = (uint8_t*)FSA_ALLOC(Fsa_SectorBytes(state));
    if (!state->sector) {
        FSA_PRINT("m_image_burn_info malloc fail \r\n");
        freeState(state);
        return FSA_BEGIN_FAILED;
    }
    state->nextSector = 0;
    if (info->direct) {
        FSA_PRINT("FSA_I medium direct write!\r\n");
        state->direct = 1;
    } else {
        FSA_PRINT("FSA_I medium info:\r\n");
        // FAT-aware mode needs a valid FAT volume already on the partition, since its layout
        // decides where the image's parts go.
        if (!Fsa_ReadMediumGeometry(state)) {
            freeState(state);
            return FSA_BEGIN_FAILED;
        }
        state->direct = 0;
    }
    state->done = 0;
    state->total = info->total;
    state->compare = info->compare;
    FSA_PRINT("FSA Write Image begin \r\n");
    return state;
}

// Chunks must arrive in image order, because the position is taken from the state and not from the
// caller.
uint32_t FSA_WriteImage(T_FSA_BURN_INFO* state, const uint8_t* chunk, uint32_t bytes)
{
    if (!state || state == FSA_BEGIN_FAILED || (!chunk && bytes)) return 0;
    FSA_PRINT(".");
    if (!checkImageDataLen(state, bytes)) return 0;
    if (state->direct) {
        if (!directWrite(state, chunk, bytes)) return 0;
    } else if (!Fsa_FatAwareWrite(state, chunk, bytes)) {
        return 0;
    }
    // Advanced only after the chunk is written: Fsa_FatAwareWrite takes done as the chunk's image
    // offset, and 0 makes it check the image's boot sector.
    state->done += bytes;
    if (state->done >= state->total) {
        FSA_PRINT("\r\nFSA_I write image success\r\n");
        if (!flushOnce(state)) return 0;
    }
    return 1;
}

// Frees the state whether the image succeeded or not, so the pointer is dead afterwards and a
// second call is not allowed.
uint32_t FSA_WriteImageEnd(T_FSA_BURN_INFO* state)
{
    if (!state || state == FSA_BEGIN_FAILED) return 0;
    // Flushed before the length check, so the sectors of an incomplete image also reach the
    // medium.
    uint32_t ok = flushOnce(state);
    if (state->done < state->total) {
        FSA_PRINT("FSA W_I_E image incomplete: %u of %u bytes \r\n", state->done, state->total);
        ok = 0;
    }
    freeState(state);
    return ok;
}
