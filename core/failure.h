// Why a request or an install failed.
#pragma once

#include <QString>

// A domain ("api" with the HTTP status as code, "network" with the
// transport's code, "dl" for the installer's own checks, "file", "process"),
// a code within it, and a one-line text for the user.
struct Failure {
    QString domain;
    int code = 0;
    QString message;
};
