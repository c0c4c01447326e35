// Library objects: every heap object of the file-system library starts with a 32-bit type number
// and its destroy routine, and containers destroy what they own through that routine.
//
// Destroy routines take the object as void* so that one call shape serves every type.
#pragma once

#include <cstdint>

enum : uint32_t {
    OBJ_STRING = 4,
    OBJ_LIST = 5,
    OBJ_BLINK = 7,
    OBJ_CLUSTER = 8,
    OBJ_MEDIUM = 9,
    OBJ_DRIVER = 10,
    OBJ_FSINFO = 11,
    OBJ_HOLDER = 12,
    OBJ_FILE = 13,
    OBJ_ATTR = 14,
    OBJ_TYPE_END = 15,
};

typedef void (*T_fObjDestroy)(void* object);

struct T_OBJECT {
    uint32_t ObjType;
    T_fObjDestroy Destroy;
};

// Registers the destroy routine of a type whose module lives outside this set of modules
// (the file module registers File_Close for OBJ_FILE from its initialisation).
void Object_RegisterDestroy(uint32_t type, T_fObjDestroy routine);

// True when the type is known and its destroy routine is that type's routine
// (a medium: type 9 with any destroy routine).
bool Object_IsValid(const void* object);
// Calls the object's destroy routine when it is valid; returns whether it did.
bool Object_Destroy(void* object);
// Destroys every non-null object, last first, clearing its slot, then frees the array.
void Object_DestroyArray(T_OBJECT** array, uint32_t count);
int32_t Object_Find(T_OBJECT* const* array, const void* object, uint32_t count);
// Writes value in decimal at the start of a 20-byte buffer with a terminator; returns the digits.
uint32_t Object_ToDecimal(uint32_t value, char* buffer);

// Owns one library object and destroys it through its own destroy routine when the scope ends,
// unless it was released: every path out of a function then frees what the function still holds.
template <class T>
class T_OBJECT_GUARD {
public:
    explicit T_OBJECT_GUARD(T* object = nullptr) : object_(object) {}
    ~T_OBJECT_GUARD() { Reset(nullptr); }
    T_OBJECT_GUARD(const T_OBJECT_GUARD&) = delete;
    T_OBJECT_GUARD& operator=(const T_OBJECT_GUARD&) = delete;

    T* Get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    // Hands the object over to the caller; the guard holds none afterwards.
    T* Release()
    {
        T* object = object_;
        object_ = nullptr;
        return object;
    }
    // Destroys the object held (unless it is the new one) and holds `object`.
    void Reset(T* object)
    {
        if (object_ && object_ != object) object_->Destroy(object_);
        object_ = object;
    }

private:
    T* object_;
};
