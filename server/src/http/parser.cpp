/*
 * Turns the bytes of a request head into a RequestHead in three steps: request line, header lines,
 * body length. The first step to return an error ends the parse, and the connection answers with
 * that status and text. On success the connection takes contentLength bytes from its buffer as the
 * body, so the length rules here decide where the next pipelined request begins.
 */
#include "http/parser.h"

#include <cstring>

namespace tolva {

namespace {

bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    // strchr also finds the terminating zero of its string, so a NUL byte would pass as a token
    // character without the second test.
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

bool isToken(const QByteArray &s)
{
    if (s.isEmpty())
        return false;
    for (char c : s)
        if (!isTokenChar(c))
            return false;
    return true;
}

// The request line: method, target (split into path and query) and version.
std::optional<ParseError> parseRequestLine(QByteArray line, HttpRequest *req, QByteArray *version)
{
    if (line.endsWith('\r'))
        line.chop(1);
    // split keeps empty parts, so a doubled space gives four parts and is refused.
    const QList<QByteArray> parts = line.split(' ');
    if (parts.size() != 3 || !isToken(parts[0]) || parts[1].isEmpty())
        return ParseError{400, QStringLiteral("Malformed request line")};
    // Stored before the remaining checks, because the connection logs the method even of a refused
    // request.
    req->method = parts[0];
    req->target = parts[1];
    *version = parts[2];
    if (*version != "HTTP/1.1" && *version != "HTTP/1.0")
        return ParseError{400, QStringLiteral("Only HTTP/1.0 and HTTP/1.1 are supported")};
    if (!req->target.startsWith('/'))
        return ParseError{400, QStringLiteral("The request target must be a path")};
    for (char c : req->target) {
        if (uchar(c) <= 0x20 || uchar(c) >= 0x7f)
            return ParseError{400, QStringLiteral("Malformed request line")};
    }
    // Only the first '?' divides: "/a?b?c" gives path "/a" and query "b?c".
    const qsizetype q = req->target.indexOf('?');
    req->path = q < 0 ? req->target : req->target.left(q);
    req->query = q < 0 ? QByteArray() : req->target.mid(q + 1);
    return std::nullopt;
}

// The header lines after the request line. Notes the one Content-Length
// value (null when none) and whether a Transfer-Encoding was sent.
std::optional<ParseError> parseHeaderLines(const QList<QByteArray> &lines, HttpRequest *req,
                                           QByteArray *contentLength, bool *chunked)
{
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r'))
            line.chop(1);
        const qsizetype colon = line.indexOf(':');
        // No colon gives -1 and an empty name gives 0. A leading space or tab would be a folded
        // continuation line, which is refused too.
        if (colon <= 0 || line.startsWith(' ') || line.startsWith('\t'))
            return ParseError{400, QStringLiteral("Malformed header line")};
        const QByteArray name = line.left(colon).toLower();
        // Also refuses a space before the colon, as in "Host : x".
        if (!isToken(name))
            return ParseError{400, QStringLiteral("Malformed header line")};
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-length") {
            // Repeats are compared as bytes: "5" twice passes, "5" and "05" conflict.
            if (!contentLength->isNull() && *contentLength != value)
                return ParseError{400, QStringLiteral("Conflicting Content-Length headers")};
            *contentLength = value;
        } else if (name == "transfer-encoding") {
            *chunked = true;
        }
        req->headers.append({name, value});
    }
    return std::nullopt;
}

// The body's length: none without a Content-Length; no chunked bodies.
std::optional<ParseError> readBodyLength(const QByteArray &contentLength, bool chunked, qint64 maxBodyBytes,
                                         qint64 *length)
{
    // Checked first, so a Transfer-Encoding is refused even beside a valid Content-Length; the two
    // could disagree on where the body ends.
    if (chunked)
        return ParseError{411, QStringLiteral("A request body needs a Content-Length")};
    *length = 0;
    if (!contentLength.isNull()) {
        // Fifteen digits fit a qint64, so the conversion below cannot overflow. Testing each
        // character also refuses signs, as in "+5".
        bool digits = !contentLength.isEmpty() && contentLength.size() <= 15;
        for (char c : contentLength)
            digits = digits && c >= '0' && c <= '9';
        if (!digits)
            return ParseError{400, QStringLiteral("Malformed Content-Length")};
        *length = contentLength.toLongLong();
    }
    if (*length > maxBodyBytes)
        return ParseError{413, QStringLiteral("Request body too large (at most %1 bytes)").arg(maxBodyBytes)};
    return std::nullopt;
}

} // namespace

std::optional<ParseError> parseRequestHead(const QByteArray &head, qint64 maxBodyBytes, RequestHead *out)
{
    *out = RequestHead();
    HttpRequest &req = out->request;
    const QList<QByteArray> lines = head.split('\n');
    QByteArray version;
    if (auto error = parseRequestLine(lines.value(0), &req, &version))
        return error;
    QByteArray contentLength;
    bool chunked = false;
    if (auto error = parseHeaderLines(lines, &req, &contentLength, &chunked))
        return error;

    const QByteArray connection = req.header("connection").toLower();
    // The defaults are opposite: HTTP/1.0 closes unless keep-alive is asked for, HTTP/1.1 stays
    // open unless close is.
    if (version == "HTTP/1.0") {
        out->keepAlive10 = connection.contains("keep-alive");
        out->closeAfter = !out->keepAlive10;
    } else {
        out->keepAlive10 = false;
        out->closeAfter = connection.contains("close");
    }
    // Comes last so that the connection flags are already set when a 411 or 413 is returned.
    return readBodyLength(contentLength, chunked, maxBodyBytes, &out->contentLength);
}

} // namespace tolva
