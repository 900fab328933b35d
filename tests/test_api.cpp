// The service client and the account: request format, reply and error
// handling, sign-in, account details and sign-out, against a stub service.
#include "stubserver.h"
#include "testenv.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>

#include <QCoro/QCoroTask>

#include <memory>

namespace {

// 64 lower-case hex digits, the form that start-up accepts from a token file;
// startUpFetchesAccount shows that upper case or 63 characters are refused. The second value
// differs so that a test can tell a new token from the old one, and both serve as device proofs as
// well.
const QString goodToken = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
const QString newToken = QStringLiteral("fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210");

// A model on a temporary support folder, talking to `apiBase`, its timer off.
struct Rig {
    QTemporaryDir dir;
    std::shared_ptr<HostState> state = std::make_shared<HostState>();
    std::unique_ptr<AppModel> m;

    // A null array, the default, writes no file, while an empty but non-null one would write an
    // empty file. Both files must be in place before the model is built, because the stored
    // sign-in is taken up at start-up.
    explicit Rig(const QString &apiBase, const QByteArray &tokenFile = {}, const QByteArray &deviceFile = {})
    {
        if (!tokenFile.isNull())
            writeFile(dir.path() + QStringLiteral("/account.token"), tokenFile);
        if (!deviceFile.isNull())
            writeFile(dir.path() + QStringLiteral("/account.device"), deviceFile);
        m = std::make_unique<AppModel>(testEndpoints(dir.path(), apiBase), fakeHost(state));
        // With the timer stopped, a tick happens when a test calls tick() itself, so no periodic
        // work slips in between the requests being counted.
        m->tickTimer()->stop();
    }
    // Running jobs are finished before the model goes, while the temporary folder and the host
    // state still exist. Tests declare their StubServer ahead of the Rig, so the server outlives
    // this wait and can still answer.
    ~Rig()
    {
        waitForJobs(*m);
        m.reset();
    }

    // Signed in with a token file on disk, as after a successful sign-in.
    void signedIn(const QString &account = QStringLiteral("me@example.test"))
    {
        // File, token and email are set by hand, without a request, so the stub's list of requests
        // is still empty afterwards. The three belong together: the tests for sign-out and failure
        // check each of them.
        writeFile(m->supportDir() + QStringLiteral("/account.token"), goodToken.toUtf8());
        m->account()->client().setToken(goodToken);
        m->account()->setEmail(account);
    }
};

QString deadBase()
{
    // freePort() has closed its socket again by the time this returns, so a connection to the
    // address is refused quickly instead of timing out.
    return QStringLiteral("http://127.0.0.1:%1/api").arg(freePort());
}

} // namespace

// Each test starts a StubServer, scripts its replies, builds a Rig whose model talks to it, and
// runs a coroutine of the client or the account to its end with QCoro::waitFor. It then checks
// three places: the returned result, the requests the stub recorded, and the state left in memory
// and in the support folder. The tests named with _data fill the table for the test of the same
// name, which runs once for each row.
class TestApi : public QObject {
    Q_OBJECT
private slots:
    // ---- request format --------------------------------------------------------

    void requestFormat_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        // The null array matters: requestFormat() turns it into an absent object, which is not the
        // same as an empty one.
        QTest::addColumn<QByteArray>("body");  // null: no body

