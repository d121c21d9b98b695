// The own and cloud background lists of the editor preference controller on a real settings
// store: removals against the selection, list replies, the load state, the account that owns
// the cloud list, the identity conflicts of a confirmation, and the shipped preset pictures.
#include "data/account/account.h"
#include "data/local/sync_identity_repair_util.h"
#include "event/events.h"
#include "pages/book/logics/editor_config_logic.h"
#include "pages/book/utils/editor_background_color_sampler.h"
#include "support/coro.h"
#include "support/manual_clock.h"
#include "support/temp_app_support.h"
#include "utils/hive/hive_util.h"
#include "utils/theme_util.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QThreadPool>
#include <gtest/gtest.h>

using tvlo::test::runSync;
using tvlo::test::waitUntil;

namespace {

// The key follows from the id: item "c" has the key "k/c", which the selection tests compare.
EditorBackgroundItemEntity bglItem(const QString& id, bool selected = false) {
    EditorBackgroundItemEntity item;
    item.id = id;
    item.qiniuKey = "k/" + id;
    item.selected = selected;
    return item;
}

EditorBackgroundListEntity bglList(QList<EditorBackgroundItemEntity> items, qint64 limit = 3) {
    EditorBackgroundListEntity list;
    list.enabled = true;
    list.limit = limit;
    list.items = std::move(items);
    return list;
}

UserEntity bglUser(qint64 id) {
    UserEntity user;
    user.userId = id;
    return user;
}

// Runs the preference controller on a real settings store in the test's application folder. Tests
// write settings with store() or hive, and only then call start(), whose onInit() works from what
// is stored.
class EditorBackgroundListsTest : public AppSupportTest {
protected:
    void SetUp() override {
        ThemeUtil::setDarkModeForTesting(false);
        Clock::setInstance(&clock);
        runSync(HiveUtil::init());
        Account::instance().resetForTesting();
    }
    // Order matters. Worker jobs finish and their posted events are delivered while the controller
    // still exists; then the controller goes, before the store it writes to is closed, and the
    // manual clock is taken out last.
    void TearDown() override {
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        logic.reset();
        Account::instance().resetForTesting();
        HiveUtil::closeForTesting();
        Clock::setInstance(nullptr);
    }
    EditorConfigLogic& start() {
        // Acts as a restart on the same store. The new controller replaces the one before, so a
        // reference from an earlier start() must not be used afterwards.
        logic = std::make_unique<EditorConfigLogic>();
        logic->onInit();
        return *logic;
    }
    HiveValue stored(const char* key) const { return hive.get(key); }
    // setBool takes a HiveValue, so lists of text are stored through it too.
    void store(const char* key, const HiveValue& v) const { runSync(hive.setBool(key, v)); }
    QString writePicture(const QString& name) const {
        QDir().mkpath(appSupport.appSupportPath() + "/tvlo_images");
        QImage image(6, 4, QImage::Format_RGB32);
        image.fill(0xFF808080);
        // Relative to the application support folder, the form in which the own picture list keeps
        // its entries.
        const QString relative = "tvlo_images/" + name;
        EXPECT_TRUE(image.save(appSupport.appSupportPath() + "/" + relative, "PNG"));
        return relative;
    }
    bool onDisk(const QString& relative) const { return QFile::exists(appSupport.appSupportPath() + "/" + relative); }
    void signIn(qint64 user) {
        // The account is set before the event, so listeners already see the new user. The rounds
        // of event processing after it let queued follow-up work run.
        Account::instance().setSignedIn(bglUser(user), "token-" + QString::number(user));
        eventBus().fire(LoginSuccessEvent());
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
        }
    }

    ManualClock clock;
    HiveUtil hive;
    std::unique_ptr<EditorConfigLogic> logic;
};

