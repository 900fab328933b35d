// tolva-service: the Tolva companion service.
//
//   tolva-service [options]                         serve
//   tolva-service set-krx EMAIL [KRX] [options]     set (or clear) an account's Kryptex user
//   tolva-service set-estimate PER_HASH_DAY USD_PER_COIN [CUR=PRICE ...] [options]
//                                                   store the earnings estimate
//   tolva-service admin VERB ... [options]          accounts, rigs, limits, backups
//
// The verbs are cli/'s; this file reads the serving options and serves.
// When serving, the first line on standard output is the port listened on.
#include "base/crypto.h"
#include "base/metrics.h"
#include "cli/options.h"
#include "cli/verbs.h"
#include "handlers/service.h"
#include "http/server.h"
#include "http/source.h"
#include "store/store.h"
#include "validation/names.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QUrl>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <algorithm>
#include <csignal>
#include <memory>
#include <limits>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

#ifndef TOLVA_DEFAULT_WEB_ROOT
#define TOLVA_DEFAULT_WEB_ROOT ""
#endif

using namespace tolva;

namespace {

int g_signalFd[2] = {-1, -1};

void onSignal(int sig)
{
    const char c = char(sig);
    [[maybe_unused]] const auto n = ::write(g_signalFd[0], &c, 1);
}

// Turns SIGHUP, SIGTERM and SIGINT into events on the main thread.
void watchSignals(QObject *parent, const std::function<void(int)> &handler)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalFd) != 0)
        return;
    auto *n = new QSocketNotifier(g_signalFd[1], QSocketNotifier::Read, parent);
    QObject::connect(n, &QSocketNotifier::activated, parent, [handler] {
        char c = 0;
        if (::read(g_signalFd[1], &c, 1) == 1)
            handler(int(c));
    });
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int s : {SIGHUP, SIGTERM, SIGINT})
        sigaction(s, &sa, nullptr);
}

