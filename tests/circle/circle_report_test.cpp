// The report dialog with its evidence picture, against the API peer and a storage peer: the
// report body, the written reason, the re-encoded evidence, the resource protocol and every
// refusal keeping what the writer entered.
#include "circle_fixture.h"

#include "images/image_fixtures.h"
#include "pages/circle/utils/circle_post_action_util.h"
#include "pages/circle/widgets/circle_action_dialogs.h"
#include "pages/circle/widgets/circle_small_views.h"
#include "services/community/report_evidence_upload_util.h"
#include "support/deployment_override.h"
#include "support/file_picker_driver.h"
#include "support/scoped_environment.h"

#include <optional>
#include <QDir>
#include <QImageReader>
#include <QPlainTextEdit>
#include <QRegularExpression>

// Tests reporting with two peers, one for the API and one for the storage, to which the deployment
// override points the program. Setup makes each step succeed, and a test then replaces the one
// reply it wants to fail. Submitting with a picture goes from the resource token to the storage,
// then to the confirmation and last to the report; without a picture just the report is sent. A
// file picker driver answers the panel, and the staged pictures land in a folder of the test.
class CircleReportTest : public CircleTest {
protected:
    // The folders are redirected and the deployment switched before a test can open a dialog, so
    // no picture or request goes to the real places. The replies registered here are the
    // successful path.
    void SetUp() override {
        CircleTest::SetUp();
        tmpFolder.emplace("TMPDIR", tmp.path().toLocal8Bit());
        // Pictures are staged under the cache folder: one of its own for each test.
        cacheFolder.emplace("XDG_CACHE_HOME", (tmp.path() + QStringLiteral("/cache")).toLocal8Bit());
        storage.setHandler([this](const RecordedRequest&) {
            // The lock covers the peer reading the reply while the test may be replacing it
            // through setStorageReply.
            QMutexLocker lock(&storageMutex);
            return storageReply;
        });
        deployment = std::make_unique<tvlo::test::DeploymentOverride>(peer().baseUrl(), storage.baseUrl());
        // The token reply has a null key, so the key seen later in the confirmation and the report
        // has to come from the storage's answer.
        serve("/app/qny/resourceToken", {{"status", 200}, {"data", {{"token", "up-token"}, {"key", nullptr}}}});
        serve("/app/qny/resource/confirm", {{"status", 200}, {"data", {{"id", 5}}}});
        serve("/app/circle/report", {{"status", 200}, {"data", true}});
        signIn();
    }
    // The dialogs go first, while their folders and peer addresses still hold. The overrides are
    // then undone in the reverse order of setup.
    void TearDown() override {
        overlay().reset();
        deployment.reset();
        cacheFolder.reset();
        tmpFolder.reset();
        CircleTest::TearDown();
    }
    // Goes through the same utility that takes target, type and title, and waits until the surface
    // is there. A failed ASSERT in here leaves this helper only; the calling test runs on.
    void open(qint64 id = 31, const char* type = "post", const char* title = "投诉帖子") {
        CirclePostActionUtil::showReportDialog(id, QString::fromUtf8(type), QString::fromUtf8(title));
        ASSERT_TRUE(waitForDialog("circleReportDialogSurface"));
    }
    // Null once the dialog has closed, which the tests use as the sign of a successful report.
    CircleReportDialogContent* dialog() { return find<CircleReportDialogContent>(QStringLiteral("circleReportDialog")); }
    // Picks the chip by its stored value and not by its label, and clicks it with the mouse so
    // that the chip's own handling runs. A value without a chip fails the test.
    void chooseReason(const QString& value) {
        for (QWidget* chip : dialog()->findChildren<QWidget*>(QStringLiteral("reasonChip"))) {
            if (chip->property("reasonValue").toString() == value) {
                QTest::mouseClick(chip, Qt::LeftButton);
                return;
            }
        }
        FAIL() << value.toStdString();
    }
    // A missing button gives an empty text, so the comparison in the test fails instead of
    // crashing.
    QString buttonLabel(const char* name) {
        auto* b = dialog()->findChild<CircleDialogButton*>(QString::fromLatin1(name));
        return b ? b->label() : QString();
    }
    // Replaces the whole text in one step, without key presses. The length limit of the field
    // applies to this way of entry too, as the test with 130 characters shows.
    void typeReason(const QString& text) {
        auto* field = dialog()->findChild<QPlainTextEdit*>(QStringLiteral("reasonText"));
        ASSERT_NE(field, nullptr);
        field->setPlainText(text);
    }
    // The size is part of the name, so pictures of different sizes lie side by side in the folder.
    QString writePng(int w, int h) {
        const QString path = tmp.filePath(QStringLiteral("picked_%1x%2.png").arg(w).arg(h));
        imgtest::writeFile(path, imgtest::encode(imgtest::pattern(w, h), "png"));
        return path;
    }
    // The answer is queued before the click, because the driver needs it when the panel opens. An
    // empty optional stands for a cancelled panel. True means that picking has ended, not that a
    // picture was taken: cancelling returns true as well.
    bool pickEvidence(const std::optional<QString>& answer) {
        picker.answers.push_back(answer);
        const std::optional<QString> before = dialog()->evidenceFile();
        click("pickEvidenceButton");
        return waitUntil([&] { return dialog() && !dialog()->isPicking(); });
    }
    // Holds refused reports too, in the order they arrived, so after a refusal the tests look at
    // the last entry.
    QList<Json> reports() {
        QList<Json> out;
        for (const RecordedRequest& r : requestsTo("/app/circle/report")) out << r.json();
        return out;
    }
    void setStorageReply(PeerResponse reply) {
        QMutexLocker lock(&storageMutex);
        storageReply = std::move(reply);
    }

