// Library objects: validity, destruction of owned arrays, small helpers.
#include "object.h"

#include "attr.h"
#include "blink.h"
#include "cluster.h"
#include "driver.h"
#include "global.h"
#include "list.h"
#include "string.h"

namespace {

// Destroy routine of each type; the file object's is registered by the file module.
T_fObjDestroy s_destroyOf[OBJ_TYPE_END] = {
    nullptr, nullptr, nullptr, nullptr,
    String_Free,       // 4
    List_Destroy,      // 5
    nullptr,           // 6 reserved
    BLink_Destroy,     // 7
    Cluster_Free,      // 8
    nullptr,           // 9 medium: the maker's routine
    Driver_Destroy,    // 10
    FsInfo_Destroy,    // 11
    Holder_Destroy,    // 12
    nullptr,           // 13 file: registered
    Attr_Destroy,      // 14
};

}  // namespace

void Object_RegisterDestroy(uint32_t type, T_fObjDestroy routine)
{
    // Media are refused because their validity doesn't depend on this table. Registering null for
    // another type makes its objects invalid.
    if (type < OBJ_TYPE_END && type != OBJ_MEDIUM) s_destroyOf[type] = routine;
}

bool Object_IsValid(const void* object)
{
    if (!object) return false;
    const T_OBJECT* header = (const T_OBJECT*)object;
    // This range check must precede the table lookup below, which uses the type as its index.
    if (header->ObjType >= OBJ_TYPE_END) return false;
    if (header->ObjType == OBJ_MEDIUM) return ((const T_MEDIUM*)object)->Destroy != nullptr;
    const T_fObjDestroy expected = s_destroyOf[header->ObjType];
    // Testing `expected` keeps a zeroed record invalid: type 0 has a null entry that would
    // otherwise equal its null Destroy.
    return expected && header->Destroy == expected;
}

bool Object_Destroy(void* object)
{
    if (!Object_IsValid(object)) return false;
    const T_OBJECT* header = (const T_OBJECT*)object;
    if (header->ObjType == OBJ_MEDIUM) {
        T_MEDIUM* medium = (T_MEDIUM*)object;
        medium->Destroy(medium);
    } else {
        header->Destroy(object);
    }
    return true;
}

void Object_DestroyArray(T_OBJECT** array, uint32_t count)
{
    if (!array) return;
    // The test comes before the decrement, so a count of 0 runs no turn and a count of 3 visits 2,
    // 1, 0 without unsigned wrap.
    for (uint32_t i = count; i-- > 0;) {
        void* object = array[i];
        // The slot is emptied before the object goes, so a search of the array during destruction
        // can't return it.
        array[i] = nullptr;
        // An object that fails the validity test is dropped without being destroyed, as the result
        // is ignored.
        if (object) Object_Destroy(object);
    }
    FSLIB_FREE(array);
}

// Compares addresses, not contents, and returns the first match; searching for null finds the
// first empty slot.
int32_t Object_Find(T_OBJECT* const* array, const void* object, uint32_t count)
{
    if (!array) return -1;
    for (uint32_t i = 0; i < count; ++i)
        if (array[i] == object) return (int32_t)i;
    return -1;
}

uint32_t Object_ToDecimal(uint32_t value, char* buffer)
{
    char digits[20];
    uint32_t n = 0;
    // The body runs at least once so that 0 produces one digit.
    do {
        digits[n++] = (char)('0' + value % 10);
        value /= 10;
    } while (value);
    // Digits were collected lowest first: 307 is stored as 7, 0, 3 and reversed here. The largest
    // value takes 10 digits plus the terminator.
    for (uint32_t i = 0; i < n; ++i) buffer[i] = digits[n - 1 - i];
    buffer[n] = 0;
    return n;
}
