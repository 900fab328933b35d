// The installer against a release server on 127.0.0.1 that serves archives
// built here with the system's tar.
#include "stubserver.h"
#include "testenv.h"

#include "miner/installer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QUuid>

#include <QTimer>

#include <cerrno>
#include <csignal>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The stub keys its answers by this path, and install() compares the first request's path with it.
const QByteArray kPath = "/xmrig/xmrig/releases/download/v6.27.0/xmrig-6.27.0-linux-static-x64.tar.gz";
// Stands for the miner. The tests compare the installed file with these bytes, which shows that
// the right archive member was placed and nothing changed it.
const QByteArray kExe = "#!/bin/sh\necho 'XMRig 6.27.0'\n";
// Every download here is from the stub on 127.0.0.1, which the busy text names.
QString downloadingFrom(const QString &url)
{
    return QStringLiteral("Downloading XMRig 6.27.0 from 127.0.0.1:%1...").arg(QUrl(url).port());
}
const QString kUnpacking = QStringLiteral("Unpacking...");
// Doubles as the mark of success: install() treats a row as one that must succeed when its
// expected message is this text.
const QString kDone = QStringLiteral("XMRig 6.27.0 installed and verified.");
const QString kDownloadFailed = QStringLiteral("Download failed.");
const QString kMismatch = QStringLiteral("The download does not match the official XMRig release, so it was thrown away.");
const QString kUnpackFailed = QStringLiteral("Could not unpack the download.");
const QString kNoXmrig = QStringLiteral("xmrig was not in the download.");

// One member of a test archive.
struct Member {
    enum Kind { Exe, File, Folder, Link } kind;
    QString path;
    QByteArray data;  // contents, or a link's target
};

// A gzip-compressed tar archive holding `members`, made with /usr/bin/tar.
QByteArray makeArchive(const QList<Member> &members)
{
    // Lays the members out as real files, packs that folder and reads the archive back before the
    // staging folder is deleted on return. Because tar is given "." inside root, names come out as
    // "./xmrig-6.27.0/xmrig". Their order in the archive follows the file system and not the list.
    QTemporaryDir staging;
    const QString root = staging.filePath(QStringLiteral("root"));
    QDir().mkpath(root);
    for (const Member &mb : members) {
        const QString path = root + QLatin1Char('/') + mb.path;
        // The parent folders come first, since neither creating a file nor making a link creates
        // them.
        QDir().mkpath(QFileInfo(path).absolutePath());
        switch (mb.kind) {
        case Member::Exe:
            writeFile(path, mb.data);
            // Deliberately not 0755: the installer sets the mode itself.
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            break;
        case Member::File:
            writeFile(path, mb.data);
            break;
        case Member::Folder:
            QDir().mkpath(path);
            break;
        case Member::Link:
            // The data is the link's target and is not checked or opened here, so a link may point
            // anywhere, such as at m_secret outside the support folder.
            QFile::link(QString::fromUtf8(mb.data), path);
            break;
        }
    }
    const QString out = staging.filePath(QStringLiteral("out.tar.gz"));
    QProcess tar;
    tar.start(QStringLiteral("/usr/bin/tar"), {QStringLiteral("-czf"), out, QStringLiteral("-C"), root, QStringLiteral(".")});
    // waitForFinished() is also false when tar cannot be started. The function has to return
    // bytes, so it cannot use QVERIFY, which returns without a value; it ends the run instead.
    if (!tar.waitForFinished(60000) || tar.exitCode() != 0)
        qFatal("could not build a test archive: %s", tar.readAllStandardError().constData());
    return readFile(out);
}