    QTemporaryDir tmp;
    std::optional<tvlo::test::ScopedEnvironment> tmpFolder;
    std::optional<tvlo::test::ScopedEnvironment> cacheFolder;
    HttpTestPeer storage;
    QMutex storageMutex;
    // The answer for a stored picture. Its key is what the confirmation and the report must
    // repeat.
    PeerResponse storageReply = PeerResponse::json(Json{{"key", "report_evidence/stored-1.jpg"}, {"hash", "Fh"}});
    std::unique_ptr<tvlo::test::DeploymentOverride> deployment;
    FilePickerDriver picker;
};

// A reason is typed under "other" and then abandoned for "ad". The body must hold the label of the
// chosen chip, not the typed text.
TEST_F(CircleReportTest, WithoutEvidenceTheBodyHoldsTheChosenLabel) {
    open();
    EXPECT_EQ(find<QLabel>("reportTitle")->text(), "投诉帖子");
    chooseReason("other");
    typeReason("他抄袭了我的章节");
    chooseReason("ad");
    EXPECT_FALSE(dialog()->findChild<QPlainTextEdit*>(QStringLiteral("reasonText"))->isVisibleTo(dialog()));
    click("submitButton");
    ASSERT_TRUE(waitForToast("投诉已提交"));
    ASSERT_EQ(reports().size(), 1);
    // The whole object is compared, so an evidence key sent without a picture would fail here as
    // well.
    EXPECT_EQ(reports()[0], (Json{{"targetType", "post"}, {"targetId", 31}, {"reasonType", "ad"}, {"reason", "发布相关广告"}}));
    settle();
    EXPECT_EQ(dialog(), nullptr) << "closed after success";
}

// Blanks alone count as no reason, and the dialog must remain usable after that refusal.
TEST_F(CircleReportTest, OtherNeedsAWrittenReasonAndSendsItTrimmed) {
    open(20, "user", "投诉用户");
    chooseReason("other");
    typeReason("   ");
    click("submitButton");
    ASSERT_TRUE(waitForToast("请填写投诉原因"));
    EXPECT_TRUE(reports().isEmpty());
    EXPECT_FALSE(dialog()->isSubmitting());
    typeReason(QString(130, QChar(u'字')));
    // 130 characters were entered and the field keeps 120.
    EXPECT_EQ(dialog()->findChild<QPlainTextEdit*>(QStringLiteral("reasonText"))->toPlainText().size(), 120);
    typeReason("  盗用头像  ");
    click("submitButton");
    ASSERT_TRUE(waitForToast("投诉已提交"));
    EXPECT_EQ(reports()[0], (Json{{"targetType", "user"}, {"targetId", 20}, {"reasonType", "other"}, {"reason", "盗用头像"}}));
}

// Follows one picture from the panel to the report. The resource id has to be the same in the
// token request, the confirmation and the report, since it ties the three together.
TEST_F(CircleReportTest, EvidenceIsReEncodedUploadedConfirmedAndReported) {
    open();
    ASSERT_TRUE(pickEvidence(writePng(4000, 3000)));
    const std::optional<QString> file = dialog()->evidenceFile();
    ASSERT_TRUE(file);
    EXPECT_EQ(picker.asked.last().extensions, (QStringList{"jpg", "jpeg", "png", "webp"}));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("/report_evidence/report_evidence_[0-9a-f]{32}\\.jpg$")).match(*file).hasMatch())
        << file->toStdString();
    EXPECT_TRUE(file->startsWith(tmp.path()));
    QImageReader reader(*file);
    EXPECT_EQ(reader.format(), "jpeg");
    // 4000 by 3000 is scaled by 0.4 to 1600 by 1200, which keeps the proportions. The 800 by 600
    // picture further down is not enlarged.
    EXPECT_EQ(reader.size(), QSize(1600, 1200));
    EXPECT_EQ(buttonLabel("pickEvidenceButton"), "更换");
    EXPECT_EQ(find<QLabel>("evidenceLabel")->text(), "已选择证据图");

    // A cancelled panel keeps the choice; a small picture keeps its size.
    ASSERT_TRUE(pickEvidence(std::nullopt));
    EXPECT_EQ(dialog()->evidenceFile(), file);
    ASSERT_TRUE(pickEvidence(writePng(800, 600)));
    EXPECT_EQ(QImageReader(*dialog()->evidenceFile()).size(), QSize(800, 600));

    click("submitButton");
    ASSERT_TRUE(waitForToast("投诉已提交"));
    const RecordedRequest token = requestsTo("/app/qny/resourceToken").last();
    const QString resourceId = queryValue(token, "resourceId");
    EXPECT_EQ(queryValue(token, "resourceType"), "circle_report_evidence");
    EXPECT_EQ(queryValue(token, "ext"), "jpg");
    // The token request leaves the business id out, while the confirmation below sends it as an
    // empty text.
    EXPECT_FALSE(token.query.contains("businessId"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(resourceId).hasMatch());
    const Json confirm = requestsTo("/app/qny/resource/confirm").last().json();
    EXPECT_EQ(confirm["resourceId"], resourceId.toStdString());
    EXPECT_EQ(confirm["businessId"], "");
    EXPECT_EQ(confirm["qiniuKey"], "report_evidence/stored-1.jpg");
    EXPECT_EQ(confirm["mimeType"], "image/jpeg");
    EXPECT_EQ(confirm["sha256"], "");
    EXPECT_EQ(reports().last()["evidenceResourceId"], resourceId.toStdString());
    EXPECT_EQ(reports().last()["evidenceImageKey"], "report_evidence/stored-1.jpg");
}

