#include "service.h"

#include "handlers/reply.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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
    const QString suffix = QFileInfo(path).suffix().toLower();
    return types.value(suffix, "application/octet-stream");
}

} // namespace

// ---- files -----------------------------------------------------------------------

void Service::serveMirror(const HttpRequest &req, const HttpResponder &resp, const QByteArray &rawName)
{
    static const QRegularExpression nameRe(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]*$"));
    const QString name = QString::fromUtf8(QByteArray::fromPercentEncoding(rawName));
    if (m_cfg.mirrorDir.isEmpty() || !nameRe.match(name).hasMatch()) {
        resp.send(apiError(404, QStringLiteral("Not found")));
        return;
    }
    const QFileInfo fi(QDir(m_cfg.mirrorDir).filePath(name));
    if (!fi.isFile() || !fi.isReadable()) {
        resp.send(apiError(404, QStringLiteral("Not found")));
        return;
    }
    HttpResponse r;
    r.filePath = fi.absoluteFilePath();
    r.contentType = contentTypeFor(name);
    r.headOnly = req.method == "HEAD";
    resp.send(r);
}

void Service::serveStatic(const HttpRequest &req, const HttpResponder &resp)
{
    const QString root = QFileInfo(m_cfg.webRoot).canonicalFilePath();
    QString path = QString::fromUtf8(QByteArray::fromPercentEncoding(req.path));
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
    const QFileInfo fi(root + QLatin1Char('/') + segments.join(QLatin1Char('/')));
    const QString real = fi.canonicalFilePath();
    if (!fi.isFile() || real.isEmpty() || !real.startsWith(root + QLatin1Char('/'))) {
        resp.send(apiError(404, QStringLiteral("Not found")));
        return;
    }
    HttpResponse r;
    r.filePath = real;
    r.contentType = contentTypeFor(real);
    r.headOnly = req.method == "HEAD";
    resp.send(r);
}

} // namespace tolva