// The command line: its help, options and the optional sub-command.
void describe(QCommandLineParser &p)
{
    p.setApplicationDescription(QStringLiteral("The Tolva companion service.\n\nCommands:\n")
                                + cli::helpLine(QStringLiteral("(none)"), QStringLiteral("serve on --host:--port"))
                                + cli::verbsHelp().chopped(1));
    p.addHelpOption();
    p.addVersionOption();
    p.addOptions({
        {QStringLiteral("host"), QStringLiteral("Address to listen on [TOLVA_HOST] (default 127.0.0.1)."), QStringLiteral("addr")},
        {QStringLiteral("port"), QStringLiteral("Port to listen on, 0 for any free one [TOLVA_PORT] (default 8787)."), QStringLiteral("n")},
        {QStringLiteral("data"), QStringLiteral("Data folder of the SQLite database [TOLVA_DATA_DIR]."), QStringLiteral("dir")},
        {QStringLiteral("database"), QStringLiteral("PostgreSQL URL postgres://user:pass@host:port/db; replaces SQLite [TOLVA_DATABASE_URL]. "
                                                    "Give a password through the environment or --database-file, not here."), QStringLiteral("url")},
        {QStringLiteral("database-file"), QStringLiteral("File holding the PostgreSQL URL [TOLVA_DATABASE_URL_FILE]."), QStringLiteral("file")},
        {QStringLiteral("trusted-proxy"), QStringLiteral("Addresses or subnets of reverse proxies whose X-Forwarded-For is believed, comma-separated, "
                                                         "or \"none\" [TOLVA_TRUSTED_PROXIES] (default 127.0.0.1,::1)."), QStringLiteral("list")},
        {QStringLiteral("token-idle-days"), QStringLiteral("A sign-in token unused this many days expires [TOLVA_TOKEN_IDLE_DAYS] (default 90)."), QStringLiteral("days")},
        {QStringLiteral("signup-limit"), QStringLiteral("Sign-ups per source address and day before they slow down, 0 for no limit [TOLVA_SIGNUP_LIMIT] (default 10)."), QStringLiteral("n")},
        {QStringLiteral("web-root"), QStringLiteral("Folder of the website's files [TOLVA_WEB_ROOT]."), QStringLiteral("dir")},
        {QStringLiteral("mirror"), QStringLiteral("Folder served as the XMRig %1 release download [TOLVA_MIRROR_DIR].").arg(QLatin1String(kMirrorXmrigVersion)), QStringLiteral("dir")},
        {QStringLiteral("fee-pct"), QStringLiteral("Fee share of mining time in percent, above 0 and at most 10 [TOLVA_FEE_PCT] (default 2)."), QStringLiteral("pct")},
        {QStringLiteral("fee-user"), QStringLiteral("Pool user of the fee account; without one no fee applies [TOLVA_FEE_USER]."), QStringLiteral("name")},
        {QStringLiteral("no-fee"), QStringLiteral("No fee applies [TOLVA_FEE_ACTIVE=0].")},
        {QStringLiteral("per-hash-day"), QStringLiteral("Estimate: coins per H/s and day, while none is stored [TOLVA_PER_HASH_DAY]."), QStringLiteral("x")},
        {QStringLiteral("usd-per-coin"), QStringLiteral("Estimate: US dollars per coin, while none is stored [TOLVA_USD_PER_COIN]."), QStringLiteral("x")},
        {QStringLiteral("max-rigs"), QStringLiteral("Rigs one account may have [TOLVA_MAX_RIGS] (default 100)."), QStringLiteral("n")},
        {QStringLiteral("rig-idle-days"), QStringLiteral("A rig that has not reported for this many days no longer counts toward --max-rigs [TOLVA_RIG_IDLE_DAYS] (default 30)."), QStringLiteral("days")},
        {QStringLiteral("rig-list-rows"), QStringLiteral("Rigs and history points one account's rig lists may read a second, on average "
                                                     "(five seconds' worth at once; one source address twice that) [TOLVA_RIG_LIST_ROWS] (default 10000)."), QStringLiteral("n")},
        {QStringLiteral("max-conns-per-source"), QStringLiteral("Open connections from one address, 0 for no limit [TOLVA_MAX_CONNS_PER_SOURCE] (default 256)."), QStringLiteral("n")},
        {QStringLiteral("metrics-listen"), QStringLiteral("Serve Prometheus metrics at /metrics on this address:port, "
                                                          "e.g. 127.0.0.1:9187 [TOLVA_METRICS_LISTEN] (default: off)."), QStringLiteral("addr:port")},
        {QStringLiteral("metrics-token-file"), QStringLiteral("File holding a bearer token; /metrics then needs it, and is "
                                                              "served on the service's own port too [TOLVA_METRICS_TOKEN_FILE]."), QStringLiteral("file")},
        {QStringLiteral("smtp-host"), QStringLiteral("SMTP relay for alerts about stopped and sick rigs; without one, alerts "
                                                     "are not offered [TOLVA_SMTP_HOST]."), QStringLiteral("host")},
        {QStringLiteral("smtp-port"), QStringLiteral("Port of the SMTP relay [TOLVA_SMTP_PORT] (default 587, 465 with --smtp-tls tls)."),
         QStringLiteral("n")},
        {QStringLiteral("smtp-tls"), QStringLiteral("starttls or tls (implicit TLS) [TOLVA_SMTP_TLS] (default starttls)."), QStringLiteral("mode")},
        {QStringLiteral("smtp-user"), QStringLiteral("User name at the relay [TOLVA_SMTP_USER] (default: no sign-in)."), QStringLiteral("name")},
        {QStringLiteral("smtp-password-file"), QStringLiteral("File holding the relay's password [TOLVA_SMTP_PASSWORD_FILE]; "
                                                              "or give it in TOLVA_SMTP_PASSWORD."), QStringLiteral("file")},
        {QStringLiteral("smtp-from"), QStringLiteral("Sender address of the alerts [TOLVA_SMTP_FROM]."), QStringLiteral("address")},
        {QStringLiteral("smtp-ca-file"), QStringLiteral("Certificate authorities the relay's certificate is checked against "
                                                        "[TOLVA_SMTP_CA_FILE] (default: the system's)."), QStringLiteral("file")},
        {QStringLiteral("public-url"), QStringLiteral("The website's address as people reach it, for links in e-mail, e.g. "
                                                      "https://tolva.example [TOLVA_PUBLIC_URL]."), QStringLiteral("url")},
        {QStringLiteral("no-push"), QStringLiteral("Do not offer web push beside e-mail alerts [TOLVA_PUSH=0].")},
        {QStringLiteral("push-allow"), QStringLiteral("Addresses or subnets, comma-separated, that web push may reach although they "
                                                      "are not public, e.g. a push server on the private network [TOLVA_PUSH_ALLOW] "
                                                      "(default: none)."), QStringLiteral("list")},
        {QStringLiteral("push-ca"), QStringLiteral("Certificate authorities trusted for push receivers, besides the system's "
                                                   "[TOLVA_PUSH_CA_FILE]."), QStringLiteral("file")},
        {QStringLiteral("push-dns"), QStringLiteral("Look push receivers up by asking this DNS server (IPv4 address[:port]) instead "
                                                    "of the system's resolver [TOLVA_PUSH_DNS]."), QStringLiteral("addr:port")},
        {QStringLiteral("clock-file"), QStringLiteral("Tests only: read the current unix time from this file."), QStringLiteral("file")},
    });
    p.addPositionalArgument(QStringLiteral("command"), cli::verbNames() + QStringLiteral(" (optional)"));
}

