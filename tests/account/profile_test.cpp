// The profile: its rows, one field per change, the pickers it opens, and the avatar from
// the file panel through the crop dialog to object storage and the profile.
#include "account_fixture.h"
#include "pages/main/dialogs/decoration_dialog.h"

#include "images/image_fixtures.h"
#include "pages/main/edit_user_dialog.h"
#include "support/file_picker_driver.h"
#include "utils/error_zone.h"
#include "utils/file_util.h"
#include "widget/image_crop_scale_dialog.h"
#include "widget/selector_field.h"
#include "widget/user_decoration_views.h"
#include "support/scoped_environment.h"

#include <optional>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QUrlQuery>

namespace {
// Drives the profile dialog against two HTTP test peers, one for the app's API and one for object
// storage, and checks both the rows on screen and the exact request bodies. A test signs in with a
// chosen record, opens the dialog, edits through the pickers and waits for the POST to
// /app/user/info. Replies have to be served before the click that leads to the request, or the
// previous answer is still in place. Recorded requests add up over a test, so waits and counts are
// cumulative. The avatar tests also redirect the temporary folder and script the file panel.
QString queryValue(const QByteArray& query, const char* key) {
    // FullyDecoded turns percent escapes back into characters, so callers compare plain text. A
    // key that is absent gives an empty string, which fails the comparisons below instead of
    // crashing.
    return QUrlQuery(QString::fromLatin1(query)).queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded);
}
} // namespace

// Adds the storage peer, a private temporary folder and the scripted file panel to the account
// fixture. deployment and tmpFolder sit in resettable holders so that TearDown can end them at a
// chosen moment instead of leaving it to member destruction.
class ProfileTest : public AccountTest {
protected:
    void SetUp() override {
        // The base has to be set up first, because peer() and serve() are used further down.
        AccountTest::SetUp();
        // Staged avatars go to a temporary folder of this test's own.
        tmpFolder.emplace("TMPDIR", tmp.path().toLocal8Bit());
        // The handler copies the reply while holding the mutex that setStorageReply also takes, so
        // a reply swapped between two uploads is not read half-written. The copy is finished
        // before the lock is released.
        storage.setHandler([this](const RecordedRequest&) {
            QMutexLocker lock(&storageMutex);
            return storageReply;
        });
        deployment = std::make_unique<imgtest::DeploymentOverride>(peer().baseUrl(), storage.baseUrl());
        // The key is null here, so the key that the upload test finds in the confirmation has to
        // come from the storage reply.
        serve("/app/qny/resourceToken",
              {{"status", 200}, {"data", {{"token", "up-token"}, {"key", nullptr}}}});
        serve("/app/qny/resource/confirm", {{"status", 200}, {"data", true}});
    }
    void TearDown() override {
        // Both overrides end before the base is torn down. The folder behind TMPDIR still exists
        // at this point, since tmp is removed only when the fixture object is destroyed.
        deployment.reset();
        tmpFolder.reset();
        AccountTest::TearDown();
    }
    // The ASSERT inside this helper leaves only the helper, not the calling test. If the dialog
    // does not appear, the test runs on and its later lookups fail too.
    void open() {
        ErrorZone::spawn(EditUserDialog::show());
        ASSERT_TRUE(waitForDialog("editUserDialog"));
        EXPECT_EQ(overlay().dialogs().last()->tag(), "editUserDialog");
    }
    // Collects the bodies of the changes sent, in the order they arrived. Requests to the same
    // path with another method are skipped, so reading the record does not count as a change.
    QList<Json> profileBodies() {
        QList<Json> out;
        for (const RecordedRequest& r : requestsTo("/app/user/info")) {
            if (r.method == "POST") {
                out << r.json();
            }
        }
        return out;
    }
    // The count is the total since the test began, not the number of new posts. A test that has
    // already seen one post passes 2 to wait for the next.
    bool waitForProfilePost(int count = 1) {
        return waitUntil([&] { return profileBodies().size() >= count; });
    }
    // Chooses the entry of the dropdown under the selector.
    void choose(const QString& selector, int entry) {
        click(selector);
        ASSERT_TRUE(waitForDialog("dropdownDialog"));
        // Entries are numbered from zero: entry 2 of the month list is March, and entry 0 of the
        // gender list sends code 1.
        click(QStringLiteral("dropdownRow%1").arg(entry));
        settle();
    }
    // Takes effect for the next upload that reaches storage. It needs the same lock as the handler
    // installed in SetUp.
    void setStorageReply(PeerResponse reply) {
        QMutexLocker lock(&storageMutex);
        storageReply = std::move(reply);
    }
    QString writeJpeg() {
        const QString path = QDir(appSupport.dataHome()).filePath(QStringLiteral("portrait.jpg"));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        // The bytes reach the disk when f is destroyed on return, so the caller gets the path of a
        // complete file.
        f.write(imgtest::jpeg(400, 300));
        return path;
    }
    // Picks the file in the panel and confirms the crop.
    void uploadAvatar(const QString& file) {
        // The answer is queued before the click because the panel takes it as soon as the button
        // opens it.
        picker.answers.push_back(file);
        click("avatarButton");
        ASSERT_TRUE(waitForDialog("imageCropScaleDialog"));
        // Returns right after the click, while the upload may still be running. Callers wait for
        // the profile post or for a toast.
        click("confirmButton");
    }

