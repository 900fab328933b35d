// One HTTP request and its answer, awaited on the main thread. Shared by the
// service client, the fee query, the estimate feed and the steering of XMRig
// through its API (the statistics poll has its own, lighter GET: miner/xmrighttp.h).
#pragma once

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

class QNetworkAccessManager;

struct Exchange {
    // True when no usable HTTP answer came back: no connection, a time-out,
    // or a connection lost before the whole answer arrived. `status` and
    // `body` mean nothing then; `errorCode`/`errorText` are the transport's.
    bool transportFailed = false;
    int errorCode = 0;
    QString errorText;

    int status = 0;
    QByteArray body;
};

// Sends `verb` to `request`'s address, with `body` when given (no body at all
// otherwise, so no Content-Length or Content-Type is implied), and waits for
// the answer. The reply object is released when the answer has been read.
//
// `deadlineMs` bounds the whole request, from sending to the last byte of the
// answer: a server that trickles its answer cannot hold the request longer.
// (Qt's transfer time-out only measures silence between two bytes.) A request
// past its deadline is aborted and counts as a transport failure.
QCoro::Task<Exchange> exchange(QNetworkAccessManager *net, QNetworkRequest request, QByteArray verb,
                               int deadlineMs, std::optional<QByteArray> body = std::nullopt);