// Where the database is: the data folder for SQLite, or a PostgreSQL URL
// given directly or in a file.
bool readDatabase(const QCommandLineParser &p, QString *dataDir, QString *dbUrl, QString *error)
{
    *dataDir = option(p, QStringLiteral("data"), "TOLVA_DATA_DIR",
                      QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
                          .filePath(QStringLiteral("tolva-service")));
    *dbUrl = option(p, QStringLiteral("database"), "TOLVA_DATABASE_URL");
    // Every local user can read a process's command line (ps, /proc).
    if (p.isSet(QStringLiteral("database")) && !QUrl(*dbUrl).password().isEmpty())
        std::fprintf(stderr, "tolva-service: warning: the database password is on the command line, where every "
                             "local user can read it; use TOLVA_DATABASE_URL or --database-file instead\n");
    const QString dbFile = option(p, QStringLiteral("database-file"), "TOLVA_DATABASE_URL_FILE");
    if (dbUrl->isEmpty() && !dbFile.isEmpty()) {
        QFile f(dbFile);
        if (!f.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read the database file %1: %2").arg(dbFile, f.errorString());
            return false;
        }
        *dbUrl = QString::fromUtf8(f.read(64 * 1024)).trimmed();
        if (dbUrl->isEmpty()) {
            *error = QStringLiteral("the database file %1 is empty").arg(dbFile);
            return false;
        }
    }
    return true;
}

bool readFee(const QCommandLineParser &p, FeeTerms *fee, QString *error)
{
    double pct = 2;
    if (!number(option(p, QStringLiteral("fee-pct"), "TOLVA_FEE_PCT", QStringLiteral("2")), &pct) || !(pct > 0)
        || pct > 10) {
        *error = QStringLiteral("the fee percentage must be a number above 0 and at most 10");
        return false;
    }
    const QString feeUser = option(p, QStringLiteral("fee-user"), "TOLVA_FEE_USER");
    if (!feeUser.isEmpty() && !isFeeUser(feeUser)) {
        *error = QStringLiteral("the fee user must be 3 to 100 letters, digits, '.', '_', '@' or '-'");
        return false;
    }
    const bool feeOff = p.isSet(QStringLiteral("no-fee")) || qEnvironmentVariable("TOLVA_FEE_ACTIVE") == QLatin1String("0");
    fee->active = !feeOff && !feeUser.isEmpty();
    fee->user = feeUser;
    fee->pct = pct;
    return true;
}