    QTemporaryDir tmp;
    std::optional<tvlo::test::ScopedEnvironment> tmpFolder;
    HttpTestPeer storage;
    QMutex storageMutex;
    // Starts as a successful answer. The failure test swaps in other replies row by row.
    PeerResponse storageReply = PeerResponse::json(Json{{"key", "avatars/stored-1.jpg"}, {"hash", "Fh"}});
    std::unique_ptr<imgtest::DeploymentOverride> deployment;
    FilePickerDriver picker;
};

// Checks a filled record first and a nearly empty one second. The bio is shown without its outer
// spaces, and 951840000000 ms is 2000-02-29 16:00 UTC, which is midnight of 2000-03-01 in
// Shanghai.
TEST_F(ProfileTest, RowsShowTheRecordWithItsDefaults) {
    signIn({{"nick", "青山"},
            {"bio", "  写长篇的人  "},
            {"birthday", 951840000000LL},
            {"provinceCity", "浙江省-杭州市"}});
    open();
    EXPECT_EQ(rowTitles(), QStringList({"ID", "昵称", "我的装饰", "个人简介", "性别", "生日", "所在省市"}));
    EXPECT_EQ(rowValue("ID"), "7");
    EXPECT_EQ(find<UserNickname>("nickValue")->fullText(), "青山");
    EXPECT_EQ(rowValue("个人简介"), "写长篇的人");
    EXPECT_EQ(rowValue("性别"), "女"); // no gender
    EXPECT_EQ(rowValue("生日"), "2000-03-01");
    EXPECT_EQ(rowValue("所在省市"), "浙江省-杭州市");

    // Drops the first dialog so that the lookups below cannot find its rows.
    overlay().reset();
    // This record has nothing but a gender, and no value of the earlier sign-in carries over. The
    // missing birthday reads as time zero, hence 1970-01-01.
    signIn({{"gender", "1"}});
    open();
    EXPECT_EQ(rowValue("个人简介"), "未填写");
    EXPECT_EQ(rowValue("性别"), "男");
    EXPECT_EQ(rowValue("生日"), "1970-01-01");
    EXPECT_EQ(rowValue("所在省市"), "");
}

TEST_F(ProfileTest, ANicknameIsSentTrimmedAndCapsAtTwelve) {
    signIn({{"nick", "青山"}});
    open();
    clickRowButton("昵称");
    ASSERT_TRUE(waitForDialog("singleFieldDialog"));
    QLineEdit* field = input("singleFieldInput");
    field->clear();
    // Thirteen letters are typed one key at a time, so the limit is tested as a user meets it: the
    // m is dropped and twelve remain.
    QTest::keyClicks(field, QStringLiteral("abcdefghijklm"));
    EXPECT_EQ(field->text(), "abcdefghijkl"); // a 13th character cannot be typed
    // Two spaces, three characters and two spaces make seven, well under the limit, so what is
    // missing from the request was removed by trimming.
    field->setText(QStringLiteral("  新笔名  "));
    // Served before confirming, so that the refresh after the change already finds the new name.
    serveRecord({{"nick", "新笔名"}});
    click("confirmButton");
    ASSERT_TRUE(waitForProfilePost());
    // Comparing the whole body also proves that no other profile field travels with the change.
    EXPECT_EQ(profileBodies().first().dump(), R"({"nick":"新笔名"})");
    // The row is looked up again on each poll and may be absent for a moment, hence the null
    // check.
    ASSERT_TRUE(waitUntil([this] {
        auto* nick = find<UserNickname>("nickValue");
        return nick && nick->fullText() == "新笔名";
    }));
    EXPECT_GE(userUpdates, 1);
}

