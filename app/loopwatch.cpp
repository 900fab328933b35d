#include "loopwatch.h"

#include <QEvent>
#include <QMetaEnum>
#include <QThread>

#include <cstdio>

namespace {

QString describe(const char *className, int type)
{
    const char *name = QMetaEnum::fromType<QEvent::Type>().valueToKey(type);
    const QString event = name ? QString::fromLatin1(name) : QString::number(type);
    return event + QStringLiteral(" to ") + QString::fromLatin1(className);
}

} // namespace

Application::Application(int &argc, char **argv) : QGuiApplication(argc, argv)
{
    m_watch = qEnvironmentVariableIntValue("TOLVA_LOOP_WATCH") == 1;
    m_main = QThread::currentThread();
    m_run.start();
}

bool Application::notify(QObject *receiver, QEvent *event)
{
    // Other threads' events (network, D-Bus, QML loading) pass here too, but
    // only the main thread's count. Events sent while another is handled
    // belong to that one's time.
    if (!m_watch || QThread::currentThread() != m_main)
        return QGuiApplication::notify(receiver, event);
    if (m_depth > 0) {
        ++m_depth;
        const bool done = QGuiApplication::notify(receiver, event);
        --m_depth;
        return done;
    }
    // Read before the event is handled: the receiver may be gone after it.
    const int type = event->type();
    const char *className = receiver ? receiver->metaObject()->className() : "-";
    m_one.start();
    ++m_depth;
    const bool done = QGuiApplication::notify(receiver, event);
    --m_depth;
    took(m_one.elapsed(), className, type);
    return done;
}

void Application::took(qint64 ms, const char *className, int type)
{
    if (ms < stallMs && ms <= m_longestMs)
        return;
    const QString what = describe(className, type);
    if (ms > m_longestMs) {
        m_longestMs = ms;
        m_longestWhat = what;
    }
    if (ms >= stallMs)
        std::fprintf(stderr, "event loop: %lld ms on %s at %.1f s\n", qlonglong(ms), qPrintable(what),
                     double(m_run.elapsed()) / 1000.0);
}

void Application::reportLoop() const
{
    if (!m_watch)
        return;
    std::fprintf(stderr, "event loop: longest stall %lld ms (%s)\n", qlonglong(m_longestMs),
                 qPrintable(m_longestWhat));
}
