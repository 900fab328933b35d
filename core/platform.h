// The words that name the kind of computer the application runs on: the window's
// texts, the pause reason that goes into the log and the rig report, and the
// worker name used when the computer's own name gives none. They are written in
// English and translated for the window (shown()). They differ between
// the macOS and the Linux build; everything else reads them from here.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

enum class Platform { MacOS, Linux };

struct PlatformWords {
    Q_GADGET
    QML_VALUE_TYPE(platformWords)
    Q_PROPERTY(QString machine MEMBER machine CONSTANT)
    Q_PROPERTY(QString machineTitle MEMBER machineTitle CONSTANT)
    Q_PROPERTY(QString hotReason MEMBER hotReason CONSTANT)
    Q_PROPERTY(QString inUseReason MEMBER inUseReason CONSTANT)
    Q_PROPERTY(QString workerFallback MEMBER workerFallback CONSTANT)
    Q_PROPERTY(QString archiveFor MEMBER archiveFor CONSTANT)
    Q_PROPERTY(QString signInNote MEMBER signInNote CONSTANT)
    Q_PROPERTY(QString systemName MEMBER systemName CONSTANT)
public:
    QString machine;         // inside a sentence: "this Mac", "this computer"
    QString machineTitle;    // at the start of one or in a title: "Mac health"
    QString hotReason;       // the pause reason while the computer is hot
    QString inUseReason;     // the pause reason while the person uses the computer
    QString workerFallback;  // the worker name when the computer's name gives none
    QString archiveFor;      // which XMRig build is downloaded: "for Linux x86-64"; may be empty
    QString signInNote;      // the sign-in card's line while signed out
    QString systemName;      // the system and processor the build is for: "Linux arm64"

    // The same words in the window's language, for showing. The worker name
    // stays as it is, and the members above stay in English: the pause
    // reasons are what the rig report tells the service.
    PlatformWords shown() const;

    bool operator==(const PlatformWords &o) const = default;
};

// The processor this program was built for, as QSysInfo names it.
QString buildCpu();

// The words of `platform` on the processor `cpu` (as QSysInfo names it:
// "x86_64", "arm64"...), describing the XMRig release archive `archiveUrl`.
PlatformWords platformWords(Platform platform, const QString &archiveUrl, const QString &cpu = buildCpu());

// "for Linux x86-64", "for Apple Silicon"... from the archive's file name
// (xmrig-<version>-<build>.tar.gz); empty for a build not known here.
QString archiveFor(const QString &archiveUrl);

// The platform this program was built for.
Platform buildPlatform();

// This build's words, for the archive the build downloads.
const PlatformWords &buildWords();