// Fails the confirmation, the storage and the report in turn on one dialog. Each time the writer
// can submit again from the same dialog, and the reason and picture are compared with what was
// entered at the start.
TEST_F(CircleReportTest, RefusalsKeepEverythingTheWriterEntered) {
    open();
    chooseReason("other");
    typeReason("洗稿");
    ASSERT_TRUE(pickEvidence(writePng(400, 300)));
    const std::optional<QString> file = dialog()->evidenceFile();

    // A refused confirmation deletes the stored object first, then shows the server's text.
    serve("/app/qny/resource/confirm", {{"status", 500}, {"message", "资源确认失败"}});
    click("submitButton");
    ASSERT_TRUE(waitForToast("资源确认失败"));
    const QList<RecordedRequest> deletes = requestsTo("/app/qny/resource/delete");
    // The delete names the key the storage returned, so the object just uploaded is removed and no
    // report follows.
    ASSERT_EQ(deletes.size(), 1);
    EXPECT_EQ(deletes[0].json(), (Json{{"resourceType", "circle_report_evidence"}, {"businessId", ""},
                                       {"qiniuKey", "report_evidence/stored-1.jpg"}}));
    EXPECT_TRUE(reports().isEmpty());

    // The storage's own failure: the writer's text, not the transport's.
    serve("/app/qny/resource/confirm", {{"status", 200}, {"data", {{"id", 5}}}});
    setStorageReply(PeerResponse::json(Json{{"error", "bad token"}}, 401));
    click("submitButton");
    ASSERT_TRUE(waitForToast("证据图上传失败，请稍后重试"));
    EXPECT_TRUE(reports().isEmpty());

    // A refused report.
    setStorageReply(PeerResponse::json(Json{{"key", "report_evidence/stored-2.jpg"}}));
    serve("/app/circle/report", {{"status", 500}, {"message", "投诉过于频繁"}});
    click("submitButton");
    ASSERT_TRUE(waitForToast("投诉过于频繁"));
    ASSERT_NE(dialog(), nullptr);
    EXPECT_FALSE(dialog()->isSubmitting());
    EXPECT_EQ(buttonLabel("submitButton"), "提交投诉");
    EXPECT_EQ(dialog()->reasonValue(), "other");
    EXPECT_EQ(dialog()->findChild<QPlainTextEdit*>(QStringLiteral("reasonText"))->toPlainText(), "洗稿");
    EXPECT_EQ(dialog()->evidenceFile(), file);

    // Trying again uploads the evidence again.
    const int tokens = requestsTo("/app/qny/resourceToken").size();
    serve("/app/circle/report", {{"status", 200}, {"data", true}});
    click("submitButton");
    ASSERT_TRUE(waitForToast("投诉已提交"));
    EXPECT_EQ(requestsTo("/app/qny/resourceToken").size(), tokens + 1);
    EXPECT_EQ(reports().last()["evidenceImageKey"], "report_evidence/stored-2.jpg");

    // "移除" clears the evidence.
    open();
    ASSERT_TRUE(pickEvidence(writePng(100, 100)));
    click("removeEvidenceButton");
    EXPECT_FALSE(dialog()->evidenceFile());
    EXPECT_EQ(buttonLabel("pickEvidenceButton"), "选择");
}

TEST_F(CircleReportTest, TheDialogInBothThemes) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        // Each theme gets a new dialog, opened after the switch, and not one already drawn in the
        // other colours.
        overlay().reset();
        tvlo::test::useTheme(window.get(), dark);
        open();
        chooseReason("other");
        typeReason("内容抄袭");
        settle();
        const QImage img = tvlo::test::capturePng(window.get(), dark ? QStringLiteral("circle_report_dark")
                                                                     : QStringLiteral("circle_report_light"));
        EXPECT_TRUE(tvlo::test::paintedInTheme(img, tvlo::test::regionOf(img, window.get(), topContent()), dark, 300));
    }
    overlay().reset();
    // The loop ends in the dark theme, so the light one is put back.
    tvlo::test::useTheme(window.get(), false);
}