TEST_F(EditorBackgroundListsTest, RemovingOwnPicturesFollowsTheSelection) {
    const QString a = writePicture("background_1.png");
    const QString b = writePicture("background_2.png");
    const QString c3 = writePicture("background_3.png");
    store("diyBgImageNameList", QStringList{a, b, c3});
    // In these tests bgType 2 is an own picture, 0 a preset colour, 1 a preset picture and 3 a
    // cloud picture; bgIndex counts within that kind. Index 1 is therefore picture b.
    runSync(hive.setInt("bgType", 2));
    runSync(hive.setInt("bgIndex", 1));
    EditorConfigLogic& c = start();

    // The one before the selected goes: the same picture stays chosen, one index lower.
    c.removeDiyBgImage(0);
    EXPECT_EQ(c.diyBgImageNameList(), (QStringList{b, c3}));
    EXPECT_EQ(c.bgType(), 2);
    EXPECT_EQ(c.bgIndex(), 0);
    EXPECT_EQ(c._currentDiyBgImagePath(), b);
    // Checked in the store as well as in memory, since a restart reads only the store.
    EXPECT_EQ(stored("bgIndex"), HiveValue(0));
    EXPECT_EQ(stored("diyBgImageNameList"), HiveValue(QStringList{b, c3}));
    // The file disappears some time after the list has changed, so it is waited for.
    ASSERT_TRUE(waitUntil([&] { return !onDisk(a); }));

    // One after it changes nothing; an invalid index is ignored.
    c.removeDiyBgImage(1);
    c.removeDiyBgImage(5);
    c.removeDiyBgImage(-1);
    // Only index 1 of the two left was valid: c3 goes, and 5 and -1 change nothing.
    EXPECT_EQ(c.diyBgImageNameList(), QStringList{b});
    EXPECT_EQ(c.bgIndex(), 0);

    // The selected one goes: preset colour 0, stored.
    c.removeDiyBgImage(0);
    EXPECT_TRUE(c.diyBgImageNameList().isEmpty());
    EXPECT_EQ(c.bgType(), 0);
    EXPECT_EQ(c.bgIndex(), 0);
    EXPECT_EQ(stored("bgType"), HiveValue(0));
    ASSERT_TRUE(waitUntil([&] { return !onDisk(b) && !onDisk(c3); }));

    // A stored path outside the application folder is dropped from the list, never deleted.
    store("diyBgImageNameList", QStringList{"../outside.png"});
    QFile outside(appSupport.dataHome() + "/outside.png");
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.close();
    EditorConfigLogic& again = start();
    again.removeDiyBgImage(0);
    // That a file is not deleted cannot be waited for. Running all worker jobs to their end first
    // means a deletion would have happened before the check below.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_TRUE(again.diyBgImageNameList().isEmpty());
    EXPECT_TRUE(outside.exists());
}

