// The settings record and its file, the default worker name, the worker and
// settings checks, saving, the region table and the endpoints.
#include "testenv.h"
#include "core/pauserules.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>

#include <sys/stat.h>

// QCOMPARE calls this to print both sides when two Settings differ. Argument-dependent lookup has
// to find it from inside QtTest, and that lookup does not see into an unnamed namespace, so it
// stays outside the one below. QTest::toString allocates the text and the test framework frees it.
char *toString(const Settings &s)
{
    return QTest::toString(QJsonDocument(s.toJson()).toJson(QJsonDocument::Compact));
}

namespace {

// The four texts below are what validate() has to return, compared character by character, so a
// change of wording in the application must be repeated here. They stand in the order of the
// checks: sign-in, user, worker, installed miner.
const QString signInFirst = QStringLiteral(
    "Sign in to your Tolva account first (Account tab). It keeps your stats and the fee count.");
const QString enterUser = QStringLiteral(
    "Enter your Kryptex username (for example krxABC123) or a Monero wallet address.");
const QString badWorker = QStringLiteral("Worker name: letters, digits, - and _ only (up to 32).");
const QString installFirst = QStringLiteral("Install the miner first (button below).");

// Already a valid worker name, so Settings::defaultWorker leaves it as it is. makeModel() gives
// the same name to the fake host, which is why defaults() equals the settings of a model that
// found no file.
const QString computer = QStringLiteral("test-rig");
// Handed to the account client by validate() to put a fresh model into the signed-in state.
const QString aToken = QString(64, QLatin1Char('a'));

Settings defaults()
{
    return Settings(computer);
}

// Builds an expected record from the defaults plus the named changes. A row written this way also
// demands that the members it does not mention stay at their defaults, so a value leaking into a
// neighbour fails the comparison.
Settings with(std::function<void(Settings &)> change)
{
    Settings s = defaults();
    change(s);
    return s;
}

// Tells a file rewritten in place, which keeps its inode, from one replaced by a rename, which
// brings another. The result is 0 when stat fails, for example because the path does not exist.
ino_t inodeOf(const QString &path)
{
    // The word struct is required here: the function stat has the same name and would hide the
    // type.
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

} // namespace

// Qt Test runs a slot once for each row that its _data partner adds, and a slot without such a
// partner once. Tests that touch files make their own temporary folder and model, so nothing saved
// by one row reaches the next.
class TestSettings : public QObject {
    Q_OBJECT

    std::unique_ptr<AppModel> makeModel(const QString &dir)
    {
        // The name has to be in the host state before the model is built, because the settings are
        // ready, default worker included, as soon as the constructor returns.
        m_host = std::make_shared<HostState>();
        m_host->computerName = computer;
        return std::make_unique<AppModel>(testEndpoints(dir), fakeHost(m_host));
    }
    // State behind the fake host of the model made last; another call of makeModel() puts a new
    // one here.
    std::shared_ptr<HostState> m_host;

private slots:
    // ---- reading "settings.json" ---------------------------------------------

