// Attribute record (type 14) and its extent holder (type 12).
#include "attr.h"

#include "cluster.h"
#include "global.h"
#include "string.h"

// Creates, copies and destroys the record that describes one file or directory. The record embeds
// its extent holder, which owns a cluster chain, so both are built together and torn down
// together.
constexpr uint32_t kHolderRunBytes = 200;

// The chain is allocated before any field is set, so a failure has only the bare record to free.
T_ATTR* Attr_New(T_DRIVER* volume)
{
    T_ATTR* attr = (T_ATTR*)FSLIB_ALLOC(sizeof(T_ATTR));
    if (!attr) return nullptr;
    attr->Extent.Chain = Cluster_Create(kHolderRunBytes);
    if (!attr->Extent.Chain) {
        FSLIB_FREE(attr);
        return nullptr;
    }
    attr->ObjType = OBJ_ATTR;
    attr->Destroy = Attr_Destroy;
    attr->Volume = volume;
    attr->Marker1 = attr->Marker2 = 0;
    g_FsLib.fMemSet(attr->ShortName, ' ', 11);
    attr->ShortName[11] = 0;
    attr->ClusAllocCnt = 1;
    attr->Marker3 = attr->Marker4 = -1;
    attr->Extent.ObjType = OBJ_HOLDER;
    attr->Extent.Destroy = Holder_Destroy;
    // Points into the record itself, so a bytewise copy of the record would still refer to the
    // original's holder.
    attr->Holder = &attr->Extent;
    return attr;
}

// Frees the chain but not the holder, which is part of T_ATTR's own memory.
void Holder_Destroy(void* object)
{
    T_EXTENT_HOLDER* holder = (T_EXTENT_HOLDER*)object;
    if (!holder) return;
    if (Object_IsValid(holder->Chain)) Cluster_Free(holder->Chain);
    holder->Chain = nullptr;
}

void Attr_Destroy(void* object)
{
    T_ATTR* attr = (T_ATTR*)object;
    if (!attr) return;
    if (attr->LongName) String_Free(attr->LongName);
    if (attr->Path) String_Free(attr->Path);
    Holder_Destroy(&attr->Extent);
    if (attr->FirstPageBuf) FSLIB_FREE(attr->FirstPageBuf);
    FSLIB_FREE(attr);
}

// The names, parent, volume and chain stay the destination's own, so no pointer ends up owned by
// two records.
void Attr_Copy(T_ATTR* destination, const T_ATTR* source)
{
    g_FsLib.fMemCpy(destination->ShortName, source->ShortName, sizeof(destination->ShortName));
    destination->Attribute = source->Attribute;
    destination->FirstClus = source->FirstClus;
    destination->Size = source->Size;
    destination->ValidLength = source->ValidLength;
    destination->Marker1 = source->Marker1;
    destination->Marker2 = source->Marker2;
    destination->CaseByte = source->CaseByte;
    destination->CreateTime = source->CreateTime;
    destination->CreateDate = source->CreateDate;
    destination->ModifyTime = source->ModifyTime;
    destination->ModifyDate = source->ModifyDate;
}