        QTest::newRow("GET /me signed in") << true << "GET" << "/me" << QByteArray();
        QTest::newRow("POST /logout signed in") << true << "POST" << "/logout" << QByteArray();
        QTest::newRow("POST /rig with body") << true << "POST" << "/rig"
                                             << QByteArray(R"({"worker":"rig 1","accepted":3,"nested":{"a":[1,2]}})");
        QTest::newRow("GET /me signed out") << false << "GET" << "/me" << QByteArray();
        QTest::newRow("POST /login signed out") << false << "POST" << "/login"
                                                << QByteArray(R"({"email":"a@b.c","password":"p w"})");
    }
    void requestFormat()
    {
        QFETCH(bool, signedIn);
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);

        StubServer srv;
        // The base address ends in /api and the client adds the path to it, so "/me" must arrive
        // as "/api/me". An unregistered path would get 404 and fail the check for success.
        srv.on("/api" + path.toUtf8(), StubServer::json(200, "{}"));
        Rig rig(srv.url(QStringLiteral("/api")));
        if (signedIn)
            rig.m->account()->client().setToken(goodToken);

        // Stays empty for a null body, which tells the client to send neither a body nor a
        // Content-Type.
        std::optional<QJsonObject> obj;
        if (!body.isNull())
            obj = QJsonDocument::fromJson(body).object();
        const ApiResult r = QCoro::waitFor(rig.m->account()->client().call(method, path, obj));
        QVERIFY(r.ok());

        // Exactly one request: building the model without a stored token fetches nothing, and the
        // call is not repeated.
        QCOMPARE(srv.requests.size(), 1);
        const StubRequest &req = srv.requests.first();
        QCOMPARE(req.method, method.toUtf8());
        // The target includes the query, so an unexpected "?..." after the path would be noticed
        // here.
        QCOMPARE(req.target, "/api" + path.toUtf8());
        if (signedIn)
            QCOMPARE(req.header("Authorization"), "Bearer " + goodToken.toUtf8());
        else
            QVERIFY2(!req.hasHeader("Authorization"), "no Authorization header at all while signed out");

        if (obj) {
            QCOMPARE(req.header("Content-Type"), QByteArray("application/json"));
            // Compared with the object written out again, not with the table's text, because
            // QJsonObject sorts its keys: the /rig row lists "worker" first but is sent as
            // accepted, nested, worker.
            QCOMPARE(req.body, QJsonDocument(*obj).toJson(QJsonDocument::Compact));
            QVERIFY(!req.body.contains('\n'));
            QCOMPARE(QJsonDocument::fromJson(req.body).object(), *obj);
        } else {
            QVERIFY(!req.hasHeader("Content-Type"));
            QVERIFY(req.body.isEmpty());
        }
    }

    // ---- replies and errors ------------------------------------------------------

    void replies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        // Used for the rows that succeed; a failed call is judged by its error instead.
        QTest::addColumn<QByteArray>("reply");  // the reply object as JSON
        QTest::addColumn<QString>("message");

        QTest::newRow("200 object") << 200 << QByteArray(R"({"a":1,"b":"x"})") << true << QByteArray(R"({"a":1,"b":"x"})") << "";
        // A success whose body is not a JSON object still counts as a success, with an empty reply
        // object. Callers therefore have to check for the fields they need, as sign-in does with
        // its token.
        QTest::newRow("200 array") << 200 << QByteArray("[1,2]") << true << QByteArray("{}") << "";
        QTest::newRow("200 scalar") << 200 << QByteArray("42") << true << QByteArray("{}") << "";
        QTest::newRow("200 not JSON") << 200 << QByteArray("<html>oops</html>") << true << QByteArray("{}") << "";
        QTest::newRow("200 malformed") << 200 << QByteArray(R"({"a":)") << true << QByteArray("{}") << "";
        QTest::newRow("200 empty") << 200 << QByteArray() << true << QByteArray("{}") << "";
        QTest::newRow("201 object") << 201 << QByteArray(R"({"made":true})") << true << QByteArray(R"({"made":true})") << "";
        QTest::newRow("204 empty") << 204 << QByteArray() << true << QByteArray("{}") << "";
        QTest::newRow("500 empty") << 500 << QByteArray() << false << QByteArray() << "Server error 500";
        QTest::newRow("500 error text") << 500 << QByteArray(R"({"error":"Database is down"})") << false << QByteArray() << "Database is down";
        // The service's own text is used when "error" is a string. The number 42 is not, so the
        // message falls back to "Server error" and the status.
        QTest::newRow("500 error number") << 500 << QByteArray(R"({"error":42})") << false << QByteArray() << "Server error 500";
        QTest::newRow("500 array") << 500 << QByteArray(R"(["error"])") << false << QByteArray() << "Server error 500";
        QTest::newRow("503 bare") << 503 << QByteArray() << false << QByteArray() << "Server error 503";
        QTest::newRow("400 error text") << 400 << QByteArray(R"({"error":"Bad request"})") << false << QByteArray() << "Bad request";
        QTest::newRow("403 error text") << 403 << QByteArray(R"({"error":"Not yours"})") << false << QByteArray() << "Not yours";
        QTest::newRow("404 not JSON") << 404 << QByteArray("Not Found") << false << QByteArray() << "Server error 404";
        // The border lies between 399 and 400: a status of 399 gives a reply, the 400 above gives
        // an error.
        QTest::newRow("399 is no error") << 399 << QByteArray(R"({"a":1})") << true << QByteArray(R"({"a":1})") << "";
    }
    void replies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        QFETCH(QByteArray, reply);
        QFETCH(QString, message);

        StubServer srv;
        srv.on("/api/me", StubServer::json(status, body));
        Rig rig(srv.url(QStringLiteral("/api")));
        // Signed in first, so that the checks at the end have a token, an email and a file that
        // could be lost.
        rig.signedIn();

        const ApiResult r = QCoro::waitFor(rig.m->account()->client().call(QStringLiteral("GET"), QStringLiteral("/me")));
        QCOMPARE(r.ok(), ok);
        if (ok) {
            QCOMPARE(r.reply, QJsonDocument::fromJson(reply).object());
        } else {
            // The domain "api" marks an answer from the service, with the HTTP status as its code.
            // Failures of the connection carry "network" instead, as transportFailures() checks.
            QCOMPARE(r.error->domain, QStringLiteral("api"));
            QCOMPARE(r.error->code, status);
            QCOMPARE(r.error->message, message);
        }
        // Only a 401 ends the sign-in.
        QCOMPARE(rig.m->account()->token(), std::optional<QString>(goodToken));
        QCOMPARE(rig.m->account()->email(), QStringLiteral("me@example.test"));
        QVERIFY(QFile::exists(rig.m->supportDir() + QStringLiteral("/account.token")));
    }

    void unauthorized_data()
    {
        // On most paths a 401 means that the token is no longer accepted. On /login and /signup it
        // speaks of the credentials just entered, so the sign-in already held must survive it.
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("signsOut");

        QTest::newRow("/me") << "GET" << "/me" << true;
        QTest::newRow("/rig") << "POST" << "/rig" << true;
        QTest::newRow("/logout") << "POST" << "/logout" << true;
        QTest::newRow("/login") << "POST" << "/login" << false;
        QTest::newRow("/signup") << "POST" << "/signup" << false;
        // The exempt paths are compared with their case, so "/Login" ends the sign-in like an
        // ordinary path.
        QTest::newRow("/Login is another path") << "POST" << "/Login" << true;
    }
    void unauthorized()
    {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(bool, signsOut);

        StubServer srv;
        srv.on("/api" + path.toUtf8(), StubServer::json(401, R"({"error":"Please sign in again"})"));
        Rig rig(srv.url(QStringLiteral("/api")));
        rig.signedIn();

        // Every row sends an empty object as its body, GET included, so the rows differ in method
        // and path and not in what they carry.
        const ApiResult r = QCoro::waitFor(rig.m->account()->client().call(method, path, QJsonObject{}));
        QVERIFY(!r.ok());
        QCOMPARE(r.error->code, 401);
        QCOMPARE(r.error->message, QStringLiteral("Please sign in again"));
        // Signing out has to clear the token, the email and the file together. A file left behind
        // would bring the rejected token back at the next start.
        if (signsOut) {
            QCOMPARE(rig.m->account()->token(), std::nullopt);
            QCOMPARE(rig.m->account()->email(), QString());
            QVERIFY(!QFile::exists(rig.m->supportDir() + QStringLiteral("/account.token")));
        } else {
            QCOMPARE(rig.m->account()->token(), std::optional<QString>(goodToken));
            QCOMPARE(rig.m->account()->email(), QStringLiteral("me@example.test"));
            QCOMPARE(readFile(rig.m->supportDir() + QStringLiteral("/account.token")), goodToken.toUtf8());
        }
    }

    void transportFailures_data()
    {
        // Neither kind yields a complete HTTP answer, so both must be reported as network errors
        // and must leave the sign-in alone: a lost connection says nothing about the token.
        QTest::addColumn<QString>("kind");
        QTest::newRow("nothing listening") << "dead";
        QTest::newRow("connection cut mid-body") << "cut";
    }
    void transportFailures()
    {
        QFETCH(QString, kind);

        StubServer srv;
        // Half of the body would parse: the lost connection still counts as no answer.
        StubReply cut = StubServer::json(200, QByteArray(R"({"email":"someone@example.test","krx":"abc"})") + QByteArray(60, ' '));
        // The object is 44 bytes long and the padding adds 60, 104 in all. Half of that is 52, so
        // the complete object arrives before the connection closes and would parse if the loss
        // were overlooked.
        cut.cutBody = true;
        srv.on("/api/me", cut);
        // The "dead" row goes to a closed port and the stub stays idle.
        Rig rig(kind == QLatin1String("dead") ? deadBase() : srv.url(QStringLiteral("/api")));
        rig.signedIn();

        const ApiResult r = QCoro::waitFor(rig.m->account()->client().call(QStringLiteral("GET"), QStringLiteral("/me")));
        QVERIFY(!r.ok());
        QCOMPARE(r.error->domain, QStringLiteral("network"));
        // The code must not be zero, and the message must describe the connection rather than look
        // like an HTTP status, since no usable answer was received.
        QVERIFY(r.error->code != 0);
        QVERIFY(!r.error->message.isEmpty());
        QVERIFY(!r.error->message.startsWith(QLatin1String("Server error")));
        QCOMPARE(rig.m->account()->token(), std::optional<QString>(goodToken));
        QVERIFY(QFile::exists(rig.m->supportDir() + QStringLiteral("/account.token")));
    }

    // The one test that waits for the full 15-second time-out.
    void serviceThatNeverAnswers()
    {
        // The sign-in is tried while another one is held, so the test also shows that a time-out
        // leaves the old token in memory and on disk.
        StubServer srv;
        StubReply hang;
        hang.hang = true;
        srv.on("/api/login", hang);
        Rig rig(srv.url(QStringLiteral("/api")));
        rig.signedIn();

        // signIn() returns the text of the failure, or nothing when it succeeded.
        const std::optional<QString> failure = QCoro::waitFor(
            rig.m->account()->signIn(QStringLiteral("a@b.c"), QStringLiteral("pw"), false));
        QVERIFY(failure.has_value());
        QVERIFY(!failure->isEmpty());
        QCOMPARE(rig.m->account()->token(), std::optional<QString>(goodToken));
        QCOMPARE(readFile(rig.m->supportDir() + QStringLiteral("/account.token")), goodToken.toUtf8());
    }

    // A service that is never silent but never done: the deadline covers the
    // whole request, not the pauses between bytes. (The test shortens it.)
    void serviceThatTrickles()
    {
        // The reply would be a valid sign-in if it were waited for, so what makes the call fail is
        // its length in time and not its content.
        StubServer srv;
        StubReply slow = StubServer::json(200, QByteArray(R"({"token":")") + newToken.toUtf8() + "\"}");
        // With 40 ms between bytes, a limit on silence alone would not trip. A limit of 1000 ms on
        // the whole call ends it after roughly 25 bytes, long before the token is sent.
        slow.trickleMs = 40;  // the whole answer would take about 8 seconds
        srv.on("/api/login", slow);
        Rig rig(srv.url(QStringLiteral("/api")));
        rig.signedIn();
        rig.m->account()->client().setDeadlines({.call = 1000});

        const ApiResult r = QCoro::waitFor(rig.m->account()->client().call(QStringLiteral("POST"), QStringLiteral("/login"),
                                                      QJsonObject{{QStringLiteral("email"), QStringLiteral("a@b.c")}}));
        QVERIFY(!r.ok());
        QCOMPARE(r.error->domain, QStringLiteral("network"));
        QVERIFY(!r.error->message.isEmpty());
        QCOMPARE(rig.m->account()->token(), std::optional<QString>(goodToken));
        QCOMPARE(readFile(rig.m->supportDir() + QStringLiteral("/account.token")), goodToken.toUtf8());
    }

    // ---- sign-in -------------------------------------------------------------------

    void signInSucceeds_data()
    {
        QTest::addColumn<bool>("create");
        QTest::addColumn<QString>("token");
        QTest::newRow("login") << false << newToken;
        QTest::newRow("signup") << true << newToken;
        // Works for this run; start-up will not take it back.
        QTest::newRow("odd token form") << false << QStringLiteral("Tok-EN 1");
    }
    // Follows a sign-in from the request to its last effects: what is sent, the token in memory
    // and on disk, the account details fetched with it, and the report time, which must not carry
    // over from the account used before.
    void signInSucceeds()
    {
        QFETCH(bool, create);
        QFETCH(QString, token);

        StubServer srv;
        const QByteArray path = create ? "/api/signup" : "/api/login";
        // A sign-up is answered with 201 and a sign-in with 200; both have to be taken as success.
        srv.on(path, StubServer::json(create ? 201 : 200, QJsonDocument(QJsonObject{{"token", token}}).toJson()));
        srv.on("/api/me", StubServer::json(200, R"({"email":"new@example.test","krx":"krxuser1"})"));
        Rig rig(srv.url(QStringLiteral("/api")));
        // Signed in to another account, a report was just sent; then that
        // token is gone (a sign-out the service did not hear of).
        rig.signedIn(QStringLiteral("other@example.test"));
        // The tick moves the report time from its initial value to now. Without that, the
        // comparison with farPast() at the end would prove nothing.
        rig.m->tick();
        QVERIFY(waitForJobs(*rig.m));
        QCOMPARE(rig.m->pacing().report, rig.state->now);
        // Cleared on the client directly and not through signOut(), so the email and the report
        // time of the other account are still there for the new sign-in to replace.
        rig.m->account()->client().setToken(std::nullopt);
        // A stale token file is replaced.
        writeFile(rig.m->supportDir() + QStringLiteral("/account.token"), "old\n");
        // Created after the token was cleared, so the count covers the change made by signIn()
        // alone.
        QSignalSpy tokenSpy(rig.m->account(), &AccountSession::tokenChanged);

        // Spaces, capitals and a quotation mark show that neither text is trimmed or changed in
        // case, and that the quotation mark survives the JSON encoding.
        const std::optional<QString> failure = QCoro::waitFor(
            rig.m->account()->signIn(QStringLiteral(" A@B.c "), QStringLiteral(" p\"w "), create));
        QCOMPARE(failure, std::nullopt);

        // The body carries both texts unchanged.
        const QList<StubRequest> sent = srv.requestsTo(path);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0].method, QByteArray("POST"));
        // An empty device proof: none held yet, one asked for.
        QCOMPARE(QJsonDocument::fromJson(sent[0].body).object(),
                 (QJsonObject{{"email", " A@B.c "}, {"password", " p\"w "}, {"device", ""}}));
        QVERIFY(!sent[0].hasHeader("Authorization"));

        QCOMPARE(rig.m->account()->token(), std::optional<QString>(token));
        QCOMPARE(tokenSpy.count(), 1);
        QCOMPARE(readFile(rig.m->supportDir() + QStringLiteral("/account.token")), token.toUtf8());
        // Qt reports the owner's rights and those of the current user as separate flags. The mask
        // keeps the groups for owner, user, group and others, so a file of mode 0600 shows read
        // and write for the first two and nothing for the rest.
        QCOMPARE(QFileInfo(rig.m->supportDir() + QStringLiteral("/account.token")).permissions() & 0x7777,
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
        // No temporary file is left behind.
        QCOMPARE(QDir(rig.dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("account.token")});

        // The account details were fetched with the new token before returning.
        const QList<StubRequest> me = srv.requestsTo("/api/me");
        // One request, with the new token, shows that the order is right: the token is set before
        // the details are fetched, and the earlier tick fetched none.
        QCOMPARE(me.size(), 1);
        QCOMPARE(me[0].header("Authorization"), "Bearer " + token.toUtf8());
        QCOMPARE(rig.m->account()->email(), QStringLiteral("new@example.test"));
        // Taken from "krx" because no user was set; loadAccount_data has the case where one is.
        QCOMPARE(rig.m->s().user, QStringLiteral("krxuser1"));
        // Put back to farPast(), so the report sent for the other account does not delay the first
        // one for this account.
        QCOMPARE(rig.m->pacing().report, AppModel::farPast());
    }

    void signInFails_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");  // "*" : any non-empty transport description

        // A 200 is not enough: "token" must be a string. A number, null, a missing field and a
        // body that is no object all end in the same message.
        QTest::newRow("token is a number") << 200 << QByteArray(R"({"token":12345})") << "No token received.";
        QTest::newRow("no token") << 200 << QByteArray(R"({"ok":true})") << "No token received.";
        QTest::newRow("empty object") << 200 << QByteArray("{}") << "No token received.";
        QTest::newRow("array") << 200 << QByteArray(R"(["token"])") << "No token received.";
        QTest::newRow("not JSON") << 200 << QByteArray("token=abc") << "No token received.";
        QTest::newRow("204") << 204 << QByteArray() << "No token received.";
        QTest::newRow("token null") << 200 << QByteArray(R"({"token":null})") << "No token received.";
        QTest::newRow("400 with text") << 400 << QByteArray(R"({"error":"Email already registered"})") << "Email already registered";
        // The service's own text is shown for a wrong password, and the sign-in held before is not
        // ended by this 401.
        QTest::newRow("401 with text") << 401 << QByteArray(R"({"error":"Wrong email or password"})") << "Wrong email or password";
        QTest::newRow("401 bare") << 401 << QByteArray() << "Server error 401";
        QTest::newRow("500 bare") << 500 << QByteArray() << "Server error 500";
        QTest::newRow("502 HTML") << 502 << QByteArray("<h1>Bad gateway</h1>") << "Server error 502";
        // Status 0 is no HTTP status; it makes signInFails() use an address where nothing listens.
        // The wording then depends on the network layer, hence the "*".
        QTest::newRow("transport") << 0 << QByteArray() << "*";
    }
    void signInFails()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);

        StubServer srv;
        srv.on("/api/login", StubServer::json(status, body));
        Rig rig(status == 0 ? deadBase() : srv.url(QStringLiteral("/api")));
        rig.signedIn();
        // A report was just sent.
        const QDateTime lastReport = rig.state->now;
        // Gives the report time a known value, which a failed sign-in must not reset the way a
        // successful one does.
        rig.m->tick();
        QVERIFY(waitForJobs(*rig.m));
        QCOMPARE(rig.m->pacing().report, lastReport);
        // A copy of the whole settings, so a change to one of the other fields would be noticed
        // too.
        const Settings before = rig.m->s();

        const std::optional<QString> failure = QCoro::waitFor(
            rig.m->account()->signIn(QStringLiteral("a@b.c"), QStringLiteral("secret"), false));
        QVERIFY(failure.has_value());
        if (message == QLatin1String("*")) {
            QVERIFY(!failure->isEmpty());
            // A connection that failed must not be presented as an answer that lacked a token.
            QVERIFY(*failure != QLatin1String("No token received."));
        } else {
            QCOMPARE(*failure, message);
        }

        // Nothing changes: the old sign-in stays whole.
        QCOMPARE(rig.m->account()->token(), std::optional<QString>(goodToken));
        QCOMPARE(rig.m->account()->email(), QStringLiteral("me@example.test"));
        QCOMPARE(readFile(rig.m->supportDir() + QStringLiteral("/account.token")), goodToken.toUtf8());
        QCOMPARE(rig.m->pacing().report, lastReport);
        QCOMPARE(rig.m->s(), before);
        // The account details are fetched after a token was received, so a failed sign-in must not
        // ask for them.
        QVERIFY(srv.requestsTo("/api/me").isEmpty());
    }

    // ---- the device proof -------------------------------------------------------------

    // The proof the service hands out with a token comes back with every
    // later sign-in (after a sign-out, after a restart), kept as privately as
    // the token and never logged; anything the service could not take back
    // is not kept, and a failed sign-in keeps the proof held.
    void deviceProofKeptAndSent_data()
    {
        // The two proofs reuse the token constants, having the same form. `token` is a piece of
        // JSON, "token":"...", that most rows place in their reply; the rows without it are the
        // ones where sign-in fails.
        const QByteArray d0 = goodToken.toUtf8();
        const QByteArray d1 = newToken.toUtf8();
        const QByteArray token = "\"token\":\"" + d0 + "\"";
        QTest::addColumn<QByteArray>("held");   // account.device before ("": none)
        QTest::addColumn<bool>("create");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("kept");   // account.device after ("": none)

        QTest::newRow("first sign-in") << QByteArray() << false << 200 << "{" + token + ",\"device\":\"" + d1 + "\"}" << d1;
        QTest::newRow("first sign-up") << QByteArray() << true << 200 << "{" + token + ",\"device\":\"" + d1 + "\"}" << d1;
        QTest::newRow("taken back") << d1 << false << 200 << "{" + token + ",\"device\":\"" + d1 + "\"}" << d1;
        QTest::newRow("replaced") << d0 << false << 200 << "{" + token + ",\"device\":\"" + d1 + "\"}" << d1;
        // A reply that brings no proof is no order to drop the one held.
        QTest::newRow("none handed out") << d0 << false << 200 << "{" + token + "}" << d0;
        QTest::newRow("none held or handed out") << QByteArray() << false << 200 << "{" + token + "}" << QByteArray();
        // "abc" is not in the form of a proof, so the one held stays in use instead of being
        // overwritten.
        QTest::newRow("malformed") << d0 << false << 200 << "{" + token + ",\"device\":\"abc\"}" << d0;
        // Upper case is refused, as it is for a stored token.
        QTest::newRow("upper case") << QByteArray() << false << 200 << "{" + token + ",\"device\":\"" + d1.toUpper() + "\"}" << QByteArray();
        QTest::newRow("a number") << QByteArray() << false << 200 << "{" + token + ",\"device\":7}" << QByteArray();
        // The proof is well formed here, but without a token the sign-in has failed, so nothing
        // from the reply is kept. The 401 row below checks the same for an error reply.
        QTest::newRow("no token") << d0 << false << 200 << "{\"device\":\"" + d1 + "\"}" << d0;
        QTest::newRow("wrong password") << d0 << false << 401 << "{\"error\":\"no\",\"device\":\"" + d1 + "\"}" << d0;
    }
    // Signs in, signs out, signs in again and then opens a second client on the same folder,
    // checking at each stage which proof is sent or held. All messages logged on the way are
    // collected and searched at the end.
    void deviceProofKeptAndSent()
    {
        QFETCH(QByteArray, held);
        QFETCH(bool, create);
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, kept);

        StubServer srv;
        const QByteArray path = create ? "/api/signup" : "/api/login";
        srv.on(path, StubServer::json(status, reply));
        srv.on("/api/me", StubServer::json(200, R"({"email":"me@example.test"})"));
        srv.on("/api/logout", StubServer::json(200, "{}"));
        // The file is written with a line break at its end, while the proof is expected in the
        // request without it. An empty `held` becomes a null array, so no file is written at all.
        Rig rig(srv.url(QStringLiteral("/api")), {}, held.isEmpty() ? QByteArray() : held + "\n");

        // A message handler is a plain function pointer, so the lambda cannot capture anything and
        // needs a static list. The list outlives a row and is therefore cleared first.
        static QList<QString> logged;
        logged.clear();
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &msg) { logged.append(msg); });
        // A failed check returns from the function early; the guard puts the previous handler back
        // in that case too, and does so before the Rig is taken down.
        const auto restore = qScopeGuard([previous] { qInstallMessageHandler(previous); });

        // The result is not looked at, since some rows are meant to fail; what counts is the proof
        // sent and kept.
        QCoro::waitFor(rig.m->account()->signIn(QStringLiteral("me@example.test"), QStringLiteral("secret words"), create));
        const auto sentDevice = [&](int i) {
            // value(i) gives an empty request when too few were sent, so a missing sign-in shows
            // up as a failed comparison and not as an access out of range.
            return QJsonDocument::fromJson(srv.requestsTo(path).value(i).body).object().value("device");
        };
        QCOMPARE(sentDevice(0), QJsonValue(QString::fromLatin1(held)));

        const QString deviceOnDisk = rig.dir.filePath(QStringLiteral("account.device"));
        if (kept.isEmpty()) {
            QVERIFY(!QFileInfo::exists(deviceOnDisk));
            // The proof must be absent from memory as well as from the disk, or the next sign-in
            // would send it.
            QCOMPARE(rig.m->account()->client().device(), std::nullopt);
        } else {
            // Trimmed because a file that was not replaced still has the line break the test gave
            // it.
            QCOMPARE(readFile(deviceOnDisk).trimmed(), kept);
            QCOMPARE(rig.m->account()->client().device(), std::optional<QString>(QString::fromLatin1(kept)));
            // One the application wrote (not the test's own) is its user's alone.
            if (kept != held)
                QCOMPARE(QFileInfo(deviceOnDisk).permissions() & 0x7777,
                         QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                             | QFileDevice::WriteUser);
        }

        // Signed out and in again: the proof stays with the installation.
        QCoro::waitFor(rig.m->account()->signOut());
        QCoro::waitFor(rig.m->account()->signIn(QStringLiteral("me@example.test"), QStringLiteral("secret words"), create));
        // The second request carries what the first reply left behind: the new proof where one was
        // accepted, otherwise the old one or an empty text.
        QCOMPARE(sentDevice(1), QJsonValue(QString::fromLatin1(kept)));

        // The next start reads it back.
        ServiceClient restarted(testEndpoints(rig.dir.path(), srv.url(QStringLiteral("/api"))), rig.m->supportDir() + QStringLiteral("/account.token"));
        // The second client reads the folder afresh, so this depends on the file and not on the
        // first client's memory.
        QCOMPARE(restarted.device().value_or(QString()), QString::fromLatin1(kept));

        // Empty entries are skipped, because every line contains the empty text and the check
        // would fail for no reason.
        for (const QString &line : std::as_const(logged))
            for (const QByteArray &secret : {held, kept, QByteArray(newToken.toUtf8())})
                QVERIFY2(secret.isEmpty() || !line.contains(QString::fromLatin1(secret)), qPrintable(line));
    }

    // ---- account details ------------------------------------------------------------

    void loadAccount_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // The user name set before the call; an empty one may be filled from "krx".
        QTest::addColumn<QString>("userBefore");
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("user");

        QTest::newRow("both, empty user") << 200 << QByteArray(R"({"email":"a@b.c","krx":"krx123"})") << "" << "a@b.c" << "krx123";
        // A user name already set wins over the one from the service.
        QTest::newRow("both, user set") << 200 << QByteArray(R"({"email":"a@b.c","krx":"krx123"})") << "mine" << "a@b.c" << "mine";
        QTest::newRow("krx taken unchanged") << 200 << QByteArray(R"({"email":"a@b.c","krx":" odd name "})") << "" << "a@b.c" << " odd name ";
        // In a successful reply a missing email counts as empty and replaces the old one; the same
        // goes for a number or a body that is no object. The error rows at the end keep the old
        // address.
        QTest::newRow("no email") << 200 << QByteArray(R"({"krx":"krx123"})") << "" << "" << "krx123";
        QTest::newRow("email a number") << 200 << QByteArray(R"({"email":7})") << "" << "" << "";
        QTest::newRow("krx a number") << 200 << QByteArray(R"({"email":"a@b.c","krx":7})") << "" << "a@b.c" << "";
        QTest::newRow("array") << 200 << QByteArray(R"([{"email":"a@b.c"}])") << "" << "" << "";
        QTest::newRow("not JSON") << 200 << QByteArray("email=a@b.c") << "" << "" << "";
        // Failures keep the account as it was.
        QTest::newRow("500") << 500 << QByteArray(R"({"email":"x@y.z","krx":"k"})") << "" << "old@example.test" << "";
        QTest::newRow("403") << 403 << QByteArray(R"({"email":"x@y.z","krx":"k"})") << "mine" << "old@example.test" << "mine";
    }
    void loadAccount()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, userBefore);
        QFETCH(QString, account);
        QFETCH(QString, user);

        StubServer srv;
        srv.on("/api/me", StubServer::json(status, body));
        Rig rig(srv.url(QStringLiteral("/api")));
        // Starts from an address that none of the replies contains, so a cleared, a replaced and a
        // kept email can be told apart.
        rig.signedIn(QStringLiteral("old@example.test"));
        // Settings are changed by taking a copy, editing it and handing it back through setS().
        Settings s = rig.m->s();
        s.user = userBefore;
        rig.m->setS(s);

        QCoro::waitFor(rig.m->account()->loadAccount());
        QCOMPARE(rig.m->account()->email(), account);
        QCOMPARE(rig.m->s().user, user);
        QCOMPARE(rig.m->account()->token(), std::optional<QString>(goodToken));
        // The file follows, as after any change of the settings.
        QTRY_COMPARE(Settings::fromJson(readFile(rig.m->settingsURL()), QString()).user, user);
    }

    // The same 401 that unauthorized() sends to a bare client call, here met by loadAccount(): the
    // sign-out must happen on this way too, with token, email and file gone.
    void loadAccountUnauthorizedSignsOut()
    {
        StubServer srv;
        srv.on("/api/me", StubServer::json(401, R"({"error":"expired"})"));
        Rig rig(srv.url(QStringLiteral("/api")));
        rig.signedIn();
        QCoro::waitFor(rig.m->account()->loadAccount());
        QCOMPARE(rig.m->account()->token(), std::nullopt);
        QCOMPARE(rig.m->account()->email(), QString());
        QVERIFY(!QFile::exists(rig.m->supportDir() + QStringLiteral("/account.token")));
    }

    // A stored sign-in is taken at start-up and its account details fetched once.
    void startUpFetchesAccount_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("taken");
        // The line break at the end is dropped; the test expects the bare token in the
        // Authorization header.
        QTest::newRow("with line break") << goodToken.toUtf8() + "\n" << true;
        // The form is checked strictly: neither upper case nor 63 characters instead of 64 is
        // accepted, and then no request is made.
        QTest::newRow("upper case") << goodToken.toUpper().toUtf8() << false;
        QTest::newRow("63 characters") << goodToken.left(63).toUtf8() << false;
    }
    void startUpFetchesAccount()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, taken);

        StubServer srv;
        srv.on("/api/me", StubServer::json(200, R"({"email":"stored@example.test"})"));
        // The file is handed to the constructor because the model has to find it while starting;
        // signedIn() would come too late for this test.
        Rig rig(srv.url(QStringLiteral("/api")), file);
        // The fetch runs as a job of the model, so its request and the email can be checked once
        // no jobs are pending.
        QVERIFY(waitForJobs(*rig.m));
        const QList<StubRequest> me = srv.requestsTo("/api/me");
        if (taken) {
            QCOMPARE(me.size(), 1);
            QCOMPARE(me[0].header("Authorization"), "Bearer " + goodToken.toUtf8());
            QCOMPARE(rig.m->account()->email(), QStringLiteral("stored@example.test"));
        } else {
            QVERIFY(me.isEmpty());
            QCOMPARE(rig.m->account()->token(), std::nullopt);
        }
    }

    // ---- sign-out ----------------------------------------------------------------------

    void signOut_data()
    {
        // Whatever the service replies, and even if it cannot be reached, the user ends up signed
        // out on this machine.
        QTest::addColumn<QString>("service");  // "ok", "500", "401", "dead"
        QTest::newRow("service agrees") << "ok";
        QTest::newRow("service fails") << "500";
        QTest::newRow("token already rejected") << "401";
        QTest::newRow("service unreachable") << "dead";
    }
    void signOut()
    {
        QFETCH(QString, service);

        StubServer srv;
        // "500" and "401" are turned into their numbers. For "dead" the conversion gives 0, which
        // is not used, as the requests then go to another address.
        srv.on("/api/logout", StubServer::json(service == QLatin1String("ok") ? 200 : service.toInt(), "{}"));
        Rig rig(service == QLatin1String("dead") ? deadBase() : srv.url(QStringLiteral("/api")));
        rig.signedIn();
        Settings s = rig.m->s();
        // The user name is a setting and not part of the sign-in, so it has to survive the
        // sign-out.
        s.user = QStringLiteral("keepme");
        rig.m->setS(s);

        QCoro::waitFor(rig.m->account()->signOut());
        QCOMPARE(rig.m->account()->token(), std::nullopt);
        QCOMPARE(rig.m->account()->email(), QString());
        QVERIFY(!QFile::exists(rig.m->supportDir() + QStringLiteral("/account.token")));
        QCOMPARE(rig.m->s().user, QStringLiteral("keepme"));
        if (service != QLatin1String("dead")) {
            const QList<StubRequest> sent = srv.requestsTo("/api/logout");
            QCOMPARE(sent.size(), 1);
            QCOMPARE(sent[0].method, QByteArray("POST"));
            // The service must still receive the old token to know which sign-in to end, so the
            // token may not be cleared before the request is made.
            QCOMPARE(sent[0].header("Authorization"), "Bearer " + goodToken.toUtf8());
            QVERIFY(!sent[0].hasHeader("Content-Type"));
            QVERIFY(sent[0].body.isEmpty());
        }
    }

    void signOutLocalWithoutFile()
    {
        Rig rig(deadBase());
        rig.m->account()->client().setToken(goodToken);
        QSignalSpy spy(rig.m->account(), &AccountSession::tokenChanged);
        // The signal tells of a change of the token and not of the call itself: the first call
        // clears a token and emits once, the second finds none and stays silent.
        rig.m->account()->signOutLocal();  // no file: nothing to delete, no trouble
        QCOMPARE(rig.m->account()->token(), std::nullopt);
        QCOMPARE(spy.count(), 1);
        rig.m->account()->signOutLocal();
        QCOMPARE(spy.count(), 1);
    }
};

// Runs without a GUI application, so no display is needed. The include after it brings in the
// meta-object code, which a Q_OBJECT class defined in a source file needs in that same file.
QTEST_GUILESS_MAIN(TestApi)
#include "test_api.moc"