    void fileFallbacks_data()
    {
        // Kept apart from the content because an empty QByteArray alone could not tell "no file"
        // from "empty file".
        QTest::addColumn<bool>("present");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<Settings>("expected");

        QTest::newRow("no file") << false << QByteArray() << defaults();
        QTest::newRow("empty file") << true << QByteArray() << defaults();
        // The closing brace is missing, so the text is refused as a whole. The user that could be
        // read before the break is not taken over.
        QTest::newRow("not JSON") << true << QByteArray("{\"user\":\"krx1\"") << defaults();
        // Valid JSON, but the top level has to be an object; an object inside an array is not
        // searched for.
        QTest::newRow("array") << true << QByteArray(R"([{"user":"krx1"}])") << defaults();
        QTest::newRow("text") << true << QByteArray(R"("krx1")") << defaults();
        QTest::newRow("null") << true << QByteArray("null") << defaults();
        QTest::newRow("empty object") << true << QByteArray("{}") << defaults();
        // The raw literals join into one JSON object; each ends at its )" and the next begins
        // after R"(, so the inner quotes need no escapes. Pause switches are set by name through
        // setPauseOn, unlike the plain fields around them.
        QTest::newRow("every member used")
            << true
            << QByteArray(R"({"user":"krxABC123","worker":"rig-7","region":"Russia","cpuPercent":75,)"
                          R"("pauseOnBattery":false,"pauseWhenHot":false,"allowRemote":true,)"
                          R"("power":0.22,"lowMemory":true,"workPercent":60})")
            << with([](Settings &s) {
                   s.user = QStringLiteral("krxABC123");
                   s.worker = QStringLiteral("rig-7");
                   s.region = QStringLiteral("Russia");
                   s.cpuPercent = 75;
                   s.setPauseOn(QStringLiteral("pauseOnBattery"), false);
                   s.setPauseOn(QStringLiteral("pauseWhenHot"), false);
                   s.allowRemote = true;
                   s.power = 0.22;
                   s.lowMemory = true;
                   s.workPercent = 60;
               });
        // A number that is not one of the offered steps gives the default; it is not moved to the
        // nearest step, so 30 does not become 25.
        QTest::newRow("percentages outside their sets")
            << true << QByteArray(R"({"cpuPercent":30,"workPercent":55})") << defaults();
        QTest::newRow("percentages at the edges of their sets")
            << true << QByteArray(R"({"cpuPercent":25,"workPercent":50})")
            << with([](Settings &s) { s.cpuPercent = 25; s.workPercent = 50; });
        QTest::newRow("cpuPercent 0, workPercent 101")
            << true << QByteArray(R"({"cpuPercent":0,"workPercent":101})") << defaults();
        // 75.5 is not cut down to a whole percentage and leaves cpuPercent at its default, while
        // 90.0 is a whole number in JSON and counts as 90.
        QTest::newRow("fractional percentages")
            << true << QByteArray(R"({"cpuPercent":75.5,"workPercent":90.0})")
            << with([](Settings &s) { s.workPercent = 90; });
        // 1e300 does not fit an int, and converting such a double is undefined in C++, so the
        // reader has to judge the value before it converts it.
        QTest::newRow("huge percentage") << true << QByteArray(R"({"cpuPercent":1e300})") << defaults();
        // A bad member costs only itself: the switch keeps its default while user and lowMemory
        // are still read.
        QTest::newRow("pauseOnBattery a text, others used")
            << true << QByteArray(R"({"pauseOnBattery":"no","user":"krx1","lowMemory":true})")
            << with([](Settings &s) { s.user = QStringLiteral("krx1"); s.lowMemory = true; });
        // Nothing is converted between types: the text "75" is not a number, 1 is not true and the
        // text "false" is not a boolean.
        QTest::newRow("wrong type in every member")
            << true
            << QByteArray(R"({"user":5,"worker":true,"region":["Europe"],"cpuPercent":"75",)"
                          R"("pauseOnBattery":1,"pauseWhenHot":"false","allowRemote":"true",)"
                          R"("power":"0.3","lowMemory":{},"workPercent":[60]})")
            << defaults();
        QTest::newRow("null in every member")
            << true
            << QByteArray(R"({"user":null,"worker":null,"region":null,"cpuPercent":null,)"
                          R"("pauseOnBattery":null,"pauseWhenHot":null,"allowRemote":null,)"
                          R"("power":null,"lowMemory":null,"workPercent":null})")
            << defaults();
        // The worker comes from the computer name here, "test-rig", because the member is absent.
        // An empty text in the file is a different case and stays empty, as a later row shows.
        QTest::newRow("missing worker gets the default")
            << true << QByteArray(R"({"user":"krx1","region":"Europe"})")
            << with([](Settings &s) { s.user = QStringLiteral("krx1"); s.region = QStringLiteral("Europe"); });
        // Reading does not check the region against the table. An unknown spelling stays in the
        // settings and is dealt with at lookup, where poolHost() falls back to the first host.
        QTest::newRow("region europe kept as stored")
            << true << QByteArray(R"({"region":"europe"})")
            << with([](Settings &s) { s.region = QStringLiteral("europe"); });
        QTest::newRow("empty worker kept")
            << true << QByteArray(R"({"worker":""})") << with([](Settings &s) { s.worker.clear(); });
        // User and worker are neither trimmed nor refused on reading, so the text comes back as it
        // was typed; validate() judges it later.
        QTest::newRow("malformed texts kept")
            << true << QByteArray(R"({"user":"  a b ","worker":"my rig","region":""})")
            << with([](Settings &s) {
                   s.user = QStringLiteral("  a b ");
                   s.worker = QStringLiteral("my rig");
                   s.region.clear();
               });
        QTest::newRow("away and power saver members used")
            << true << QByteArray(R"({"awayOnly":true,"awayMinutes":1,"pauseInPowerSaver":true})")
            << with([](Settings &s) { s.setPauseOn(QStringLiteral("awayOnly"), true); s.awayMinutes = 1; s.setPauseOn(QStringLiteral("pauseInPowerSaver"), true); });
        // 10 is not an offered number of minutes, so awayMinutes keeps its default, but the switch
        // beside it is still turned on.
        QTest::newRow("away minutes outside their set")
            << true << QByteArray(R"({"awayOnly":true,"awayMinutes":10})")
            << with([](Settings &s) { s.setPauseOn(QStringLiteral("awayOnly"), true); });
        QTest::newRow("away members of the wrong type")
            << true << QByteArray(R"({"awayOnly":"yes","awayMinutes":"15","pauseInPowerSaver":1})")
            << defaults();
        // The program list is cleaned entry by entry: the number 7 is dropped, " blender " is
        // trimmed and the second "steam" goes, which leaves two names. Each day's hours are a mask
        // with one bit per hour, so the largest is 2^24 - 1 = 16777215, the value of allHours.
        QTest::newRow("newer pause members used")
            << true
            << QByteArray(R"({"pauseForGames":false,"pauseWhenBusy":true,"busyPercent":75,"hoursOnly":true,)"
                          R"("pausePrograms":["steam"," blender ",7,"steam"],)"
                          R"("miningHours":[0,1,2,3,4,5,16777215]})")
            << with([](Settings &s) {
                   s.setPauseOn(QStringLiteral("pauseForGames"), false);
                   s.setPauseOn(QStringLiteral("pauseWhenBusy"), true);
                   s.setPauseOn(QStringLiteral("hoursOnly"), true);
                   s.busyPercent = 75;
                   s.pausePrograms = {QStringLiteral("steam"), QStringLiteral("blender")};
                   s.miningHours = {0, 1, 2, 3, 4, 5, Settings::allHours};
               });
        // 16777216 is 2^24, a bit for a 25th hour. That one bad mask discards the whole week
        // rather than just its own day, so the six good masks before it are lost too.
        QTest::newRow("newer pause members out of range")
            << true
            << QByteArray(R"({"busyPercent":60,"pausePrograms":"steam","miningHours":[0,1,2,3,4,5,16777216]})")
            << defaults();
        // The list is used only with exactly seven masks; a shorter one is not filled up with
        // defaults.
        QTest::newRow("mining hours of six days")
            << true << QByteArray(R"({"miningHours":[0,1,2,3,4,5]})") << defaults();
        QTest::newRow("system XMRig chosen")
            << true << QByteArray(R"({"systemXmrig":"/usr/bin/xmrig"})")
            << with([](Settings &s) { s.systemXmrig = QStringLiteral("/usr/bin/xmrig"); });
        // Never a bare name that running it would look up on PATH.
        QTest::newRow("system XMRig not a full path")
            << true << QByteArray(R"({"systemXmrig":"xmrig","lowMemory":true})")
            << with([](Settings &s) { s.lowMemory = true; });
        QTest::newRow("electricity used")
            << true << QByteArray(R"({"kwhPrice":0.32,"currency":"EUR","powerWatts":45.5})")
            << with([](Settings &s) {
                   s.kwhPrice = 0.32;
                   s.currency = QStringLiteral("EUR");
                   s.powerWatts = 45.5;
               });
        // The three members fail for different reasons: a negative price, a currency that is not a
        // code of the "EUR" kind, and a wattage above the accepted range.
        QTest::newRow("electricity out of bounds or malformed")
            << true << QByteArray(R"({"kwhPrice":-1,"currency":"euro","powerWatts":100001})") << defaults();
        QTest::newRow("electricity of the wrong type")
            << true << QByteArray(R"({"kwhPrice":"0.3","currency":7,"powerWatts":null})") << defaults();
        QTest::newRow("unknown members ignored")
            << true << QByteArray(R"({"colour":"red","allowRemote":true})")
            << with([](Settings &s) { s.allowRemote = true; });
    }
    void fileFallbacks()
    {
        QFETCH(bool, present);
        QFETCH(QByteArray, file);
        QFETCH(Settings, expected);

        // Declared before the model, so the model is destroyed first and the folder is removed
        // after it.
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/settings.json");
        // The file has to be in place before makeModel(), since the model reads it while it is
        // being built.
        if (present)
            writeFile(path, file);
        auto m = makeModel(dir.path());
        QCOMPARE(m->s(), expected);
        // Reading never rewrites the file.
        QCOMPARE(QFile::exists(path), present);
        // Compared byte for byte, so even a malformed file stays as the user left it. With no
        // file, the check above also shows that reading does not create one.
        if (present)
            QCOMPARE(readFile(path), file);
    }

