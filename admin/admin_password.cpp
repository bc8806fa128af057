#include "admin_password.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <algorithm>

#include <sodium.h>

namespace AdminPassword {

namespace {

QSettings systemSettings()
{
    return QSettings(QSettings::IniFormat, QSettings::SystemScope, QString::fromLatin1(kOrganization),
                     QString::fromLatin1(kApplication));
}

// The password's bytes are wiped as soon as the hash function has seen them.
class SecretBytes
{
  public:
    explicit SecretBytes(const QString &text) : m_bytes(text.toUtf8()) {}
    ~SecretBytes() { sodium_memzero(m_bytes.data(), size_t(m_bytes.size())); }
    SecretBytes(const SecretBytes &) = delete;
    SecretBytes &operator=(const SecretBytes &) = delete;
    const char *data() const { return m_bytes.constData(); }
    unsigned long long size() const { return static_cast<unsigned long long>(m_bytes.size()); }

  private:
    QByteArray m_bytes;
};

// Readable by every user (the tool runs as each of them), writable by the owner only, whatever
// the umask: nobody else may replace the digest or the folders that hold it.
constexpr QFile::Permissions kFolderMode = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                           QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                           QFile::ExeOther;
constexpr QFile::Permissions kFileMode =
    QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;

// Creates the missing folders down to `path` with kFolderMode; folders that exist are left alone.
bool makeFolders(const QString &path)
{
    QStringList missing;
    for (QString folder = QDir::cleanPath(QDir(path).absolutePath()); !QFileInfo::exists(folder);
         folder = QFileInfo(folder).path())
        missing.prepend(folder);
    for (const QString &folder : std::as_const(missing))
        if (!QDir().mkdir(folder) || !QFile::setPermissions(folder, kFolderMode))
            return false;
    return true;
}

} // namespace

bool isWellFormed(const QString &password)
{
    if (password.size() != kLength)
        return false;
    for (QChar c : password)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

QString storePath()
{
    return systemSettings().fileName();
}

StoreResult store(const QString &password)
{
    if (!isWellFormed(password))
        return StoreResult::BadForm;
    if (sodium_init() < 0)
        return StoreResult::HashFailed;

    char digest[crypto_pwhash_STRBYTES];
    {
        const SecretBytes secret(password);
        if (crypto_pwhash_str(digest, secret.data(), secret.size(), crypto_pwhash_OPSLIMIT_MODERATE,
                              crypto_pwhash_MEMLIMIT_MODERATE) != 0)
            return StoreResult::HashFailed;
    }

    const QString path = storePath();
    if (!makeFolders(QFileInfo(path).absolutePath()))
        return StoreResult::WriteFailed;
    {
        QSettings settings = systemSettings();
        settings.setValue(QString::fromLatin1(kDigestKey), QString::fromLatin1(digest));
        settings.sync();
        // The store keeps its first complaint: one about the old file's syntax (a byte-order mark)
        // says nothing about this write, which a fresh reader of the file does.
        if (settings.status() != QSettings::NoError) {
            QSettings reread = systemSettings();
            reread.sync();
            if (reread.status() != QSettings::NoError ||
                reread.value(QString::fromLatin1(kDigestKey)).toString() != QString::fromLatin1(digest))
                return StoreResult::WriteFailed;
        }
    }
    return QFile::setPermissions(path, kFileMode) ? StoreResult::Stored : StoreResult::WriteFailed;
}

bool isSet()
{
    return !systemSettings().value(QString::fromLatin1(kDigestKey)).toString().isEmpty();
}

bool verify(const QString &password)
{
    // Anything but six digits can never be the password: no need to hash it.
    if (!isWellFormed(password))
        return false;
    const QByteArray digest = systemSettings().value(QString::fromLatin1(kDigestKey)).toString().toLatin1();
    if (digest.isEmpty() || digest.size() >= crypto_pwhash_STRBYTES)
        return false;
    if (sodium_init() < 0)
        return false;

    char stored[crypto_pwhash_STRBYTES] = {};
    std::copy(digest.cbegin(), digest.cend(), stored);
    const SecretBytes secret(password);
    return crypto_pwhash_str_verify(stored, secret.data(), secret.size()) == 0;
}

} // namespace AdminPassword
