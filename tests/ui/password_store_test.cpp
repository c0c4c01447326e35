// password.cfg: salted PBKDF2 hashes, the earlier scrambled form read once, damaged files, atomic writes.
#include <gtest/gtest.h>

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "burn_config.h"
#include "password_store.h"
#include "ui_test_folder.h"

namespace {

constexpr uint32_t kFastIterations = 1000;  // the format and the checks do not depend on the work factor

std::vector<uint8_t> ReadBytes(const std::wstring& path) {
    std::vector<uint8_t> bytes;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return bytes;
    uint8_t buf[4096];
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof(buf), &got, nullptr) && got > 0) bytes.insert(bytes.end(), buf, buf + got);
    CloseHandle(h);
    return bytes;
}

void WriteBytes(const std::wstring& path, const std::vector<uint8_t>& bytes) {
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD put = 0;
    if (!bytes.empty()) WriteFile(h, bytes.data(), DWORD(bytes.size()), &put, nullptr);
    CloseHandle(h);
}

std::vector<uint8_t> FromHex(const char* hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) out.push_back(uint8_t(std::stoul(std::string(hex + i, 2), nullptr, 16)));
    return out;
}

// The earlier form: two 21-character UTF-16LE fields, zeros after them, every byte scrambled by position.
std::vector<uint8_t> EarlierForm(const std::wstring& producer, const std::wstring& researcher) {
    std::vector<uint8_t> plain(1024, 0);
    for (size_t i = 0; i < producer.size(); ++i) memcpy(&plain[2 * i], &producer[i], 2);
    for (size_t i = 0; i < researcher.size(); ++i) memcpy(&plain[42 + 2 * i], &researcher[i], 2);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] ^= PasswordScrambleByte(i);
    return plain;
}

// The first-start password that settings.ini beside the test program holds, as shipped.
const wchar_t* const kFirstPassword = L"wevlo";

class PasswordStoreTest : public ::testing::Test {
protected:
    TempFolder temp;
    const std::wstring folder = temp.path();
    const std::wstring path = temp / L"password.cfg";
};

TEST_F(PasswordStoreTest, BothUsersStartWithTheDefaultSettingsPassword) {
    CPasswordStore store;  // the product's work factor
    const std::wstring def = kFirstPassword;
    for (int user : {PASSWORD_USER_PRODUCER, PASSWORD_USER_RESEARCHER}) {
        EXPECT_EQ(store.Record(user).iterations, kPasswordIterations);
        EXPECT_TRUE(store.Verify(user, def));
        EXPECT_FALSE(store.Verify(user, L"WEVLO"));  // letter case counts
        EXPECT_FALSE(store.Verify(user, def + L"x"));
        EXPECT_FALSE(store.Verify(user, L""));
    }
    EXPECT_FALSE(store.Verify(2, def));  // no third user
    EXPECT_FALSE(store.Verify(-1, def));
}

// A file made by an independent PBKDF2-HMAC-SHA256 (salts 00..0f and 10..1f, 1000 and 2000 iterations)
// is accepted: the stored form is the standard construction.
TEST_F(PasswordStoreTest, ReadsAStandardPbkdf2File) {
    std::vector<uint8_t> file = FromHex(
        "4856505702000000000102030405060708090a0b0c0d0e0fe8030000e66f4e9900f0cc26456923d4f0f1dbd3a2e785f1a9d5"
        "3a6a4ca7817f4968e141101112131415161718191a1b1c1d1e1fd0070000b5eea93b4186cc8729328f4eb6841c577fd73d90"
        "bc70e2e8294a5eaacd237d0df179d550a8e47f6afdc9ebe2e5a0f726882d1339bb8b127844212687e0d52a33");
    file.resize(1024, 0);
    WriteBytes(path, file);
    CPasswordStore store(kFastIterations);
    ASSERT_EQ(store.ReadPasswordFile(path), 1);
    EXPECT_TRUE(store.Verify(PASSWORD_USER_PRODUCER, L"Secret1"));
    EXPECT_TRUE(store.Verify(PASSWORD_USER_RESEARCHER, L"Other2"));
    EXPECT_FALSE(store.Verify(PASSWORD_USER_PRODUCER, L"Other2"));
    EXPECT_FALSE(store.Verify(PASSWORD_USER_PRODUCER, kFirstPassword));
}

