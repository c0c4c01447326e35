// CPasswordStore: the two settings users' passwords and their file password.cfg in the data folder.
//
// Only salted, iterated hashes are kept, in memory and on disk: PBKDF2-HMAC-SHA256 (Windows CNG,
// BCryptDeriveKeyPBKDF2) over the password's UTF-16LE characters, with a 16-byte salt from
// BCryptGenRandom per user and per write. A password is never stored, logged or returned.
//
// password.cfg (1024 bytes, hidden), form 2:
//   0..3     "HVPW"
//   4..7     form number 2 (little-endian)
//   8..59    first user ("Producer"):   salt[16], iteration count (32-bit LE), hash[32]
//   60..111  second user ("Researcher"): the same
//   112..143 SHA-256 of bytes 0..111 (a damaged file is refused as a whole)
//   144..1023 zero
// The earlier form (two 21-character UTF-16LE fields at 0 and 42, zeros after them, every byte XORed
// with a keystream byte of its position) is still read once; it is rewritten in form 2 at once.
//
// Threads: one store belongs to the main window and is used on the GUI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The settings users, as the login lists carry them in their item data.
enum PasswordUser : int { PASSWORD_USER_PRODUCER = 0, PASSWORD_USER_RESEARCHER = 1 };
constexpr int kPasswordUserCount = 2;
// Longest password: the login and change dialogs stop at this many characters.
constexpr int kPasswordMaxChars = 20;

#pragma pack(push, 1)
struct T_PASSWORD_HASH {
    uint8_t salt[16];
    uint32_t iterations;
    uint8_t hash[32];
};
struct T_PASSWORD_FILE {
    char magic[4];      // "HVPW"
    uint32_t version;   // 2
    T_PASSWORD_HASH users[kPasswordUserCount];
    uint8_t digest[32]; // SHA-256 of everything before it
    uint8_t zero[880];
};
#pragma pack(pop)
static_assert(sizeof(T_PASSWORD_HASH) == 52);
static_assert(offsetof(T_PASSWORD_FILE, users) == 8);
static_assert(offsetof(T_PASSWORD_FILE, digest) == 112);
static_assert(offsetof(T_PASSWORD_FILE, zero) == 144);
static_assert(sizeof(T_PASSWORD_FILE) == 1024);

constexpr size_t kPasswordFileSize = 1024;
constexpr uint32_t kPasswordFileVersion = 2;
// Iterations of new hashes. A file may give from 1 to kPasswordMaxIterations, the counts this program
// writes: a check runs on the GUI thread, and one of kPasswordIterations takes well under a second, so a
// file cannot make the login hang with a larger count.
constexpr uint32_t kPasswordIterations = 100000;
constexpr uint32_t kPasswordMaxIterations = kPasswordIterations;

// Keystream byte of the earlier form at a file position (the same for scrambling and unscrambling).
uint8_t PasswordScrambleByte(size_t position);

class CPasswordStore {
public:
    // Both users start with the first-start password (settings.ini, first_password.h);
    // iterations: the work factor of the hashes this store makes (1 to kPasswordMaxIterations).
    explicit CPasswordStore(uint32_t iterations = kPasswordIterations);
    CPasswordStore(const CPasswordStore&) = delete;
    CPasswordStore& operator=(const CPasswordStore&) = delete;

    // Both users back to the first-start password; false when it is not set or hashing failed (nobody can
    // log in then).
    bool SetDefaults();

    // Reads password.cfg (path: PasswordFilePath() in the program). 1: both users' hashes taken from
    // it; an earlier-form file is also rewritten in form 2. 0: no file to read; kPasswordFileDamaged: a
    // short, long or damaged file, left as it is. Unless 1, the hashes in force stay as they are.
    static constexpr int kPasswordFileDamaged = -1;
    int ReadPasswordFile(const std::wstring& path);
    // Writes both users' hashes to password.cfg through a temporary file that then takes its place,
    // and marks it hidden. 1 or 0; on 0 the old file is untouched.
    int WritePasswordFile(const std::wstring& path) const;

    // True when the password (its first kPasswordMaxChars characters) is the user's password.
    bool Verify(int user, const std::wstring& password) const;
    // The user's password becomes newPassword (at most kPasswordMaxChars characters taken) and the file
    // is written. False when hashing or writing failed: the user's old password then stays in force.
    bool ChangePassword(int user, const std::wstring& newPassword, const std::wstring& path);

    // The password change as the main window runs it, checks in this order: the new password must equal
    // its confirmation, the old one must be the user's password, then ChangePassword.
    enum ChangeResult { CHANGE_DONE, CHANGE_CONFIRM_MISMATCH, CHANGE_WRONG_OLD_PASSWORD, CHANGE_NOT_STORED };
    ChangeResult TryChangePassword(int user, const std::wstring& oldPassword, const std::wstring& newPassword,
                                   const std::wstring& confirmPassword, const std::wstring& path);

    // The stored record of a user (tests and diagnostics; holds no secret in the clear).
    const T_PASSWORD_HASH& Record(int user) const { return m_users[user]; }

private:
    bool MakeRecord(const std::wstring& password, T_PASSWORD_HASH& record) const;
    bool ReadEarlierForm(const uint8_t* bytes, T_PASSWORD_HASH (&users)[kPasswordUserCount]) const;

    uint32_t m_iterations;
    T_PASSWORD_HASH m_users[kPasswordUserCount];
};

// password.cfg in the data folder.
std::wstring PasswordFilePath();
