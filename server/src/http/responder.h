// The handle through which a handler answers one request, now or later.
#pragma once

#include "http/message.h"

#include <QPointer>

namespace tolva {

class HttpConnection;

// Sends the one reply to a request. Copies share the request; a reply for a
// connection that has gone away is dropped.
class HttpResponder {
public:
    void send(const HttpResponse &response) const;
    // False once the client's connection has gone: nobody awaits the reply.
    bool connected() const { return !m_conn.isNull(); }

private:
    friend class HttpConnection;
    QPointer<HttpConnection> m_conn;
    quint64 m_seq = 0;
};

} // namespace tolva
