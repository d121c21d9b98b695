// The connection watcher: labels, the lost-connection toast and the restored notice.
#include "data/http/network_state_util.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

using K = ConnectivityResult;

// Each inner list is one report of the connections present at that moment, and the reports are fed
// in order. The two counts cover the whole sequence.
struct Sequence {
    const char* name;
    QList<QList<K>> reports;
    QString label;
    K last;
    int toasts;
    int restored;
};

} // namespace

TEST(NetworkStateUtil, ReportSequences) {
    NetworkStateUtil& w = NetworkStateUtil::instance();
    // Without this a real network change on the machine could add a report in the middle of a
    // case.
    w.detachSystemBackend();
    // A toast needs a connection that was there before, so none at first or twice running adds
    // nothing. The result other counts as connected but keeps the old label, and an empty report
    // is taken as none.
    const std::vector<Sequence> cases = {
        {"wifi first", {{K::wifi}}, "WiFi", K::wifi, 0, 1},
        {"none first", {{K::none}}, "无网络", K::none, 0, 0},
        {"wifi then none twice", {{K::wifi}, {K::none}, {K::none}}, "无网络", K::none, 1, 1},
        {"wifi then other", {{K::wifi}, {K::other}}, "WiFi", K::other, 0, 1},
        {"other then none", {{K::other}, {K::none}}, "无网络", K::none, 1, 1},
        {"none then other", {{K::none}, {K::other}}, "无网络", K::other, 0, 1},
        {"vpn with wifi", {{K::vpn, K::wifi}}, "VPN", K::vpn, 0, 1},
        {"empty report", {{K::ethernet}, {}}, "无网络", K::none, 1, 1},
        {"mobile", {{K::mobile}}, "蜂窝移动网络", K::mobile, 0, 1},
        {"bluetooth", {{K::bluetooth}}, "蓝牙", K::bluetooth, 0, 1},
    };
    for (const Sequence& c : cases) {
        SCOPED_TRACE(c.name);
        // Back to the state of a fresh start: none.
        w._networkStateListener({K::none});
        // The spies start after the reset, because going back to none from the previous case may
        // itself raise a toast.
        QSignalSpy toasts(&w, &NetworkStateUtil::toastRequested);
        QSignalSpy restored(&w, &NetworkStateUtil::connectionRestored);
        for (const auto& report : c.reports) {
            w._networkStateListener(report);
        }
        EXPECT_EQ(w.netLabel(), c.label);
        EXPECT_EQ(w.lastResult(), c.last);
        EXPECT_EQ(toasts.count(), c.toasts);
        if (!toasts.isEmpty()) {
            EXPECT_EQ(toasts.first().first().toString(), "无网络连接");
        }
        EXPECT_EQ(restored.count(), c.restored);
    }
}
