// An XMRig the system's package manager installed (Debian 13, Ubuntu and
// others package it, for arm64 too): found at a known place, asked which
// package owns it, asked its version, and then run where it is. The
// distribution keeps it up to date, so it is neither copied nor checked
// against a digest.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <chrono>

struct SystemXmrig {
    bool looked = false;  // a look has ended
    QString path;         // the executable found; empty when there was none
    QString version;      // as XMRig tells it: "6.22.2"
    QString package;      // the package that owns the file: "xmrig"
    QString problem;      // why the file found is not used; empty when it is usable
    QStringList places;   // where it was looked for

    bool usable() const { return !path.isEmpty() && problem.isEmpty(); }
    // Why it is not used, for the message line: the problem, or that none
    // was found.
    QString refusal() const;
    // The same for the window: every member by name, and "usable".
    QVariantMap toMap() const;
    bool operator==(const SystemXmrig &o) const = default;
};

// Looks at `places` in turn and judges the first executable file there: the
// package manager (dpkg-query, rpm or pacman, the first found on PATH) must
// own it, and only then is it run with --version, which must name XMRig 6
// or newer. Every child process is bounded by `bound` and awaited without
// blocking.
QCoro::Task<SystemXmrig> lookForSystemXmrig(QStringList places,
                                            std::chrono::milliseconds bound = std::chrono::seconds(10));

// The package owning `path` in the answer of `tool` (its file name:
// "dpkg-query", "rpm" or "pacman") when it exited with status 0; empty when
// the answer names none.
QString ownerFromAnswer(const QString &tool, const QString &path, const QByteArray &answer);

// The version in XMRig's --version answer ("XMRig 6.22.2" on its first
// line); empty when the answer is not XMRig's.
QString versionFromAnswer(const QByteArray &answer);
