// The command line's verbs: `tolva-service VERB ...` does one thing to the
// database and ends; without a verb the program serves. One table in
// verbs.cpp names every verb with its arguments, its line of --help and the
// function that runs it: --help, the usage errors and the dispatch all come
// from it.
#pragma once

#include <QString>
#include <QStringList>

class QCommandLineParser;

namespace tolva {

class Store;

namespace cli {

// One line of --help's commands: two spaces, `words` in a column of 40
// characters, then `summary`; a '\n' in the summary goes on under its column.
QString helpLine(const QString &words, const QString &summary);
// A help line for every verb, in the table's order.
QString verbsHelp();
// The verbs' first words, "a, b or c".
QString verbNames();
// Runs the verb that `words` (the positional arguments, the verb's name
// first) names, or explains why not. Returns the exit status.
int run(Store &store, const QStringList &words, const QCommandLineParser &options);

} // namespace cli

} // namespace tolva
