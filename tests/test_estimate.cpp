// The earnings estimate feed against a stub service.
#include "stubserver.h"
#include "testenv.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <QCoro/QCoroTask>

#include <cmath>
#include <memory>

namespace {

// Sixty-four hex digits, set on the client in the signed-in row of request() so that there is a
// token which could leak into the call.
const QString goodToken = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

// A model of its own for each test, in a fresh temporary directory and on a fake host. The
// directory is declared before the model, so it is destroyed after it and the model's files stay
// in place for as long as the model lives.
struct Rig {
    QTemporaryDir dir;
    std::shared_ptr<HostState> state = std::make_shared<HostState>();
    std::unique_ptr<AppModel> m;

    // The timer is stopped, so the model does not tick by itself during a test. The tests that
    // count requests or signals exactly depend on nothing else setting off work.
    explicit Rig(const QString &apiBase)
    {
        m = std::make_unique<AppModel>(testEndpoints(dir.path(), apiBase), fakeHost(state));
        m->tickTimer()->stop();
    }
    ~Rig()
    {
        // Jobs can hold a raw pointer to the model, as those in laterArrivalWins() do, so they are
        // waited for before the model is deleted.
        waitForJobs(*m);
        m.reset();
    }
};

// Data columns are plain doubles, with NaN for an absent value. NaN compares unequal even to
// itself, so it has to become an empty optional before QCOMPARE sees it.
std::optional<double> opt(double v)
{
    return std::isnan(v) ? std::nullopt : std::optional<double>(v);
}

} // namespace

// Checks how a reply of the estimate service turns into the session's figures, and how those
// figures turn into money. The feed tests give a local stub server a canned reply, point a Rig at
// it, run loadEstimate() to its end and read session()->estimate(). The worth() test calls
// worthPerDay() directly and needs no server. Each test builds its own server and model, so no
// test depends on the order they run in.
class TestEstimate : public QObject {
    Q_OBJECT
private slots:
    // The first group of rows is applied and the second leaves the old figures standing. What
    // decides is a JSON object whose "ok" is the boolean true, received whole; the HTTP status
    // alone does not.
    void replies_data()
    {
        QTest::addColumn<int>("status");  // -1: body cut short, 0: nothing listening
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<double>("perHashDay");  // NaN: absent
        QTest::addColumn<double>("usd");

        // Old figures are set before the fetch, so a row expecting none shows that the value was
        // cleared, not merely never set.
        const double none = std::nan("");
        // Before each row: 1e-9 XMR per H/s and day, 150 USD.
        const double oldEst = 1e-9, oldUsd = 150;
        QTest::newRow("both") << 200 << QByteArray(R"({"ok":true,"perHashDay":2.5e-9,"usdPerCoin":162.5})") << 2.5e-9 << 162.5;
        QTest::newRow("500 with ok true is used") << 500 << QByteArray(R"({"ok":true,"perHashDay":3e-9,"usdPerCoin":170})") << 3e-9 << 170.0;
        QTest::newRow("404 with ok true is used") << 404 << QByteArray(R"({"ok":true,"perHashDay":3e-9,"usdPerCoin":170})") << 3e-9 << 170.0;
        QTest::newRow("no price clears the price") << 200 << QByteArray(R"({"ok":true,"perHashDay":2.5e-9})") << 2.5e-9 << none;
        QTest::newRow("price a text") << 200 << QByteArray(R"({"ok":true,"perHashDay":2.5e-9,"usdPerCoin":"162.5"})") << 2.5e-9 << none;
        // Each figure is judged on its own: a rate of the wrong type is cleared while the price
        // beside it is still taken.
        QTest::newRow("rate a text") << 200 << QByteArray(R"({"ok":true,"perHashDay":"2.5e-9","usdPerCoin":162.5})") << none << 162.5;
        QTest::newRow("rate null") << 200 << QByteArray(R"({"ok":true,"perHashDay":null,"usdPerCoin":162.5})") << none << 162.5;
        QTest::newRow("ok and nothing else") << 200 << QByteArray(R"({"ok":true})") << none << none;
        // Ignored.
        QTest::newRow("ok false") << 200 << QByteArray(R"({"ok":false,"perHashDay":2.5e-9,"usdPerCoin":162.5})") << oldEst << oldUsd;
        // Only the JSON boolean counts, so neither the text "true" nor the number 1 in the next
        // row is accepted.
        QTest::newRow("ok a text") << 200 << QByteArray(R"({"ok":"true","perHashDay":2.5e-9,"usdPerCoin":162.5})") << oldEst << oldUsd;
        QTest::newRow("ok 1") << 200 << QByteArray(R"({"ok":1,"perHashDay":2.5e-9,"usdPerCoin":162.5})") << oldEst << oldUsd;
        QTest::newRow("ok missing") << 200 << QByteArray(R"({"perHashDay":2.5e-9,"usdPerCoin":162.5})") << oldEst << oldUsd;
        QTest::newRow("array") << 200 << QByteArray(R"([{"ok":true,"perHashDay":2.5e-9}])") << oldEst << oldUsd;
        QTest::newRow("not JSON") << 200 << QByteArray("ok") << oldEst << oldUsd;
        QTest::newRow("malformed") << 200 << QByteArray(R"({"ok":true,"perHashDay":)") << oldEst << oldUsd;
        QTest::newRow("204 empty") << 204 << QByteArray() << oldEst << oldUsd;
        // The 60 spaces follow a complete object. A cut that falls among them leaves text that
        // would still parse, so the row expects the broken transfer itself to make the reply void.
        QTest::newRow("cut short") << -1 << QByteArray(R"({"ok":true,"perHashDay":2.5e-9,"usdPerCoin":162.5})") + QByteArray(60, ' ') << oldEst << oldUsd;
        QTest::newRow("nothing listening") << 0 << QByteArray() << oldEst << oldUsd;
    }
    void replies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(double, perHashDay);
        QFETCH(double, usd);