// 64 hex digits in lower case, the form in which the installer expects its digest; install() has a
// row showing that upper case is refused.
QString sha256(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Names created directly in a folder, as the kernel saw them: every event is
// queued when the file operation happens, so reading after the fact misses
// nothing, with no waiting.
class CreationWatch {
public:
    // Has to exist before the operation it observes, as the kernel queues nothing for a folder not
    // yet watched. Non-blocking, so that reading an empty queue returns at once and does not hang
    // the test.
    explicit CreationWatch(const QString &dir)
        : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        // IN_CREATE catches what is made in place and IN_MOVED_TO what is renamed into the folder.
        // The watch does not reach into subfolders.
        if (m_fd < 0 || inotify_add_watch(m_fd, QFile::encodeName(dir).constData(), IN_CREATE | IN_MOVED_TO) < 0)
            qFatal("inotify is not available");
    }
    ~CreationWatch() { ::close(m_fd); }

    // Empties the queue into m_names and returns the whole list, so a later call repeats the names
    // of the earlier ones. A name that was created and deleted again is still in it, which a look
    // at the folder afterwards could not show.
    QStringList created()
    {
        // Aligned because the bytes are read in place as inotify_event structures. An event takes
        // at most 16 bytes plus a name of 256, so at least 30 fit in one read.
        alignas(inotify_event) char buf[8192];
        for (;;) {
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            // With the queue drained, the non-blocking read gives -1, which is the normal way out
            // of the loop.
            if (n <= 0)
                return m_names;
            for (ssize_t at = 0; at < n;) {
                const auto *ev = reinterpret_cast<const inotify_event *>(buf + at);
                // The name is filled up with zero bytes, so it is read as a C string and not by
                // len. An event about the watched folder itself has no name and a len of 0.
                if (ev->len > 0)
                    m_names << QFile::decodeName(ev->name);
                // Events differ in length: the fixed part is 16 bytes and len counts the name with
                // its padding. For "xmrig" padded to 16 the next event starts 32 bytes on.
                at += ssize_t(sizeof(inotify_event)) + ev->len;
            }
        }
    }

private:
    int m_fd;
    QStringList m_names;
};

// Permission bits of a regular file that is not a link; -1 for anything else.
int regularFileMode(const QString &path)
{
    struct stat st {};
    // lstat() does not follow links, so a link gives -1 even when it points to a regular file. A
    // missing path gives -1 too.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    // The mask keeps the set-id and sticky bits, so a file with mode 04755 would not pass for
    // 0755.
    return int(st.st_mode & 07777);
}

// Hidden names and broken links are listed as well, so leftovers of any sort show up in a
// comparison. Sorted by name, and empty for a folder that does not exist.
QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

} // namespace

// makeModel() ties an AppModel to an address and a digest, and the stub plays the release server.
// install() follows one whole run for each row, from the requests and busy texts to the files left
// on disk; reinstall() repeats runs over the same folder. The last two tests skip the download and
// call unpackAndPlace() directly, with a replacement for tar, to try its timing and its failures.
class TestInstaller : public QObject {
    Q_OBJECT

    enum Expected { Match, OneDigitOff, UpperCase, Empty };

    // Lives as long as the test object, so the same secret must survive every row.
    QTemporaryDir m_outside;  // a file a hostile archive might point at
    QString m_secret;

    // The folder is declared before the model and is therefore destroyed after it, so the model
    // never outlives its files.
    struct Model {
        QTemporaryDir dir;
        std::shared_ptr<HostState> state = std::make_shared<HostState>();
        std::unique_ptr<AppModel> m;
        // The busy texts in the order they appeared, including the empty one at the end.
        QStringList busySeen;
    };

