/*
 * Keeps one salted password record per settings user and moves the pair between memory and a
 * fixed-size file. DeriveHash is the one path from a password to a hash: MakeRecord uses it to
 * build a record, Verify to check a candidate against one. The constructor fills the records from
 * the first-start password, and ReadPasswordFile may then replace them with those on disk. New
 * records are built in locals and copied to m_users once they are complete, so a failed read or
 * change leaves the earlier records in force.
 */
#include "password_store.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstring>

#include "burn_config.h"
#include "data_folder.h"
#include "file_replace.h"
#include "first_password.h"
#include "scoped_handle.h"

namespace {

constexpr char kMagic[4] = {'H', 'V', 'P', 'W'};
// Counted in UTF-16 units, so a field takes 42 bytes: user 0 at 0..41, user 1 at 42..83.
constexpr size_t kEarlierFieldChars = 21;  // earlier form: 20 characters and a terminator per user

// Clears a buffer that held password material; the compiler may not drop it.
void Wipe(void* p, size_t n) { SecureZeroMemory(p, n); }

// Owns a CNG algorithm handle.
class AlgorithmHandle {
public:
    // A failed open leaves a null handle instead of throwing, so callers test get() before use.
    AlgorithmHandle(const wchar_t* algorithm, ULONG flags) {
        if (BCryptOpenAlgorithmProvider(&m_h, algorithm, nullptr, flags) != 0) m_h = nullptr;
    }
    ~AlgorithmHandle() {
        if (m_h) BCryptCloseAlgorithmProvider(m_h, 0);
    }
    // A copy would close the same handle a second time.
    AlgorithmHandle(const AlgorithmHandle&) = delete;
    AlgorithmHandle& operator=(const AlgorithmHandle&) = delete;
    BCRYPT_ALG_HANDLE get() const { return m_h; }

private:
    BCRYPT_ALG_HANDLE m_h = nullptr;
};

bool RandomBytes(uint8_t* out, size_t n) {
    return BCryptGenRandom(nullptr, out, ULONG(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

// The PBKDF2 call takes its pseudo-random function from the provider, which must therefore be
// opened with the HMAC flag.
bool Pbkdf2Sha256(const uint8_t* password, size_t passwordBytes, const uint8_t* salt, size_t saltBytes,
                  uint32_t iterations, uint8_t* out, size_t outBytes) {
    AlgorithmHandle hmac(BCRYPT_SHA256_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG);
    if (!hmac.get()) return false;
    uint8_t none = 0;  // an empty password still needs a valid pointer
    return BCryptDeriveKeyPBKDF2(hmac.get(), passwordBytes ? const_cast<uint8_t*>(password) : &none,
                                 ULONG(passwordBytes), const_cast<uint8_t*>(salt), ULONG(saltBytes), iterations, out,
                                 ULONG(outBytes), 0) == 0;
}

bool Sha256(const uint8_t* data, size_t n, uint8_t (&out)[32]) {
    AlgorithmHandle sha(BCRYPT_SHA256_ALGORITHM, 0);
    if (!sha.get()) return false;
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (BCryptCreateHash(sha.get(), &hash, nullptr, 0, nullptr, 0, 0) != 0) return false;
    bool ok = BCryptHashData(hash, const_cast<uint8_t*>(data), ULONG(n), 0) == 0 &&
              BCryptFinishHash(hash, out, sizeof(out), 0) == 0;
    // The hash object has to go before its provider, which the destructor of sha closes on return.
    BCryptDestroyHash(hash);
    return ok;
}

// Differences of a and b, in time that does not depend on where they differ.
bool SameBytes(const uint8_t* a, const uint8_t* b, size_t n) {
    uint8_t diff = 0;
    // OR keeps every differing bit, so diff ends at 0 only when all n pairs match; there is no
    // early exit.
    for (size_t i = 0; i < n; ++i) diff |= uint8_t(a[i] ^ b[i]);
    return diff == 0;
}

// The first kPasswordMaxChars characters as UTF-16LE bytes.
size_t PasswordBytes(const std::wstring& password, uint8_t (&out)[kPasswordMaxChars * 2]) {
    // Characters past the limit are dropped: a password of 25 gives 40 bytes, the same as its
    // first 20 alone.
    size_t chars = password.size() < size_t(kPasswordMaxChars) ? password.size() : size_t(kPasswordMaxChars);
    for (size_t i = 0; i < chars; ++i) {
        out[2 * i] = uint8_t(password[i] & 0xFF);
        out[2 * i + 1] = uint8_t(password[i] >> 8);
    }
    return chars * 2;
}

bool DeriveHash(const std::wstring& password, const uint8_t (&salt)[16], uint32_t iterations, uint8_t (&hash)[32]) {
    uint8_t bytes[kPasswordMaxChars * 2];
    size_t n = PasswordBytes(password, bytes);
    // The result is held in ok so that the wipe below runs on failure too.
    bool ok = Pbkdf2Sha256(bytes, n, salt, sizeof(salt), iterations, hash, sizeof(hash));
    Wipe(bytes, sizeof(bytes));
    return ok;
}

// Missing also covers a file that cannot be opened or read in full, and WrongSize a failed size
// query. ReadPasswordFile turns the first into 0 and the second into kPasswordFileDamaged.
enum class FileRead { Missing, WrongSize, Read };

FileRead ReadWholeFile(const std::wstring& path, uint8_t (&bytes)[kPasswordFileSize]) {
    ScopedHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return FileRead::Missing;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart != LONGLONG(kPasswordFileSize)) return FileRead::WrongSize;
    DWORD got = 0;
    const bool read = ReadFile(file.get(), bytes, DWORD(kPasswordFileSize), &got, nullptr) && got == kPasswordFileSize;
    return read ? FileRead::Read : FileRead::Missing;
}

}  // namespace

// The cast keeps the low 8 bits. The product's low byte repeats every 256 positions, and the
// shifted term makes the blocks differ: position 0 gives 0xA5, position 256 gives 0xA5 ^ 0x01 =
// 0xA4.
uint8_t PasswordScrambleByte(size_t position) {
    return uint8_t(0xA5u ^ (position * 29u) ^ (position >> 8));
}

std::wstring PasswordFilePath() { return CDataFolder::ResolveDataPath(L"password.cfg"); }

// The count is clamped to the range Verify and ReadPasswordFile accept: 0 becomes 1, 250000
// becomes 100000. It must be set before SetDefaults, which hashes with it.
CPasswordStore::CPasswordStore(uint32_t iterations)
    : m_iterations(iterations == 0 ? 1 : iterations > kPasswordMaxIterations ? kPasswordMaxIterations : iterations),
      m_users{} {
    SetDefaults();
}

// Each call draws a new salt, so equal passwords give different records. The output is assigned
// only on success.
bool CPasswordStore::MakeRecord(const std::wstring& password, T_PASSWORD_HASH& record) const {
    T_PASSWORD_HASH made{};
    made.iterations = m_iterations;
    if (!RandomBytes(made.salt, sizeof(made.salt)) || !DeriveHash(password, made.salt, made.iterations, made.hash))
        return false;
    record = made;
    return true;
}

bool CPasswordStore::SetDefaults() {
    T_PASSWORD_HASH users[kPasswordUserCount];
    std::wstring first = FirstStartPassword();
    bool made = !first.empty();  // not set up: nobody logs in before password.cfg exists
    // After the first failure the && skips the remaining derivations.
    for (auto& user : users) made = made && MakeRecord(first, user);
    SecureZeroMemory(first.data(), first.size() * sizeof(wchar_t));
    if (!made) {
        memset(m_users, 0, sizeof(m_users));  // iterations 0: Verify refuses everything
        return false;
    }
    memcpy(m_users, users, sizeof(m_users));
    return true;
}

bool CPasswordStore::Verify(int user, const std::wstring& password) const {
    if (user < 0 || user >= kPasswordUserCount) return false;
    const T_PASSWORD_HASH& record = m_users[user];
    if (record.iterations == 0 || record.iterations > kPasswordMaxIterations) return false;
    uint8_t hash[32];
    // The count comes from the record, not from m_iterations, so a record made with another count
    // still verifies.
    bool same = DeriveHash(password, record.salt, record.iterations, hash) && SameBytes(hash, record.hash, 32);
    Wipe(hash, sizeof(hash));
    return same;
}

// On false, users may be partly filled and must be discarded, as ReadPasswordFile does.
bool CPasswordStore::ReadEarlierForm(const uint8_t* scrambled, T_PASSWORD_HASH (&users)[kPasswordUserCount]) const {
    uint8_t plain[kPasswordFileSize];
    for (size_t i = 0; i < kPasswordFileSize; ++i) plain[i] = uint8_t(scrambled[i] ^ PasswordScrambleByte(i));
    bool ok = true;
    // Everything after the two fields is zero in a sound file.
    for (size_t i = kPasswordUserCount * kEarlierFieldChars * 2; i < kPasswordFileSize && ok; ++i) ok = plain[i] == 0;
    for (int u = 0; u < kPasswordUserCount && ok; ++u) {
        const uint8_t* field = plain + u * kEarlierFieldChars * 2;
        std::wstring password;
        size_t i = 0;
        // i stops at the terminator's index, 0 to 20, or reaches 21 when there is none. An empty
        // field is accepted as an empty password.
        for (; i < kEarlierFieldChars; ++i) {
            wchar_t c = wchar_t(field[2 * i] | (field[2 * i + 1] << 8));
            if (c == 0) break;
            password.push_back(c);
        }
        ok = i < kEarlierFieldChars && MakeRecord(password, users[u]);  // a field without terminator is damage
        Wipe(password.data(), password.size() * sizeof(wchar_t));
    }
    Wipe(plain, sizeof(plain));
    return ok;
}

int CPasswordStore::ReadPasswordFile(const std::wstring& path) {
    uint8_t bytes[kPasswordFileSize];
    if (path.empty()) return 0;
    switch (ReadWholeFile(path, bytes)) {
        case FileRead::Missing: return 0;
        case FileRead::WrongSize: return kPasswordFileDamaged;
        case FileRead::Read: break;
    }

    T_PASSWORD_FILE file;
    memcpy(&file, bytes, sizeof(file));
    // The magic alone selects the form; content without it must pass the checks of
    // ReadEarlierForm.
    if (memcmp(file.magic, kMagic, sizeof(kMagic)) != 0) {
        T_PASSWORD_HASH users[kPasswordUserCount];
        bool ok = ReadEarlierForm(bytes, users);
        Wipe(bytes, sizeof(bytes));
        if (!ok) return kPasswordFileDamaged;
        memcpy(m_users, users, sizeof(m_users));
        WritePasswordFile(path);  // when this fails the earlier form is simply read again next time
        return 1;
    }

    uint8_t digest[32];
    if (file.version != kPasswordFileVersion || !Sha256(bytes, offsetof(T_PASSWORD_FILE, digest), digest) ||
        !SameBytes(digest, file.digest, sizeof(digest)))
        return kPasswordFileDamaged;
    // The digest covers bytes 0..111 only, so the tail needs its own check.
    for (uint8_t z : file.zero)
        if (z != 0) return kPasswordFileDamaged;
    // A matching digest says nothing about the counts. These are the limits Verify applies, so a
    // loaded record is one it will process.
    for (const T_PASSWORD_HASH& user : file.users)
        if (user.iterations == 0 || user.iterations > kPasswordMaxIterations) return kPasswordFileDamaged;
    memcpy(m_users, file.users, sizeof(m_users));
    return 1;
}

int CPasswordStore::WritePasswordFile(const std::wstring& path) const {
    if (path.empty()) return 0;
    // Zero-initialising supplies the zero tail that ReadPasswordFile demands.
    T_PASSWORD_FILE file{};
    memcpy(file.magic, kMagic, sizeof(kMagic));
    file.version = kPasswordFileVersion;
    memcpy(file.users, m_users, sizeof(file.users));
    if (!Sha256(reinterpret_cast<const uint8_t*>(&file), offsetof(T_PASSWORD_FILE, digest), file.digest)) return 0;
    if (!ReplaceFileContents(path, &file, sizeof(file))) return 0;
    DWORD attributes = GetFileAttributesW(path.c_str());
    // FILE_ATTRIBUTE_NORMAL is valid only on its own, so it is removed when the hidden flag is
    // added. The contents are already in place, so a failure here does not change the result.
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_HIDDEN))
        SetFileAttributesW(path.c_str(), (attributes & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_HIDDEN);
    return 1;
}

bool CPasswordStore::ChangePassword(int user, const std::wstring& newPassword, const std::wstring& path) {
    if (user < 0 || user >= kPasswordUserCount) return false;
    T_PASSWORD_HASH made;
    if (!MakeRecord(newPassword, made)) return false;
    // WritePasswordFile takes its data from m_users, so the new record goes in first and the old
    // one is put back if the write fails.
    const T_PASSWORD_HASH old = m_users[user];
    m_users[user] = made;
    if (WritePasswordFile(path)) return true;
    m_users[user] = old;
    return false;
}

// The full strings are compared, so a difference past the 20th character is also a mismatch. An
// out-of-range user fails in Verify and is reported as a wrong old password.
CPasswordStore::ChangeResult CPasswordStore::TryChangePassword(int user, const std::wstring& oldPassword,
                                                               const std::wstring& newPassword,
                                                               const std::wstring& confirmPassword,
                                                               const std::wstring& path) {
    if (newPassword != confirmPassword) return CHANGE_CONFIRM_MISMATCH;
    if (!Verify(user, oldPassword)) return CHANGE_WRONG_OLD_PASSWORD;
    return ChangePassword(user, newPassword, path) ? CHANGE_DONE : CHANGE_NOT_STORED;
}
