// Passwords (Argon2id through libsodium) and account tokens.
#pragma once

#include <QByteArray>

namespace tolva::crypto {

bool init();
// crypto_pwhash_str of the password; empty on failure (out of memory).
QByteArray hashPassword(const QByteArray &password);
bool verifyPassword(const QByteArray &hash, const QByteArray &password);
// 64 lowercase hexadecimal characters from 32 random bytes.
QByteArray newToken();
// What is stored of a token: its SHA-256, in hexadecimal.
QByteArray tokenHash(const QByteArray &token);
bool isTokenShaped(const QByteArray &token);

} // namespace tolva::crypto
