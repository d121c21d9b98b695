/*
 * Follows the kernel's default routes over a netlink socket and signals when the first one appears
 * or the last one goes. Starting up subscribes to route changes, requests a dump of the table and
 * blocks for a bounded time until it is complete; from then on a socket notifier drives the
 * reading from the event loop. Messages become inserts into and erases from a set of route keys,
 * and after each round of reading the set's emptiness is compared with the last reported state. If
 * no complete table arrives at start, the socket is closed and the watcher stays invalid.
 */
#include "platform/network_routes/default_route_watcher.h"

#include <QDeadlineTimer>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>

#if defined(Q_OS_LINUX)
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {
// Reading the table at start is a few messages on a desktop; the bound keeps a machine whose
// kernel does not answer from holding the start.
constexpr int kTableWaitMs = 1000;
// Datagrams read in one turn of the event loop, so that a burst of route changes (a VPN coming
// up with a full table) is handled across turns.
constexpr int kDatagramsPerTurn = 64;
} // namespace

DefaultRouteWatcher::DefaultRouteWatcher(QObject* parent) : QObject(parent) {
#if defined(Q_OS_LINUX)
    start(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
#endif
}

DefaultRouteWatcher::DefaultRouteWatcher(int routeSocket, QObject* parent) : QObject(parent) {
    start(routeSocket);
}

DefaultRouteWatcher::~DefaultRouteWatcher() {
    closeSocket();
}

// Owns fd from here on: a failure on the way closes it. The first read may already emit
// defaultRouteChanged, while the constructor is still running and nobody can be connected, so
// users read hasDefaultRoute once after construction.
void DefaultRouteWatcher::start(int fd) {
#if defined(Q_OS_LINUX)
    if (fd < 0) {
        return;
    }
    _fd = fd;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    const int flags = ::fcntl(_fd, F_GETFL);
    // Non-blocking mode lets readMessages drain the socket until EAGAIN. The bind comes before the
    // dump request so that a route changing during the dump arrives as a notice instead of being
    // missed.
    if (flags < 0 || ::fcntl(_fd, F_SETFL, flags | O_NONBLOCK) < 0 ||
        ::bind(_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) < 0 || !requestTable()) {
        closeSocket();
        return;
    }
    readMessages(true);
    if (!_tableRead) {
        closeSocket();
        return;
    }
    _notifier = new QSocketNotifier(qintptr(_fd), QSocketNotifier::Read, this);
    connect(_notifier, &QSocketNotifier::activated, this, [this] { readMessages(false); });
#else
    Q_UNUSED(fd);
#endif
}

// Starts a dump of both address families under a new sequence number, so that the end marker of an
// earlier dump cannot complete this one.
bool DefaultRouteWatcher::requestTable() {
#if defined(Q_OS_LINUX)
    struct {
        nlmsghdr header;
        rtmsg route;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = ++_dumpSequence;
    request.route.rtm_family = AF_UNSPEC;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do {
        sent = ::sendto(_fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<const sockaddr*>(&kernel),
                        sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        return false;
    }
    // The table is read afresh: routes seen before it may be gone.
    _defaults.clear();
    // While this is set readMessages reports nothing, so the set just emptied is not announced as
    // a lost route.
    _dumping = true;
    return true;
#else
    return false;
#endif
}

void DefaultRouteWatcher::readMessages(bool waitForTable) {
#if defined(Q_OS_LINUX)
    alignas(nlmsghdr) char buffer[32768];
    const QDeadlineTimer deadline(kTableWaitMs);
    // When driven by the notifier, the loop stops after 64 datagrams; data still queued makes the
    // notifier fire again.
    for (int datagrams = 0; _fd >= 0 && (waitForTable || datagrams < kDatagramsPerTurn);) {
        if (waitForTable && !_dumping) {
            break;
        }
        sockaddr_nl sender{};
        socklen_t senderLength = sizeof sender;
        const ssize_t n =
            ::recvfrom(_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender), &senderLength);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (!waitForTable) {
                    break;
                }
                pollfd wait{_fd, POLLIN, 0};
                // The time left is taken anew on each pass, so all waits together stay within the
                // one deadline.
                const qint64 left = deadline.remainingTime();
                if (left <= 0 || ::poll(&wait, 1, int(left)) <= 0) {
                    break;
                }
                continue;
            }
            if (errno == ENOBUFS) {
                // The kernel dropped notices this socket had no room for: read the table again.
                if (!requestTable()) {
                    // Sets _fd to -1, which ends the loop at its condition.
                    closeSocket();
                }
                continue;
            }
            closeSocket();
            break;
        }
        ++datagrams;
        // Only the kernel speaks for the routing table.
        if (senderLength < sizeof sender || sender.nl_pid != 0) {
            continue;
        }
        handle(buffer, qsizetype(n));
    }
    // Until a dump is complete the set holds part of the table, so the previously reported state
    // stands.
    if (_dumping || !_tableRead) {
        return;
    }
    const bool now = !_defaults.empty();
    if (now != _reported) {
        _reported = now;
        Q_EMIT defaultRouteChanged(now);
    }
#else
    Q_UNUSED(waitForTable);
#endif
}

