// Blink list (object type 7): a doubly linked list of fixed-size items with a cursor.
#pragma once

#include <cstdint>

#include "object.h"

struct T_BLINK_NODE {
    void* Data;
    T_BLINK_NODE* Prev;
    T_BLINK_NODE* Next;
};

struct T_BLINK {
    uint32_t ObjType;         // 7
    T_fObjDestroy Destroy;    // BLink_Destroy
    uint32_t ItemSize;
    T_BLINK_NODE* Head;
    T_BLINK_NODE* Tail;
    T_BLINK_NODE* Cursor;     // none = at the end
};

T_BLINK* BLink_New(uint32_t itemSize);
void BLink_Init(T_BLINK* list, uint32_t itemSize);
void BLink_ToHead(T_BLINK* list);
void BLink_ToTail(T_BLINK* list);
// The cursor node's data, then the cursor advances; none at the end.
void* BLink_Next(T_BLINK* list);
// Copies the item into a new node after the cursor (after the tail when the cursor is at the end)
// and moves the cursor to it.
bool BLink_Insert(T_BLINK* list, const void* item);
// The same with a node and data the caller allocated with the library's allocator (now owned).
bool BLink_InsertNode(T_BLINK* list, T_BLINK_NODE* node);
// Frees every node's data and node, then the record.
void BLink_Destroy(void* list);
