// FAT short and long names: classes, short names, tails, reading back, checksum, GBK names.
#include <cstring>
#include <string>

#include "fs_fixture.h"
#include "storage/fs/fname.h"

namespace {

std::string shortOf(const char16_t* name, uint32_t codePage = 0)
{
    uint8_t out[12];
    Fname_LongToShort(name, out, codePage);
    return std::string((const char*)out, 11);
}

std::u16string longOf(const char* shortName, uint8_t caseByte, uint32_t codePage = 0)
{
    char16_t out[16];
    EXPECT_TRUE(Fname_ShortToLong((const uint8_t*)shortName, caseByte, out, codePage));
    return out;
}

}  // namespace

class FnameTest : public FsTest {};

TEST_F(FnameTest, ClassesAndCaseBytes)
{
    struct Case {
        const char16_t* Name;
        uint8_t Class;
    } cases[] = {
        {u"README.TXT", FNAME_FITS},        {u"readme.txt", FNAME_LOWER_BOTH}, {u"README.txt", FNAME_LOWER_EXT},
        {u"readme.TXT", FNAME_LOWER_BASE},  {u"ReadMe.txt", FNAME_MIXED},     {u"a+b.txt", FNAME_LONG},
        {u"abcdefghi.txt", FNAME_LONG},     {u"ab.txtx", FNAME_LONG},         {u".profile", FNAME_LONG},
        {u"a.b.c", FNAME_LONG},             {u"\u4E2D\u6587.txt", FNAME_LONG}, {u"123.456", FNAME_FITS},
        {u"", FNAME_NONE},                  {u"dir\\file", FNAME_LOWER_BASE},       {u"abc. .", FNAME_LOWER_BASE},
    };
    for (const auto& c : cases) EXPECT_EQ(Fname_Class(c.Name), c.Class) << std::string(c.Name, c.Name + Fname_Length(c.Name));
    EXPECT_EQ(Fname_CaseByte(FNAME_LOWER_BOTH), 0x18);
    EXPECT_EQ(Fname_CaseByte(FNAME_LOWER_EXT), 0x10);
    EXPECT_EQ(Fname_CaseByte(FNAME_LOWER_BASE), 0x08);
    EXPECT_EQ(Fname_CaseByte(FNAME_MIXED), 0);
}

TEST_F(FnameTest, ChecksTrimTrailingDotsAndSpaces)
{
    EXPECT_EQ(Fname_Check(u"abc.. "), 3u);
    EXPECT_EQ(Fname_Check(u"abc.. \\rest"), 3u);
    EXPECT_EQ(Fname_Check(u"a:b"), 0u);
    EXPECT_EQ(Fname_Check(u"a?b"), 0u);
    EXPECT_EQ(Fname_Check(u"\u4E2D.txt"), 5u);
    EXPECT_EQ(Fname_CompareNoCase(u"ReadMe.TXT/x", u"readme.txt", 20), 0);
    EXPECT_NE(Fname_CompareNoCase(u"readme.txu", u"readme.txt", 20), 0);
}

TEST_F(FnameTest, ShortNames)
{
    struct Case {
        const char16_t* Name;
        const char* Short;
    } cases[] = {
        {u"README.TXT", "README  TXT"},
        {u"readme.txt", "README  TXT"},
        {u"a+b.txt", "A_B~~~~1TXT"},
        {u"ab.txtx", "AB    ~1TXT"},
        {u"longfilename.doc", "LONGFI~1DOC"},
        {u"...hidden", "HIDDEN~1   "},
        {u"a b.c d", "AB~~~~~1CD "},
        // A character the code page lacks becomes '_' and the name gets a tail.
        {u"\u0E01t\U0001F600.txt", "_T_~~~~1TXT"},
        // GBK characters whose trail byte is '\\' (B0 5C) or '|' (B0 7C): FAT's checkers refuse
        // those bytes, so the characters cannot stand in a short name either.
        {u"\u7668\u7698.txt", "__~~~~~1TXT"},
        {u"a\u7668.\u7698", "A_~~~~~1_  "},
        {u"del\x7f.txt", "DEL_~~~1TXT"},
    };
    for (const auto& c : cases) EXPECT_EQ(shortOf(c.Name), c.Short) << c.Short;
    uint8_t out[12];
    const char16_t e5[] = {0x5B57, u'.', u't', 0};   // GBK D7 D6: a lead byte that is not 0xE5
    Fname_LongToShort(e5, out, 0);
    EXPECT_EQ(out[0], 0xD7);
}