bool readEstimate(const QCommandLineParser &p, Estimate *estimate, QString *error)
{
    // Placeholders until an operator stores real figures with set-estimate.
    estimate->perHashDay = 8.0e-8;
    estimate->usdPerCoin = 150.0;
    const QString phd = option(p, QStringLiteral("per-hash-day"), "TOLVA_PER_HASH_DAY");
    const QString upc = option(p, QStringLiteral("usd-per-coin"), "TOLVA_USD_PER_COIN");
    if ((!phd.isEmpty() && (!number(phd, &estimate->perHashDay) || !isPrice(estimate->perHashDay)))
        || (!upc.isEmpty() && (!number(upc, &estimate->usdPerCoin) || !isPrice(estimate->usdPerCoin)))) {
        *error = QStringLiteral("the estimate figures must be numbers, not negative");
        return false;
    }
    return true;
}

bool readProxies(const QCommandLineParser &p, ServiceConfig *cfg, HttpLimits *limits, QString *error)
{
    const QString proxies = option(p, QStringLiteral("trusted-proxy"), "TOLVA_TRUSTED_PROXIES",
                                   QStringLiteral("127.0.0.1,::1"));
    if (proxies.trimmed() != QLatin1String("none") && !parseSubnets(proxies, &cfg->trustedProxies, error)) {
        *error = QStringLiteral("--trusted-proxy: %1").arg(*error);
        return false;
    }
    // Behind a proxy every client arrives from the proxy's address.
    limits->unlimitedSources = cfg->trustedProxies;
    return true;
}

void fitConnectionsToFileLimit(HttpLimits *limits)
{
    limits->maxConnections = connectionsWithinFileLimit(limits->maxConnections);
    if (limits->maxConnections < HttpLimits().maxConnections)
        qWarning().noquote() << "the file descriptor limit allows" << limits->maxConnections
                             << "open connections; raise LimitNOFILE for more";
}

// Web push beside the e-mail alerts: on unless switched off, with the
// networks it may reach besides public addresses, extra authorities and the
// DNS server that looks receivers up.
bool readPush(const QCommandLineParser &p, ServiceConfig *cfg, QString *error)
{
    if (p.isSet(QStringLiteral("no-push")) || qEnvironmentVariable("TOLVA_PUSH") == QLatin1String("0")) {
        cfg->push.reset();
        return true;
    }
    PushConfig push;
    if (!parseSubnets(option(p, QStringLiteral("push-allow"), "TOLVA_PUSH_ALLOW"), &push.allowed, error)) {
        *error = QStringLiteral("--push-allow: %1").arg(*error);
        return false;
    }
    push.caFile = option(p, QStringLiteral("push-ca"), "TOLVA_PUSH_CA_FILE");
    if (!push.caFile.isEmpty() && !QFile(push.caFile).open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the push authorities file %1").arg(push.caFile);
        return false;
    }
    const QString dns = option(p, QStringLiteral("push-dns"), "TOLVA_PUSH_DNS");
    if (!dns.isEmpty()) {
        push.dns = parseDnsServer(dns);
        if (!push.dns) {
            *error = QStringLiteral("--push-dns must be an IPv4 address, with :port if not 53");
            return false;
        }
    }
    cfg->push = push;
    return true;
}

