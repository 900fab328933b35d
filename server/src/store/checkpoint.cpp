#include "store/checkpoint.h"

#include "store/internal.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <chrono>
#include <optional>

namespace tolva {

WalCheckpointer::WalCheckpointer(const QString &file) : m_file(file), m_thread([this] { run(); }) {}

WalCheckpointer::~WalCheckpointer()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void WalCheckpointer::run()
{
    const QString name = QStringLiteral("tolva-checkpoint-%1").arg(quintptr(this));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(m_file);
        // A restart waits this long at most for the writer to finish its
        // transaction; a passive pass never waits.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=2000"));
        if (!db.open()) {
            qCWarning(lcStore) << "cannot open the database for checkpoints; SQLite does them itself:"
                               << db.lastError().text();
        } else {
            QSqlQuery q(db);
            bool warned = false;
            // The frames in the log after a pass, or nothing when it failed.
            const auto checkpoint = [&q, &warned](const QString &mode) -> std::optional<int> {
                // One row: busy (1 when it could not finish), frames in the
                // log, frames copied into the database.
                std::optional<int> frames;
                if (q.exec(QStringLiteral("PRAGMA wal_checkpoint(%1)").arg(mode)) && q.next()) {
                    frames = q.value(1).toInt();
                    warned = false;
                } else if (!warned) {
                    qCWarning(lcStore) << "checkpoint failed:" << q.lastError().text();
                    warned = true;
                }
                q.finish();
                return frames;
            };
            std::unique_lock lock(m_mutex);
            while (!m_wake.wait_for(lock, std::chrono::milliseconds(kIntervalMs), [this] { return m_stop; })) {
                lock.unlock();
                const auto frames = checkpoint(QStringLiteral("PASSIVE"));
                if (frames && *frames >= kRestartFrames)
                    checkpoint(QStringLiteral("RESTART"));
                lock.lock();
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

} // namespace tolva