    // ---- the default worker name and the worker check -------------------------

    void defaultWorker_data()
    {
        // The rows pin down the order of the steps: a run of characters outside letters, digits, -
        // and _ becomes one hyphen, hyphens at both ends are removed, the rest is cut to 32
        // characters, and "Linux" stands in when nothing is left.
        QTest::addColumn<QString>("computerName");
        QTest::addColumn<QString>("worker");

        QTest::newRow("apostrophe and blanks") << "Anna's MacBook Pro" << "Anna-s-MacBook-Pro";
        QTest::newRow("plain") << "rig_01-b" << "rig_01-b";
        QTest::newRow("no name") << "" << "Linux";
        QTest::newRow("punctuation only") << "'!? ." << "Linux";
        QTest::newRow("Cyrillic only") << QString::fromUtf8("Мой компьютер") << "Linux";
        QTest::newRow("CJK only") << QString::fromUtf8("山田のパソコン") << "Linux";
        // The accented letter and the blank after it form a single run, so one hyphen replaces
        // both. Letters outside ASCII are not turned into their plain forms.
        QTest::newRow("accented letter") << QString::fromUtf8("Café Rig") << "Caf-Rig";
        // The emoji takes two UTF-16 units and has a blank on either side; the four units together
        // still give one hyphen.
        QTest::newRow("emoji") << QString::fromUtf8("Rig 🚀 2") << "Rig-2";
        QTest::newRow("hyphens trimmed") << "--rig--" << "rig";
        QTest::newRow("blanks trimmed") << "  my rig  " << "my-rig";
        QTest::newRow("exactly 32") << QString(32, QLatin1Char('x')) << QString(32, QLatin1Char('x'));
        QTest::newRow("cut to 32") << QString(40, QLatin1Char('y')) << QString(32, QLatin1Char('y'));
        // 31 letters and then a blank: the blank becomes the hyphen at position 32, where the cut
        // falls. Trimming is already done by then, so the hyphen stays, and the result is still a
        // valid name.
        QTest::newRow("cut after trimming may end in -")
            << "ABCDEFGHIJKLMNOPQRSTUVWXYZabcde fghij" << "ABCDEFGHIJKLMNOPQRSTUVWXYZabcde-";
        // "!! " turns into a leading hyphen that goes before the cut, leaving room for 26 + 6 = 32
        // letters. Cutting first would leave 31.
        QTest::newRow("leading punctuation trimmed before the cut")
            << "!! ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghij" << "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef";
    }
    void defaultWorker()
    {
        QFETCH(QString, computerName);
        QFETCH(QString, worker);
        QCOMPARE(Settings::defaultWorker(computerName), worker);
        // The constructor has to take the same route as the static function, and the result must
        // pass the check below, so that a default name is not what keeps a user from starting.
        QCOMPARE(Settings(computerName).worker, worker);
        QVERIFY(validWorkerName(worker));
    }