TEST_F(PasswordStoreTest, ChangeIsWrittenAndReadBackAtTheNextStart) {
    {
        CPasswordStore store(kFastIterations);
        ASSERT_TRUE(store.ChangePassword(PASSWORD_USER_RESEARCHER, L"N3w-Secret", path));
        EXPECT_TRUE(store.Verify(PASSWORD_USER_RESEARCHER, L"N3w-Secret"));
        EXPECT_FALSE(store.Verify(PASSWORD_USER_RESEARCHER, kFirstPassword));
    }
    std::vector<uint8_t> bytes = ReadBytes(path);
    ASSERT_EQ(bytes.size(), 1024u);
    EXPECT_EQ(memcmp(bytes.data(), "HVPW", 4), 0);
    // Nothing of the password appears in the file.
    const std::wstring secret = L"N3w-Secret";
    EXPECT_EQ(std::search(bytes.begin(), bytes.end(), (const uint8_t*)secret.data(),
                          (const uint8_t*)(secret.data() + secret.size())), bytes.end());
    DWORD attributes = GetFileAttributesW(path.c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(GetFileAttributesW((path + L".new").c_str()), INVALID_FILE_ATTRIBUTES);  // no leftover

    CPasswordStore restarted(kFastIterations);
    ASSERT_EQ(restarted.ReadPasswordFile(path), 1);
    EXPECT_TRUE(restarted.Verify(PASSWORD_USER_RESEARCHER, L"N3w-Secret"));
    EXPECT_TRUE(restarted.Verify(PASSWORD_USER_PRODUCER, kFirstPassword));

    // Deleting the file brings back the default at the next start.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    ASSERT_TRUE(DeleteFileW(path.c_str()));
    CPasswordStore fresh(kFastIterations);
    EXPECT_EQ(fresh.ReadPasswordFile(path), 0);
    EXPECT_TRUE(fresh.Verify(PASSWORD_USER_RESEARCHER, kFirstPassword));
}

TEST_F(PasswordStoreTest, TheSamePasswordIsStoredDifferentlyUnderEachSalt) {
    CPasswordStore store(kFastIterations);
    ASSERT_TRUE(store.ChangePassword(PASSWORD_USER_PRODUCER, L"same", path));
    std::vector<uint8_t> first = ReadBytes(path);
    ASSERT_TRUE(store.ChangePassword(PASSWORD_USER_PRODUCER, L"same", path));
    std::vector<uint8_t> second = ReadBytes(path);
    ASSERT_EQ(first.size(), 1024u);
    ASSERT_EQ(second.size(), 1024u);
    EXPECT_NE(memcmp(first.data() + 8, second.data() + 8, 52), 0);  // the producer's salt and hash
    EXPECT_TRUE(store.Verify(PASSWORD_USER_PRODUCER, L"same"));

    // Both users with the default: two salts, two hashes.
    const T_PASSWORD_HASH& a = store.Record(PASSWORD_USER_RESEARCHER);
    CPasswordStore other(kFastIterations);
    const T_PASSWORD_HASH& b = other.Record(PASSWORD_USER_RESEARCHER);
    EXPECT_NE(memcmp(a.salt, b.salt, sizeof(a.salt)), 0);
    EXPECT_NE(memcmp(a.hash, b.hash, sizeof(a.hash)), 0);
}

TEST_F(PasswordStoreTest, AnEarlierFormFileIsReadOnceAndRewrittenHashed) {
    WriteBytes(path, EarlierForm(L"alpha", L"12345678901234567890"));
    {
        CPasswordStore store(kFastIterations);
        ASSERT_EQ(store.ReadPasswordFile(path), 1);
        EXPECT_TRUE(store.Verify(PASSWORD_USER_PRODUCER, L"alpha"));
        EXPECT_TRUE(store.Verify(PASSWORD_USER_RESEARCHER, L"12345678901234567890"));
    }
    std::vector<uint8_t> bytes = ReadBytes(path);
    ASSERT_EQ(bytes.size(), 1024u);
    EXPECT_EQ(memcmp(bytes.data(), "HVPW", 4), 0);  // now in the hashed form
    CPasswordStore restarted(kFastIterations);
    ASSERT_EQ(restarted.ReadPasswordFile(path), 1);
    EXPECT_TRUE(restarted.Verify(PASSWORD_USER_PRODUCER, L"alpha"));
    EXPECT_TRUE(restarted.Verify(PASSWORD_USER_RESEARCHER, L"12345678901234567890"));
    EXPECT_EQ(ReadBytes(path), bytes);  // a form-2 file is read as it is
}

TEST_F(PasswordStoreTest, DamagedFilesLeaveTheDefaultsInForce) {
    CPasswordStore writer(kFastIterations);
    ASSERT_TRUE(writer.ChangePassword(PASSWORD_USER_PRODUCER, L"good", path));
    const std::vector<uint8_t> sound = ReadBytes(path);
    ASSERT_EQ(sound.size(), 1024u);

    auto flipped = [&](size_t at) { std::vector<uint8_t> b = sound; b[at] ^= 0x01; return b; };
    auto earlier = EarlierForm(L"alpha", L"beta");
    std::vector<uint8_t> noTerminator = EarlierForm(L"", L"");
    for (size_t i = 0; i < 21; ++i) {  // 21 characters, no terminator in the first field
        noTerminator[2 * i] = uint8_t('a' ^ PasswordScrambleByte(2 * i));
    }
    std::vector<uint8_t> tailNotZero = earlier;
    tailNotZero[500] ^= 0x40;
    std::vector<uint8_t> hugeIterations = sound;  // a count beyond the limit (digest fixed up by nothing: refused anyway)
    hugeIterations[24] = 0xFF, hugeIterations[25] = 0xFF, hugeIterations[26] = 0xFF, hugeIterations[27] = 0xFF;
    std::vector<uint8_t> garbage(1024);
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = uint8_t(i * 7 + 3);

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"truncated form 2", std::vector<uint8_t>(sound.begin(), sound.begin() + 1023)},
        {"truncated earlier form", std::vector<uint8_t>(earlier.begin(), earlier.begin() + 84)},
        {"one byte too long", [&] { auto b = sound; b.push_back(0); return b; }()},
        {"hash bit flipped", flipped(30)},
        {"salt bit flipped", flipped(8)},
        {"version changed", flipped(4)},
        {"digest bit flipped", flipped(120)},
        {"padding not zero", flipped(600)},
        {"iteration count too large", hugeIterations},
        {"earlier form without terminator", noTerminator},
        {"earlier form with a non-zero tail", tailNotZero},
        {"garbage", garbage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(path, c.bytes);
        CPasswordStore store(kFastIterations);
        EXPECT_EQ(store.ReadPasswordFile(path), CPasswordStore::kPasswordFileDamaged);
        EXPECT_TRUE(store.Verify(PASSWORD_USER_PRODUCER, kFirstPassword));
        EXPECT_TRUE(store.Verify(PASSWORD_USER_RESEARCHER, kFirstPassword));
        EXPECT_EQ(ReadBytes(path), c.bytes);  // a refused file is not rewritten
    }
    CPasswordStore store(kFastIterations);
    EXPECT_EQ(store.ReadPasswordFile(folder + L"missing.cfg"), 0);
    EXPECT_EQ(store.ReadPasswordFile(folder), 0);  // a folder
}