TEST_F(EditorBackgroundListsTest, ListRepliesMoveOrResetOnlyACloudSelection) {
    // type and index are the stored selection before the reply, and wantType and wantIndex the one
    // after it. In the third case index 2 no longer fits a list of one item and no item is marked,
    // so the selection falls back to 0, 0. In the fourth, index 1 of two still fits and stays.
    struct Case {
        const char* name;
        int type, index;
        QList<EditorBackgroundItemEntity> items;
        int wantType, wantIndex;
    } cases[] = {
        {"selected item moves a cloud selection", 3, 0, {bglItem("a"), bglItem("b"), bglItem("c", true)}, 3, 2},
        {"selected item leaves a preset picture", 1, 0, {bglItem("a"), bglItem("b"), bglItem("c", true)}, 1, 0},
        {"shorter list without selection resets", 3, 2, {bglItem("a")}, 0, 0},
        {"index still inside stays", 3, 1, {bglItem("a"), bglItem("b")}, 3, 1},
        {"first selected wins", 3, 0, {bglItem("a"), bglItem("b", true), bglItem("c", true)}, 3, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        runSync(hive.setInt("bgType", k.type));
        runSync(hive.setInt("bgIndex", k.index));
        // A new controller for each case, so the selection comes from the values just stored. The
        // list left by the previous case is replaced by the reply.
        EditorConfigLogic& c = start();
        // The limit of 5 differs from the helper's default of 3, so the check below shows that it
        // is taken from the reply.
        c.updateCloudBgList(bglList(k.items, 5));
        EXPECT_EQ(c.bgType(), k.wantType);
        EXPECT_EQ(c.bgIndex(), k.wantIndex);
        EXPECT_EQ(stored("bgType"), HiveValue(k.wantType));
        EXPECT_EQ(stored("bgIndex"), HiveValue(k.wantIndex));
        EXPECT_EQ(c.cloudBgLimit(), 5);
        EXPECT_EQ(c.cloudBgList().size(), k.items.size());
    }
    // The list is stored item by item, and read back after a restart.
    const QStringList texts = stored("cloudBgList").toTextList();
    // Three items from the last case, whose b and c are both marked as selected.
    ASSERT_EQ(texts.size(), 3);
    EXPECT_EQ(texts[0], R"({"id":"a","qiniuKey":"k/a","selected":false,"sizeBytes":0,"mimeType":"","updatedAt":""})");
    EXPECT_EQ(stored("cloudBgEnabled"), HiveValue(true));
    EditorConfigLogic& again = start();
    ASSERT_EQ(again.cloudBgList().size(), 3);
    EXPECT_TRUE(again.cloudBgList()[1].selected);
}

TEST_F(EditorBackgroundListsTest, SelectAndRemoveCloudPictures) {
    EditorConfigLogic& c = start();
    c.updateCloudBgList(bglList({bglItem("a", true), bglItem("b"), bglItem("c")}));
    c.selectCloudBg(7); // outside: ignored
    EXPECT_EQ(c.bgType(), 0);
    c.selectCloudBg(2);
    EXPECT_EQ(c.bgType(), 3);
    EXPECT_EQ(c.bgIndex(), 2);
    // Selecting moves the mark in the list too: "a" loses it and "c" gets it, so the list and the
    // index agree.
    EXPECT_FALSE(c.cloudBgList()[0].selected);
    EXPECT_TRUE(c.cloudBgList()[2].selected);
    EXPECT_EQ(c._currentCloudBgKey(), "k/c");

    c.removeCloudBg(0); // before the selection: the same picture stays chosen
    // The list is now b, c, so the index drops from 2 to 1 and the key still names c.
    EXPECT_EQ(c.bgIndex(), 1);
    EXPECT_EQ(c._currentCloudBgKey(), "k/c");
    c.removeCloudBg(1); // the selection: preset colour 0
    EXPECT_EQ(c.bgType(), 0);
    EXPECT_EQ(c.bgIndex(), 0);
    // Only "b" is left, in memory and in the store.
    EXPECT_EQ(c.cloudBgList().size(), 1);
    EXPECT_EQ(stored("cloudBgList").toTextList().size(), 1);
}

TEST_F(EditorBackgroundListsTest, LoadStateIsSingleFlightAndLoadsOnceUnlessForced) {
    EditorConfigLogic& c = start();
    EXPECT_TRUE(c.beginCloudBgLoad(false));
    // The first call has claimed the load, so until finishCloudBgLoad() a caller that gets false
    // must not start another, even a forced one.
    EXPECT_FALSE(c.beginCloudBgLoad(false));
    EXPECT_FALSE(c.beginCloudBgLoad(true)); // in flight
    c.finishCloudBgLoad(false);
    EXPECT_FALSE(c.isCloudBgLoaded());
    EXPECT_TRUE(c.beginCloudBgLoad(false)); // a failure lets the next one run
    c.finishCloudBgLoad(true);
    EXPECT_TRUE(c.isCloudBgLoaded());
    // After a success an ordinary call is turned away; only a forced one starts again.
    EXPECT_FALSE(c.beginCloudBgLoad(false));
    EXPECT_TRUE(c.beginCloudBgLoad(true));
    // A forced load clears the loaded state at its start, not at its end.
    EXPECT_FALSE(c.isCloudBgLoaded());
    EXPECT_TRUE(c.isCloudBgLoading());
    c.finishCloudBgLoad(false);
    EXPECT_FALSE(c.isCloudBgLoading());
}

TEST_F(EditorBackgroundListsTest, AnotherUsersSignInDropsTheKeptCloudList) {
    EditorConfigLogic& c = start();
    // Signed in before the list arrives, so user 7 is recorded as its owner.
    signIn(7);
    c.updateCloudBgList(bglList({bglItem("a"), bglItem("b")}));
    c.selectCloudBg(1);
    c.finishCloudBgLoad(true);
    EXPECT_EQ(stored("cloudBgOwnerUserId"), HiveValue(qint64(7)));
    // The epoch stays the same when the same user returns and grows when another signs in, so work
    // begun for the first user can be told from later work.
    const int epoch = c.cloudBgEpoch();

    // Signing out keeps it; the same user signing in again changes nothing.
    Account::instance().resetForTesting();
    signIn(7);
    EXPECT_EQ(c.cloudBgList().size(), 2);
    EXPECT_EQ(c.bgType(), 3);
    EXPECT_TRUE(c.isCloudBgLoaded());
    EXPECT_EQ(c.cloudBgEpoch(), epoch);

    // Another user: nothing of the first one is listed, drawn or sent.
    Account::instance().resetForTesting();
    signIn(8);
    EXPECT_TRUE(c.cloudBgList().isEmpty());
    EXPECT_EQ(c.bgType(), 0);
    // The choice was a cloud picture of the first user, so it falls back to preset colour 0
    // together with the list.
    EXPECT_EQ(c.bgIndex(), 0);
    EXPECT_FALSE(c.isCloudBgLoaded());
    EXPECT_GT(c.cloudBgEpoch(), epoch);
    EXPECT_EQ(stored("cloudBgList"), HiveValue(QStringList()));
    EXPECT_EQ(stored("bgType"), HiveValue(0));
    EXPECT_EQ(stored("cloudBgOwnerUserId"), HiveValue(qint64(8)));

    // A list kept before its owner was recorded is taken as the signing-in user's.
    runSync(hive.remove("cloudBgOwnerUserId"));
    store("cloudBgList", QStringList{R"({"id":"x","qiniuKey":"k/x"})"});
    // The index is still 0 from the reset above, which fits the list of one item.
    runSync(hive.setInt("bgType", 3));
    Account::instance().resetForTesting();
    // This replaces the controller that c refers to, so only the new reference is used from here
    // on.
    EditorConfigLogic& upgraded = start();
    signIn(9);
    EXPECT_EQ(upgraded.cloudBgList().size(), 1);
    EXPECT_EQ(upgraded.bgType(), 3);
    EXPECT_EQ(upgraded.cloudBgOwnerUserId(), 9);
}

TEST(EditorBackgroundConflict, ConfirmConflictsAreRecognisedForTheSentIdOnly) {
    // Builds a reply in the shape the parser reads: the kind of conflict and the ids it concerns,
    // next to the status code.
    auto reply = [](int status, const char* type, Json ids) {
        return ResponseEntity(status, "冲突", Json{{"conflictType", type}, {"dataIds", std::move(ids)}});
    };
    struct Case {
        const char* name;
        ResponseEntity reply;
        bool conflict;
    } cases[] = {
        {"ownership", reply(409, "editorBackground_id_ownership", Json::array({"id1"})), true},
        {"retired", reply(409, "editorBackground_id_retired", Json::array({"id1"})), true},
        {"another id", reply(409, "editorBackground_id_ownership", Json::array({"id2"})), false},
        {"no ids", reply(409, "editorBackground_id_ownership", Json::array()), false},
        {"twice", reply(409, "editorBackground_id_ownership", Json::array({"id1", "id1"})), false},
        {"other kind", reply(409, "chapter_id_ownership", Json::array({"id1"})), false},
        {"not 409", reply(400, "editorBackground_id_ownership", Json::array({"id1"})), false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Only "id1" was sent. A conflict counts when the status is 409, the type is one of the
        // two background kinds and the ids name "id1" exactly once; an empty list, another id or a
        // repeated one gives nothing.
        const auto parsed = SyncIdentityRepairUtil::parseConflict(k.reply, "editorBackground", {"id1"});
        EXPECT_EQ(parsed.has_value(), k.conflict);
        if (parsed) {
            EXPECT_EQ(parsed->ids, QStringList{"id1"});
        }
    }
    // Recognised only: there is no row to repair.
    const auto repaired = runSync(SyncIdentityRepairUtil::repair({"id1"}, "editorBackground"));
    EXPECT_FALSE(repaired.has_value());
}

TEST(EditorBackgroundPresets, EachPictureAveragesToItsListedBaseColour) {
    const QStringList& pictures = EditorConfigLogic::bgImageList();
    const QStringList& colours = EditorConfigLogic::bgImageColorList();
    // The lists belong together by position, so a picture added to one needs its colour at the
    // same index in the other.
    ASSERT_EQ(pictures.size(), colours.size());
    for (int i = 0; i < pictures.size(); ++i) {
        SCOPED_TRACE(pictures[i].toStdString());
        QFile file(":/" + pictures[i]);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const auto argb = EditorBackgroundColorSampler::_sampleBackgroundArgb(file.readAll());
        ASSERT_TRUE(argb);
        // Skips the first two characters and reads the rest as hexadecimal. Text that does not
        // parse gives 0, which would fail the comparison for any picture that is not nearly black.
        const QRgb listed = colours[i].mid(2).toUInt(nullptr, 16);
        // Each channel may differ by up to 4 from the listed value; alpha is not compared.
        EXPECT_LE(std::abs(qRed(*argb) - qRed(listed)), 4);
        EXPECT_LE(std::abs(qGreen(*argb) - qGreen(listed)), 4);
        EXPECT_LE(std::abs(qBlue(*argb) - qBlue(listed)), 4);
    }
    const QImage add(":/assets/images/book/book_bg_selector_add.png");
    ASSERT_FALSE(add.isNull());
    // Looks at the image's format only: it must have an alpha channel, whatever its pixels hold.
    EXPECT_TRUE(add.hasAlphaChannel());
}

} // namespace