    void validWorker_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("valid");

        QTest::newRow("letters digits - _") << "Rig_01-b" << true;
        // The check sets no rule for the first or last character. It could not refuse a hyphen at
        // the end, because defaultWorker() can produce one.
        QTest::newRow("one character") << "-" << true;
        QTest::newRow("32 characters") << QString(32, QLatin1Char('a')) << true;
        QTest::newRow("33 characters") << QString(33, QLatin1Char('a')) << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("blank inside") << "my rig" << false;
        QTest::newRow("leading blank") << " rig" << false;
        // In a regular expression, $ also matches just before a final line break, so a pattern
        // anchored with it would let this name through.
        QTest::newRow("trailing line break") << "rig\n" << false;
        QTest::newRow("dot") << "rig.1" << false;
        // Letters here means the ASCII ones; a test such as QChar::isLetter would accept this
        // name.
        QTest::newRow("non-Latin letter") << QString::fromUtf8("rigé") << false;
        QTest::newRow("at sign") << "a@b" << false;
    }
    void validWorker()
    {
        QFETCH(QString, name);
        QFETCH(bool, valid);
        QCOMPARE(validWorkerName(name), valid);
    }

    // ---- validate() -------------------------------------------------------------

    void validate_data()
    {
        // The columns follow the order in which validate() looks at things. Just the first problem
        // found is reported, so rows with several faults fix which message wins.
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("worker");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("problem");  // "" means none

        // Values that pass, so that a row can break one thing and leave the others in order.
        const QString user = QStringLiteral("krxABC123");
        const QString worker = QStringLiteral("rig-1");
        QTest::newRow("all wrong: sign-in first") << false << "" << "" << false << signInFirst;
        QTest::newRow("only the sign-in missing") << false << user << worker << true << signInFirst;
        QTest::newRow("empty user") << true << "" << "" << false << enterUser;
        QTest::newRow("two-character user") << true << "ab" << worker << true << enterUser;
        QTest::newRow("user with a blank inside") << true << "krx ABC" << worker << true << enterUser;
        // Blanks and tabs around the user are forgiven, a line break is not. QString::trimmed()
        // would remove all three and make this row fail.
        QTest::newRow("user with a trailing line break") << true << "krxABC123\n" << worker << true << enterUser;
        QTest::newRow("user of 101 characters") << true << QString(101, QLatin1Char('a')) << worker << true << enterUser;
        // Two faults at once: the worker is judged before the installation, so its message comes
        // first.
        QTest::newRow("bad worker before not installed") << true << user << "my rig" << false << badWorker;
        QTest::newRow("empty worker") << true << user << "" << true << badWorker;
        QTest::newRow("not installed") << true << user << worker << false << installFirst;
        QTest::newRow("all fine") << true << user << worker << true << "";
        QTest::newRow("user with blanks and tabs around")
            << true << QStringLiteral(" \t krxABC123  \t") << worker << true << "";
        // The longest user accepted; 101 characters are refused above. At the short end, three
        // characters pass and two do not.
        QTest::newRow("user of 100 characters") << true << QString(100, QLatin1Char('a')) << worker << true << "";
        QTest::newRow("user three characters") << true << "a.b" << worker << true << "";
        QTest::newRow("user as e-mail") << true << "anna@example.com" << worker << true << "";
        QTest::newRow("wallet address")
            << true
            << "44AFFq5kSiGBoZ4NMDwYtN18obc8AemS33DBLWs3H7otXft3XjrpDtQGv7SqSsaBYBb98uNbr2VBBEt7f2wfn3RVGQBEP3A"
            << worker << true << "";
    }
    void validate()
    {
        QFETCH(bool, signedIn);
        QFETCH(QString, user);
        QFETCH(QString, worker);
        QFETCH(bool, installed);
        QFETCH(QString, problem);

        QTemporaryDir dir;
        auto m = makeModel(dir.path());
        // A model in a new folder has no token and counts as signed out, so the rows with false
        // need no step of their own.
        if (signedIn)
            m->account()->client().setToken(aToken);
        Settings s = m->s();
        s.user = user;
        s.worker = worker;
        // setS() changes the settings in memory without writing them, which the check for a
        // missing file at the end relies on.
        m->setS(s);
        // Sets the installed state directly, so no miner has to be present in the folder.
        m->install()->setInstalled(installed);

        // Created after the setup, so that it counts only signals sent by validate() itself.
        QSignalSpy changes(m.get(), &AppModel::messageChanged);
        const std::optional<QString> result = m->validate();
        QCOMPARE(result.value_or(QString()), problem);
        // value_or() above makes "no problem" and an empty text look alike. This line separates
        // them: a passing row must return no value at all.
        QCOMPARE(result.has_value(), !problem.isEmpty());
        // Judging changes nothing.
        QCOMPARE(changes.count(), 0);
        QCOMPARE(m->s(), s);
        QVERIFY(m->log().isEmpty());
        QVERIFY(!QFile::exists(m->settingsURL()));
    }

