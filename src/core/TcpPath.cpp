// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/TcpPath.h"

#ifdef __linux__
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Reads the kernel's TCP_INFO for the socket. Returns nothing when the call fails, when the
// kernel's struct is too short to hold tcpi_min_rtt, or when tcpi_min_rtt is still 0.
std::optional<TcpPathReading> readTcpPath(qintptr fd) {
    tcp_info info = {};
    socklen_t size = sizeof info;
    if (getsockopt(int(fd), IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
        size < offsetof(tcp_info, tcpi_min_rtt) + sizeof info.tcpi_min_rtt || info.tcpi_min_rtt == 0)
        return std::nullopt;
    TcpPathReading reading;
    reading.smoothedRttUs = info.tcpi_rtt;
    reading.leastRttUs = info.tcpi_min_rtt;
    // tcpi_unacked counts segments, so it is turned into bytes with the send segment size: 10
    // segments of 1448 bytes give 14480. It is widened to quint64 first so the product cannot wrap
    // at 32 bits.
    reading.unackedBytes = quint64(info.tcpi_unacked) * info.tcpi_snd_mss;
    reading.lastAckAgoMs = info.tcpi_last_ack_recv;
    reading.segmentBytes = info.tcpi_snd_mss;
    // A kernel may return a shorter struct than this build knows. The newer fields are read only
    // when size covers them, and otherwise stay at 0.
    if (size >= offsetof(tcp_info, tcpi_notsent_bytes) + sizeof info.tcpi_notsent_bytes)
        reading.notSentBytes = info.tcpi_notsent_bytes;
    if (size >= offsetof(tcp_info, tcpi_delivery_rate) + sizeof info.tcpi_delivery_rate)
        reading.deliveryBytesPerSecond = info.tcpi_delivery_rate;
    return reading;
}

bool paceTcpPath(qintptr fd, quint64 bytesPerSecond) {
    // 0 becomes ~0UL, the largest rate, which the kernel takes as no pacing cap.
    const unsigned long rate = bytesPerSecond == 0 ? ~0UL : static_cast<unsigned long>(bytesPerSecond);
    return setsockopt(int(fd), SOL_SOCKET, SO_MAX_PACING_RATE, &rate, sizeof rate) == 0;
}

bool resetTcpOnClose(qintptr fd) {
    // Linger on with a zero timeout makes close() send a reset and drop whatever is still unsent.
    const linger reset = {1, 0};
    return setsockopt(int(fd), SOL_SOCKET, SO_LINGER, &reset, sizeof reset) == 0;
}

bool limitUnsentBytes(qintptr fd, int bytes) {
    // With TCP_NOTSENT_LOWAT, the socket reports writable only while its unsent bytes are under
    // this amount.
    return setsockopt(int(fd), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &bytes, sizeof bytes) == 0;
}

bool capLoopbackPeerSendBuffer(qintptr acceptedFd, int bytes) {
    sockaddr_storage ours = {}, theirs = {};
    socklen_t oursSize = sizeof ours, theirsSize = sizeof theirs;
    if (getsockname(int(acceptedFd), reinterpret_cast<sockaddr *>(&ours), &oursSize) != 0 ||
        getpeername(int(acceptedFd), reinterpret_cast<sockaddr *>(&theirs), &theirsSize) != 0)
        return false;
    // Looks through every descriptor this process holds for a socket whose own address is the
    // accepted socket's peer, and whose peer is the accepted socket's own address.
    DIR *descriptors = opendir("/proc/self/fd");
    if (!descriptors)
        return false;
    bool set = false;
    while (const dirent *entry = readdir(descriptors)) {
        const int fd = std::atoi(entry->d_name);
        // Skips the "." and ".." entries, the accepted socket itself and the directory's own
        // descriptor.
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9' || fd == int(acceptedFd) ||
            fd == dirfd(descriptors))
            continue;
        // The copy is what is checked and set: the number may be closed and reused meanwhile.
        const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0)
            continue;
        sockaddr_storage name = {}, peer = {};
        socklen_t nameSize = sizeof name, peerSize = sizeof peer;
        // Lengths are compared before memcmp, so an address of another family or size never
        // matches.
        const bool isTheOtherEnd = getsockname(copy, reinterpret_cast<sockaddr *>(&name), &nameSize) == 0 &&
                                   nameSize == theirsSize && std::memcmp(&name, &theirs, nameSize) == 0 &&
                                   getpeername(copy, reinterpret_cast<sockaddr *>(&peer), &peerSize) == 0 &&
                                   peerSize == oursSize && std::memcmp(&peer, &ours, peerSize) == 0;
        if (isTheOtherEnd)
            set = setsockopt(copy, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0;
        close(copy);
        // The scan stops at the first match, so set reflects only that socket's setsockopt. It
        // stays false when no match is found.
        if (isTheOtherEnd)
            break;
    }
    closedir(descriptors);
    return set;
}

bool keepLoopbackTight(qintptr fd, int receiveBufferBytes) {
    return setsockopt(int(fd), SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes) == 0;
}
#else
// Elsewhere every call reports nothing or failure, as it would if the kernel refused.
std::optional<TcpPathReading> readTcpPath(qintptr) {
    return std::nullopt;
}

bool paceTcpPath(qintptr, quint64) {
    return false;
}

bool resetTcpOnClose(qintptr) {
    return false;
}

bool limitUnsentBytes(qintptr, int) {
    return false;
}

bool capLoopbackPeerSendBuffer(qintptr, int) {
    return false;
}

bool keepLoopbackTight(qintptr, int) {
    return false;
}
#endif
