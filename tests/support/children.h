// Processes a test starts end with the test, however the test ends.
#pragma once

#include <QProcess>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

// Has the kernel send `signal` to the process `p` starts when the test dies:
// a failed check still runs the test's clean-up, but an abort (QtTest's
// time-out is one) or a kill runs none, and the child would live on under
// PID 1. SIGTERM lets nginx and PostgreSQL take their own children along.
// The signal comes when the thread that started the process ends, so start
// it on the test's main thread. Should the test die between the fork and the
// prctl, the child has already been handed to another parent and ends itself.
// (tests/support/runtest.py, which CTest runs every test through, ends
// whatever is left all the same; this covers a test run by hand.)
inline void endWithTest(QProcess &p, int signal = SIGTERM)
{
    const pid_t parent = ::getpid();
    p.setChildProcessModifier([parent, signal] {
        ::prctl(PR_SET_PDEATHSIG, signal);
        if (::getppid() != parent)
            ::_exit(127);
    });
}