    // ---- save() -----------------------------------------------------------------

    void saveWritesCompactJson()
    {
        QTemporaryDir dir;
        auto m = makeModel(dir.path());
        // Written after the model has read its settings, so it does not affect them. If save()
        // wrote over the old bytes without shortening the file, the remaining blanks would show up
        // in the check for blanks below.
        writeFile(m->settingsURL(), QByteArray(4096, ' '));  // an older, longer file
        const ino_t before = inodeOf(m->settingsURL());

        // None of the texts set here contains a blank, so a blank in the file can come only from
        // formatting or from old content. A region such as "North America" would break that check.
        Settings s = m->s();
        s.user = QStringLiteral("krxABC123");
        s.worker = QStringLiteral("new-rig");
        s.region = QStringLiteral("Europe");
        s.cpuPercent = 25;
        s.workPercent = 70;
        s.power = 0.5;
        s.allowRemote = true;
        s.setPauseOn(QStringLiteral("pauseWhenHot"), false);
        s.setPauseOn(QStringLiteral("awayOnly"), true);
        s.awayMinutes = 15;
        s.setPauseOn(QStringLiteral("pauseInPowerSaver"), true);
        s.systemXmrig = QStringLiteral("/usr/bin/xmrig");
        s.pausePrograms = {QStringLiteral("steam")};
        // Index 6 is the last of the seven days. The range runs past midnight, hours 22 and 23
        // plus 0 to 6, so the mask that has to survive the file is 0xC0007F.
        s.miningHours[6] = hourMask({22, 7});
        s.busyPercent = 25;
        s.slowWhenHot = true;
        m->setS(s);
        m->save();

        const QByteArray bytes = readFile(m->settingsURL());
        QVERIFY(!bytes.contains(' '));
        QVERIFY(!bytes.contains('\n'));
        const QJsonObject o = QJsonDocument::fromJson(bytes).object();
        // 19 members of their own, one per pause switch.
        QCOMPARE(o.keys().size(), 19 + s.pauseSwitches.size());
        QCOMPARE(o.value(QLatin1String("miningHours")).toArray().size(), 7);
        // The name passed along differs from the saved worker, so "new-rig" must have come from
        // the bytes and not from a default.
        QCOMPARE(Settings::fromJson(bytes, QStringLiteral("other")), s);
        // The number has to be written as plain 25, without quotes or decimals. Two endings are
        // allowed so that the test does not depend on whether the member is the last in the
        // object.
        QVERIFY(bytes.contains("\"cpuPercent\":25,") || bytes.endsWith("\"cpuPercent\":25}"));
        // Saving also passes the worker on to the account client, which keeps its own copy of the
        // name.
        QCOMPARE(m->account()->client().worker(), QStringLiteral("new-rig"));

        // Replaced as a whole (a new file renamed over the old one), no
        // temporary file left behind.
        QVERIFY(inodeOf(m->settingsURL()) != before);
        // Hidden is needed because a leftover whose name starts with a dot would otherwise not be
        // listed.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("settings.json")});
        QVERIFY(m->log().isEmpty());
        QVERIFY(m->message().isEmpty());

        // A new model reads back what was saved.
        auto again = makeModel(dir.path());
        QCOMPARE(again->s(), s);
    }