    // A fresh model in an empty support folder whose release address and
    // expected digest are `url` and `sha`.
    static std::unique_ptr<Model> makeModel(const QString &url, const QString &sha)
    {
        // Held by pointer because the slot below keeps the structure's address; a Model moved
        // after connecting would leave that address stale.
        auto md = std::make_unique<Model>();
        Endpoints e = testEndpoints(md->dir.path());
        e.xmrigURL = url;
        e.xmrigSHA = sha;
        md->m = std::make_unique<AppModel>(e, fakeHost(md->state));
        md->m->tickTimer()->stop();
        Model *raw = md.get();
        // Records the text at each change, so short-lived steps are caught even though the test
        // looks only afterwards. The model is the context object, so the connection ends with it.
        connect(raw->m->install(), &InstallController::busyChanged, raw->m.get(), [raw] { raw->busySeen << raw->m->install()->busy(); });
        return md;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_outside.isValid());
        m_secret = m_outside.filePath(QStringLiteral("secret"));
        writeFile(m_secret, "keep me");
        // Mode 0600 is set outright, independent of the umask, because install() later checks that
        // it is still exactly that.
        QVERIFY(QFile::setPermissions(m_secret, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    }

    void install_data()
    {
        QTest::addColumn<int>("status");  // 0: nothing listens
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("cut");
        QTest::addColumn<bool>("redirect");  // the release address answers 302 first
        QTest::addColumn<int>("expected");
        QTest::addColumn<QString>("message");  // empty: the transport's own text
        // True when the digest matches and unpacking begins, whether or not it ends well. It
        // decides if the "Unpacking..." text and a scratch folder are expected.
        QTest::addColumn<bool>("unpacks");

        const QByteArray release = makeArchive({
            {Member::File, QStringLiteral("xmrig-6.27.0/SHA256SUMS"), "checksums\n"},
            {Member::File, QStringLiteral("xmrig-6.27.0/config.json"), "{}\n"},
            {Member::Exe, QStringLiteral("xmrig-6.27.0/xmrig"), kExe},
        });
        // The search has to go on into a folder that bears the executable's name, not stop at it.
        const QByteArray inFolderNamedXmrig = makeArchive({{Member::Exe, QStringLiteral("xmrig/xmrig"), kExe}});
        // The link and the real file share a name in different folders. If the link were taken,
        // the installed file would read "keep me" and not kExe.
        const QByteArray linkAndFile = makeArchive({
            {Member::Link, QStringLiteral("a/xmrig"), m_secret.toUtf8()},
            {Member::Exe, QStringLiteral("b/xmrig"), kExe},
        });
        const QByteArray onlyLink = makeArchive({{Member::Link, QStringLiteral("pkg/xmrig"), m_secret.toUtf8()}});
        const QByteArray onlyFolder = makeArchive({{Member::File, QStringLiteral("pkg/xmrig/README"), "read me\n"}});
        const QByteArray noXmrig = makeArchive({{Member::Exe, QStringLiteral("xmrig-6.27.0/xmrig-notls"), kExe}});

        // The expected digest is computed from whatever body the row sends, so junk passes the
        // digest check and is first refused by tar. That row therefore has unpacks set.
        const QByteArray junk = "<html>this is not an archive</html>";
        const QByteArray notFound = "Not Found";
        //                                                      status  body       cut    redirect expected         message          unpacks
        QTest::newRow("release archive")                        << 200 << release   << false << false << int(Match)       << kDone          << true;
        QTest::newRow("release archive behind a redirect")      << 200 << release   << false << true  << int(Match)       << kDone          << true;
        QTest::newRow("executable inside a folder named xmrig") << 200 << inFolderNamedXmrig << false << false << int(Match) << kDone      << true;
        QTest::newRow("link named xmrig is passed over")        << 200 << linkAndFile << false << false << int(Match)     << kDone          << true;
        QTest::newRow("only a link named xmrig")                << 200 << onlyLink  << false << false << int(Match)       << kNoXmrig       << true;
        QTest::newRow("only a folder named xmrig")              << 200 << onlyFolder << false << false << int(Match)      << kNoXmrig       << true;
        QTest::newRow("no xmrig")                               << 200 << noXmrig   << false << false << int(Match)       << kNoXmrig       << true;
        QTest::newRow("not a tar archive")                      << 200 << junk      << false << false << int(Match)       << kUnpackFailed  << true;
        QTest::newRow("status 404")                             << 404 << notFound  << false << false << int(Match)       << kDownloadFailed << false;
        QTest::newRow("redirected to a 404")                    << 404 << notFound  << false << true  << int(Match)       << kDownloadFailed << false;
        // The bytes and the digest are right here, so this row fails on the status alone: success
        // other than 200 is not accepted.
        QTest::newRow("status 203 with the right bytes")        << 203 << release   << false << false << int(Match)       << kDownloadFailed << false;
        QTest::newRow("digest one digit off")                   << 200 << release   << false << false << int(OneDigitOff) << kMismatch      << false;
        QTest::newRow("expected digest in upper case")          << 200 << release   << false << false << int(UpperCase)   << kMismatch      << false;
        // An empty expected digest counts as a mismatch and does not switch the check off.
        QTest::newRow("no expected digest")                     << 200 << release   << false << false << int(Empty)       << kMismatch      << false;
        // Here and in the next row the network layer fails, and its wording is not fixed, so no
        // message is given.
        QTest::newRow("server gone mid-download")               << 200 << release   << true  << false << int(Match)       << QString()      << false;
        QTest::newRow("nothing listening")                      << 0   << release   << false << false << int(Match)       << QString()      << false;
    }

    void install()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, cut);
        QFETCH(bool, redirect);
        QFETCH(int, expected);
        QFETCH(QString, message);
        QFETCH(bool, unpacks);

