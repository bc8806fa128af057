#pragma once
// The administrator password of the installation: an Argon2id string (libsodium, moderate limits)
// under the system-scope INI settings of the application. The password is six decimal digits; it
// and its digest never appear in the program, in ./config.ini or in the log.

#include <QString>

namespace AdminPassword {

// System-scope settings: <system config folder>/Vexora/vexora.ini, key [admin] passwordDigest.
inline constexpr char kOrganization[] = "Vexora";
inline constexpr char kApplication[] = "vexora";
inline constexpr char kDigestKey[] = "admin/passwordDigest";
inline constexpr int kLength = 6;

// Exactly kLength ASCII digits, nothing before or after.
bool isWellFormed(const QString &password);

// The file that holds the digest.
QString storePath();

enum class StoreResult
{
    Stored,
    BadForm,     // not six digits: nothing written
    HashFailed,  // libsodium could not start or ran out of memory
    WriteFailed, // the settings file could not be written
};
StoreResult store(const QString &password);

// Whether an administrator has set a password at all (a digest is stored, sound or not).
bool isSet();

// True only for the configured password. No password configured, or a stored value that is not a
// valid digest, fails like a wrong password.
bool verify(const QString &password);

} // namespace AdminPassword
