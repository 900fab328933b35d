// The request head (request line and header lines) parsed on its own, apart
// from any socket, so every rule can be checked and fuzzed on plain bytes.
#pragma once

#include "http/message.h"

#include <QString>

#include <optional>

namespace tolva {

struct RequestHead {
    HttpRequest request;       // method, target, path, query and headers
    qint64 contentLength = 0;
    bool keepAlive10 = false;  // HTTP/1.0 with "Connection: keep-alive"
    bool closeAfter = false;   // the client asked to close after this request
};

struct ParseError {
    int status = 400;
    QString text;
};

// Parses a head without its final blank line. On an error, `out` holds what
// was read up to it (the connection flags may be needed for the reply).
std::optional<ParseError> parseRequestHead(const QByteArray &head, qint64 maxBodyBytes, RequestHead *out);

} // namespace tolva
