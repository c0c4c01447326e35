// Library objects and containers: validity, lists, blink lists, strings, attribute records.
#include <functional>
#include <vector>

#include "fs_fixture.h"
#include "storage/fs/attr.h"
#include "storage/fs/blink.h"
#include "storage/fs/cluster.h"
#include "storage/fs/list.h"
#include "storage/fs/object.h"
#include "storage/fs/string.h"

namespace {

// Checks the storage library's in-memory building blocks by calling them directly and comparing
// results and fields. Ownership runs through the tests: a list destroys the valid objects still in
// it, while strings and removed items are freed by the test itself. Two pieces of state outlive a
// single test body, the log below, which a fake destroy routine fills, and the routine registered
// for OBJ_FILE, so the test using them clears the first and unregisters the second. The last test
// limits allocations step by step and compares live block counts.
std::vector<int> g_destroyed;

}  // namespace

class ObjectsTest : public FsTest {};

TEST_F(ObjectsTest, ListGrowsByAnEighthPlusOneAndDestroysItemsLastFirst)
{
    // A requested capacity of 0 still yields room for 8 items.
    T_LIST* list = List_New(0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->Capacity, 8u);
    std::vector<T_CLUSTER*> items;
    for (int i = 0; i < 9; ++i) {
        items.push_back(Cluster_Create(16));
        ASSERT_TRUE(Cluster_Add(items.back(), 100 + i, 1));
        ASSERT_TRUE(List_Append(list, items.back()));
    }
    // The ninth append finds 8 slots full and grows the list by 8/8 + 1, giving 10.
    EXPECT_EQ(list->Capacity, 10u);
    EXPECT_EQ(List_Count(list), 9u);
    EXPECT_EQ(List_Find(list, items[4]), 4);
    // Nine items occupy indexes 0 to 8, so 9 is the first index out of range and gives null.
    EXPECT_EQ(List_Get(list, 9), nullptr);
    EXPECT_TRUE(List_Remove(list, items[4]));
    EXPECT_FALSE(List_Remove(list, items[4]));
    // Removal closes the gap: the later items move down one slot and keep their order.
    EXPECT_EQ(List_Get(list, 4), items[5]);
    // A removed item belongs to the caller again; List_Destroy will no longer reach it.
    Cluster_Free(items[4]);
    // Not a library object: refused.
    int plain[4] = {};
    EXPECT_FALSE(List_Append(list, plain));
    List_Destroy(list);   // the fixture checks every item was freed
}

// Records the order in which "files" are destroyed.
struct FakeFile {
    // The library sees this struct through a T_OBJECT pointer, so the type and the destroy routine
    // must stay first, in this order; Id is the test's own.
    uint32_t ObjType;
    T_fObjDestroy Destroy;
    int Id;
};
// Only logs the Id and frees nothing, because the objects live on the test's stack.
void fakeFileClose(void* object)
{
    g_destroyed.push_back(((FakeFile*)object)->Id);
}
// Serves only as an address that differs from the registered routine.
void otherClose(void*) {}

TEST_F(ObjectsTest, FileObjectsAreValidOnlyWithTheRegisteredRoutine)
{
    g_destroyed.clear();
    FakeFile a{OBJ_FILE, fakeFileClose, 1}, b{OBJ_FILE, fakeFileClose, 2}, c{OBJ_FILE, otherClose, 3};
    EXPECT_FALSE(Object_IsValid(&a));   // nothing registered yet
    Object_RegisterDestroy(OBJ_FILE, fakeFileClose);
    EXPECT_TRUE(Object_IsValid(&a));
    EXPECT_FALSE(Object_IsValid(&c));
    T_LIST* list = List_New(4);
    ASSERT_TRUE(List_Append(list, &a));
    ASSERT_TRUE(List_Append(list, &b));
    EXPECT_FALSE(List_Append(list, &c));
    // A slot holding an object that stopped being valid is skipped on destruction.
    list->Items[list->Count++] = (T_OBJECT*)&c;
    // Slots are visited from the last down: c in slot 2 is passed over, then b logs 2 and a logs
    // 1.
    List_Destroy(list);
    EXPECT_EQ(g_destroyed, (std::vector<int>{2, 1}));
    // The registration is global; left in place, it would break the check above that nothing is
    // registered yet if this test ran again in the same process.
    Object_RegisterDestroy(OBJ_FILE, nullptr);
}

TEST_F(ObjectsTest, ToDecimalWritesDigitsAndTerminator)
{
    char buffer[20];
    // The returned count leaves out the terminator, so the largest 32-bit value gives 10 and uses
    // 11 bytes of the buffer.
    EXPECT_EQ(Object_ToDecimal(0, buffer), 1u);
    EXPECT_STREQ(buffer, "0");
    EXPECT_EQ(Object_ToDecimal(4294967295u, buffer), 10u);
    EXPECT_STREQ(buffer, "4294967295");
}

TEST_F(ObjectsTest, JoinPathAddsOneSeparator)
{
    struct Case {
        const char16_t* Dir;
        const char16_t* Name;
        // A directory that is only the root separator drops out of the result, and one already
        // ending in a separator gets no second one.
        std::u16string Expected;
    } cases[] = {
        {u"\\", u"name", u"name"},
        {u"\\dir\\", u"name", u"\\dir\\name"},
        {u"\\dir", u"name", u"\\dir\\name"},
    };
    for (const auto& c : cases) {
        T_STRING* dir = String_FromWide(c.Dir, Wchar_Length(c.Dir));
        T_STRING* joined = String_JoinPath(dir, c.Name, Wchar_Length(c.Name));
        ASSERT_NE(joined, nullptr);
        EXPECT_EQ(std::u16string(String_Chars(joined), String_Length(joined)), c.Expected);
        String_Free(joined);
        String_Free(dir);
    }
}