// Walks the messages of one datagram; a dump packs many routes into each.
void DefaultRouteWatcher::handle(const char* data, qsizetype length) {
#if defined(Q_OS_LINUX)
    auto remaining = unsigned(length);
    for (auto* header = reinterpret_cast<const nlmsghdr*>(data); NLMSG_OK(header, remaining);
         header = NLMSG_NEXT(header, remaining)) {
        const bool ofDump = _dumping && header->nlmsg_seq == _dumpSequence;
        if (header->nlmsg_type == NLMSG_DONE && ofDump) {
            if ((header->nlmsg_flags & NLM_F_DUMP_INTR) != 0) {
                // The table changed while it was read: what came is not one table.
                if (!requestTable()) {
                    closeSocket();
                    return;
                }
                continue;
            }
            _dumping = false;
            _tableRead = true;
            continue;
        }
        if (header->nlmsg_type == NLMSG_ERROR) {
            if (ofDump) {
                // Refused: a first read leaves the watcher invalid; a later one keeps what the
                // notices say from here on.
                _dumping = false;
            }
            continue;
        }
        // The length is checked before the payload is read as an rtmsg.
        if ((header->nlmsg_type != RTM_NEWROUTE && header->nlmsg_type != RTM_DELROUTE) ||
            header->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) {
            continue;
        }
        const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(header));
        // A destination prefix of length 0 is what makes a route a default. Types such as
        // unreachable or blackhole lead nowhere, and cloned entries are cache copies, so neither
        // counts.
        if ((route->rtm_family != AF_INET && route->rtm_family != AF_INET6) || route->rtm_dst_len != 0 ||
            route->rtm_type != RTN_UNICAST || (route->rtm_flags & RTM_F_CLONED) != 0) {
            continue;
        }
        // This header field has 8 bits; RTA_TABLE, when present, carries the full 32-bit table
        // number and replaces it.
        quint32 table = route->rtm_table;
        QByteArray key(1, char(route->rtm_family));
        key += char(route->rtm_tos);
        int attributesLength = int(RTM_PAYLOAD(header));
        for (auto* attribute = RTM_RTA(route); RTA_OK(attribute, attributesLength);
             attribute = RTA_NEXT(attribute, attributesLength)) {
            const auto* value = static_cast<const char*>(RTA_DATA(attribute));
            const int size = int(RTA_PAYLOAD(attribute));
            switch (attribute->rta_type) {
            case RTA_TABLE:
                if (size >= int(sizeof table)) {
                    std::memcpy(&table, value, sizeof table);
                }
                break;
            case RTA_PRIORITY:
            case RTA_OIF:
            case RTA_GATEWAY:
            case RTA_VIA:
            case RTA_MULTIPATH:
                // The key must come out the same when the route is added and when it is deleted.
                // Type and length go before the value so that neighbouring attributes cannot run
                // together: a 4-byte metric adds its type, 4, 0, then its four bytes.
                key += char(attribute->rta_type);
                key += char(size & 0xff);
                key += char((size >> 8) & 0xff);
                key.append(value, size);
                break;
            default:
                break;
            }
        }
        if (table == RT_TABLE_LOCAL) {
            continue;
        }
        // Appended last because the table number is final only after the attributes have been
        // walked.
        key.append(reinterpret_cast<const char*>(&table), sizeof table);
        if (header->nlmsg_type == RTM_NEWROUTE) {
            // A route seen both in the dump and as a notice gives the same key and is held once.
            _defaults.insert(key);
        } else {
            _defaults.erase(key);
        }
    }
#else
    Q_UNUSED(data);
    Q_UNUSED(length);
#endif
}

// Can be called repeatedly, as the destructor does after an earlier close. The notifier is
// disabled before the descriptor is closed, so it never watches a number the system may hand out
// again.
void DefaultRouteWatcher::closeSocket() {
    if (_notifier != nullptr) {
        // A read error closes the socket from the notifier's own signal: it goes later.
        _notifier->setEnabled(false);
        _notifier->deleteLater();
        _notifier = nullptr;
    }
    _dumping = false;
    if (_fd >= 0) {
#if defined(Q_OS_LINUX)
        ::close(_fd);
#endif
        _fd = -1;
    }
}
