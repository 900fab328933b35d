// The rules for the names and addresses clients and operators give: one
// place for what the handlers check and what the command line checks.
#pragma once

#include <QString>

namespace tolva {

// An e-mail address as accounts are keyed by it: one form for addresses that
// only look alike. Compatibility forms become their plain letters (NFKC:
// full-width "ａ" is "a", an accent typed as a combining mark joins its
// letter), invisible characters are dropped (Unicode's default-ignorable
// code points: zero-width spaces and joiners, soft hyphens, direction marks,
// variation selectors, tags), and the rest is trimmed and in lower case,
// without the trailing dot of a fully qualified domain ("x.test." is
// "x.test").
QString normalEmail(const QString &email);
// Whether the character is one of Unicode's default-ignorable code points.
bool isDefaultIgnorable(char32_t c);
// Something with one '@' inside, 3 to 254 characters, no spaces or controls.
bool isEmail(const QString &email);
// A rig's name: 1 to 32 letters, digits, '_' or '-'.
bool isWorkerName(const QString &s);
// A Kryptex user: 1 to 128 letters, digits, '.', '_', '@' or '-'.
bool isKrxName(const QString &s);
// The fee account's pool user: 3 to 100 letters, digits, '.', '_', '@' or '-'.
bool isFeeUser(const QString &s);
// What the phone may queue for a rig: "pause", "resume" or "work:N" with N
// from 50 to 100 in steps of 10.
bool isRigCommand(const QString &s);
// A currency as ISO 4217 codes it: three capital letters A to Z ("EUR").
bool isCurrencyCode(const QString &s);
// The longest password taken, in bytes of UTF-8.
inline constexpr int kMaxPasswordBytes = 1024;
// Why a new password is not allowed (fewer than 8 characters, not valid
// text, more than 1024 bytes as UTF-8); empty when it is.
QString newPasswordProblem(const QString &password);
// A file name in the release mirror: no path, not hidden.
bool isMirrorFileName(const QString &s);

} // namespace tolva
