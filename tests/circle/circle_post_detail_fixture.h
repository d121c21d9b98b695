#pragma once
// Shared by the post detail tests: a peer that answers by path (an answer may wait at a hold the test releases), the
// dialog opened as its openers open it, what its callbacks heard, and lookups of the views
// it shows now (rebuilt views linger hidden until they are deleted).
#include "circle_fixture.h"

#include "pages/circle/detail/circle_post_detail_dialog.h"
#include "pages/circle/detail/circle_post_detail_views.h"
#include "support/picture_checks.h"
#include "support/png_capture.h"
#include "support/theme_window.h"

#include <QMutex>
#include <QScrollArea>
#include <QScrollBar>

class CirclePostDetailTest : public CircleTest {
protected:
    // The viewer as a member (id 7) and as a community manager (the same id).
    const Json me = {{"id", 7}, {"nick", "我"}};
    const Json manager = {{"id", 7}, {"communityRole", "1"}};

    void SetUp() override {
        CircleTest::SetUp();
        installHandler();
    }
    // Forgets the requests seen so far; the answers stay.
    void forget() {
        peer().reset();
        installHandler();
    }
    void installHandler() {
        peer().setHandler([this](const RecordedRequest& r) {
            QMutexLocker lock(&mutex);
            const auto it = answers.find(r.path);
            if (it == answers.end()) {
                return PeerResponse::json(Json{{"status", 200}});
            }
            PeerResponse reply = PeerResponse::json(it->body);
            if (it->hold) {
                reply.heldBy(*it->hold);
            }
            return reply;
        });
    }

    struct Answer {
        Json body;
        const ReplyHold* hold = nullptr;
    };
    void answer(const QByteArray& path, Json body) {
        QMutexLocker lock(&mutex);
        answers[path] = Answer{std::move(body)};
    }
    // The answer of that path waits at the hold until the test releases it.
    void answer(const QByteArray& path, Json body, const ReplyHold& hold) {
        QMutexLocker lock(&mutex);
        answers[path] = Answer{std::move(body), &hold};
    }
    static Json ok(Json data) { return Json{{"status", 200}, {"data", std::move(data)}}; }
    static Json refused(const char* message) { return Json{{"status", 400}, {"message", message}}; }

    // A post by member 20 unless the extra fields say otherwise.
    static Json postJson(qint64 id, const char* status, Json extra = Json::object()) {
        Json p = {{"id", id},
                  {"status", status},
                  {"title", "第一章写完了"},
                  {"content", "今天把第一章写完了，三千字。"},
                  {"viewCount", 12},
                  {"likeCount", 3},
                  {"commentCount", 2},
                  {"favoriteCount", 1},
                  {"author", {{"id", 20}, {"nick", "青山"}}}};
        p.update(extra);
        return p;
    }
    void serveDetail(const Json& post) {
        const QByteArray id = QByteArray::number(post["id"].get<qint64>());
        answer("/app/circle/post/" + id, ok(post));
        answer("/app/circle/manage/post/" + id, ok(post));
    }
    void serveDetail(const Json& post, const ReplyHold& hold) {
        const QByteArray id = QByteArray::number(post["id"].get<qint64>());
        answer("/app/circle/post/" + id, ok(post), hold);
        answer("/app/circle/manage/post/" + id, ok(post), hold);
    }

