// A throw-away certificate authority and a server certificate for 127.0.0.1,
// made with the openssl command line tool for TLS tests.
#pragma once

#include <QString>

struct TestPki {
    QString caCert;      // the authority's certificate (PEM)
    QString serverCert;  // the server's certificate, signed by the authority (PEM)
    QString serverKey;   // the server's private key (PEM, unencrypted)
};

// Makes a new authority and a server certificate valid for 127.0.0.1 and
// localhost in `dir`; files are named after `name`. Nothing on failure, with
// the tool's output in *error.
bool makeTestPki(const QString &dir, const QString &name, TestPki *out, QString *error);