    void saveSetsReportWorkerOnlyForValidWorker_data()
    {
        // An unusable name does not reach the account client, which goes on with the one it had,
        // here the default "test-rig".
        QTest::addColumn<QString>("worker");
        QTest::addColumn<QString>("reportWorker");
        QTest::newRow("valid") << "rig-2" << "rig-2";
        QTest::newRow("with a blank") << "my rig" << "test-rig";
        QTest::newRow("empty") << "" << "test-rig";
        QTest::newRow("33 characters") << QString(33, QLatin1Char('a')) << "test-rig";
    }
    void saveSetsReportWorkerOnlyForValidWorker()
    {
        QFETCH(QString, worker);
        QFETCH(QString, reportWorker);
        QTemporaryDir dir;
        auto m = makeModel(dir.path());
        // Fixes the starting point, so that "test-rig" after save() means the client's name was
        // left alone.
        QCOMPARE(m->account()->client().worker(), computer);
        Settings s = m->s();
        s.worker = worker;
        m->setS(s);
        m->save();
        QCOMPARE(m->account()->client().worker(), reportWorker);
        // The file holds the name as typed, whatever it is.
        const QJsonObject o = QJsonDocument::fromJson(readFile(m->settingsURL())).object();
        QCOMPARE(o.value(QLatin1String("worker")).toString(), worker);
    }

    void saveFailureIsSilent()
    {
        QTemporaryDir dir;
        auto m = makeModel(dir.path());
        // A folder at this path stops the file from being put in place whatever the user's rights
        // are; a read-only file or folder would not stop root.
        QVERIFY(QDir().mkpath(m->settingsURL()));  // a folder where the file should be
        Settings s = m->s();
        s.worker = QStringLiteral("rig-3");
        m->setS(s);
        m->save();
        QVERIFY(QFileInfo(m->settingsURL()).isDir());
        QCOMPARE(m->s(), s);
        // The settings in memory and the client's worker take the new name although nothing
        // reached the disk, so the current run goes on with what the user chose.
        QCOMPARE(m->account()->client().worker(), QStringLiteral("rig-3"));
        QVERIFY(m->message().isEmpty());
        QVERIFY(m->log().isEmpty());
    }

    // ---- regions --------------------------------------------------------------