TEST_F(ObjectsTest, StringsFromLocalTextAndGrowth)
{
    T_STRING* s = String_FromLocal("abc\xD6\xD0", 0);   // "abc" and one GBK character
    ASSERT_NE(s, nullptr);
    // Five bytes become four UTF-16 units, since the pair D6 D0 converts to the single character
    // U+4E2D.
    EXPECT_EQ(String_Length(s), 4u);
    EXPECT_EQ(s->Chars[3], u'\u4E2D');
    // Growing builds a second string and leaves the first alive, so both are freed below.
    T_STRING* g = String_Grow(s);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->Capacity, s->Capacity + 32);
    EXPECT_EQ(String_Length(g), 4u);
    EXPECT_EQ(Wchar_Find(g->Chars, 4, u'c'), 2u);
    EXPECT_EQ(Wchar_Find(g->Chars, 4, u'z'), STRING_NOT_FOUND);
    // A null string sorts before any text.
    EXPECT_LT(Wchar_Compare(nullptr, g->Chars, 4), 0);
    String_Free(g);
    String_Free(s);
}

TEST_F(ObjectsTest, BlinkInsertsAfterTheCursor)
{
    T_BLINK* list = BLink_New(sizeof(int));
    // The list keeps its own copy of the int, since v is gone by the time the values are read
    // back.
    for (int v : {1, 3}) ASSERT_TRUE(BLink_Insert(list, &v));
    BLink_ToHead(list);
    int two = 2;
    ASSERT_TRUE(BLink_Insert(list, &two));   // after 1
    // Rewinding is needed so that BLink_Next starts from 1 again.
    BLink_ToHead(list);
    std::vector<int> seen;
    while (void* d = BLink_Next(list)) seen.push_back(*(int*)d);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(BLink_Insert(list, nullptr));
    EXPECT_TRUE(testhost::LogContains("BLink_Insert(): obj is null!\n"));
    BLink_Destroy(list);
}

TEST_F(ObjectsTest, AttributeRecordStartsAsSpecifiedAndFreesEverything)
{
    T_ATTR* attr = Attr_New(nullptr);
    ASSERT_NE(attr, nullptr);
    EXPECT_EQ(attr->ClusAllocCnt, 1u);
    EXPECT_EQ(attr->Marker3, -1);
    // Eleven spaces, the blank padded form of an 8.3 name.
    EXPECT_EQ(std::string((char*)attr->ShortName), "           ");
    // Holder points into the record itself, so a byte copy of the record would still refer to the
    // source's Extent.
    EXPECT_EQ(attr->Holder, &attr->Extent);
    EXPECT_EQ(attr->Extent.Chain->BufBytes, 200u);
    EXPECT_TRUE(Object_IsValid(attr));
    attr->LongName = String_FromWide(u"x", 1);
    // Both buffers now belong to the record and go with Attr_Destroy, hence the library's own
    // allocator here.
    attr->FirstPageBuf = (uint8_t*)FSLIB_ALLOC(512);
    T_ATTR* copy = Attr_New(nullptr);
    attr->Size = 77;
    attr->FirstClus = 9;
    Attr_Copy(copy, attr);
    EXPECT_EQ(copy->Size, 77u);
    EXPECT_EQ(copy->FirstClus, 9u);
    Attr_Destroy(copy);
    Attr_Destroy(attr);
}

TEST_F(ObjectsTest, ConstructorsGiveNoneWhenMemoryRunsOut)
{
    // Whichever of a constructor's allocations fails, it gives none and frees what it took; once every
    // allocation it needs succeeds, it gives a whole object.
    struct Constructor {
        const char* name;
        std::function<void*()> make;
        std::function<void(void*)> destroy;
    } constructors[] = {
        {"attribute", [] { return (void*)Attr_New(nullptr); }, [](void* o) { Attr_Destroy(o); }},
        {"list", [] { return (void*)List_New(4); }, [](void* o) { List_Destroy(o); }},
    };
    for (const Constructor& c : constructors) {
        SCOPED_TRACE(c.name);
        const size_t before = testhost::LiveBlocks();
        void* made = nullptr;
        long allowed = 0;
        // Allows 0, 1, 2... up to 7 allocations until one attempt succeeds: a constructor needing
        // two blocks fails at 0 and 1 and succeeds at 2.
        for (; allowed < 8 && made == nullptr; ++allowed) {
            testhost::FailAllocAfter(allowed);
            made = c.make();
            // -1 lifts the limit, so that later calls allocate normally.
            testhost::FailAllocAfter(-1);
            if (made == nullptr) {
                EXPECT_EQ(testhost::LiveBlocks(), before) << allowed << " allocations allowed";
            }
        }
        ASSERT_NE(made, nullptr);
        EXPECT_GT(allowed, 1) << "a constructor that needs one allocation cannot show a partial failure";
        c.destroy(made);
        EXPECT_EQ(testhost::LiveBlocks(), before);
    }
}
