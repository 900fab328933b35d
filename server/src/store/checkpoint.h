#pragma once

#include <QString>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace tolva {

// Copies SQLite's write-ahead log back into the database file from a thread
// of its own, with a connection of its own. Left to SQLite, the connection
// that serves the requests does it after whichever commit finds the log long
// enough, and the reports waiting behind that commit wait for thousands of
// pages to be copied and flushed: the slowest reports of a busy minute were
// those.
//
// Every quarter of a second whatever the log holds is copied without
// waiting for anyone (a passive checkpoint). Under steady writes that never
// finds the log empty, and the log only starts again from its beginning once
// it is: when it has grown past kRestartFrames, a restart checkpoint follows
// at once, which holds the writer back while it copies the few pages written
// meanwhile and flushes the log and the database.
class WalCheckpointer {
public:
    static constexpr int kRestartFrames = 4096;  // pages of 4 KiB: 16 MiB of log
    static constexpr int kIntervalMs = 250;

    explicit WalCheckpointer(const QString &file);
    ~WalCheckpointer();

    WalCheckpointer(const WalCheckpointer &) = delete;
    WalCheckpointer &operator=(const WalCheckpointer &) = delete;

private:
    void run();

    const QString m_file;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace tolva