// The type is checked as well as the dialog, because the row must land on the avatar frames and
// not merely open the decorations.
TEST_F(ProfileTest, MyDecorationsOpensTheAvatarFrames) {
    signIn({});
    open();
    clickRowButton("我的装饰");
    ASSERT_TRUE(waitForDialog("decorationContent"));
    auto* decorations = qobject_cast<DecorationContent*>(topContent());
    ASSERT_NE(decorations, nullptr);
    EXPECT_EQ(decorations->selectedType(), QStringLiteral("avatar_frame"));
}

TEST_F(ProfileTest, AnEmptyBioIsSentAndClearsIt) {
    signIn({{"bio", "旧简介"}});
    open();
    clickRowButton("个人简介");
    ASSERT_TRUE(waitForDialog("singleFieldDialog"));
    // Three spaces are trimmed to nothing. The empty text is still sent, because that is how a
    // user removes a bio, and the row then falls back to its placeholder.
    input("singleFieldInput")->setText(QStringLiteral("   "));
    serveRecord({{"bio", ""}});
    click("confirmButton");
    ASSERT_TRUE(waitForProfilePost());
    EXPECT_EQ(profileBodies().first().dump(), R"({"bio":""})");
    EXPECT_TRUE(waitUntil([this] { return rowValue("个人简介") == "未填写"; }));
}

// Opens the picker once per stored gender without confirming, then sends one choice. A record
// without gender preselects 男, although the row itself shows 女 for it. Codes that are neither 1
// nor 2 preselect nothing.
TEST_F(ProfileTest, GenderPreselectionAndTheCodeSent) {
    struct Row {
        const char* name;
        Json gender; // null: none
        const char* preselected;
    };
    const Row rows[] = {
        {"no gender", nullptr, "男"}, {"female", "2", "女"}, {"other code", "9", ""}, {"empty", "", ""}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        overlay().reset();
        Json record = Json::object();
        // Null leaves the key out of the record altogether, which is a different case from the
        // empty string in the last row.
        if (!row.gender.is_null()) {
            record["gender"] = row.gender;
        }
        signIn(record);
        open();
        clickRowButton("性别");
        ASSERT_TRUE(waitForDialog("singleSelectionDialog"));
        EXPECT_EQ(find<SelectorField>("selectionSelector")->text(), QString::fromUtf8(row.preselected));
    }
    // Goes on in the dialog of the last row, where nothing is preselected, so the code sent can
    // only come from this choice. No earlier row confirmed, so the first post is this one.
    choose("selectionSelector", 0);
    click("confirmButton");
    ASSERT_TRUE(waitForProfilePost());
    EXPECT_EQ(profileBodies().first().dump(), R"({"gender":"1"})");
}

TEST_F(ProfileTest, ABirthdayIsSentAsTheLocalMidnight) {
    signIn({{"birthday", 946656000000LL}}); // 2000-01-01 in Shanghai
    open();
    clickRowButton("生日");
    ASSERT_TRUE(waitForDialog("selectDateDialog"));
    // Only the month changes, from January to March, and the day stays 1. That is 31 + 29 = 60
    // days, or 5184000000 ms, in the leap year 2000: 946656000000 + 5184000000 = 951840000000.
    choose("monthSelector", 2);
    serveRecord({{"birthday", 951840000000LL}});
    click("confirmButton");
    ASSERT_TRUE(waitForProfilePost());
    // The time is sent as a bare number of milliseconds, without quotes.
    EXPECT_EQ(profileBodies().first().dump(), R"({"birthday":951840000000})");
    EXPECT_TRUE(waitUntil([this] { return rowValue("生日") == "2000-03-01"; }));
}

// The stored text is split at the hyphen into the two selectors. Confirming without a change sends
// the same joined text back, so the round trip must not alter it.
TEST_F(ProfileTest, TheCityPickerStartsOnTheStoredValue) {
    signIn({{"provinceCity", "浙江省-杭州市"}});
    open();
    clickRowButton("所在省市");
    ASSERT_TRUE(waitForDialog("selectCityDialog"));
    EXPECT_EQ(find<SelectorField>("provinceSelector")->text(), "浙江省");
    EXPECT_EQ(find<SelectorField>("citySelector")->text(), "杭州市");
    click("confirmButton");
    ASSERT_TRUE(waitForProfilePost());
    EXPECT_EQ(profileBodies().first().dump(), R"({"provinceCity":"浙江省-杭州市"})");
}

