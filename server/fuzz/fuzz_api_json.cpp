// Every API endpoint's handling of what a client sends (JSON bodies, query
// strings, tokens), on a real service over SQLite in a temporary folder.
//
// Input: one byte choosing the endpoint, one byte of flags, then the body
// (POST) or the query string (GET).
#include "base/crypto.h"
#include "http/source.h"
#include "handlers/service.h"
#include "store/store.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

using namespace tolva;

namespace {

struct Endpoint {
    QByteArray method;
    QByteArray path;
};

const Endpoint kEndpoints[] = {
    {"POST", "/api/rig"},   {"POST", "/api/rigs/command"}, {"POST", "/api/login"}, {"POST", "/api/signup"},
    {"GET", "/api/fee"},    {"GET", "/api/estimate"},      {"GET", "/api/rigs"},   {"GET", "/api/me"},
    {"POST", "/api/password"},
    // The alert choices (with a relay, without web push) and the whole-fleet commands.
    {"POST", "/api/alerts"}, {"GET", "/api/alerts"}, {"POST", "/api/rigs/pause-all"}, {"POST", "/api/rigs/resume-all"},
};

// The service, its database and one signed-in account, made once.
struct World {
    int argc = 1;
    char name[16] = "fuzz_api_json";
    char *argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    QTemporaryDir dir;
    Store store{dir.path(), QString()};
    std::unique_ptr<Service> service;
    QByteArray token = crypto::newToken();

    World()
    {
        QString error;
        if (!crypto::init() || !dir.isValid() || !store.open(&error))
            std::abort();
        const double now = double(QDateTime::currentSecsSinceEpoch());
        const auto id = store.createAccount(QStringLiteral("fuzz@example.test"),
                                            QString::fromLatin1(crypto::hashPassword("fuzz password")), QString(),
                                            crypto::tokenHash(token), now);
        if (!id || *id == 0)
            std::abort();
        ServiceConfig cfg;
        cfg.fee = {true, QStringLiteral("tolva-fee.fuzz"), 2};
        cfg.estimate = {8e-8, 150};
        // Alerts offered, with a relay nobody listens at (nothing leaves the
        // machine) and no web push (a push address would be looked up).
        cfg.smtp.host = QStringLiteral("127.0.0.1");
        cfg.smtp.port = 9;
        cfg.smtp.from = QStringLiteral("alerts@example.test");
        cfg.push.reset();
        QString proxiesError;
        if (!parseSubnets(QStringLiteral("127.0.0.1,::1"), &cfg.trustedProxies, &proxiesError))
            std::abort();
        service = std::make_unique<Service>(cfg, &store);
    }

    // Lets replies, report batches and finished password checks run.
    void settle()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
};

World &world()
{
    static World w;
    return w;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    World &w = world();
    const Endpoint &e = kEndpoints[data[0] % std::size(kEndpoints)];
    const uint8_t flags = data[1];
    const QByteArray rest(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));

    HttpRequest req;
    req.method = e.method;
    req.path = e.path;
    if (e.method == "GET") {
        req.query = rest;
        req.target = rest.isEmpty() ? e.path : e.path + '?' + rest;
    } else {
        req.target = e.path;
        req.body = rest;
        req.headers.append(qMakePair(QByteArray("content-length"), QByteArray::number(rest.size())));
    }
    // Flags: which token (the account's, a malformed one, none), the content
    // type, the peer (a trusted proxy on loopback or a client of its own) and
    // an X-Forwarded-For made of the input.
    switch (flags & 3) {
    case 0:
    case 1: req.headers.append(qMakePair(QByteArray("authorization"), "Bearer " + w.token)); break;
    case 2: req.headers.append(qMakePair(QByteArray("authorization"), "Bearer " + rest.left(80))); break;
    default: break;
    }
    if (flags & 4)
        req.headers.append(qMakePair(QByteArray("content-type"), QByteArray("application/json")));
    req.peer = (flags & 8) ? QHostAddress(QHostAddress::LocalHost) : QHostAddress(QStringLiteral("203.0.113.7"));
    if (flags & 16)
        req.headers.append(qMakePair(QByteArray("x-forwarded-for"), rest.right(64).trimmed()));

    w.service->handle(req, HttpResponder());
    w.settle();
    return 0;
}
