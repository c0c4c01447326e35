// Blink list (type 7).
#include "blink.h"

#include "global.h"

// Keeps copies of fixed-size items in a doubly linked list that is read and extended through one
// shared cursor. Reading moves the cursor on until it is null past the last node; inserting leaves
// it on the new node. Walks therefore start with BLink_ToHead.
T_BLINK* BLink_New(uint32_t itemSize)
{
    T_BLINK* list = (T_BLINK*)FSLIB_ALLOC(sizeof(T_BLINK));
    if (list) BLink_Init(list, itemSize);
    return list;
}

void BLink_Init(T_BLINK* list, uint32_t itemSize)
{
    list->ObjType = OBJ_BLINK;
    list->Destroy = BLink_Destroy;
    list->ItemSize = itemSize;
    list->Head = list->Tail = list->Cursor = nullptr;
}

void BLink_ToHead(T_BLINK* list) { list->Cursor = list->Head; }

void BLink_ToTail(T_BLINK* list) { list->Cursor = list->Tail; }

void* BLink_Next(T_BLINK* list)
{
    T_BLINK_NODE* node = list->Cursor;
    if (!node) return nullptr;
    list->Cursor = node->Next;
    return node->Data;
}

bool BLink_InsertNode(T_BLINK* list, T_BLINK_NODE* node)
{
    if (!list || !node) return false;
    // No branch places a node before an existing head. With A, B and the cursor on A, inserting X
    // and then Y gives A, X, Y, B.
    T_BLINK_NODE* after = list->Cursor ? list->Cursor : list->Tail;
    node->Prev = after;
    node->Next = after ? after->Next : nullptr;
    if (after) {
        if (after->Next) after->Next->Prev = node;
        else list->Tail = node;
        after->Next = node;
    } else {
        list->Head = list->Tail = node;
    }
    list->Cursor = node;
    return true;
}

bool BLink_Insert(T_BLINK* list, const void* item)
{
    if (!list || !item) {
        FSLIB_PRINT("BLink_Insert(): obj is null!\n");
        return false;
    }
    T_BLINK_NODE* node = (T_BLINK_NODE*)FSLIB_ALLOC(sizeof(T_BLINK_NODE));
    if (!node) {
        FSLIB_PRINT("BLink_Insert(): pItem malloc failed!\n");
        return false;
    }
    node->Data = FSLIB_ALLOC(list->ItemSize);
    if (!node->Data) {
        FSLIB_PRINT("BLink_Insert(): pItem->data malloc failed!\n");
        FSLIB_FREE(node);
        return false;
    }
    g_FsLib.fMemCpy(node->Data, item, list->ItemSize);
    return BLink_InsertNode(list, node);
}

// The record is freed too, so a list set up by BLink_Init must also have come from the library's
// allocator.
void BLink_Destroy(void* object)
{
    T_BLINK* list = (T_BLINK*)object;
    if (!list) return;
    for (T_BLINK_NODE* node = list->Head; node;) {
        T_BLINK_NODE* next = node->Next;
        if (node->Data) FSLIB_FREE(node->Data);
        FSLIB_FREE(node);
        node = next;
    }
    FSLIB_FREE(list);
}
