// The application object, which can also time the window's event loop: with
// TOLVA_LOOP_WATCH=1 in the environment every event the main thread handles
// is timed (the outermost dispatch; what it sends on the way is part of it),
// each one that holds the thread for 100 ms or more is printed to standard
// error as it ends, and reportLoop() prints the longest of the run. Without
// the variable nothing is timed.
#pragma once

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QString>

class QThread;

class Application : public QGuiApplication {
public:
    Application(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;

    bool watching() const { return m_watch; }
    // The longest dispatch so far, in milliseconds, and what it was.
    qint64 longestMs() const { return m_longestMs; }
    QString longestWhat() const { return m_longestWhat; }
    // Prints "event loop: longest stall N ms (...)" when watching.
    void reportLoop() const;

    static constexpr qint64 stallMs = 100;

private:
    void took(qint64 ms, const char *className, int type);

    bool m_watch = false;
    QThread *m_main = nullptr;
    int m_depth = 0;
    QElapsedTimer m_run;  // since the application object was made
    QElapsedTimer m_one;  // the current outermost dispatch
    qint64 m_longestMs = 0;
    QString m_longestWhat;
};