        StubServer srv;
        // The row's -1 is no HTTP status: it is sent as a 200 whose body is cut. For 0 the stub is
        // set up too, but the model is pointed at a free port instead and never reaches it.
        StubReply reply = StubServer::json(status < 0 ? 200 : status, body);
        reply.cutBody = status < 0;
        srv.on("/api/estimate", reply);
        Rig rig(status == 0 ? QStringLiteral("http://127.0.0.1:%1/api").arg(freePort()) : srv.url(QStringLiteral("/api")));
        rig.m->session()->setEstimate({1e-9, 150});

        QCoro::waitFor(rig.m->loadEstimate());
        QCOMPARE(rig.m->session()->estimate().perHashDay, opt(perHashDay));
        QCOMPARE(rig.m->session()->estimate().usdPerCoin, opt(usd));
    }

    // The coin's price by currency: codes of three capital letters, prices
    // that are numbers; the dollar price of an older service stands for USD.
    void prices_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("prices");  // "CODE=price" in code order
        QTest::newRow("dollars only") << QByteArray(R"({"ok":true,"perHashDay":1e-9,"usdPerCoin":160})") << "USD=160";
        QTest::newRow("several") << QByteArray(R"({"ok":true,"perHashDay":1e-9,"usdPerCoin":160,"prices":{"USD":160,"EUR":148.5,"CHF":141}})")
                                 << "CHF=141 EUR=148.5 USD=160";
        // One entry for each way to fail: small letters, four letters, a price as text, a negative
        // price and null. NOK alone passes, and USD comes from usdPerCoin.
        QTest::newRow("bad entries left out")
            << QByteArray(R"({"ok":true,"perHashDay":1e-9,"usdPerCoin":160,"prices":{"eur":1,"EURO":2,"GBP":"3","JPY":-4,"SEK":null,"NOK":1500}})")
            << "NOK=1500 USD=160";
        QTest::newRow("prices not an object") << QByteArray(R"({"ok":true,"perHashDay":1e-9,"prices":[1,2]})") << "";
        QTest::newRow("the dollar price wins for USD")
            << QByteArray(R"({"ok":true,"perHashDay":1e-9,"usdPerCoin":160,"prices":{"USD":1}})") << "USD=160";
    }
    void prices()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, prices);
        StubServer srv;
        srv.on("/api/estimate", StubServer::json(200, body));
        Rig rig(srv.url(QStringLiteral("/api")));
        QCoro::waitFor(rig.m->loadEstimate());
        QStringList got;
        const QMap<QString, double> &p = rig.m->session()->estimate().prices;
        // QMap iterates in key order, so the joined text has a fixed order whatever the order in
        // the reply.
        for (auto it = p.cbegin(); it != p.cend(); ++it)
            got << it.key() + QLatin1Char('=') + QString::number(it.value());
        QCOMPARE(got.join(QLatin1Char(' ')), prices);
    }

    // A service naming many currencies: only so many are read, in the order
    // JSON keeps them, and the dollar price besides.
    void pricesBounded()
    {
        QJsonObject prices;
        // Codes count up in their last two letters: 0 gives AAA, 27 gives ABB. They are made in
        // alphabetical order, which is also how QJsonObject keeps its keys, so the last key is one
        // of the ten beyond the limit. Every price is its index plus one, hence 1 for AAA.
        for (int i = 0; i < estimatePricesMax + 10; ++i)
            prices.insert(QStringLiteral("A%1%2").arg(QChar(u'A' + i / 26)).arg(QChar(u'A' + i % 26)), i + 1);
        StubServer srv;
        srv.on("/api/estimate", StubServer::json(200, QJsonDocument(QJsonObject{{"ok", true}, {"perHashDay", 1e-9},
                                                                               {"usdPerCoin", 160}, {"prices", prices}})
                                                          .toJson()));
        Rig rig(srv.url(QStringLiteral("/api")));
        QCoro::waitFor(rig.m->loadEstimate());
        const QMap<QString, double> &got = rig.m->session()->estimate().prices;
        // The extra one is USD: it comes from usdPerCoin and does not use up a place under the
        // limit.
        QCOMPARE(got.size(), estimatePricesMax + 1);
        QCOMPARE(got.value(QStringLiteral("AAA")), 1.0);
        QVERIFY(!got.contains(prices.keys().last()));
        QCOMPARE(got.value(QStringLiteral("USD")), 160.0);
    }

    // Earnings, electricity and what is left, a day, in one currency.
    void worth_data()
    {
        QTest::addColumn<double>("coinsPerDay");
        QTest::addColumn<QString>("currency");
        QTest::addColumn<double>("kwhPrice");
        QTest::addColumn<double>("watts");
        QTest::addColumn<double>("earnings");     // NaN: none
        QTest::addColumn<double>("electricity");  // NaN: none
        QTest::addColumn<double>("net");          // NaN: none
        const double none = std::nan("");
        // 0.01 coins at 160 earn 1.6. 20 W over 24 hours are 0.48 kWh, which at 0.1 cost 0.048,
        // leaving 1.552.
        QTest::newRow("pays") << 0.01 << "USD" << 0.1 << 20.0 << 1.6 << 0.048 << 1.552;
        QTest::newRow("costs more than it earns") << 0.0005 << "EUR" << 0.32 << 45.0 << 0.074 << 0.3456 << -0.2716;
        // 0.001 coins at 148 earn 0.148, and 24.67 W use 0.592 kWh, which at 0.25 cost the same.
        // The net must be a present zero, not an absent value.
        QTest::newRow("breaks even") << 0.001 << "EUR" << 0.25 << 24.6666666666666667 << 0.148 << 0.148 << 0.0;
        // A price or a power of 0 means not known, so the electricity and the net are absent
        // rather than free.
        QTest::newRow("no price of a kWh") << 0.01 << "USD" << 0.0 << 20.0 << 1.6 << none << none;
        QTest::newRow("no power known") << 0.01 << "USD" << 0.1 << 0.0 << 1.6 << none << none;
        // The cost of power needs no coin price, so it is still given; the net needs both sides
        // and is absent.
        QTest::newRow("currency not priced") << 0.01 << "GBP" << 0.1 << 20.0 << none << 0.048 << none;
        QTest::newRow("no speed") << 0.0 << "USD" << 0.1 << 20.0 << 0.0 << 0.048 << -0.048;
    }
    void worth()
    {
        QFETCH(double, coinsPerDay);
        QFETCH(QString, currency);
        QFETCH(double, kwhPrice);
        QFETCH(double, watts);
        QFETCH(double, earnings);
        QFETCH(double, electricity);
        QFETCH(double, net);
        const Estimate e{1e-9, 160, {{QStringLiteral("USD"), 160}, {QStringLiteral("EUR"), 148}}};
        const Worth w = worthPerDay(coinsPerDay, e, currency, kwhPrice, watts);
        QCOMPARE(w.currency, currency);
        // An absolute tolerance, because the break-even row expects 0 and a relative comparison is
        // of no use there. In the failure messages below, -1 stands for an absent value.
        auto same = [](std::optional<double> got, double want) {
            return std::isnan(want) ? !got.has_value() : got.has_value() && qAbs(*got - want) < 1e-9;
        };
        QVERIFY2(same(w.earnings, earnings), qPrintable(QString::number(w.earnings.value_or(-1))));
        QVERIFY2(same(w.electricity, electricity), qPrintable(QString::number(w.electricity.value_or(-1))));
        QVERIFY2(same(w.net(), net), qPrintable(QString::number(w.net().value_or(-1))));
    }

    // A public request: the token never goes with it.
    void request_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("signed in") << true;
        QTest::newRow("signed out") << false;
    }
    void request()
    {
        QFETCH(bool, signedIn);
        StubServer srv;
        srv.on("/api/estimate", StubServer::json(200, R"({"ok":true,"perHashDay":1e-9,"usdPerCoin":1})"));
        Rig rig(srv.url(QStringLiteral("/api")));
        if (signedIn)
            rig.m->account()->client().setToken(goodToken);

        QCoro::waitFor(rig.m->loadEstimate());
        QCOMPARE(srv.requests.size(), 1);
        const StubRequest &req = srv.requests.first();
        QCOMPARE(req.method, QByteArray("GET"));
        // The whole target is compared, so the coin in the query is part of what is checked.
        QCOMPARE(req.target, QByteArray("/api/estimate?coin=xmr"));
        QVERIFY(!req.hasHeader("Authorization"));
        QVERIFY(!req.hasHeader("Content-Type"));
        QVERIFY(req.body.isEmpty());
    }

    // The same figures again change nothing the window would redraw for.
    void unchangedFiguresDoNotNotify()
    {
        StubServer srv;
        srv.on("/api/estimate", StubServer::json(200, R"({"ok":true,"perHashDay":1e-9,"usdPerCoin":2})"));
        Rig rig(srv.url(QStringLiteral("/api")));
        QSignalSpy est(rig.m->session(), &MiningSession::earningsChanged);
        QSignalSpy usd(rig.m->session(), &MiningSession::earningsChanged);
        // The first fetch changes the figures of a new session and accounts for the single signal;
        // the second brings equal figures and must add none.
        QCoro::waitFor(rig.m->loadEstimate());
        QCoro::waitFor(rig.m->loadEstimate());
        QCOMPARE(est.count(), 1);
        QCOMPARE(usd.count(), 1);
    }

    // Overlapping fetches: each applies its own reply when it arrives.
    void laterArrivalWins()
    {
        StubServer srv;
        StubReply slow = StubServer::json(200, R"({"ok":true,"perHashDay":1e-9,"usdPerCoin":1})");
        slow.delayMs = 2000;
        // Queued replies are handed out in the order requests arrive: the first gets the slow one,
        // the second the immediate one.
        srv.next("/api/estimate", slow);
        srv.next("/api/estimate", StubServer::json(200, R"({"ok":true,"perHashDay":2e-9,"usdPerCoin":2})"));
        Rig rig(srv.url(QStringLiteral("/api")));

        rig.m->jobs().start([m = rig.m.get()] { return m->loadEstimate(); });
        // The second fetch starts only once the server has the first request; otherwise the two
        // could arrive the other way round and swap replies.
        QVERIFY(QTest::qWaitFor([&] { return srv.requests.size() == 1; }, 5000));
        rig.m->jobs().start([m = rig.m.get()] { return m->loadEstimate(); });
        QVERIFY(waitForJobs(*rig.m));
        QCOMPARE(srv.requests.size(), 2);
        // The second fetch sets 2e-9 and 2 at once, then the first one's reply arrives after two
        // seconds and overwrites them. The order of arrival decides, not the order of asking.
        QCOMPARE(rig.m->session()->estimate().perHashDay, std::optional<double>(1e-9));
        QCOMPARE(rig.m->session()->estimate().usdPerCoin, std::optional<double>(1));
    }
};

QTEST_GUILESS_MAIN(TestEstimate)
#include "test_estimate.moc"
