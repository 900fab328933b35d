// The application's command line: its own options, --help and --version.
// Qt's own options (-platform, -display, ...) are left to Qt.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace cli {

struct Options {
    bool startMining = false;  // press Start once the window is up
    bool hidden = false;       // no window at start, only the panel's icon
    QString screenshotFolder;  // render the window's screenshots there and exit
};

// Exit status of a command line the application does not understand.
constexpr int usageError = 2;

// Answers --help and --version from the raw arguments, before any Qt
// application object exists, so that neither needs a display; an option that
// is neither ours nor Qt's is refused here too, with the usage hint. Returns
// the exit code when the program should end at once, else nothing.
std::optional<int> readBeforeDisplay(int argc, char *argv[]);

// Reads the arguments Qt left once it took its own. A mistake (an unknown
// option, a missing value, a stray argument) is reported on stderr and gives
// nothing: the caller exits with usageError.
std::optional<Options> parse(const QStringList &arguments);

} // namespace cli
