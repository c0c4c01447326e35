// Pointer list (type 5).
#include "list.h"

#include "global.h"

T_LIST* List_New(uint32_t capacity)
{
    T_LIST* list = (T_LIST*)FSLIB_ALLOC(sizeof(T_LIST));
    if (!list) return nullptr;
    if (!List_Initial(list, capacity)) {
        FSLIB_FREE(list);
        return nullptr;
    }
    return list;
}

bool List_Initial(T_LIST* list, uint32_t capacity)
{
    if (!list) return false;
    if (capacity == 0) capacity = 8;
    // Nothing clears the slots here: they are null because fRamAlloc returns zero-filled memory.
    // Global_Initial relies on this when it exposes all 26 slots at once.
    list->Items = (T_OBJECT**)FSLIB_ALLOC(capacity * sizeof(T_OBJECT*));
    if (!list->Items) return false;
    // The type and routine are set only once the array exists, so a list that failed to initialise
    // doesn't pass for a valid object.
    list->ObjType = OBJ_LIST;
    list->Destroy = List_Destroy;
    list->Capacity = capacity;
    list->Count = 0;
    return true;
}

uint32_t List_Count(const T_LIST* list) { return list ? list->Count : 0; }

T_OBJECT** List_Items(const T_LIST* list) { return list ? list->Items : nullptr; }

void* List_Get(const T_LIST* list, uint32_t index)
{
    if (!list || index >= list->Count) return nullptr;
    return list->Items[index];
}

int32_t List_Find(const T_LIST* list, const void* object)
{
    return list ? Object_Find(list->Items, object, list->Count) : -1;
}

bool List_Append(T_LIST* list, void* object)
{
    // The validity test also rejects null, so appending leaves no holes. The list owns the object
    // only when true is returned.
    if (!list || !Object_IsValid(object)) return false;
    if (list->Count >= list->Capacity) {
        // The added 1 guarantees growth when capacity / 8 is 0. From 8 the steps are 10, 12, 14.
        const uint32_t capacity = list->Capacity + list->Capacity / 8 + 1;
        T_OBJECT** items = nullptr;
        if (g_FsLib.fRamRealloc) items = (T_OBJECT**)g_FsLib.fRamRealloc(list->Items, capacity * sizeof(T_OBJECT*));
        if (!items) {
            items = (T_OBJECT**)FSLIB_ALLOC(capacity * sizeof(T_OBJECT*));
            if (!items) return false;
            // This copy reads the old array after a failed reallocation, so it needs fRamRealloc
            // to leave the block intact on failure.
            g_FsLib.fMemCpy(items, list->Items, list->Count * sizeof(T_OBJECT*));
            FSLIB_FREE(list->Items);
        }
        // A reallocated block's new tail has no known contents, so the unused slots are nulled
        // here.
        for (uint32_t i = list->Count; i < capacity; ++i) items[i] = nullptr;
        list->Items = items;
        list->Capacity = capacity;
    }
    list->Items[list->Count++] = (T_OBJECT*)object;
    return true;
}

bool List_Remove(T_LIST* list, const void* object)
{
    const int32_t index = List_Find(list, object);
    if (index < 0) return false;
    // Later items move down one, keeping their order: A B C without B becomes A C and a null. The
    // object isn't destroyed; it belongs to the caller again.
    for (uint32_t i = (uint32_t)index; i + 1 < list->Count; ++i) list->Items[i] = list->Items[i + 1];
    list->Items[--list->Count] = nullptr;
    return true;
}

void List_Destroy(void* object)
{
    T_LIST* list = (T_LIST*)object;
    if (!list) return;
    // A record without the list's type and routine has its items left alone, and only the record
    // itself is freed.
    if (list->ObjType == OBJ_LIST && list->Destroy == List_Destroy) {
        T_OBJECT** items = list->Items;
        const uint32_t count = list->Count;
        // The array is detached first, so code that reaches this list while its items are being
        // destroyed finds it empty.
        list->Items = nullptr;
        list->Count = 0;
        Object_DestroyArray(items, count);
    }
    FSLIB_FREE(list);
}