        StubServer stub;
        StubReply reply{status, body, "application/octet-stream"};
        reply.cutBody = cut;
        // The release address then answers 302 and the archive sits under a second path, so a
        // complete download takes two requests. The 404 row uses this too: its failing status
        // comes from the second answer.
        if (redirect) {
            const QByteArray mirror = "/objects/release-asset";
            stub.on(mirror, reply);
            StubReply moved{302, QByteArray(), QByteArray()};
            moved.headers = {{"Location", stub.url(QString::fromLatin1(mirror)).toLatin1()}};
            stub.on(kPath, moved);
        } else {
            stub.on(kPath, reply);
        }
        // Status 0 uses a free port that has no server behind it, so the connection is refused.
        const QString url = status ? stub.url(QString::fromLatin1(kPath))
                                   : QStringLiteral("http://127.0.0.1:%1").arg(freePort()) + QString::fromLatin1(kPath);

        const QString digest = sha256(body);
        QString sha = digest;
        switch (Expected(expected)) {
        case Match:
            break;
        case OneDigitOff:
            // Changes one of the 64 digits to another valid one: a 7 becomes 8 and anything else
            // becomes 7. A comparison of just the first digits would miss it at position 40.
            sha[40] = sha[40] == QLatin1Char('7') ? QLatin1Char('8') : QLatin1Char('7');
            break;
        case UpperCase:
            sha = sha.toUpper();
            QVERIFY(sha != digest);  // the digest has letters
            break;
        case Empty:
            sha.clear();
            break;
        }

        auto md = makeModel(url, sha);
        AppModel &m = *md->m;
        const QString dir = md->dir.path();
        // Building the model may already have logged something, so new lines are counted from
        // here.
        const int logBefore = int(m.log().size());
        // Begun after the model is built, so the names it reports are those the install made and
        // not files of the model's own start.
        CreationWatch watch(dir);

        QCoro::waitFor(m.install()->install());

        const bool ok = message == kDone;
        QCOMPARE(m.install()->busy(), QString());
        // A run that passes the digest check shows three texts, download, unpacking and empty; one
        // that stops earlier shows two. Comparing the whole list also rules out a repeated or a
        // skipped step.
        const QStringList busyWanted = unpacks ? QStringList{downloadingFrom(url), kUnpacking, QString()}
                                               : QStringList{downloadingFrom(url), QString()};
        QCOMPARE(md->busySeen, busyWanted);
        if (message.isEmpty()) {
            // A transport failure describes itself.
            QVERIFY(!m.message().isEmpty());
            // The transport's text must be none of the installer's own, kDone included, so a
            // broken download cannot pass for success or for a wrong digest.
            for (const QString &own : {kDone, kDownloadFailed, kMismatch, kUnpackFailed, kNoXmrig})
                QVERIFY2(m.message() != own, qPrintable(m.message()));
        } else {
            QCOMPARE(m.message(), message);
        }
        QCOMPARE(m.log().size(), logBefore + 1);
        // One line for each run. Success names the digest of the bytes that were installed;
        // failure repeats the message shown in the window, whatever it was. The time is the fake
        // host's fixed clock.
        QCOMPARE(m.log().last(), QStringLiteral("[12:00:00] ")
                     + (ok ? QStringLiteral("Installed XMRig 6.27.0 (SHA-256 ") + digest + QLatin1Char(')')
                           : QStringLiteral("Install failed: ") + m.message()));
        QCOMPARE(m.install()->installed(), ok);

        // With nothing listening there is no request to look at.
        if (status) {
            QCOMPARE(stub.requests.size(), redirect ? 2 : 1);
            QCOMPARE(stub.requests.first().path, kPath);
        }
        // Covers the request that follows a redirect as well, so no credentials reach the second
        // address either.
        for (const StubRequest &r : stub.requests) {
            QCOMPARE(r.method, QByteArray("GET"));
            QVERIFY(!r.hasHeader("authorization"));
        }

        // The scratch folder is made only once the digest matched, and it is
        // gone again whatever the outcome.
        const QStringList created = watch.created();
        const QStringList scratch = created.filter(QStringLiteral("unpack-"));
        if (unpacks) {
            QCOMPARE(scratch.size(), 1);
            // What follows "unpack-" is a UUID without braces: 32 hex digits and 4 dashes make 36.
            // fromString() gives a null one for anything malformed.
            const QString uuid = scratch.first().mid(int(qstrlen("unpack-")));
            QCOMPARE(uuid.size(), 36);
            QVERIFY(!QUuid::fromString(uuid).isNull());
        } else {
            // Not just no scratch folder: nothing at all may be created in the support folder
            // before the digest has matched.
            QCOMPARE(created, QStringList());
        }
        // Looks at the disk, where the watch above looked at history: the folder was there once
        // and must be gone now.
        QCOMPARE(entries(dir).filter(QStringLiteral("unpack-")), QStringList());

