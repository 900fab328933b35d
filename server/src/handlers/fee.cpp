#include "handlers/service.h"

#include "fee/policy.h"
#include "handlers/reply.h"
#include "validation/names.h"

#include <QJsonDocument>
#include <QUrlQuery>

#include <cmath>

namespace tolva {

bool isPrice(double v)
{
    return std::isfinite(v) && v >= 0;
}

bool parseEstimate(const QString &text, Estimate *out)
{
    const QJsonObject o = QJsonDocument::fromJson(text.toUtf8()).object();
    const QJsonValue p = o.value(QLatin1String("perHashDay"));
    const QJsonValue u = o.value(QLatin1String("usdPerCoin"));
    if (!p.isDouble() || !u.isDouble() || !isPrice(p.toDouble()) || !isPrice(u.toDouble()))
        return false;
    out->perHashDay = p.toDouble();
    out->usdPerCoin = u.toDouble();
    out->prices.clear();
    const QJsonObject prices = o.value(QLatin1String("prices")).toObject();
    for (auto it = prices.constBegin(); it != prices.constEnd() && out->prices.size() < kMaxPriceCurrencies; ++it) {
        if (isCurrencyCode(it.key()) && it.key() != QLatin1String("USD") && it.value().isDouble()
            && isPrice(it.value().toDouble()))
            out->prices.insert(it.key(), it.value().toDouble());
    }
    return true;
}

QString estimateJson(const Estimate &e)
{
    QJsonObject o{{QStringLiteral("perHashDay"), e.perHashDay}, {QStringLiteral("usdPerCoin"), e.usdPerCoin}};
    if (!e.prices.isEmpty()) {
        QJsonObject prices;
        for (auto it = e.prices.constBegin(); it != e.prices.constEnd(); ++it)
            prices.insert(it.key(), it.value());
        o.insert(QStringLiteral("prices"), prices);
    }
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

void Service::reloadEstimate()
{
    const auto stored = m_store->setting(QString::fromLatin1(kEstimateKey));
    if (!stored)
        return;  // storage failure: keep what we have
    Estimate e = m_cfg.estimate;
    if (!stored->isEmpty() && !parseEstimate(*stored, &e))
        qCWarning(lcService) << "ignoring a malformed stored estimate:" << *stored;
    if (!(e == m_estimate)) {
        QString prices = QStringLiteral("%1 USD").arg(e.usdPerCoin);
        for (auto it = e.prices.constBegin(); it != e.prices.constEnd(); ++it)
            prices += QStringLiteral(", %1 %2").arg(it.value()).arg(it.key());
        qCInfo(lcService).noquote() << QStringLiteral("estimate: %1 coins per H/s and day; a coin is %2")
                                           .arg(e.perHashDay)
                                           .arg(prices);
    }
    m_estimate = e;
}

void Service::fee(const HttpRequest &req, const HttpResponder &resp)
{
    const QString w = QUrlQuery(QString::fromLatin1(req.query)).queryItemValue(QStringLiteral("w"), QUrl::FullyDecoded);
    if (!isWorkerName(w)) {
        resp.send(apiError(400, QStringLiteral("\"w\" must name the rig: 1 to 32 letters, digits, '_' or '-'.")));
        return;
    }
    // The terms are the same for everybody; the debt is the signed-in
    // account's rig's. It is told only to a rig starting up: one that has
    // reported lately counts its own time and takes the debt from its report
    // replies, and a figure handed to it in between would drop what it counted
    // since its last reply. Without a token, or for a rig not seen yet, there
    // is no debt to tell either. "owedSecs" is then left out rather than sent
    // as 0, and the rig keeps the debt it has stored itself.
    std::optional<Store::RigDebt> debt;
    if (!req.header("authorization").isEmpty()) {
        const auto account = authenticate(req, resp);
        if (!account)
            return;
        if (!m_store->rigDebt(*account, w, &debt)) {
            resp.send(internalError());
            return;
        }
    }
    QJsonObject out = m_feeTerms;
    const auto owed = owedForFeeQuery(m_cfg.fee, debt ? std::optional<double>(debt->owedSecs) : std::nullopt,
                                      debt ? debt->lastSeen : 0, now());
    if (owed)
        out.insert(QStringLiteral("owedSecs"), *owed);
    resp.send(json(200, out));
}

void Service::estimateQuery(const HttpRequest &req, const HttpResponder &resp)
{
    const QUrlQuery q(QString::fromLatin1(req.query));
    if (q.hasQueryItem(QStringLiteral("coin")) && q.queryItemValue(QStringLiteral("coin")) != QLatin1String("xmr")) {
        resp.send(json(400, QJsonObject{{QStringLiteral("ok"), false},
                                        {QStringLiteral("error"), QStringLiteral("Only coin=xmr is known.")}}));
        return;
    }
    // "usdPerCoin" stays for the applications that read only it; "prices"
    // has US dollars too, so that a reader finds every price in one place.
    QJsonObject prices{{QStringLiteral("USD"), m_estimate.usdPerCoin}};
    for (auto it = m_estimate.prices.constBegin(); it != m_estimate.prices.constEnd(); ++it)
        prices.insert(it.key(), it.value());
    resp.send(json(200, QJsonObject{{QStringLiteral("ok"), true},
                                    {QStringLiteral("perHashDay"), m_estimate.perHashDay},
                                    {QStringLiteral("usdPerCoin"), m_estimate.usdPerCoin},
                                    {QStringLiteral("prices"), prices}}));
}

} // namespace tolva
