#pragma once
// Shared by the member dialog tests: the peer answering by path with scripted replies (each
// may wait at a hold the test releases), the posts the member dialogs open captured instead of toasted, and
// helpers to read and click what the top dialog shows.
#include "circle_fixture.h"

#include "pages/circle/detail/circle_post_detail_views.h"
#include "pages/circle/members/circle_member_kit.h"
#include "pages/circle/widgets/circle_small_views.h"
#include "pages/circle/widgets/circle_style.h"
#include "widget/small_views.h"

#include <QDir>
#include <QMutex>

class CircleMemberTest : public CircleTest {
protected:
    void SetUp() override {
        CircleTest::SetUp();
        signOut(); // a settled session: lists send nothing before one
        PcScreenUtil::instance().setWindowSize(QSize(1200, 800));
        window->resize(1200, 800);
        peer().setHandler([this](const RecordedRequest& r) {
            QMutexLocker lock(&routeMutex);
            const auto it = routes.find(r.path);
            if (it == routes.end()) {
                return PeerResponse::json(Json{{"status", 200}, {"data", nullptr}});
            }
            PeerResponse reply = PeerResponse::json(it->body);
            if (it->hold) {
                reply.heldBy(*it->hold);
            }
            return reply;
        });
        savedOpener = CircleMemberPostDetail::opener();
        CircleMemberPostDetail::opener() = [this](const CirclePostDetailOpening& o) { openings << o; };
    }
    void TearDown() override {
        CircleMemberPostDetail::opener() = savedOpener;
        overlay().reset();
        CircleTest::TearDown();
    }

    struct Route {
        Json body;
        const ReplyHold* hold = nullptr;
    };
    void reply(const QByteArray& path, Json body) {
        QMutexLocker lock(&routeMutex);
        routes[path] = Route{std::move(body)};
    }
    // The reply of that path waits at the hold until the test releases it.
    void reply(const QByteArray& path, Json body, const ReplyHold& hold) {
        QMutexLocker lock(&routeMutex);
        routes[path] = Route{std::move(body), &hold};
    }
    static Json ok(Json data) { return Json{{"status", 200}, {"data", std::move(data)}}; }
    static Json refused(const char* message) { return Json{{"status", 500}, {"message", message}}; }

    // Waits until every reply in flight arrived and the views settled.
    void drain() {
        waitUntil([] { return NetworkClient::repliesInFlight() == 0; });
        settle();
    }
    int count(const QByteArray& path) const { return requestsTo(path).size(); }

    // The texts of the visible labels (or elided texts) of that name in the top dialog.
    QStringList texts(const QString& name) {
        QCoreApplication::processEvents(); // views added to a shown layout appear on the next turn
        QStringList out;
        QWidget* top = topContent();
        if (!top) {
            return out;
        }
        for (QWidget* w : top->findChildren<QWidget*>(name)) {
            if (!w->isVisibleTo(top)) {
                continue;
            }
            if (auto* l = qobject_cast<QLabel*>(w)) {
                out << l->text();
            } else if (auto* e = qobject_cast<CircleElidedText*>(w)) {
                out << e->text();
            } else if (auto* t = qobject_cast<CircleSelectableText*>(w)) {
                out << t->plainText();
            } else if (auto* b = qobject_cast<CircleMemberButton*>(w)) {
                out << b->label();
            } else if (auto* m = qobject_cast<CircleLoadMoreButton*>(w)) {
                out << m->label();
            } else if (auto* empty = dynamic_cast<EmptyDataPlaceholder*>(w)) {
                out << empty->text();
            } else {
                out << w->accessibleName();
            }
        }
        return out;
    }
    QList<CircleMemberButton*> buttons(const QString& name) {
        QCoreApplication::processEvents();
        QList<CircleMemberButton*> out;
        QWidget* top = topContent();
        if (top) {
            for (auto* b : top->findChildren<CircleMemberButton*>(name)) {
                if (b->isVisibleTo(top)) {
                    out << b;
                }
            }
        }
        return out;
    }
    // The visible widget of that name whose accessible name (or label) is `label`.
    QWidget* named(const QString& name, const QString& label) {
        QCoreApplication::processEvents();
        QWidget* top = topContent();
        if (!top) {
            return nullptr;
        }
        for (QWidget* w : top->findChildren<QWidget*>(name)) {
            if (!w->isVisibleTo(top)) {
                continue;
            }
            auto* b = qobject_cast<CircleMemberButton*>(w);
            if (w->accessibleName() == label || (b && b->label() == label)) {
                return w;
            }
        }
        return nullptr;
    }
    void tap(QWidget* w) {
        ASSERT_NE(w, nullptr);
        QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(4, w->height() / 2));
        QCoreApplication::processEvents();
    }
    // Renders the top dialog in both themes into /tmp/members/<name>_{light,dark}.png.
    void captureBothThemes(const QString& name, const std::function<void()>& reopen) {
        QDir().mkpath(QStringLiteral("/tmp/members"));
        for (const bool dark : {false, true}) {
            tvlo::test::useTheme(window.get(), dark);
            overlay().reset();
            reopen();
            drain();
            const QString file = name + (dark ? QStringLiteral("_dark") : QStringLiteral("_light"));
            const QImage img = tvlo::test::capturePng(window.get(), file);
            img.save(QStringLiteral("/tmp/members/") + file + QStringLiteral(".png"));
            EXPECT_TRUE(tvlo::test::paintedInTheme(img, tvlo::test::regionOf(img, window.get(), topContent()),
                                                   dark, 300))
                << file.toStdString();
        }
        tvlo::test::useTheme(window.get(), false);
    }

    QMutex routeMutex;
    QMap<QByteArray, Route> routes;
    QList<CirclePostDetailOpening> openings;
    std::function<void(const CirclePostDetailOpening&)> savedOpener;
};
