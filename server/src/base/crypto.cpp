/*
 * Turns passwords and tokens into the forms kept for later checks, through libsodium and Qt's
 * SHA-256. init() comes first, as libsodium asks. hashPassword's result carries its own salt and
 * cost settings, so verifyPassword needs only that string and the password.
 */
#include "base/crypto.h"

#include <QCryptographicHash>

#include <sodium.h>

namespace tolva::crypto {

bool init() { return sodium_init() >= 0; }

QByteArray hashPassword(const QByteArray &password)
{
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.constData(), quint64(password.size()),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE)
        != 0)
        return {};
    return QByteArray(out);
}

bool verifyPassword(const QByteArray &hash, const QByteArray &password)
{
    // The size must leave room for the closing zero the verifier expects. An empty hash, which
    // hashPassword returns on failure, matches no password.
    if (hash.isEmpty() || hash.size() >= crypto_pwhash_STRBYTES)
        return false;
    char stored[crypto_pwhash_STRBYTES] = {};
    memcpy(stored, hash.constData(), size_t(hash.size()));
    return crypto_pwhash_str_verify(stored, password.constData(), quint64(password.size())) == 0;
}

QByteArray newToken()
{
    unsigned char raw[32];
    randombytes_buf(raw, sizeof raw);
    const QByteArray hex = QByteArray(reinterpret_cast<const char *>(raw), sizeof raw).toHex();
    // A plain memset of a buffer about to go out of scope could be optimised away; this call is
    // not.
    sodium_memzero(raw, sizeof raw);
    return hex;
}

QByteArray tokenHash(const QByteArray &token)
{
    return QCryptographicHash::hash(token, QCryptographicHash::Sha256).toHex();
}

bool isTokenShaped(const QByteArray &token)
{
    if (token.size() != 64)
        return false;
    for (char c : token)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

} // namespace tolva::crypto