    // A day's hours as one run and back.
    void hourRanges_data()
    {
        // Bit h of the mask stands for the hour from h to h + 1, and "to" is the first hour no
        // longer included. From 9 to 17 thus sets bits 9 to 16, which is 0x01FE00.
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<int>("mask");
        QTest::newRow("all day") << 0 << 24 << 0xFFFFFF;
        QTest::newRow("office hours") << 9 << 17 << 0x01FE00;
        QTest::newRow("one hour") << 23 << 24 << 0x800000;
        // When "from" is greater than "to" the run passes midnight: bits 22 and 23 give 0xC00000
        // and bits 0 to 6 give 0x7F. On the way back the run has to be read as starting at 22, not
        // at 0.
        QTest::newRow("evening and early morning") << 22 << 7 << 0xC0007F;
        QTest::newRow("from midnight") << 0 << 6 << 0x3F;
        // An empty mask comes back as -1 and -1, which cannot be mistaken for a run that starts at
        // midnight.
        QTest::newRow("none") << -1 << -1 << 0;
    }
    void hourRanges()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(int, mask);
        QCOMPARE(hourMask({from, to}), mask);
        // The same row is read backwards, so a mask made from one run must give exactly that run
        // again.
        const HourRange r = hourRange(mask);
        QCOMPARE(r.from, from);
        QCOMPARE(r.to, to);
    }

    void programLists_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("list");
        // Commas, blanks and line breaks all separate, and several in a row count as one
        // separator, so no empty names appear.
        QTest::newRow("commas and spaces") << " steam,blender  ffmpeg,\n" << QStringList{"steam", "blender", "ffmpeg"};
        QTest::newRow("doubles once") << "steam, steam" << QStringList{"steam"};
        QTest::newRow("empty") << " , " << QStringList();
        // A name of 65 characters is left out rather than shortened, since a shortened name would
        // stand for a different program. The names after it are still taken.
        QTest::newRow("too long a name dropped") << QString(65, QLatin1Char('x')) + QStringLiteral(",steam")
                                                   << QStringList{"steam"};
    }
    void programLists()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, list);
        QCOMPARE(programList(typed), list);
        // The same check in every row: 80 names are cut down to pauseProgramsMax. They must differ
        // from one another, because doubles are removed and would shorten the list by themselves.
        QStringList many;
        for (int i = 0; i < 80; ++i)
            many << QStringLiteral("p%1").arg(i);
        QCOMPARE(programList(many.join(QLatin1Char(','))).size(), pauseProgramsMax);
    }

    // The README's table of pause rules names every switch Settings shows,
    // with its default, and nothing else.
    void readmeListsThePauseSwitches()
    {
        QFile readme(QStringLiteral(TOLVA_SOURCE_DIR "/README.md"));
        QVERIFY(readme.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(readme.readAll());
        const qsizetype start = text.indexOf(QLatin1String("### Pause rules"));
        QVERIFY(start >= 0);
        // The section ends at the next heading of the same level. The blank after the three signs
        // keeps a deeper heading from ending it early.
        const QString section = text.mid(start, text.indexOf(QLatin1String("\n### "), start + 1) - start);
        // The first quoted label of each row's second column, and "(on)" or "(off)" after it.
        static const QRegularExpression row(QStringLiteral("^\\| [^|]+ \\| \"([^\"]+)\" \\((on|off)\\)"),
                                            QRegularExpression::MultilineOption);
        // Maps sort by label, so the order of the table's rows does not matter. Comparing the two
        // maps whole finds a missing row, an extra row and a wrong default alike.
        QMap<QString, bool> listed;
        for (auto it = row.globalMatch(section); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            listed.insert(m.captured(1), m.captured(2) == QLatin1String("on"));
        }
        // A label may hold the placeholder %1; it is filled with "computer" here, the word the
        // README has to use in its place.
        QMap<QString, bool> shown;
        for (const PauseRule *r : pauseSwitches())
            shown.insert(QString::fromUtf8(r->label).replace(QLatin1String("%1"), QLatin1String("computer")),
                         r->byDefault);
        QCOMPARE(listed, shown);
    }

    void regionTable()
    {
        const QStringList hosts = testEndpoints(QString()).poolHosts;
        const QList<Region> table = regions(hosts);
        // A failed QCOMPARE leaves the test function, so a table that is too short is reported
        // here and not indexed past its end below.
        QCOMPARE(table.size(), 8);
        // Names and hosts are paired by position alone, so a new order on one side would send
        // miners to another region. The names are also what the settings file stores; a renamed
        // region would make older files fall back to Global.
        const QStringList names = {"Global", "Europe", "North America", "South America",
                                   "Singapore", "Hong Kong", "Russia", "Middle East"};
        for (int i = 0; i < 8; ++i) {
            QCOMPARE(table[i].name, names[i]);
            QCOMPARE(table[i].host, hosts[i]);
        }
    }

    void regionLookup_data()
    {
        QTest::addColumn<QString>("region");
        QTest::addColumn<QString>("host");
        QTest::newRow("Global") << "Global" << "global.pool.test";
        QTest::newRow("Europe") << "Europe" << "eu.pool.test";
        QTest::newRow("North America") << "North America" << "us.pool.test";
        QTest::newRow("Hong Kong") << "Hong Kong" << "hk.pool.test";
        QTest::newRow("Middle East, last row") << "Middle East" << "me.pool.test";
        // Names are matched exactly, without trimming or ignoring case. Whatever is not found gets
        // the first row's host, so a lookup yields a host even for an empty region.
        QTest::newRow("unknown") << "Mars" << "global.pool.test";
        QTest::newRow("wrong case") << "europe" << "global.pool.test";
        QTest::newRow("trailing blank") << "Europe " << "global.pool.test";
        QTest::newRow("leading blank") << " Europe" << "global.pool.test";
        QTest::newRow("empty") << "" << "global.pool.test";
    }
    void regionLookup()
    {
        QFETCH(QString, region);
        QFETCH(QString, host);
        QCOMPARE(poolHost(testEndpoints(QString()).poolHosts, region), host);
    }

    // ---- the support folder and the endpoints ----------------------------------

    void supportFolderUnderUserData()
    {
        // The test runner points XDG_DATA_HOME at a scratch folder.
        const QString data = qEnvironmentVariable("XDG_DATA_HOME");
        // The expected path is built from this variable, so a run without it, for example by hand,
        // is skipped and not counted as a failure.
        if (data.isEmpty())
            QSKIP("XDG_DATA_HOME not set by the test runner");
        QCOMPARE(defaultSupportDir(), data + QStringLiteral("/Corvane ARM"));
    }

    void pathsInSupportFolder()
    {
        QTemporaryDir dir;
        // Neither a nor b exists yet, so creating just the last folder would not be enough.
        auto m = makeModel(dir.path() + QStringLiteral("/a/b"));
        // The model creates the folder with its parents.
        QVERIFY(QFileInfo(dir.path() + QStringLiteral("/a/b")).isDir());
        const QString d = dir.path() + QStringLiteral("/a/b/");
        QCOMPARE(m->settingsURL(), d + "settings.json");
        QCOMPARE(m->supportDir() + QStringLiteral("/account.token"), d + "account.token");
        QCOMPARE(m->session()->logURL(), d + "miner-log.txt");
        QCOMPARE(m->session()->lifeURL(), d + "lifetime.json");
        QCOMPARE(m->fee()->path(), d + "fee-state.json");
        // The miner lies in a folder of its own, unlike the files above, which stand directly in
        // the support folder.
        QCOMPARE(m->install()->exe(), d + "xmrig/xmrig");
    }

    void endpointsFromEnvironment_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QString>("value");
        // False means the value is refused with a warning and the built-in default stays in force.
        QTest::addColumn<bool>("used");

        QTest::newRow("loopback http service") << QByteArray("TOLVA_API_BASE") << "http://127.0.0.1:8787/api" << true;
        QTest::newRow("https service") << QByteArray("TOLVA_API_BASE") << "https://tolva.example.test/api" << true;
        QTest::newRow("plain http to a remote service") << QByteArray("TOLVA_API_BASE") << "http://tolva.example.test/api" << false;
        // The host has to be compared as a whole; looking for "localhost" at its start would let
        // plain HTTP go to a remote machine.
        QTest::newRow("loopback-looking remote name") << QByteArray("TOLVA_API_BASE") << "http://localhost.example.test/api" << false;
        QTest::newRow("eight pool hosts") << QByteArray("TOLVA_POOL_HOSTS") << "a,b,c,d,e,f,g,h" << true;
        QTest::newRow("seven pool hosts") << QByteArray("TOLVA_POOL_HOSTS") << "a,b,c,d,e,f,g" << false;
        // Splitting gives eight entries, so the count alone would accept this list. An empty host
        // would leave one region without a server.
        QTest::newRow("an empty pool host") << QByteArray("TOLVA_POOL_HOSTS") << "a,b,,d,e,f,g,h" << false;
        QTest::newRow("digest") << QByteArray("TOLVA_XMRIG_SHA256") << QString(64, QLatin1Char('b')) << true;
        // Refused and not converted to lower case, so the digest in use is exactly the text that
        // was given.
        QTest::newRow("upper-case digest") << QByteArray("TOLVA_XMRIG_SHA256") << QString(64, QLatin1Char('B')) << false;
        QTest::newRow("short digest") << QByteArray("TOLVA_XMRIG_SHA256") << QString(63, QLatin1Char('b')) << false;
        QTest::newRow("website") << QByteArray("TOLVA_WEBSITE_HOST") << "rigs.example.test" << true;
        QTest::newRow("download") << QByteArray("TOLVA_XMRIG_URL") << "http://127.0.0.1:9/x.tar.gz" << true;
        QTest::newRow("pool website") << QByteArray("TOLVA_POOL_WEBSITE") << "pool.example.test" << true;
        QTest::newRow("support folder") << QByteArray("TOLVA_SUPPORT_DIR") << "/tmp/tolva-test-folder" << true;
    }
    void endpointsFromEnvironment()
    {
        QFETCH(QByteArray, variable);
        QFETCH(QString, value);
        QFETCH(bool, used);

        // Picks the endpoint that belongs to the row's variable. A name without a branch ends up
        // at supportDir, so a row for a new variable needs its own line here.
        auto field = [&](const Endpoints &e) -> QString {
            if (variable == "TOLVA_API_BASE") return e.apiBase;
            if (variable == "TOLVA_POOL_HOSTS") return e.poolHosts.join(QLatin1Char(','));
            if (variable == "TOLVA_XMRIG_SHA256") return e.xmrigSHA;
            if (variable == "TOLVA_WEBSITE_HOST") return e.websiteHost;
            if (variable == "TOLVA_XMRIG_URL") return e.xmrigURL;
            if (variable == "TOLVA_POOL_WEBSITE") return e.poolWebsite;
            return e.supportDir;
        };
        const QString fallback = field(Endpoints::defaults());
        // Has to be announced before the call that logs it. Qt Test fails the row if the warning
        // does not come, so this also checks that a value is not dropped silently.
        if (!used)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QString::fromLatin1(variable) + " ignored"));
        qputenv(variable.constData(), value.toUtf8());
        const Endpoints e = Endpoints::fromEnvironment();
        // Removed before the comparisons, because a failing QCOMPARE returns at once and would
        // leave the variable set for the rows that follow.
        qunsetenv(variable.constData());
        QCOMPARE(field(e), used ? value : fallback);
        // Whatever the variable held, there must be one host for each of the eight regions, as
        // regions() pairs them by position.
        QCOMPARE(e.poolHosts.size(), 8);
    }
};

// Runs on QCoreApplication, so no display is needed. The .moc file is included below because a
// class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSettings)
#include "test_settings.moc"