// The SMTP relay of the e-mail alerts; none without a host.
bool readRelay(const QCommandLineParser &p, ServiceConfig *cfg, QString *error)
{
    SmtpRelay &r = cfg->smtp;
    r.host = option(p, QStringLiteral("smtp-host"), "TOLVA_SMTP_HOST").trimmed();
    if (r.host.isEmpty())
        return true;
    const QString tls = option(p, QStringLiteral("smtp-tls"), "TOLVA_SMTP_TLS", QStringLiteral("starttls"));
    if (tls != QLatin1String("starttls") && tls != QLatin1String("tls")) {
        *error = QStringLiteral("--smtp-tls must be starttls or tls");
        return false;
    }
    r.tls = tls == QLatin1String("tls") ? SmtpRelay::Tls::Implicit : SmtpRelay::Tls::StartTls;
    if (!wholeNumber(p, QStringLiteral("smtp-port"), "TOLVA_SMTP_PORT",
                     r.tls == SmtpRelay::Tls::Implicit ? QStringLiteral("465") : QStringLiteral("587"), 1, 65535, &r.port)) {
        *error = QStringLiteral("--smtp-port must be a number from 1 to 65535");
        return false;
    }
    r.user = option(p, QStringLiteral("smtp-user"), "TOLVA_SMTP_USER");
    const QString passwordFile = option(p, QStringLiteral("smtp-password-file"), "TOLVA_SMTP_PASSWORD_FILE");
    if (!passwordFile.isEmpty()) {
        QFile f(passwordFile);
        if (!f.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read the SMTP password file %1: %2").arg(passwordFile, f.errorString());
            return false;
        }
        r.password = f.read(4096).trimmed();
    } else {
        r.password = qgetenv("TOLVA_SMTP_PASSWORD");
    }
    if (!r.user.isEmpty() && r.password.isEmpty()) {
        *error = QStringLiteral("--smtp-user needs a password (--smtp-password-file or TOLVA_SMTP_PASSWORD)");
        return false;
    }
    r.from = option(p, QStringLiteral("smtp-from"), "TOLVA_SMTP_FROM").trimmed();
    if (!isEmail(r.from)) {
        *error = QStringLiteral("--smtp-host needs --smtp-from, the sender's e-mail address");
        return false;
    }
    r.caFile = option(p, QStringLiteral("smtp-ca-file"), "TOLVA_SMTP_CA_FILE");
    const QUrl site(option(p, QStringLiteral("public-url"), "TOLVA_PUBLIC_URL").trimmed());
    if (!site.isValid() || (site.scheme() != QLatin1String("https") && site.scheme() != QLatin1String("http"))
        || site.host().isEmpty() || site.hasQuery() || site.hasFragment()) {
        *error = QStringLiteral("--smtp-host needs --public-url, the website's address (https://...) for links in e-mail");
        return false;
    }
    cfg->publicUrl = site.toString(QUrl::StripTrailingSlash);
    if (!readPush(p, cfg, error))
        return false;
    // Tests only: the watcher's passes come faster.
    const int passMs = qEnvironmentVariableIntValue("TOLVA_TEST_ALERT_PASS_MS");
    if (passMs > 0)
        cfg->alertPassMs = passMs;
    return true;
}