        if (ok) {
            // The executable alone is kept. The release archive also holds SHA256SUMS and
            // config.json, and neither may be placed.
            QCOMPARE(entries(dir + QStringLiteral("/xmrig")), QStringList{QStringLiteral("xmrig")});
            QCOMPARE(readFile(m.install()->exe()), kExe);
            // makeArchive() packed the file with mode 0700, so 0755 shows that the installer set
            // the mode.
            QCOMPARE(regularFileMode(m.install()->exe()), 0755);
            QCOMPARE(QFileInfo(m.install()->exe()).ownerId(), uint(::geteuid()));
        } else {
            QVERIFY(!entries(dir).contains(QStringLiteral("xmrig")));
        }
        // A link in the archive never leads the installer outside.
        QCOMPARE(entries(m_outside.path()), QStringList{QStringLiteral("secret")});
        QCOMPARE(readFile(m_secret), QByteArray("keep me"));
        QCOMPARE(regularFileMode(m_secret), 0600);
    }

    // A later install replaces the folder "xmrig" whole; a failed one never
    // takes back what an earlier one installed.
    void reinstall()
    {
        const QByteArray archive = makeArchive({{Member::Exe, QStringLiteral("xmrig-6.27.0/xmrig"), kExe}});
        StubServer stub;
        stub.on(kPath, StubReply{200, archive, "application/octet-stream"});
        auto md = makeModel(stub.url(QString::fromLatin1(kPath)), sha256(archive));
        AppModel &m = *md->m;
        const QString folder = md->dir.filePath(QStringLiteral("xmrig"));

        // The system's XMRig was in use: the download takes its place.
        Settings s = m.s();
        // A setting left at the system's copy would keep the download from being used, so a
        // finished install has to clear it.
        s.systemXmrig = QStringLiteral("/usr/bin/xmrig");
        m.setS(s);

        QCoro::waitFor(m.install()->install());
        QCOMPARE(m.message(), kDone);
        QCOMPARE(m.install()->exe(), folder + QStringLiteral("/xmrig"));
        QCOMPARE(m.s().systemXmrig, QString());
        QVERIFY(QFile::exists(m.settingsURL()));
        // Read back from disk, since a change held in memory alone would be lost at the next
        // start.
        QCOMPARE(Settings::fromJson(readFile(m.settingsURL()), QString()).systemXmrig, QString());
        // Marks the folder in three ways, with altered contents, an extra file and a subfolder, so
        // that a second install which merged or skipped anything would show.
        writeFile(m.install()->exe(), "an older build");
        writeFile(folder + QStringLiteral("/config.json"), "{}");
        writeFile(folder + QStringLiteral("/old/notes.txt"), "notes");

        QCoro::waitFor(m.install()->install());
        QCOMPARE(m.message(), kDone);
        QCOMPARE(m.install()->busy(), QString());
        QVERIFY(m.install()->installed());
        QCOMPARE(entries(folder), QStringList{QStringLiteral("xmrig")});
        QCOMPARE(readFile(m.install()->exe()), kExe);
        QCOMPARE(regularFileMode(m.install()->exe()), 0755);

        // Takes the place of the earlier answer for the same path, so the third run gets a 404.
        stub.on(kPath, StubReply{404, "Not Found", "text/plain"});
        // Created after the good installs, so it counts changes from the failing run alone:
        // installed must not flicker to false and back.
        QSignalSpy installedChanges(m.install(), &InstallController::installedChanged);
        QCoro::waitFor(m.install()->install());
        QCOMPARE(m.message(), kDownloadFailed);
        QCOMPARE(m.log().last(), QStringLiteral("[12:00:00] Install failed: Download failed."));
        QCOMPARE(m.install()->busy(), QString());
        QVERIFY(m.install()->installed());
        QCOMPARE(installedChanges.size(), 0);
        QCOMPARE(readFile(m.install()->exe()), kExe);
    }

    // tar is awaited, not waited for: the event loop runs while it works. The
    // stand-in tar holds on until a timer of the test's has fired, which
    // only happens while the event loop runs.
    void unpackLetsTheLoopRun()
    {
        QTemporaryDir dir;
        const QString go = dir.filePath(QStringLiteral("go"));
        const QString tar = dir.filePath(QStringLiteral("tar"));
        // The loop waits for the file "go"; exec then hands the unchanged arguments to the real
        // tar, whose exit status becomes the script's own.
        writeFile(tar, "#!/bin/sh\nwhile [ ! -e '" + QFile::encodeName(go) + "' ]; do sleep 0.05; done\n"
                       "exec /usr/bin/tar \"$@\"\n");
        QVERIFY(QFile::setPermissions(tar, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        const QString support = dir.filePath(QStringLiteral("support"));
        QVERIFY(QDir().mkpath(support));

        // A zero timer fires once an event loop runs, and the first to do so is the one in
        // waitFor(): makeArchive() blocks on its tar without running one. If unpacking blocked in
        // the same way, "go" would never appear and the 60 second bound would end the run with an
        // error.
        QTimer::singleShot(0, [&] { writeFile(go, "go"); });
        const QByteArray archive = makeArchive({{Member::Exe, QStringLiteral("xmrig-6.27.0/xmrig"), kExe}});
        // An empty result means success.
        const std::optional<InstallError> error =
            QCoro::waitFor(unpackAndPlace(support, archive, Unpacker{tar, std::chrono::seconds(60)}));
        QVERIFY2(!error, qPrintable(error ? error->message : QString()));
        QCOMPARE(readFile(support + QStringLiteral("/xmrig/xmrig")), kExe);
        QCOMPARE(entries(support), QStringList{QStringLiteral("xmrig")});
    }

    // A tar that never ends is stopped at the bound, and so is one that
    // cannot start; either way nothing is left half made, and an earlier
    // install stays as it was.
    void unpackFails_data()
    {
        QTest::addColumn<QString>("tar");  // %1: a folder of the test's
        // Tells the two sorts of failure apart: "dl" for a tar that ran but failed or was stopped,
        // "process" for one that could not be started.
        QTest::addColumn<QString>("domain");
        QTest::addColumn<QString>("message");  // empty: the system's own text
        QTest::newRow("tar never ends") << "%1/tar" << "dl"
            << "Unpacking the download took too long, so it was stopped. Nothing was installed; try again.";
        QTest::newRow("tar missing") << "%1/no-such-tar" << "process" << "";
        QTest::newRow("tar fails") << "/bin/false" << "dl" << kUnpackFailed;
    }
    void unpackFails()
    {
        QFETCH(QString, tar);
        QFETCH(QString, domain);
        QFETCH(QString, message);

        QTemporaryDir dir;
        const QString pidFile = dir.filePath(QStringLiteral("tar.pid"));
        const QString standIn = dir.filePath(QStringLiteral("tar"));
        // The shell writes down its own process number, and exec keeps that number for sleep, so
        // the file names the process that must later be gone. 600 seconds is far beyond the bound
        // of half a second.
        writeFile(standIn, "#!/bin/sh\necho $$ > '" + QFile::encodeName(pidFile) + "'\nexec sleep 600\n");
        QVERIFY(QFile::setPermissions(standIn, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        const QString support = dir.filePath(QStringLiteral("support"));
        // The earlier install that each failure has to leave untouched.
        writeFile(support + QStringLiteral("/xmrig/xmrig"), "the earlier install");

        const QByteArray archive = makeArchive({{Member::Exe, QStringLiteral("xmrig-6.27.0/xmrig"), kExe}});
        const std::optional<InstallError> error = QCoro::waitFor(
            unpackAndPlace(support, archive, Unpacker{tar.arg(dir.path()), std::chrono::milliseconds(500)}));
        QVERIFY(error);
        QCOMPARE(error->domain, domain);
        if (!message.isEmpty())
            QCOMPARE(error->message, message);
        else
            QVERIFY(!error->message.isEmpty());
        // One entry means that the scratch folder has been removed on the failing path as well.
        QCOMPARE(entries(support), QStringList{QStringLiteral("xmrig")});
        QCOMPARE(entries(support + QStringLiteral("/xmrig")), QStringList{QStringLiteral("xmrig")});
        QCOMPARE(readFile(support + QStringLiteral("/xmrig/xmrig")), QByteArray("the earlier install"));
        // The stopped tar is gone, not left running.
        if (QFile::exists(pidFile)) {
            const pid_t pid = readFile(pidFile).trimmed().toInt();
            QVERIFY(pid > 0);
            // Signal 0 delivers nothing and just asks whether the process exists. ESRCH means it
            // has ended and has also been reaped, as a zombie would still be found.
            QCOMPARE(::kill(pid, 0), -1);
            QCOMPARE(errno, ESRCH);
        }
    }
};

// No window is opened here, so a core application without a display is enough; its event loop
// serves the stub, the downloads and the tar process.
QTEST_GUILESS_MAIN(TestInstaller)
#include "test_installer.moc"
