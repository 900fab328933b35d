# Precompiled Qt headers. Every translation unit of the project parses about
# 140,000 lines of Qt and standard headers before its own code; with the
# common ones precompiled once per group of targets a clean build takes less
# CPU (measured: the service's library a quarter less, the application's
# tests a sixth, its library a tenth), which counts most in CI, which always
# builds from scratch. Off by default when a compiler launcher such as ccache
# is set, since ccache does not cache units that use a precompiled header
# unless told to.
if(CMAKE_CXX_COMPILER_LAUNCHER)
    set(_tolva_pch_default OFF)
else()
    set(_tolva_pch_default ON)
endif()
option(TOLVA_PRECOMPILED_HEADERS "Precompile the common Qt headers" ${_tolva_pch_default})

set(_tolva_pch_std <algorithm> <cmath> <functional> <memory> <optional> <vector>)
set(_tolva_pch_core
    <QtCore/QByteArray> <QtCore/QDateTime> <QtCore/QDir> <QtCore/QFile> <QtCore/QFileInfo>
    <QtCore/QHash> <QtCore/QJsonArray> <QtCore/QJsonDocument> <QtCore/QJsonObject>
    <QtCore/QLoggingCategory> <QtCore/QObject> <QtCore/QPointer> <QtCore/QProcess>
    <QtCore/QRegularExpression> <QtCore/QString> <QtCore/QStringList> <QtCore/QTimer>
    <QtCore/QUrl> <QtCore/QVariant>
    <QtNetwork/QNetworkAccessManager> <QtNetwork/QNetworkReply> <QtNetwork/QTcpSocket>)

# tolva_pch(<target> app|app-tests|service|service-tests): precompiles the
# group's headers for the target.
# tolva_pch_reuse(<target> <from>): uses the target <from>'s precompiled
# headers (same compiler flags; a unit whose flags do not match parses the
# headers itself).
function(tolva_pch target group)
    if(NOT TOLVA_PRECOMPILED_HEADERS)
        return()
    endif()
    set(_headers ${_tolva_pch_std} ${_tolva_pch_core})
    if(group MATCHES "^app")
        list(APPEND _headers <QtCore/QCoreApplication> <QtGui/QGuiApplication> <QtQml/QQmlEngine>
            <QtQuick/QQuickItem> <QtQuick/QQuickWindow> <QCoro/QCoroTask> <QCoro/QCoroNetworkReply>)
    endif()
    if(group STREQUAL "service")
        list(APPEND _headers <QtSql/QSqlQuery> <QtNetwork/QHostAddress> <QtCore/QUrlQuery>)
    endif()
    if(group MATCHES "tests$")
        list(APPEND _headers <QtTest/QTest> <QtTest/QSignalSpy>)
    endif()
    target_precompile_headers(${target} PRIVATE ${_headers})
endfunction()

function(tolva_pch_reuse target from)
    if(TOLVA_PRECOMPILED_HEADERS)
        target_precompile_headers(${target} REUSE_FROM ${from})
    endif()
endfunction()