// The service's settings and the HTTP server's limits, checked in the order
// an operator reads them in --help.
bool readServing(const QCommandLineParser &p, ServiceConfig *cfg, HttpLimits *limits, QString *error)
{
    cfg->webRoot = option(p, QStringLiteral("web-root"), "TOLVA_WEB_ROOT", QStringLiteral(TOLVA_DEFAULT_WEB_ROOT));
    cfg->mirrorDir = option(p, QStringLiteral("mirror"), "TOLVA_MIRROR_DIR");
    cfg->clockFile = p.value(QStringLiteral("clock-file"));
    cfg->crashAfterDelivery = qEnvironmentVariable("TOLVA_TEST_CRASH_AFTER_DELIVERY") == QLatin1String("1");
    if (!wholeNumber(p, QStringLiteral("max-rigs"), "TOLVA_MAX_RIGS", QStringLiteral("100"), 1, 100000,
                     &cfg->maxRigs)) {
        *error = QStringLiteral("--max-rigs must be a whole number from 1 to 100000");
        return false;
    }
    int rigListRows = 0;
    if (!wholeNumber(p, QStringLiteral("rig-list-rows"), "TOLVA_RIG_LIST_ROWS", QStringLiteral("10000"), 1, 100000000,
                     &rigListRows)) {
        *error = QStringLiteral("--rig-list-rows must be a whole number from 1 to 100000000");
        return false;
    }
    cfg->rigPages.accountRows = rigListRows;
    cfg->rigPages.accountRowsBurst = 5.0 * rigListRows;
    cfg->rigPages.sourceRows = 2.0 * rigListRows;
    cfg->rigPages.sourceRowsBurst = 10.0 * rigListRows;
    if (!wholeNumber(p, QStringLiteral("max-conns-per-source"), "TOLVA_MAX_CONNS_PER_SOURCE", QStringLiteral("256"),
                     0, std::numeric_limits<int>::max(), &limits->maxConnectionsPerSource)) {
        *error = QStringLiteral("--max-conns-per-source must be a whole number, 0 for no limit");
        return false;
    }
    if (!readFee(p, &cfg->fee, error) || !readEstimate(p, &cfg->estimate, error)
        || !readProxies(p, cfg, limits, error))
        return false;
    fitConnectionsToFileLimit(limits);
    return readAccountLimits(p, cfg, error) && readRelay(p, cfg, error);
}

bool readListenAddress(const QCommandLineParser &p, QHostAddress *host, uint *port, QString *error)
{
    *host = QHostAddress(option(p, QStringLiteral("host"), "TOLVA_HOST", QStringLiteral("127.0.0.1")));
    bool portOk = false;
    *port = option(p, QStringLiteral("port"), "TOLVA_PORT", QStringLiteral("8787")).toUInt(&portOk);
    if (host->isNull()) {
        *error = QStringLiteral("--host must be an IP address");
        return false;
    }
    if (!portOk || *port > 65535) {
        *error = QStringLiteral("--port must be a number from 0 to 65535");
        return false;
    }
    return true;
}

// Where metrics are served: a separate address (empty host: none), and
// the token a scraper must send (empty: none).
struct MetricsPlace {
    QHostAddress host;
    quint16 port = 0;
};

bool readMetrics(const QCommandLineParser &p, MetricsPlace *place, QByteArray *token, QString *error)
{
    const QString listen = option(p, QStringLiteral("metrics-listen"), "TOLVA_METRICS_LISTEN");
    if (!listen.isEmpty()) {
        const QUrl url(QStringLiteral("http://") + listen);
        place->host = QHostAddress(url.host());
        if (!url.isValid() || place->host.isNull() || url.port() < 0 || url.path() != QString()) {
            *error = QStringLiteral("--metrics-listen must be ADDRESS:PORT, e.g. 127.0.0.1:9187 or [::1]:9187");
            return false;
        }
        place->port = quint16(url.port());
    }
    const QString tokenFile = option(p, QStringLiteral("metrics-token-file"), "TOLVA_METRICS_TOKEN_FILE");
    if (!tokenFile.isEmpty()) {
        QFile f(tokenFile);
        if (!f.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read the metrics token file %1: %2").arg(tokenFile, f.errorString());
            return false;
        }
        *token = f.read(4096).trimmed();
        const bool printable = std::all_of(token->cbegin(), token->cend(), [](char c) { return c > 0x20 && c < 0x7f; });
        if (token->size() < 16 || !printable) {
            *error = QStringLiteral("the metrics token in %1 must be 16 to 4096 visible ASCII characters").arg(tokenFile);
            return false;
        }
    }
    return true;
}

