// The request head parser on arbitrary bytes: it must never crash, and what
// it accepts must be what the rest of the service relies on.
#include "http/parser.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace tolva;

namespace {

// Handed to the parser as its limit and checked again on the length it reports.
constexpr qint64 kMaxBody = 64 * 1024;

// Aborting makes the fuzzer keep the input as a crash, and unlike assert the check stays in builds
// that define NDEBUG.
void require(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "parser invariant broken: %s\n", what);
        std::abort();
    }
}

// Judges header names as they come and methods after lower-casing. An empty name fails.
bool isLowerToken(const QByteArray &s)
{
    if (s.isEmpty())
        return false;
    // Bytes from 0x80 up fail either way: as negative values where char is signed, by the second
    // test where it is not.
    for (char c : s)
        if (c <= ' ' || c >= 0x7f || c == ':' || (c >= 'A' && c <= 'Z'))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The connection hands the parser what precedes the first blank line.
    QByteArray head(reinterpret_cast<const char *>(data), qsizetype(size));
    // Without a blank line the whole input is taken as the head, so unfinished heads are tried
    // too.
    if (const qsizetype end = head.indexOf("\r\n\r\n"); end >= 0)
        head.truncate(end);

    RequestHead h;
    const std::optional<ParseError> error = parseRequestHead(head, kMaxBody, &h);
    if (error) {
        require(error->status == 400 || error->status == 411 || error->status == 413, "error status");
        require(!error->text.isEmpty(), "error text");
        return 0;
    }

    const HttpRequest &r = h.request;
    require(isLowerToken(r.method.toLower()), "method is a token");
    require(r.target.startsWith('/'), "target is a path");
    for (char c : r.target)
        require(uchar(c) > 0x20 && uchar(c) < 0x7f, "target is visible ASCII");
    require(r.path.startsWith('/') && !r.path.contains('?'), "path");
    // The two parts must rebuild the target exactly: "/a?x=1" splits into "/a" and "x=1", and
    // "/a?" keeps its question mark with an empty query.
    require(r.target == (r.target.contains('?') ? r.path + '?' + r.query : r.path), "path and query");
    require(h.contentLength >= 0 && h.contentLength <= kMaxBody, "body length within the limit");
    require(!(h.keepAlive10 && h.closeAfter), "connection flags");
    for (const auto &[name, value] : r.headers) {
        require(isLowerToken(name), "header name is a lower-case token");
        require(value == value.trimmed(), "header value trimmed");
    }
    require(r.body.isEmpty(), "no body from the head");
    return 0;
}
