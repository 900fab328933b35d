#include "core/miner.h"

// placeholders until the service client lands
QCoro::Task<ApiResult> Miner::api(const QString &, const QString &, std::optional<QJsonObject>)
{
    co_return ApiResult{{}, ApiError{QStringLiteral("api"), 0, QStringLiteral("not available")}};
}
QCoro::Task<std::optional<QString>> Miner::signIn(QString, QString, bool)
{
    co_return QStringLiteral("not available");
}
QCoro::Task<> Miner::loadAccount() { co_return; }
QCoro::Task<> Miner::signOut() { co_return; }
void Miner::signOutLocal() {}
