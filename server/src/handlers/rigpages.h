// The website's rig list (GET /api/rigs), built off the event loop.
//
// A page of 50 rigs with a day of history each is thousands of rows read and
// thousands of JSON members written: far too long to hold up the event loop,
// which answers every rig's reports. Pages are built on threads of their own
// (each with its own database connection, at a lower CPU priority than the
// event loop) and the finished answer is sent from the event loop.
//
// What one account or one source address may ask for is bounded: pages in
// progress (waiting or being built), pages a second, and rows a second (a rig
// and each of its history points count one), each with a burst. A page's
// cost is its rows, known once it is built: as much as the account's last
// page is charged when a page is admitted, the rest once it is built, and the
// next page waits while the account or source owes rows, so a few pages of a
// day's history each take no more of the builders' time than many short ones.
// Beyond any limit the request is refused with 429 and Retry-After, and its
// connection (unless a proxy's) reads nothing more until then. Waiting
// accounts take turns, one page each.
#pragma once

#include "http/responder.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

class QThread;

namespace tolva {

class Store;

struct RigPageLimits {
    int threads = 1;            // pages built at once, in all
    int waitingMax = 256;       // pages waiting or being built, in all
    int perAccount = 4;         // pages waiting or being built for one account
    int perSource = 8;          // ... for one source address
    double accountRate = 10;    // pages a second for one account, on average
    double accountBurst = 60;   // ... and at once, after a quiet while
    double sourceRate = 20;     // pages a second for one source address
    double sourceBurst = 120;
    // Rows a second (a rig and each history point on a page count one): a
    // page of 50 rigs with a day of history is about 17,000 rows.
    double accountRows = 10000;
    double accountRowsBurst = 50000;
    double sourceRows = 20000;
    double sourceRowsBurst = 100000;
    int niceness = 5;           // the builders' CPU priority below the event loop's (Linux nice)
};

// What one page is: whose rigs, which ones, and the time they are shown at.
struct RigPageQuery {
    qint64 account = 0;
    QString after;      // empty: from the first rig
    int limit = 50;
    double now = 0;     // unix seconds
};

class RigPageWorker;

class RigPages : public QObject {
    Q_OBJECT
public:
    // The builders open their own connections to the database `store` has
    // open (the same folder or URL).
    RigPages(const Store &store, RigPageLimits limits = {}, QObject *parent = nullptr);
    ~RigPages() override;

    // Answers through `resp`: the page once built, or 429 at once when the
    // account or the source has asked for too many. `holdConnection`: a
    // refused request's connection reads nothing more until the wait is
    // over; not for a proxy's connection, which carries other clients'
    // requests next.
    void request(const RigPageQuery &query, const QString &source, bool holdConnection, const HttpResponder &resp);

private:
    struct Job {
        RigPageQuery query;
        QString source;
        HttpResponder resp;
        double rows = 0;  // rows charged in advance: the account's last page
    };
    // A token bucket: `level` pages may go now; it refills at the rate up to the burst.
    struct Bucket {
        double level = 0;
        double at = 0;  // seconds on m_clock when `level` was measured
    };
    double seconds() const { return double(m_clock.nsecsElapsed()) / 1e9; }
    // Seconds until the bucket holds one unit (a page, a row) for this key (0: now).
    double waitFor(QHash<QString, Bucket> &buckets, const QString &key, double rate, double burst, double t);
    // Takes `amount` from the bucket, below zero if need be (the key then
    // owes it); a negative amount gives back, up to the burst.
    void take(QHash<QString, Bucket> &buckets, const QString &key, double amount, double rate, double burst);
    void refuse(const HttpResponder &resp, bool hold, double waitSecs, const QString &why);
    void startNext();
    void done(int worker, const HttpResponse &reply, qint64 rows);
    void release(const Job &job);
    void chargeRows(const Job &job, double rows);
    void pruneBuckets();

    RigPageLimits m_limits;
    QElapsedTimer m_clock;
    std::vector<QThread *> m_threads;
    std::vector<RigPageWorker *> m_workers;
    std::vector<std::optional<Job>> m_running;  // per worker: the page it builds
    QHash<qint64, std::deque<Job>> m_waiting;  // per account
    std::deque<qint64> m_turns;                // accounts with waiting pages, next first
    int m_inProgress = 0;
    QHash<qint64, int> m_perAccount;           // waiting or being built
    QHash<QString, int> m_perSource;
    QHash<QString, Bucket> m_accountBuckets;
    QHash<QString, Bucket> m_sourceBuckets;
    QHash<QString, Bucket> m_accountRows;
    QHash<QString, Bucket> m_sourceRows;
    QHash<qint64, double> m_lastRows;  // per account: the rows of its last page built
    QTimer m_prune;
};

} // namespace tolva