    // Opens the dialog as a list does: the list's own record, its callbacks; waits for the
    // first detail reply.
    CirclePostDetailDialogContent* open(qint64 postId, const Json& initial = nullptr, bool manageMode = false,
                                        bool waitForLoad = true, bool scrollToComments = false) {
        CirclePostDetailDialog dialog;
        dialog.postId = postId;
        if (!initial.is_null()) {
            listRecord = std::make_shared<CirclePostEntity>(post(initial));
            dialog.initialPost = listRecord;
        }
        dialog.manageMode = manageMode;
        dialog.scrollToComments = scrollToComments;
        dialog.onPostChanged = [this](CirclePostDetailRecord p) {
            heard << QStringLiteral("post %1").arg(p ? p->status.value_or(QString())
                                                     : QStringLiteral("none"));
            lastHanded = p;
        };
        dialog.onChanged = [this] { heard << QStringLiteral("changed"); };
        dialog.onListChanged = [this] { heard << QStringLiteral("list"); };
        const int before = detailRequests(postId);
        dialog.show();
        settle();
        CirclePostDetailDialogContent* d = detail();
        if (waitForLoad && d) {
            EXPECT_TRUE(waitUntil([&] { return detailRequests(postId) > before && !detail()->isLoading(); }));
            settle();
        }
        return detail();
    }
    int detailRequests(qint64 postId) {
        const QByteArray id = QByteArray::number(postId);
        return requestsTo("/app/circle/post/" + id).size() +
               requestsTo("/app/circle/manage/post/" + id).size();
    }
    CirclePostDetailDialogContent* detail() {
        for (OverlayEntry* e : overlay().dialogs()) {
            if (auto* d = qobject_cast<CirclePostDetailDialogContent*>(e->content());
                d && e->state() != OverlayEntry::State::closing) {
                return d;
            }
        }
        return nullptr;
    }
    // The view of that name the dialog shows now.
    template <class T = QWidget> T* shown(const QString& name, QWidget* root = nullptr) {
        QWidget* top = root ? root : static_cast<QWidget*>(detail());
        if (!top) {
            return nullptr;
        }
        for (T* w : top->findChildren<T*>(name)) {
            if (w->isVisibleTo(top)) {
                return w;
            }
        }
        return nullptr;
    }
    template <class T = QWidget> QList<T*> allShown(const QString& name, QWidget* root = nullptr) {
        QList<T*> out;
        QWidget* top = root ? root : static_cast<QWidget*>(detail());
        if (!top) {
            return out;
        }
        for (T* w : top->findChildren<T*>(name)) {
            if (w->isVisibleTo(top)) {
                out << w;
            }
        }
        return out;
    }
    // The icon button of the top bar with that label.
    CircleDetailIconButton* barButton(const QString& label) {
        for (auto* b : allShown<CircleDetailIconButton>(QStringLiteral("detailIconButton"))) {
            if (b->accessibleName() == label) {
                return b;
            }
        }
        return nullptr;
    }
    QStringList barLabels() {
        QStringList out;
        for (auto* b :
             allShown<CircleDetailIconButton>(QStringLiteral("detailIconButton"), shown("detailTopBar"))) {
            out << b->accessibleName();
        }
        return out;
    }
    void tap(QWidget* w) {
        ASSERT_NE(w, nullptr);
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(qMax(1, w->width() / 2), qMax(1, w->height() / 2)));
        clock.advance(TimingUtil::debounceWindowMs + 1);
        QCoreApplication::processEvents();
    }
    void tapShown(const QString& name) { tap(shown(name)); }
    // The content of the dialog on top with that object name.
    QWidget* dialogNamed(const QString& name) {
        for (OverlayEntry* e : overlay().dialogs()) {
            if (e->content() && e->content()->objectName() == name &&
                e->state() != OverlayEntry::State::closing) {
                return e->content();
            }
        }
        return nullptr;
    }
    bool isOpen(const QString& tag) {
        for (OverlayEntry* e : overlay().dialogs()) {
            if (e->tag() == tag && e->state() != OverlayEntry::State::closing) {
                return true;
            }
        }
        return false;
    }
    // Confirms the confirmation on top, checking its title.
    void confirm(const QString& title) {
        ASSERT_TRUE(waitForDialog("circleConfirmDialog"));
        EXPECT_EQ(find<QLabel>("confirmTitle")->text(), title);
        click("confirmButton");
        settle();
    }

    QMutex mutex;
    QMap<QByteArray, Answer> answers;
    CirclePostDetailRecord listRecord;
    CirclePostDetailRecord lastHanded;
    QStringList heard;
};
