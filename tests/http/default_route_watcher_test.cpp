// The default-route watcher against the kernel's routing table: a network namespace of the
// test's own, with routes added and deleted over rtnetlink while the watcher follows them.
#include "platform/network_routes/default_route_watcher.h"

#include "support/coro.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>

namespace {

// Sockets opened in a fresh network namespace (only a loopback device, down, and no routes):
// the namespace lives while they are open. Empty where the test may not make one.
struct RouteNamespace {
    int watched = -1;
    int control = -1;
    int late = -1;  // for a second watcher

    RouteNamespace() {
        // A namespace is a thread's; the sockets keep theirs after the thread ends.
        std::thread([this] {
            if (::unshare(CLONE_NEWNET) == 0) {
                watched = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
                control = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
                late = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
            }
        }).join();
    }
    ~RouteNamespace() {
        if (control >= 0) ::close(control);
    }
    bool ok() const { return watched >= 0 && control >= 0 && late >= 0; }

    // Sends one request and returns the kernel's answer (0 or -errno).
    int ask(nlmsghdr* request) {
        static quint32 sequence = 0;
        request->nlmsg_flags |= NLM_F_REQUEST | NLM_F_ACK;
        request->nlmsg_seq = ++sequence;
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        if (::sendto(control, request, request->nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
            return -errno;
        alignas(nlmsghdr) char reply[8192];
        for (;;) {
            const ssize_t n = ::recv(control, reply, sizeof reply, 0);
            if (n < 0) return -errno;
            auto left = unsigned(n);
            for (auto* h = reinterpret_cast<nlmsghdr*>(reply); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
                if (h->nlmsg_type == NLMSG_ERROR && h->nlmsg_seq == sequence)
                    return static_cast<nlmsgerr*>(NLMSG_DATA(h))->error;
            }
        }
    }

    int loopbackUp() {
        struct {
            nlmsghdr header;
            ifinfomsg link;
        } request{};
        request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
        request.header.nlmsg_type = RTM_NEWLINK;
        request.link.ifi_family = AF_UNSPEC;
        request.link.ifi_index = int(if_nametoindex("lo"));
        request.link.ifi_flags = IFF_UP;
        request.link.ifi_change = IFF_UP;
        return ask(&request.header);
    }

    // A route over the loopback device: prefixLength 0 makes it a default route.
    int route(bool add, int family, int prefixLength, quint32 metric) {
        struct {
            nlmsghdr header;
            rtmsg route;
            char attributes[64];
        } request{};
        request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
        request.header.nlmsg_type = add ? RTM_NEWROUTE : RTM_DELROUTE;
        if (add) request.header.nlmsg_flags = NLM_F_CREATE | NLM_F_EXCL;
        request.route.rtm_family = static_cast<unsigned char>(family);
        request.route.rtm_dst_len = static_cast<unsigned char>(prefixLength);
        request.route.rtm_table = RT_TABLE_MAIN;
        request.route.rtm_protocol = RTPROT_BOOT;
        request.route.rtm_scope = RT_SCOPE_LINK;
        request.route.rtm_type = RTN_UNICAST;
        auto put = [&](unsigned short type, const void* data, int size) {
            auto* a = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) + NLMSG_ALIGN(request.header.nlmsg_len));
            a->rta_type = type;
            a->rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
            std::memcpy(RTA_DATA(a), data, size);
            request.header.nlmsg_len = NLMSG_ALIGN(request.header.nlmsg_len) + RTA_ALIGN(a->rta_len);
        };
        const quint32 device = if_nametoindex("lo");
        put(RTA_OIF, &device, sizeof device);
        put(RTA_PRIORITY, &metric, sizeof metric);
        if (prefixLength > 0) {
            const unsigned char ten[16] = {10};
            put(RTA_DST, ten, family == AF_INET ? 4 : 16);
        }
        return ask(&request.header);
    }

    // Every notice the kernel queued for the watcher has been read.
    bool drained() const {
        pollfd p{watched, POLLIN, 0};
        return ::poll(&p, 1, 0) == 0;
    }
};

} // namespace

TEST(DefaultRouteWatcher, FollowsDefaultRoutesAsTheyComeAndGo) {
    RouteNamespace ns;
    if (!ns.ok()) GTEST_SKIP() << "no network namespace of the test's own here (needs CAP_SYS_ADMIN)";
    ASSERT_EQ(ns.loopbackUp(), 0);

    DefaultRouteWatcher watcher(ns.watched);
    ASSERT_TRUE(watcher.isValid());
    EXPECT_FALSE(watcher.hasDefaultRoute());
    QSignalSpy changes(&watcher, &DefaultRouteWatcher::defaultRouteChanged);
    auto settled = [&] { return tvlo::test::waitUntil([&] { return ns.drained(); }); };

    // A route to a network is not a way out.
    ASSERT_EQ(ns.route(true, AF_INET, 8, 0), 0);
    ASSERT_TRUE(settled());
    EXPECT_FALSE(watcher.hasDefaultRoute());
    EXPECT_EQ(changes.count(), 0);

    // Two defaults: deleting one leaves the machine online.
    ASSERT_EQ(ns.route(true, AF_INET, 0, 100), 0);
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return changes.count() == 1; }));
    EXPECT_TRUE(changes.last().first().toBool());
    EXPECT_TRUE(watcher.hasDefaultRoute());
    ASSERT_EQ(ns.route(true, AF_INET, 0, 200), 0);
    ASSERT_EQ(ns.route(false, AF_INET, 0, 100), 0);
    ASSERT_TRUE(settled());
    EXPECT_TRUE(watcher.hasDefaultRoute());
    EXPECT_EQ(changes.count(), 1);

    // An IPv6 default alone keeps it online too, where the namespace has IPv6.
    if (ns.route(true, AF_INET6, 0, 300) == 0) {
        ASSERT_EQ(ns.route(false, AF_INET, 0, 200), 0);
        ASSERT_TRUE(settled());
        EXPECT_TRUE(watcher.hasDefaultRoute());
        EXPECT_EQ(changes.count(), 1);
        ASSERT_EQ(ns.route(false, AF_INET6, 0, 300), 0);
    } else {
        ASSERT_EQ(ns.route(false, AF_INET, 0, 200), 0);
    }
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return changes.count() == 2; }));
    EXPECT_FALSE(changes.last().first().toBool());
    EXPECT_FALSE(watcher.hasDefaultRoute());

    // A watcher started while a default exists reads it from the table.
    ASSERT_EQ(ns.route(true, AF_INET, 0, 100), 0);
    DefaultRouteWatcher late(ns.late);
    ASSERT_TRUE(late.isValid());
    EXPECT_TRUE(late.hasDefaultRoute());
}

TEST(DefaultRouteWatcher, ASocketThatIsNoRouteSocketLeavesItInvalid) {
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    ::close(pipeEnds[1]);
    DefaultRouteWatcher watcher(pipeEnds[0]);
    EXPECT_FALSE(watcher.isValid());
    EXPECT_FALSE(watcher.hasDefaultRoute());
    // The watcher took the descriptor over and closed it.
    EXPECT_EQ(::fcntl(pipeEnds[0], F_GETFD), -1);
}
