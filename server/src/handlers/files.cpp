/*
 * Answers requests for files out of two configured folders, the mirror folder and the web root. A
 * requested path is percent-decoded first, then checked by name, then resolved through its links
 * to a real path that must lie inside the folder; a failed step ends in the same 404 reply. File
 * contents are not read here: the responder gets the real path with a content type and, for the
 * website, a caching rule.
 */
#include "handlers/service.h"

#include "handlers/reply.h"
#include "validation/names.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace tolva {

namespace {

QByteArray contentTypeFor(const QString &path)
{
    static const QHash<QString, QByteArray> types = {
        {QStringLiteral("html"), "text/html; charset=utf-8"},
        {QStringLiteral("js"), "text/javascript; charset=utf-8"},
        {QStringLiteral("mjs"), "text/javascript; charset=utf-8"},
        {QStringLiteral("css"), "text/css; charset=utf-8"},
        {QStringLiteral("json"), "application/json"},
        {QStringLiteral("map"), "application/json"},
        {QStringLiteral("svg"), "image/svg+xml"},
        {QStringLiteral("png"), "image/png"},
        {QStringLiteral("jpg"), "image/jpeg"},
        {QStringLiteral("jpeg"), "image/jpeg"},
        {QStringLiteral("gif"), "image/gif"},
        {QStringLiteral("webp"), "image/webp"},
        {QStringLiteral("ico"), "image/x-icon"},
        {QStringLiteral("woff"), "font/woff"},
        {QStringLiteral("woff2"), "font/woff2"},
        {QStringLiteral("txt"), "text/plain; charset=utf-8"},
        {QStringLiteral("webmanifest"), "application/manifest+json"},
        {QStringLiteral("gz"), "application/gzip"},
        {QStringLiteral("zip"), "application/zip"},
    };
    // Only the part after the last dot counts, in lower case: "a.tar.gz" is looked up as "gz" and
    // "LOGO.PNG" as "png". An unlisted or missing suffix falls back to plain bytes.
    const QString suffix = QFileInfo(path).suffix().toLower();
    return types.value(suffix, "application/octet-stream");
}

// The real path of `path` when it is a file that, every link followed, lies
// inside the folder whose real path is `root`; empty otherwise.
QString realFileInside(const QString &root, const QString &path)
{
    const QFileInfo fi(path);
    const QString real = fi.canonicalFilePath();
    // The added slash keeps out sibling folders: with root "/srv/www", "/srv/www-old/a" does not
    // match. An empty root must be refused, since the prefix would then be just "/" and fit every
    // absolute Unix path.
    if (root.isEmpty() || !fi.isFile() || real.isEmpty() || !real.startsWith(root + QLatin1Char('/')))
        return QString();
    return real;
}

void sendFile(const HttpRequest &req, const HttpResponder &resp, const QString &real, const QByteArray &type,
              const QByteArray &cacheControl = {})
{
    HttpResponse r;
    r.filePath = real;
    r.contentType = type;
    r.headOnly = req.method == "HEAD";
    // The mirror passes no rule, so its replies get no Cache-Control from here.
    if (!cacheControl.isEmpty())
        r.headers.append({QByteArray("Cache-Control"), cacheControl});
    resp.send(r);
}

// The website's build names its script and stylesheet by their content
// ("assets/main-3F9C2A1B.js"): such a file never changes and may be kept a
// year. Everything else (index.html above all) is checked again each time.
QByteArray websiteCacheControl(const QStringList &segments)
{
    // The part after the hyphen needs eight or more letters or digits: "main-3F9C2A1B.js" matches,
    // "main-3F9C.js" does not. A second hyphen before the hash also fails.
    static const QRegularExpression hashed(QStringLiteral("\\A[A-Za-z0-9_]+-[A-Za-z0-9]{8,}\\.(js|css)\\z"));
    if (segments.size() == 2 && segments[0] == QLatin1String("assets") && hashed.match(segments[1]).hasMatch())
        return "public, max-age=31536000, immutable";
    return "no-cache";
}

} // namespace

// ---- files -----------------------------------------------------------------------

void Service::serveMirror(const HttpRequest &req, const HttpResponder &resp, const QByteArray &rawName)
{
    const QString name = QString::fromUtf8(QByteArray::fromPercentEncoding(rawName));
    if (m_cfg.mirrorDir.isEmpty() || !isMirrorFileName(name)) {
        resp.send(apiError(404, QStringLiteral("Not found")));
        return;
    }
    // As for the website: a file reached through a link must still lie
    // inside the folder.
    const QString root = QFileInfo(m_cfg.mirrorDir).canonicalFilePath();
    const QString path = QDir(m_cfg.mirrorDir).filePath(name);
    const QString real = realFileInside(root, path);
    if (real.isEmpty() || !QFileInfo(path).isReadable()) {
        resp.send(apiError(404, QStringLiteral("Not found")));
        return;
    }
    // The type follows the requested name here, not the link's target as in serveStatic().
    sendFile(req, resp, real, contentTypeFor(name));
}

void Service::serveStatic(const HttpRequest &req, const HttpResponder &resp)
{
    const QString root = QFileInfo(m_cfg.webRoot).canonicalFilePath();
    // Decoding comes before the split and the checks, so "%2e%2e" is seen as ".." and "%2F" as a
    // separator.
    QString path = QString::fromUtf8(QByteArray::fromPercentEncoding(req.path));
    // "/docs/" becomes "/docs/index.html"; "/docs" stays as it is and, when it is a folder, ends
    // in 404.
    if (path.endsWith(QLatin1Char('/')))
        path += QLatin1String("index.html");
    const QStringList segments = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    bool clean = !root.isEmpty() && !segments.isEmpty();
    for (const QString &s : segments)
        clean = clean && s != QLatin1String("..") && s != QLatin1String(".") && !s.contains(QLatin1Char('\\'))
                && !s.contains(QChar(0));
    if (!clean) {
        resp.send(apiError(404, QStringLiteral("Not found")));
        return;
    }
    const QString real = realFileInside(root, root + QLatin1Char('/') + segments.join(QLatin1Char('/')));
    if (real.isEmpty()) {
        resp.send(apiError(404, QStringLiteral("Not found")));
        return;
    }
    sendFile(req, resp, real, contentTypeFor(real), websiteCacheControl(segments));
}

} // namespace tolva
