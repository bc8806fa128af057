#include "admin_password.h"

#include <QByteArray>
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

    QSettings settings = systemSettings();
    settings.setValue(QString::fromLatin1(kDigestKey), QString::fromLatin1(digest));
    settings.sync();
    return settings.status() == QSettings::NoError ? StoreResult::Stored : StoreResult::WriteFailed;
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