TEST_F(ProfileTest, ARefusedChangeIsToastedAndTheRowsStay) {
    signIn({{"nick", "青山"}});
    open();
    // Set after the dialog is open, so the refusal meets the change and not the loading of the
    // profile.
    serve("/app/user/info", {{"status", 400}, {"message", "昵称包含敏感词"}});
    clickRowButton("昵称");
    ASSERT_TRUE(waitForDialog("singleFieldDialog"));
    input("singleFieldInput")->setText(QStringLiteral("坏名字"));
    click("confirmButton");
    ASSERT_TRUE(waitForToast("昵称包含敏感词"));
    // The old name must remain, which shows that the row is not changed ahead of the server's
    // answer.
    EXPECT_EQ(find<UserNickname>("nickValue")->fullText(), "青山");
}

// Follows one picture through every station: panel, crop, staged file, upload token, storage,
// confirmation and profile. A second upload then proves that ids and staged files are not reused.
TEST_F(ProfileTest, TheAvatarIsStagedUploadedConfirmedAndSetOnTheProfile) {
    signIn();
    open();
    const QString file = writeJpeg();
    const QDir staging(FileUtil::absolutePath(QStringLiteral("tvlo_images"), DirectoryType::temporary));
    // Lists the folder anew on each call. A folder that does not exist yet gives an empty set.
    const auto stagedNow = [&staging] {
        const QStringList names = staging.entryList({QStringLiteral("avatar_*.jpg")}, QDir::Files);
        return QSet<QString>(names.begin(), names.end());
    };
    // Taken before the first upload, so that subtracting it later leaves just the files staged by
    // this test.
    const QSet<QString> before = stagedNow();
    serveRecord({{"avatar", "avatars/stored-1.jpg"}});
    uploadAvatar(file);
    ASSERT_TRUE(waitForProfilePost());
    // Fatal on purpose, because the next two lines index the first entry.
    ASSERT_EQ(picker.asked.size(), 1);
    EXPECT_EQ(picker.asked[0].label, "image");
    EXPECT_EQ(picker.asked[0].extensions, QStringList({"png", "jpeg", "jpg"}));

    const RecordedRequest token = requestsTo("/app/qny/resourceToken").first();
    EXPECT_EQ(queryValue(token.query, "resourceType"), "avatar");
    EXPECT_EQ(queryValue(token.query, "ext"), "jpg");
    // The id is read from the token request and compared with the confirmation below, so both
    // steps must speak of the same resource.
    const QString resourceId = queryValue(token.query, "resourceId");
    EXPECT_EQ(resourceId.size(), 32);
    const Json confirm = requestsTo("/app/qny/resource/confirm").first().json();
    // The list is compared as a whole: a missing, extra or reordered key fails.
    EXPECT_EQ(keysOf(confirm), QStringList({"resourceId", "resourceType", "businessId", "qiniuKey",
                                            "sizeBytes", "mimeType", "sha256"}));
    EXPECT_EQ(confirm["resourceId"], resourceId.toStdString());
    EXPECT_EQ(confirm["resourceType"], "avatar");
    EXPECT_EQ(confirm["businessId"], "");
    // This is the key answered by storage, and the profile post below must carry the same one.
    EXPECT_EQ(confirm["qiniuKey"], "avatars/stored-1.jpg");
    EXPECT_EQ(confirm["mimeType"], "image/jpeg");
    EXPECT_EQ(confirm["sha256"], "");
    EXPECT_EQ(profileBodies().first().dump(), R"({"avatar":"avatars/stored-1.jpg"})");

    // The staged crop is a real JPEG of the size confirmed.
    const QStringList staged = (stagedNow() - before).values();
    ASSERT_EQ(staged.size(), 1);
    QFile stagedFile(staging.filePath(staged.first()));
    // size() works on a file that is not open yet, so this is its length on disk.
    EXPECT_EQ(confirm["sizeBytes"], stagedFile.size());
    ASSERT_TRUE(stagedFile.open(QIODevice::ReadOnly));
    // A JPEG starts with the marker FF D8, and FF begins the next marker.
    EXPECT_TRUE(stagedFile.read(3).startsWith("\xFF\xD8\xFF"));
    // The loading view has to be gone before the avatar button is clicked again for the second
    // upload.
    EXPECT_TRUE(waitUntil([] { return !OverlayManager::instance().isLoadingShown(); }));

    // A second upload: another id and another staged file.
    uploadAvatar(file);
    ASSERT_TRUE(waitForProfilePost(2));
    const QString secondId = queryValue(requestsTo("/app/qny/resourceToken").at(1).query, "resourceId");
    EXPECT_NE(secondId, resourceId);
    const QSet<QString> added = stagedNow() - before;
    // The snapshot dates from before the first upload, so both staged files are counted.
    EXPECT_EQ(added.size(), 2);
    for (const QString& name : added) {
        QFile::remove(staging.filePath(name));
    }
}