TEST_F(FnameTest, GbkNamesRoundTripThroughCodePage936)
{
    const char16_t name[] = {0x4E2D, 0x6587, u'.', u't', u'x', u't', 0};   // two Chinese characters
    const std::string s = shortOf(name);
    EXPECT_EQ(s.substr(0, 4), "\xD6\xD0\xCE\xC4");
    EXPECT_EQ(s.substr(8), "TXT");
    // Without the tail, the short name reads back as the characters.
    char plain[11];
    std::memcpy(plain, "\xD6\xD0\xCE\xC4    TXT", 11);
    EXPECT_EQ(longOf(plain, 0x10), (std::u16string{0x4E2D, 0x6587, u'.', u't', u'x', u't'}));
    // A double-byte character cut by the end of the base is dropped with a warning.
    char cut[11];
    std::memcpy(cut, "ABCDEFG\xD6TXT", 11);
    EXPECT_EQ(longOf(cut, 0), u"ABCDEFG.TXT");
    EXPECT_TRUE(testhost::LogContains("FileName left only one byte!"));
    // Code page 950 for selector 2.
    const char16_t big5[] = {0x4E2D, u'.', u'a', 0};
    EXPECT_EQ(shortOf(big5, 2).substr(0, 2), "\xA4\xA4");
}

TEST_F(FnameTest, ReadingShortNamesBackHonoursTheCaseByte)
{
    EXPECT_EQ(longOf("AB      TXT", 0x10), u"AB.txt");
    EXPECT_EQ(longOf("AB      TXT", 0x18), u"ab.txt");
    EXPECT_EQ(longOf("AB      TXT", 0x08), u"ab.TXT");
    EXPECT_EQ(longOf("NOEXT      ", 0x08), u"noext");
    char16_t out[16];
    EXPECT_FALSE(Fname_ShortToLong((const uint8_t*)" AB     TXT", 0, out, 0));
    EXPECT_TRUE(testhost::LogContains("FSLib - Fname_ShortToLong():: Error: ShortName[0] = 0x20!\r\n"));
}

TEST_F(FnameTest, LongNameChecksum)
{
    // Checksum of an 8.3 name by the published rotate-and-add rule, computed independently.
    const char* name = "A_B~~~~1TXT";
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) sum = (uint8_t)(((sum & 1) ? 0x80 : 0) + (sum >> 1) + (uint8_t)name[i]);
    EXPECT_EQ(Fname_Checksum((const uint8_t*)name), sum);
    EXPECT_EQ(Fname_Checksum((const uint8_t*)"README  TXT"), 0x73);
}

TEST_F(FnameTest, TailsMakeTheCandidateUnique)
{
    // Thirty names with one basis: each new candidate is checked against the names before it,
    // repeating the pass until nothing changes.
    std::vector<std::string> existing;
    for (int n = 0; n < 30; ++n) {
        uint8_t candidate[12];
        Fname_LongToShort(u"a+b.txt", candidate, 0);
        for (bool changed = true; changed;) {
            changed = false;
            T_FNAME_TAIL state;
            // A fresh pass keeps the number reached so far.
            for (const std::string& e : existing) changed |= Fname_Tail((const uint8_t*)e.data(), candidate, &state);
            if (changed) {
                bool clash = false;
                for (const std::string& e : existing) clash |= std::memcmp(e.data(), candidate, 11) == 0;
                changed = clash;
            }
        }
        const std::string made((const char*)candidate, 11);
        for (const std::string& e : existing) ASSERT_NE(e, made);
        existing.push_back(made);
    }
    EXPECT_EQ(existing[0], "A_B~~~~1TXT");
    EXPECT_EQ(existing[1], "A_B~2   TXT");
    EXPECT_EQ(existing[29], "A_B~30  TXT");
}
