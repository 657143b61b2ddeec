// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/NginxRtmp.h"

#include "support/RawClient.h"

#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>
#include <QXmlStreamReader>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// The port stays bound (not listening) for the server's whole life, so that while the server is down no
// outgoing connection takes it: the kernel picks those only among ports nothing has bound, and nginx listens
// beside the binding (both with SO_REUSEADDR).
NginxRtmp::PortHold::PortHold() : fd(socket(AF_INET, SOCK_STREAM, 0)) {
    // SO_REUSEADDR on this binding, which never listens, lets nginx bind and listen on the same
    // port beside it.
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Port 0 lets the kernel pick a free loopback port, and getsockname reads back which one it
    // chose.
    bind(fd, reinterpret_cast<sockaddr *>(&address), length);
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    port = ntohs(address.sin_port);
}

// The port is held until the server object goes, so nginx can be killed and started again on the
// same ports.
NginxRtmp::PortHold::~PortHold() {
    close(fd);
}

namespace {
// A connect that completes within 200 ms counts as the port listening; start polls this for both
// ports.
bool accepts(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(200);
}
} // namespace

NginxRtmp::NginxRtmp(const QString &publishNotifyUrl, Recording recording) {
    // The on_publish directive and the recording directives go into the "live" application through
    // %4; with neither, %4 becomes "record off;".
    QString extra = publishNotifyUrl.isEmpty() ? QString() : "on_publish " + publishNotifyUrl + ";";
    if (recording == Recording::On)
        extra += QStringLiteral(" record all; record_path %1; record_unique off;").arg(dir_.path());
    // Placeholders: %1 is the temporary folder for the pid, logs and temp paths, %2 the RTMP port,
    // %3 the HTTP port serving /stat, %4 the extra application directives.
    const QString config = QStringLiteral(R"(
load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;
daemon off;
master_process off;
pid %1/nginx.pid;
error_log %1/error.log info;
events { worker_connections 64; }
rtmp {
    server {
        listen 127.0.0.1:%2;
        application live { live on; %4 }
    }
}
http {
    access_log off;
    client_body_temp_path %1/body;
    proxy_temp_path %1/proxy;
    fastcgi_temp_path %1/fastcgi;
    uwsgi_temp_path %1/uwsgi;
    scgi_temp_path %1/scgi;
    server {
        listen 127.0.0.1:%3;
        location /stat { rtmp_stat all; }
    }
}
)")
                               .arg(dir_.path())
                               .arg(rtmpHold_.port)
                               .arg(httpHold_.port)
                               .arg(extra.isEmpty() ? QStringLiteral("record off;") : extra);
    QFile file(dir_.path() + "/nginx.conf");
    if (file.open(QIODevice::WriteOnly))
        file.write(config.toUtf8());
}

NginxRtmp::~NginxRtmp() {
    kill();
}

bool NginxRtmp::start() {
    // nginx's stderr goes to the test's own, so its startup errors show in the test output.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral("nginx"),
                   {"-p", dir_.path(), "-c", dir_.path() + "/nginx.conf", "-e", dir_.path() + "/error.log"});
    // waitForStarted only means the process launched; nginx counts as ready once both of its ports
    // accept, within 10 s.
    if (!process_.waitForStarted(5000))
        return false;
    return waitUntil([this] { return accepts(rtmpHold_.port) && accepts(httpHold_.port); }, 10000);
}

// Only a process that is still running is killed, and the wait lets a later start find it gone.
void NginxRtmp::kill() {
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

bool NginxRtmp::running() const {
    return process_.state() == QProcess::Running;
}

QString NginxRtmp::recordingPath(const QString &streamName) const {
    return dir_.path() + QLatin1Char('/') + streamName + QStringLiteral(".flv");
}

QString NginxRtmp::rtmpUrl() const {
    return QStringLiteral("rtmp://127.0.0.1:%1/live").arg(rtmpHold_.port);
}

// Fetches /stat with a raw HTTP/1.0 request and parses the XML body: each stream element starts a
// fresh Stream, its name and bytes_in children fill it in, and its end tag appends it to the list.
// An empty or unparsable response gives an empty list.
QList<NginxRtmp::Stream> NginxRtmp::streams() {
    const QByteArray response =
        exchange(httpHold_.port, "GET /stat HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", 5000).received;
    QList<Stream> found;
    QXmlStreamReader xml(responseBody(response));
    Stream current;
    bool inStream = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("stream")) {
            inStream = true;
            current = Stream();
        } else if (xml.isEndElement() && xml.name() == QLatin1String("stream")) {
            inStream = false;
            found << current;
        } else if (inStream && xml.isStartElement() && xml.name() == QLatin1String("name")) {
            current.name = xml.readElementText();
        } else if (inStream && xml.isStartElement() && xml.name() == QLatin1String("bytes_in")) {
            current.bytesIn = xml.readElementText().toLongLong();
        }
    }
    return found;
}

qint64 NginxRtmp::bytesIn(const QString &streamName) {
    for (const Stream &stream : streams()) {
        if (stream.name == streamName)
            return stream.bytesIn;
    }
    // -1 marks a stream that nginx does not report, as distinct from one that has received zero
    // bytes.
    return -1;
}