// A file may only declare the work factors this program writes: a larger count (each check would hold
// the GUI thread for seconds) is refused like damage, even when the file is otherwise sound.
TEST_F(PasswordStoreTest, OnlyTheIterationCountsThisProgramWritesAreAccepted) {
    CPasswordStore writer(kFastIterations);
    ASSERT_TRUE(writer.ChangePassword(PASSWORD_USER_RESEARCHER, L"good", path));
    const std::vector<uint8_t> sound = ReadBytes(path);
    ASSERT_EQ(sound.size(), 1024u);
    // The file with the researcher's count replaced and its digest made right again.
    auto withIterations = [&](uint32_t iterations) {
        std::vector<uint8_t> b = sound;
        memcpy(&b[offsetof(T_PASSWORD_FILE, users) + sizeof(T_PASSWORD_HASH) + offsetof(T_PASSWORD_HASH, iterations)],
                &iterations, 4);
        BCRYPT_ALG_HANDLE sha = nullptr;
        EXPECT_EQ(BCryptOpenAlgorithmProvider(&sha, BCRYPT_SHA256_ALGORITHM, nullptr, 0), 0);
        BCRYPT_HASH_HANDLE hash = nullptr;
        EXPECT_EQ(BCryptCreateHash(sha, &hash, nullptr, 0, nullptr, 0, 0), 0);
        EXPECT_EQ(BCryptHashData(hash, b.data(), ULONG(offsetof(T_PASSWORD_FILE, digest)), 0), 0);
        EXPECT_EQ(BCryptFinishHash(hash, &b[offsetof(T_PASSWORD_FILE, digest)], 32, 0), 0);
        BCryptDestroyHash(hash);
        BCryptCloseAlgorithmProvider(sha, 0);
        return b;
    };
    struct Case { uint32_t iterations; int read; } cases[] = {
        {kPasswordIterations, 1}, {kFastIterations, 1}, {1, 1},
        {kPasswordIterations + 1, -1}, {10000000, -1}, {0xFFFFFFFF, -1}, {0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iterations);
        WriteBytes(path, withIterations(c.iterations));
        CPasswordStore store(kFastIterations);
        EXPECT_EQ(store.ReadPasswordFile(path), c.read);
        EXPECT_EQ(store.Verify(PASSWORD_USER_RESEARCHER, kFirstPassword), c.read != 1);
    }
    // A store never makes hashes with more work than it accepts.
    CPasswordStore greedy(10000000);
    EXPECT_EQ(greedy.Record(PASSWORD_USER_PRODUCER).iterations, kPasswordMaxIterations);
}