void announce(const QHostAddress &host, quint16 port, const Store &store, const QString &dataDir,
              const FeeTerms &fee)
{
    std::printf("%u\n", unsigned(port));
    std::fflush(stdout);
    std::fprintf(stderr, "tolva-service: listening on http://%s:%u (%s; fee %s)\n",
                 qPrintable(host.toString()), unsigned(port),
                 store.kind() == Store::Kind::SQLite
                     ? qPrintable(QStringLiteral("SQLite in %1").arg(QDir(dataDir).absolutePath()))
                     : "PostgreSQL",
                 fee.active ? qPrintable(QStringLiteral("%1% to %2").arg(fee.pct).arg(fee.user)) : "off");
}

// Serves until SIGTERM or SIGINT; SIGHUP re-reads the estimate.
int serve(QCoreApplication &app, const QCommandLineParser &p, Store &store, const QString &dataDir)
{
    ServiceConfig cfg;
    HttpLimits limits;
    QHostAddress host;
    uint port = 0;
    QString error;
    MetricsPlace metricsPlace;
    if (!readServing(p, &cfg, &limits, &error) || !readListenAddress(p, &host, &port, &error)
        || !readMetrics(p, &metricsPlace, &cfg.metricsToken, &error))
        return fail(error);

    Metrics::instance().setRoutes(Service::countedPaths(), Service::mirrorPathPrefix());
    Service service(cfg, &store);
    HttpServer server([&service](const HttpRequest &req, HttpResponder resp) { service.handle(req, resp); }, limits);
    if (!server.listen(host, quint16(port)))
        return fail(QStringLiteral("cannot listen on %1:%2: %3").arg(host.toString()).arg(port).arg(server.errorString()));
    // Metrics on an address of their own (a port the firewall keeps
    // private), for a few scrapers.
    std::unique_ptr<HttpServer> metricsServer;
    if (!metricsPlace.host.isNull()) {
        HttpLimits metricsLimits;
        metricsLimits.maxConnections = 64;
        metricsLimits.maxConnectionsPerSource = 0;
        metricsServer = std::make_unique<HttpServer>(
            [&service](const HttpRequest &req, HttpResponder resp) {
                if (req.path == "/metrics")
                    service.serveMetrics(req, resp);
                else
                    resp.send(errorResponse(404, QStringLiteral("Not found")));
            },
            metricsLimits);
        if (!metricsServer->listen(metricsPlace.host, metricsPlace.port))
            return fail(QStringLiteral("cannot listen for metrics on %1:%2: %3")
                            .arg(metricsPlace.host.toString()).arg(metricsPlace.port).arg(metricsServer->errorString()));
        std::fprintf(stderr, "tolva-service: metrics on http://%s:%u/metrics\n",
                     qPrintable(metricsPlace.host.toString()), unsigned(metricsServer->port()));
    }

    watchSignals(&app, [&service](int sig) {
        if (sig == SIGHUP) {
            service.reloadEstimate();
        } else {
            QCoreApplication::quit();
        }
    });
    announce(host, server.port(), store, dataDir, cfg.fee);
    return app.exec();
}

} // namespace

int main(int argc, char **argv)
{
    // Qt's own poll loop, not GLib's: GLib wakes its loop through an eventfd
    // whenever a socket's write notification is switched on or off, which
    // happens twice for every answer. That was two of the six system calls
    // of a rig report (see bench/service/README.md).
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tolva-service"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TOLVA_SERVICE_VERSION));
    std::signal(SIGPIPE, SIG_IGN);

    QCommandLineParser p;
    describe(p);
    p.process(app);

    if (!crypto::init())
        return fail(QStringLiteral("libsodium failed to initialise"));
    QString dataDir;
    QString dbUrl;
    QString error;
    if (!readDatabase(p, &dataDir, &dbUrl, &error))
        return fail(error);
    Store store(dataDir, dbUrl);
    if (!store.open(&error))
        return fail(QStringLiteral("cannot open the database: %1").arg(error));

    // A verb does its one thing and ends; without one the service serves.
    const QStringList args = p.positionalArguments();
    if (!args.value(0).isEmpty())
        return cli::run(store, args, p);
    return serve(app, p, store, dataDir);
}
