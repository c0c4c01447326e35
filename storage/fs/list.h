// Pointer list (object type 5): an owning, growable array of valid library objects.
#pragma once

#include <cstdint>

#include "object.h"

struct T_LIST {
    uint32_t ObjType;         // 5
    T_fObjDestroy Destroy;    // List_Destroy
    uint32_t Capacity;
    uint32_t Count;
    T_OBJECT** Items;         // owned
};

// Heap record with List_Initial applied; none on allocation failure.
T_LIST* List_New(uint32_t capacity);
// Capacity 0 means 8; items zeroed.
bool List_Initial(T_LIST* list, uint32_t capacity);
uint32_t List_Count(const T_LIST* list);
T_OBJECT** List_Items(const T_LIST* list);
void* List_Get(const T_LIST* list, uint32_t index);
int32_t List_Find(const T_LIST* list, const void* object);
// Only valid objects are taken; a full list grows by capacity / 8 + 1.
bool List_Append(T_LIST* list, void* object);
bool List_Remove(T_LIST* list, const void* object);
// A valid list destroys its items last first; then the record is freed.
void List_Destroy(void* list);