// The file is replaced through a temporary file: when the write cannot finish, the old file stays whole
// and the old password stays in force.
TEST_F(PasswordStoreTest, AFailedWriteKeepsTheOldFileAndTheOldPassword) {
    CPasswordStore store(kFastIterations);
    ASSERT_TRUE(store.ChangePassword(PASSWORD_USER_PRODUCER, L"before", path));
    const std::vector<uint8_t> old = ReadBytes(path);
    ASSERT_TRUE(CreateDirectoryW((path + L".new").c_str(), nullptr));  // the temporary cannot be made

    EXPECT_FALSE(store.ChangePassword(PASSWORD_USER_PRODUCER, L"after", path));
    EXPECT_EQ(ReadBytes(path), old);
    EXPECT_TRUE(store.Verify(PASSWORD_USER_PRODUCER, L"before"));
    EXPECT_FALSE(store.Verify(PASSWORD_USER_PRODUCER, L"after"));
    RemoveDirectoryW((path + L".new").c_str());

    EXPECT_EQ(store.WritePasswordFile(folder), 0);  // a folder in the file's place
}

TEST_F(PasswordStoreTest, PasswordChangeChecksConfirmationThenOldPasswordThenStores) {
    CPasswordStore store(kFastIterations);
    const std::wstring def = kFirstPassword;
    using R = CPasswordStore;
    struct Case {
        const wchar_t *oldPw, *newPw, *confirm;
        R::ChangeResult expected;
    } cases[] = {
        {def.c_str(), L"abc", L"abd", R::CHANGE_CONFIRM_MISMATCH},
        {L"wrong", L"abc", L"abc", R::CHANGE_WRONG_OLD_PASSWORD},
        {L"wrong", L"abc", L"ABC", R::CHANGE_CONFIRM_MISMATCH},  // the confirmation is checked first
        {def.c_str(), L"abc", L"abc", R::CHANGE_DONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.expected));
        EXPECT_EQ(store.TryChangePassword(PASSWORD_USER_RESEARCHER, c.oldPw, c.newPw, c.confirm, path), c.expected);
        bool changed = c.expected == R::CHANGE_DONE;
        EXPECT_EQ(store.Verify(PASSWORD_USER_RESEARCHER, L"abc"), changed);
        EXPECT_EQ(store.Verify(PASSWORD_USER_RESEARCHER, def), !changed);
        EXPECT_EQ(GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES, changed);  // refused: nothing written
    }
    EXPECT_TRUE(store.Verify(PASSWORD_USER_PRODUCER, def));  // the other user is untouched

    ASSERT_TRUE(CreateDirectoryW((path + L".new").c_str(), nullptr));
    EXPECT_EQ(store.TryChangePassword(PASSWORD_USER_RESEARCHER, L"abc", L"xyz", L"xyz", path), R::CHANGE_NOT_STORED);
    EXPECT_TRUE(store.Verify(PASSWORD_USER_RESEARCHER, L"abc"));
    RemoveDirectoryW((path + L".new").c_str());
}

}  // namespace
