#include "exchange.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <QCoro/QCoroNetworkReply>

namespace {

// Qt reports an HTTP error status (4xx, 5xx) as a reply error too; these are
// the codes it uses for that, as opposed to a failed transfer.
bool isStatusError(QNetworkReply::NetworkError e)
{
    const int code = int(e);
    return (code >= QNetworkReply::ContentAccessDenied && code <= QNetworkReply::UnknownContentError)
        || e == QNetworkReply::ProtocolInvalidOperationError
        || (code >= QNetworkReply::InternalServerError && code <= QNetworkReply::UnknownServerError);
}

// Set on a reply that its deadline has aborted.
constexpr const char *lateProperty = "tolvaDeadlinePassed";

// Releases the reply once the coroutine is done with it, whatever the path.
struct ReplyGuard {
    QPointer<QNetworkReply> reply;
    ~ReplyGuard()
    {
        if (reply)
            reply->deleteLater();
    }
};

} // namespace

QCoro::Task<Exchange> exchange(QNetworkAccessManager *net, QNetworkRequest request, QByteArray verb,
                               int deadlineMs, std::optional<QByteArray> body)
{
    ReplyGuard guard;
    guard.reply = body ? net->sendCustomRequest(request, verb, *body)
                       : net->sendCustomRequest(request, verb);

    // The timer belongs to the reply, so it goes away with it.
    auto *deadline = new QTimer(guard.reply.get());
    deadline->setSingleShot(true);
    QNetworkReply *pending = guard.reply.get();
    QObject::connect(deadline, &QTimer::timeout, pending, [pending] {
        pending->setProperty(lateProperty, true);
        pending->abort();
    });
    deadline->start(deadlineMs);

    co_await guard.reply.get();

    Exchange out;
    QNetworkReply *reply = guard.reply.get();
    if (!reply) {
        // The network access manager went away under the request.
        out.transportFailed = true;
        out.errorCode = QNetworkReply::OperationCanceledError;
        out.errorText = QCoreApplication::translate("Exchange", "Operation canceled");
        co_return out;
    }
    deadline->stop();
    if (reply->property(lateProperty).toBool()) {
        out.transportFailed = true;
        out.errorCode = QNetworkReply::TimeoutError;
        out.errorText = QCoreApplication::translate("Exchange", "No complete answer within %1 seconds").arg(deadlineMs / 1000.0);
        co_return out;
    }

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    // An error with no status line, or a status line followed by a broken
    // transfer (cut body, time-out while the body streams in): no usable answer.
    if (error != QNetworkReply::NoError && (!status.isValid() || !isStatusError(error))) {
        out.transportFailed = true;
        out.errorCode = int(error);
        out.errorText = reply->errorString();
        co_return out;
    }
    out.status = status.toInt();
    out.body = reply->readAll();
    co_return out;
}