// Each row breaks the chain at one place: the token request, the token's type, the key missing
// from the storage reply, or the storage status. A refusal by the app server shows that server's
// message, while the other three show the general one.
TEST_F(ProfileTest, AvatarFailuresCloseTheLoadingViewAndChangeNothing) {
    struct Row {
        const char* name;
        Json tokenReply;
        PeerResponse storage;
        const char* toast;
    };
    const Row rows[] = {
        {"token refused",
         {{"status", 500}, {"message", "凭证获取失败"}},
         PeerResponse::json(Json{{"key", "k"}}),
         "凭证获取失败"},
        {"token not a text",
         {{"status", 200}, {"data", {{"token", 42}}}},
         PeerResponse::json(Json{{"key", "k"}}),
         "上传失败，请联系客服"},
        {"storage answers no key",
         {{"status", 200}, {"data", {{"token", "t"}}}},
         PeerResponse::json(Json{{"hash", "h"}}),
         "上传失败，请联系客服"},
        {"storage refuses",
         {{"status", 200}, {"data", {{"token", "t"}}}},
         PeerResponse::json(Json{{"error", "bad token"}}, 401),
         "上传失败，请联系客服"},
    };
    signIn();
    open();
    const QString file = writeJpeg();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        serve("/app/qny/resourceToken", row.tokenReply);
        setStorageReply(row.storage);
        uploadAvatar(file);
        ASSERT_TRUE(waitForToast(QString::fromUtf8(row.toast)));
        EXPECT_FALSE(overlay().isLoadingShown());
        // Holds for all rows so far, since the recorded requests are not cleared between them.
        EXPECT_TRUE(profileBodies().isEmpty());
        // Moves the test clock on so that the toast can run out. The last three rows expect the
        // same text, and a toast left over would satisfy the next wait too early.
        clock.advance(3000);
        settle();
    }
    EXPECT_TRUE(requestsTo("/app/qny/resource/confirm").isEmpty());

    // A file that is no picture: the crop dialog says so and nothing is sent.
    const QString broken = QDir(appSupport.dataHome()).filePath(QStringLiteral("broken.jpg"));
    QFile f(broken);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a picture");
    // Closed by hand because f stays in scope: the text must be on disk before the dialog reads
    // the file.
    f.close();
    // The rows above have already asked for tokens, so the check compares with this count and not
    // with zero.
    const int tokens = int(requestsTo("/app/qny/resourceToken").size());
    // uploadAvatar is not used here, since it would go on to confirm the crop.
    picker.answers.push_back(broken);
    click("avatarButton");
    ASSERT_TRUE(waitForToast(QString::fromUtf8(ImageCropScaleDialog::unreadableMessage)));
    EXPECT_EQ(requestsTo("/app/qny/resourceToken").size(), tokens);
}

TEST_F(ProfileTest, Screenshots) {
    signIn({{"nick", "青山写手"},
            {"bio", "写都市长篇，日更六千"},
            {"gender", "1"},
            {"birthday", 951840000000LL},
            {"provinceCity", "浙江省-杭州市"}});
    // The first callback opens the dialog, the second tells when the content is ready, and the
    // third checks what is in the picture. The city is the last row, so it serves as the sign that
    // the rows are filled.
    captureBoth(
        QStringLiteral("profile"), [this] { open(); },
        [this] { return rowValue("所在省市") == "浙江省-杭州市"; },
        [this] {
            EXPECT_EQ(find<UserNickname>("nickValue")->fullText(), "青山写手");
            EXPECT_EQ(rowValue("个人简介"), "写都市长篇，日更六千");
            EXPECT_EQ(rowValue("生日"), "2000-03-01");
        });
}
