// The read-aloud panel over a real session: the catalogue from the test peer, a scripted
// speaker service, real clicks, the overlay for its dialogs and toasts.
#include "data/speech/speech_session.h"
#include "pages/book/logics/speech_session_backend.h"
#include "pages/book/widgets/speech/speech_action.h"
#include "pages/book/widgets/speech/speech_download_summary.h"
#include "pages/book/widgets/speech/speech_package_group.h"
#include "pages/book/widgets/speech/speech_package_source.h"
#include "pages/book/widgets/speech/speech_panel.h"
#include "pages/book/widgets/speech/speech_playback_controls.h"
#include "pages/book/widgets/speech/speech_session_packages.h"
#include "services/speech/speech_download_service.h"
#include "speech_clip_fixture.h"
#include "support/temp_app_support.h"
#include "pages/book/widgets/speech/speech_voice_row.h"
#include "platform/overlay/overlay_manager.h"
#include "speech_voice_fixture.h"
#include "support/http_test_peer.h"
#include "support/png_capture.h"
#include "support/shown_toast.h"
#include "support/theme_window.h"
#include "utils/hive/hive_util.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/elided_text_view.h"
#include "widget/text_editor_controller/rich_text_editing_controller.h"
#include "support/picture_checks.h"

#include <QAccessible>
#include <QLabel>
#include <QScrollArea>
#include <QTest>
#include <gtest/gtest.h>

using namespace speechtest;
using tvlo::test::runSync;
using tvlo::test::waitUntil;

namespace {

// The package store's state as a test sets it; the operations are recorded.
class ScriptedPackages : public SpeechPackageSource {
public:
    // Tests write these fields directly. A panel that is already shown learns of a change only
    // when the test also emits changed().
    QList<SpeechPackageEntity> list;
    bool isBusy = false;
    std::optional<qint64> active;
    // Installation is looked up by the package's hash, not by its id.
    QSet<QString> installedSha;
    QSet<qint64> tasks;
    // An entry may stay here after isBusy is false again; some tests rely on that to separate a
    // running download from a remembered one.
    QMap<qint64, SpeechPackageStatus> statuses;
    bool pausable = false;
    QStringList calls;

    QList<SpeechPackageEntity> packages() const override { return list; }
    bool busy() const override { return isBusy; }
    std::optional<qint64> activePackageId() const override { return active; }
    bool isInstalled(const QString& sha) const override { return installedSha.contains(sha); }
    bool hasTask(qint64 id) const override { return tasks.contains(id); }
    std::optional<SpeechPackageStatus> status(qint64 id) const override {
        // A missing entry must give nullopt and not a default status, because a kept task without
        // a status is a state of its own.
        return statuses.contains(id) ? std::optional(statuses.value(id)) : std::nullopt;
    }
    bool canPause() const override { return pausable; }
    bool tasksUnreadable() const override { return false; }
    QString message() const override { return {}; }
    bool canPreviewLocal(const SpeechPackageEntity& p, const SpeechVoiceEntity& v) const override {
        // A voice can be heard if it has an online clip or if its package is installed, so the
        // same voice may change from one to the other.
        return !v.previewUrl.isEmpty() || isInstalled(p.sha256);
    }
    QCoro::Task<void> download(SpeechPackageEntity p, bool confirmed) override {
        // The flag is written as 1 or 0: "download:1:1" is package 1 after a confirmation,
        // "download:1:0" the same package without one.
        calls << QStringLiteral("download:%1:%2").arg(p.id).arg(confirmed);
        co_return;
    }
    void pause() override { calls << QStringLiteral("pause"); }
    void forgetTask(qint64 id) override { calls << QStringLiteral("forget:%1").arg(id); }
    QCoro::Task<void> removePackage(SpeechPackageEntity p) override {
        calls << QStringLiteral("remove:%1").arg(p.id);
        co_return;
    }
    QCoro::Task<void> selectLocal(SpeechPackageEntity, SpeechVoiceEntity v) override {
        calls << QStringLiteral("select:%1").arg(v.speakerId);
        co_return;
    }
    QCoro::Task<void> previewLocal(SpeechPackageEntity, SpeechVoiceEntity) override { co_return; }
    QCoro::Task<void> stopPreview() override { co_return; }
};

// Gives the same package for the same id on each call, so a test can build it again to get its
// hash. Of the three voices, 0 has an online clip, 1 has none and 2 is disabled, which is why the
// tests expect two usable voices.
SpeechPackageEntity package(qint64 id, bool compatible = true) {
    SpeechPackageEntity p;
    p.id = id;
    // The markup is deliberate test data: names must reach labels, dialogs and accessible names as
    // plain text.
    p.name = QStringLiteral("<b>晨光</b>音色包");
    // Sixty-four copies of one letter chosen by the id, for example b for id 1 and d for id 3, so
    // packages with different small ids never share a hash.
    p.sha256 = QString(64, QChar(char16_t(u'a' + id)));
    p.sizeBytes = 50 * 1024 * 1024;
    // Differs from the download size, so a text that shows the wrong one of the two is noticed.
    p.unpackedBytes = qint64(51.3 * 1024 * 1024);
    p.priceGold = 30;
    p.compatible = compatible;
    for (int i = 0; i < 3; ++i) {
        SpeechVoiceEntity v;
        v.speakerId = i;
        v.name = QStringLiteral("声音%1").arg(i);
        v.enabled = i != 2;
        v.previewUrl = i == 0 ? QStringLiteral("http://127.0.0.1/p.wav") : QString();
        p.voices << v;
    }
    return p;
}

// Runs a real panel on a real session. The usual order in a test is voices(), saved settings and
// usePackages() first, then open(), then show(), because session and panel are built from that
// state.
class SpeechPanelTest : public SignedInSpeechTest {
protected:
    void SetUp() override {
        SignedInSpeechTest::SetUp();
        // Saved settings outlive a session, so a voice or speed left by an earlier test would
        // change what the panel shows at the start.
        runSync(HiveUtil().remove(SpeechSession::voiceSettingsKey(userId)));
        runSync(HiveUtil().remove(SpeechSession::speedSettingsKey(userId)));
        // The default answer is a catalogue without packages; tests that need some put a scripted
        // store or their own handler in its place.
        HttpTestPeer::shared().respondJson(
            {{"status", 200}, {"data", {{"userId", userId}, {"gold", 5}, {"packages", Json::array()}}}});
        SpeechSession::setSystemSpeechFactory([this] {
            auto service = std::make_unique<ScriptedTts>();
            // Only a borrowed pointer: the service is moved into the SystemSpeech on the next
            // line. It is set again whenever a session asks for a new system speech.
            tts = service.get();
            return std::make_unique<SystemSpeech>(std::move(service), host.channel());
        });
        controller = std::make_unique<RichTextEditingController>();
        // Three sentences, the source of the "3" in the status texts the tests expect.
        controller->setText(QStringLiteral("一二三。四五六。七八九。"));
        window = std::make_unique<QWidget>();
        window->resize(900, 800);
        window->show();
        // Dialogs and toasts are shown over this window, so it is attached before a panel can ask
        // for one.
        OverlayManager::instance().attach(window.get());
        HUDUtil::init();
    }
    void TearDown() override {
        // The panel goes first because it works with raw pointers to the session and the package
        // store. The session is closed next, while the controller it was opened with still exists,
        // and the overlay lets go of the window before the window is deleted.
        panel.reset();
        SpeechPackageSource::setProvider({});
        SpeechSessionPackages::uninstall();
        settle();
        // There may be no session left, for example when the test closed it itself.
        if (SpeechSession* s = SpeechSession::current()) {
            runSync(s->close());
        }
        runSync(SpeechDownloadService::instance().resetForTesting());
        SpeechSession::setStoreSource({});
        SpeechSession::setPlayerFactory({});
        OverlayManager::instance().attach(nullptr);
        window.reset();
        SpeechSession::setSystemSpeechFactory({});
        controller.reset();
        SignedInSpeechTest::TearDown();
    }
    // Voice i gets the id sit/cmn<i>, which the session's voice key carries as
    // "system:sit/cmn<i>". The list replaces any earlier one.
    void voices(int n) {
        QVariantList list;
        for (int i = 0; i < n; ++i) {
            list << hostVoice(QStringLiteral("sit/cmn%1").arg(i), QStringLiteral("Voice %1").arg(i),
                              QStringLiteral("cmn"));
        }
        host.voices = list;
    }
    SpeechSession* open() {
        SpeechSession* s = runSync(SpeechSession::open(controller.get(), SpeechSessionBackend::targetFor(controller.get()),
                                                       [] { return true; }));
        return s;
    }
    SpeechPanel* show(SpeechSession* s, QSize size = {300, 700}) {
        // The new panel is built before the assignment deletes the old one, so two panels briefly
        // share the session. Pointers into the old panel are invalid afterwards.
        panel = std::make_unique<SpeechPanel>(s, [this] { ++closes; }, nullptr, window.get());
        panel->resize(size);
        panel->show();
        settle();
        return panel.get();
    }
    static void settle() {
        // Several rounds, because handling one event may post others that the tests also want
        // finished.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
        }
        // processEvents() alone does not carry out deleteLater() when no event loop is running.
        // After this line replaced widgets are really gone, so tests fetch rows and buttons again
        // instead of keeping old pointers.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    template <class W>
    static QStringList texts(QWidget* root) {
        QStringList out;
        for (auto* w : root->findChildren<W*>()) {
            // Visibility is judged relative to root, so the result does not depend on whether the
            // window above it is shown.
            if (w->isVisibleTo(root)) {
                // The branch is chosen at compile time, since the two kinds of label offer
                // different functions for their text.
                if constexpr (std::is_same_v<W, SpeechLabel>) {
                    out << w->fullText();
                } else {
                    out << w->text();
                }
            }
        }
        return out;
    }
    static QString topTag() {
        const auto d = OverlayManager::instance().dialogStack();
        // Walks from the topmost dialog down and passes over those no longer shown, so a dialog
        // that is being closed does not count. An empty result means no dialog is open.
        for (auto it = d.rbegin(); it != d.rend(); ++it) {
            if (it->shown) {
                return it->tag;
            }
        }
        return {};
    }
    static void click(QWidget* w) {
        // A failure here leaves only this helper; the calling test goes on, so tests check
        // important widgets themselves beforehand.
        ASSERT_TRUE(w);
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
        settle();
    }

    // The fixture owns the store and the panel only borrows it. Call this before show(), and do
    // not call it again while a panel still uses the earlier store.
    ScriptedPackages* usePackages(QList<SpeechPackageEntity> list) {
        store = std::make_unique<ScriptedPackages>();
        store->list = std::move(list);
        SpeechPackageSource::setProvider([this](SpeechSession*) { return store.get(); });
        return store.get();
    }
    // The message as shown, its lines joined.
    static QString dialogText(QWidget* dialog) {
        auto* message = dialog->findChild<ElidedTextView*>(QStringLiteral("alertMessage"));
        return message ? message->visibleLines().join(QString()) : QString();
    }
    // Needs at least one open dialog, so callers wait for the expected tag first.
    static QWidget* topDialog() { return OverlayManager::instance().dialogs().last()->content(); }

    std::unique_ptr<ScriptedPackages> store;
    ScriptedVoiceChannel host;
    ScriptedTts* tts = nullptr;
    std::unique_ptr<RichTextEditingController> controller;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<SpeechPanel> panel;
    int closes = 0;
};

TEST_F(SpeechPanelTest, TheSystemVoiceListShowsFourAndExpandsOnlyBeyondFour) {
    struct Case {
        int voices;
        int rows;
        QString toggle;
        bool noVoicesNote;
    };
    // With five voices only four rows appear, and the toggle names the total of five; with exactly
    // four there is nothing to expand and so no toggle.
    const std::vector<Case> cases{{0, 0, {}, true},
                                  {4, 4, {}, false},
                                  {5, 4, QStringLiteral("展开全部（5）"), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.voices);
        voices(c.voices);
        SpeechSession* s = open();
        SpeechPanel* p = show(s);
        EXPECT_EQ(p->systemVoiceRows().size(), c.rows);
        EXPECT_EQ(p->systemVoiceToggle() ? p->systemVoiceToggle()->text() : QString(), c.toggle);
        EXPECT_EQ(texts<QLabel>(p).contains(QStringLiteral("暂无可用中文音色")), c.noVoicesNote);
        EXPECT_TRUE(texts<QLabel>(p).contains(QStringLiteral("暂无音色包")));
        // The panel has to go before its session is closed; the next case opens a fresh session
        // with its own voice list.
        panel.reset();
        runSync(s->close());
    }

    voices(5);
    SpeechSession* s = open();
    SpeechPanel* p = show(s);
    click(p->systemVoiceToggle());
    EXPECT_EQ(p->systemVoiceRows().size(), 5);
    EXPECT_EQ(p->systemVoiceToggle()->text(), "收起音色");
    // A reopened panel of the same session starts collapsed again.
    p = show(s);
    EXPECT_EQ(p->systemVoiceRows().size(), 4);
}

TEST_F(SpeechPanelTest, ChoosingAVoiceRowSelectsItInTheSessionAndTheRowIsAnnouncedWithItsSubtitle) {
    voices(2);
    SpeechSession* s = open();
    SpeechPanel* p = show(s);
    SpeechVoiceChoice* second = p->systemVoiceRows().at(1)->choice();
    // The name begins with the title and a full-width comma; what follows is the subtitle, whose
    // wording is left open here.
    EXPECT_TRUE(second->accessibleName().startsWith(QStringLiteral("Voice 1，")));
    EXPECT_FALSE(second->isChecked());
    click(second);
    // The click only starts the selection, which finishes later, so the test waits for the session
    // before it looks at the row.
    ASSERT_TRUE(waitUntil([&] { return s->voiceKey() == QStringLiteral("system:sit/cmn1"); }));
    settle();
    // Fetched again from the panel, because the row clicked above may have been replaced when the
    // choice changed.
    EXPECT_TRUE(p->systemVoiceRows().at(1)->choice()->isChecked());
    EXPECT_EQ(p->playbackControls()->titleLine()->fullText(), "Voice 1");
    EXPECT_EQ(p->playbackControls()->statusLine()->fullText(), "共 3 句");
    EXPECT_TRUE(p->playbackControls()->fromCursorAction()->isEnabled()) << "the cursor sits at the start";
}

TEST_F(SpeechPanelTest, WithoutAVoiceEveryReadingControlIsDisabledAndTheTitleAsksForOne) {
    voices(1);
    SpeechSession* s = open();
    SpeechPlaybackControls* c = show(s)->playbackControls();
    EXPECT_EQ(c->titleLine()->fullText(), "请选择音色");
    EXPECT_EQ(c->statusLine(), nullptr) << "sentences and no voice: no status line";
    // None of these can work without a voice. The speed chip, checked at the end, is left out
    // because speed can be set beforehand.
    for (QWidget* w : std::initializer_list<QWidget*>{c->mainButton(), c->previousButton(), c->nextButton(),
                                                      c->fromStartAction(), c->fromCursorAction(), c->stopAction()}) {
        EXPECT_FALSE(w->isEnabled()) << w->accessibleName().toStdString();
    }
    EXPECT_EQ(c->mainButton()->text(), "开始朗读");
    EXPECT_TRUE(c->speedChip()->isEnabled());
}

TEST_F(SpeechPanelTest, ReadingFromTheMainButtonShowsProgressAndTheStepButtonsFollowTheIndex) {
    voices(1);
    // Stores the voice key for this user before the session opens, so the session starts with a
    // voice already chosen and no click is needed.
    runSync(HiveUtil().setBool(SpeechSession::voiceSettingsKey(userId), QStringLiteral("system:sit/cmn0")));
    // Removes the cursor, which leaves reading from the start possible but not reading from the
    // cursor.
    controller->setSelection(TextSelection::invalid());
    SpeechSession* s = open();
    SpeechPanel* p = show(s);
    SpeechPlaybackControls* c = p->playbackControls();
    EXPECT_FALSE(c->previousButton()->isEnabled()) << "index 0";
    EXPECT_TRUE(c->nextButton()->isEnabled());
    EXPECT_FALSE(c->fromCursorAction()->isEnabled()) << "no cursor";
    click(c->mainButton());
    ASSERT_TRUE(waitUntil([&] { return tts->count("speak:") > 0; }));
    // Each round settles and asks the panel for its controls again, since a state change may
    // replace them and a kept pointer would then be dangling.
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return p->playbackControls()->mainButton()->text() == QStringLiteral("暂停朗读");
    }));
    c = p->playbackControls();
    // The index counts from 0 and the display from 1, so index 0 of three sentences reads 1/3.
    EXPECT_EQ(c->statusLine()->fullText(), "朗读中 · 1/3 句");
    EXPECT_EQ(c->sentenceLine()->fullText(), "一二三。");
    EXPECT_TRUE(c->stopAction()->isEnabled());

    click(c->mainButton());
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return p->playbackControls()->mainButton()->text() == QStringLiteral("继续朗读");
    }));
    EXPECT_EQ(p->playbackControls()->statusLine()->fullText(), "已暂停 · 1/3 句");

    // Takes the paused reading from index 0 to index 2, the last of three, which turns the two
    // step buttons round: previous is now possible and next is not.
    runSync(s->step(2));
    settle();
    EXPECT_TRUE(p->playbackControls()->previousButton()->isEnabled());
    EXPECT_FALSE(p->playbackControls()->nextButton()->isEnabled()) << "last sentence";
}

TEST_F(SpeechPanelTest, TheStatusLineSaysWhenTheChapterIsEmpty) {
    voices(1);
    controller->setText(QString());
    // A voice is chosen here, so the empty text is the only reason left for the disabled controls.
    runSync(HiveUtil().setBool(SpeechSession::voiceSettingsKey(userId), QStringLiteral("system:sit/cmn0")));
    SpeechPlaybackControls* c = show(open())->playbackControls();
    EXPECT_EQ(c->statusLine()->fullText(), "正文为空");
    EXPECT_FALSE(c->mainButton()->isEnabled());
    EXPECT_FALSE(c->fromStartAction()->isEnabled());
}

TEST_F(SpeechPanelTest, SpeedLabelsAndTheSpeedList) {
    // Whole speeds lose their decimals and others keep just the digits they need: 1.0 becomes 1,
    // 0.75 stays 0.75.
    const std::vector<std::pair<double, QString>> labels{{1.0, "1"}, {2.0, "2"}, {0.75, "0.75"}, {1.5, "1.5"}, {1.1, "1.1"}};
    for (const auto& [v, text] : labels) {
        EXPECT_EQ(SpeechPlaybackControls::_speedLabel(v), text);
    }
    voices(1);
    runSync(HiveUtil().setDouble(SpeechSession::speedSettingsKey(userId), 1.1));
    SpeechSession* s = open();
    SpeechPanel* p = show(s);
    SpeechAction* chip = p->playbackControls()->speedChip();
    EXPECT_EQ(chip->text(), "1.1×");
    EXPECT_EQ(chip->accessibleName(), "朗读语速 1.1 倍");
    click(chip);
    ASSERT_TRUE(waitUntil([] { return topTag() == QStringLiteral("speech-speed"); }));
    // Finds the row anew on each call, because the list is built again each time it opens. The row
    // named dropdownRow3 is the one that sets 1.5.
    auto row = [] {
        QWidget* list = OverlayManager::instance().dialogs().last()->content();
        return list->findChild<QWidget*>(QStringLiteral("dropdownRow3"));
    };
    ASSERT_TRUE(row());
    click(row());
    EXPECT_TRUE(waitUntil([&] { return s->speed() == 1.5; }));
    ASSERT_TRUE(waitUntil([] {
        settle();
        return topTag().isEmpty();
    }));

    // A choice after the session lost its authorisation does nothing.
    click(p->playbackControls()->speedChip());
    ASSERT_TRUE(waitUntil([] { return topTag() == QStringLiteral("speech-speed"); }));
    // Signing in with another token may delete the session, so a plain pointer could not be read
    // safely below.
    QPointer<SpeechSession> guard(s);
    signIn(QStringLiteral("token-b"));
    settle();
    if (row()) {
        click(row());
    }
    settle();
    // Either outcome is accepted: the session is gone, or it still has the speed chosen before the
    // change.
    EXPECT_TRUE(!guard || guard->speed() == 1.5);
    click(p->playbackControls()->speedChip());
    // Closing the panel closes the list with it.
    panel.reset();
    ASSERT_TRUE(waitUntil([] {
        settle();
        return topTag().isEmpty();
    }));
}

TEST_F(SpeechPanelTest, TheBodyHeightDecidesWhetherTheControlsScrollWithTheVoices) {
    voices(1);
    SpeechSession* s = open();
    // The header is added because the limit applies to the body: at 419 the controls scroll with
    // the voices, at 420 they stay fixed outside the scroll area.
    SpeechPanel* p = show(s, {300, SpeechPanel::headerHeight + 419});
    EXPECT_FALSE(p->controlsFixed());
    EXPECT_TRUE(p->scrollArea()->widget()->isAncestorOf(p->playbackControls()));
    p->resize(300, SpeechPanel::headerHeight + 420);
    settle();
    EXPECT_TRUE(p->controlsFixed());
    EXPECT_FALSE(p->scrollArea()->widget()->isAncestorOf(p->playbackControls()));
}

TEST_F(SpeechPanelTest, TheReadingActionsSpreadOverTheWidthAndWrapWhenShort) {
    voices(1);
    SpeechPanel* p = show(open(), {300, 500});
    SpeechPlaybackControls* c = p->playbackControls();
    // At a width of 300 the actions share one line; at 120 the last one has moved to a lower line,
    // so its y is greater than that of the first.
    EXPECT_EQ(c->fromStartAction()->y(), c->stopAction()->y());
    EXPECT_GT(c->stopAction()->x(), c->fromCursorAction()->x());
    p->resize(120, 500);
    settle();
    c = p->playbackControls();
    EXPECT_GT(c->stopAction()->y(), c->fromStartAction()->y());
}

TEST_F(SpeechPanelTest, NarrowRowsPutThePreviewControlUnderTheirTexts) {
    // No preview action is passed, so the row shows a plain label in its place, as the last check
    // confirms.
    SpeechVoiceRow row(QStringLiteral("某个很长的音色名称"), QStringLiteral("普通话"), false, false, [] {}, {},
                       SpeechPalette::of(nullptr));
    row.show();
    for (const int width : {220, 219}) {
        // The height depends on the width, so both are set together; a fixed height could squeeze
        // the layout and spoil the comparison.
        row.resize(width, row.heightForWidth(width));
        QCoreApplication::processEvents();
        // The preview control counts as below when its top is not above the bottom of the choice.
        // That holds at 219 but not yet at 220.
        const bool below = row.previewControl()->geometry().top() >= row.choice()->geometry().bottom();
        EXPECT_EQ(below, width < 220) << width;
    }
    EXPECT_EQ(qobject_cast<QLabel*>(row.previewControl())->text(), "下载后试听");
}

TEST_F(SpeechPanelTest, ActionColoursFollowStyleStateAndHover) {
    // Six different colours, so a style that takes the wrong palette entry cannot pass by chance.
    const SpeechPalette palette{Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::cyan, Qt::magenta};
    // An empty callback is what makes an action disabled: it keeps its normal surface under the
    // pointer, the arrow cursor and the disabled text colour.
    SpeechAction disabledChip(QStringLiteral("下载"), {}, SpeechActionStyle::chip, palette);
    EXPECT_EQ(disabledChip.background(true), palette.controlSurface);
    EXPECT_EQ(disabledChip.cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(disabledChip.foreground(), ThemeUtil::disabledTextColor());
    EXPECT_EQ(disabledChip.accessibleName(), "下载") << "no semantic label: the label is announced";

    SpeechAction chip(QStringLiteral("试听"), [] {}, SpeechActionStyle::chip, palette);
    EXPECT_EQ(chip.background(true), palette.hover);
    EXPECT_EQ(chip.foreground(), ThemeUtil::titleColor());
    // The last argument marks the chip as selected, which changes both its text colour and its
    // background, even without hover.
    SpeechAction selected(QStringLiteral("停止"), [] {}, SpeechActionStyle::chip, palette, {}, {}, {}, true);
    EXPECT_EQ(selected.foreground(), QColor::fromRgba(SpeechAction::accent));
    EXPECT_EQ(selected.background(false), palette.selected);
    SpeechAction text(QStringLiteral("移除"), [] {}, SpeechActionStyle::text, palette);
    EXPECT_EQ(text.foreground(), QColor::fromRgba(SpeechAction::accent));
    // The text style paints no background at all, not even under the pointer.
    EXPECT_EQ(text.background(true).alpha(), 0);
    SpeechAction disabledText(QStringLiteral("移除"), {}, SpeechActionStyle::text, palette);
    EXPECT_EQ(disabledText.foreground(), ThemeUtil::disabledTextColor());
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&chip)->role(), QAccessible::Button);
    EXPECT_EQ(speechActionStyleName(SpeechActionStyle::chip), "SpeechActionStyle.chip");
}

TEST_F(SpeechPanelTest, AFailingOperationToastsOnlyWhileThePanelLives) {
    voices(1);
    SpeechSession* s = open();
    SpeechPanel* p = show(s);
    p->run([]() -> QCoro::Task<void> {
        throw std::runtime_error("boom");
        // Never reached, but it makes the lambda a coroutine, so the exception ends up in the task
        // that run() handles and is not thrown at the call itself.
        co_return;
    });
    ASSERT_TRUE(waitUntil([] { return !tvlo::test::shownToastText().isEmpty(); }));

    auto gate = std::make_shared<CompletionSignal>();
    p->run([gate]() -> QCoro::Task<void> {
        CompletionSignal::Awaiter waiting = CompletionSignal::wait(gate);
        co_await waiting;
        throw std::runtime_error("late");
    });
    // The second operation is still waiting at its gate. It fails only after its panel is gone,
    // when nobody should be told.
    panel.reset();
    OverlayManager::instance().close(); // let the earlier toast go
    // Counted before the gate opens, so that a toast from the late failure would show up as a
    // difference.
    const int before = OverlayManager::instance().queuedToasts();
    gate->complete();
    settle();
    EXPECT_EQ(OverlayManager::instance().queuedToasts(), before);
}

TEST_F(SpeechPanelTest, AConfirmationAcceptedAfterSigningOutDoesNothing) {
    voices(1);
    SpeechSession* s = open();
    SpeechPanel* p = show(s);
    int ran = 0;
    p->confirm(QStringLiteral("移除音色包"), QStringLiteral("确认移除“A”？"),
               [&ran]() -> QCoro::Task<void> {
                   ++ran;
                   co_return;
               },
               QStringLiteral("移除"));
    ASSERT_TRUE(waitUntil([] { return topTag() == QStringLiteral("speech-confirm"); }));
    // The dialog is already open when the account changes. Its button can still be clicked, but
    // the operation behind it belongs to the earlier sign-in and must not run.
    signIn(QStringLiteral("token-b"));
    settle();
    QWidget* dialog = OverlayManager::instance().dialogs().last()->content();
    click(dialog->findChild<QWidget*>(QStringLiteral("confirmButton")));
    settle();
    EXPECT_EQ(ran, 0);
}

TEST_F(SpeechPanelTest, PackageGroupsFollowTheStoreState) {
    voices(1);
    // One package of each kind: 1 can be downloaded, 2 needs a newer client and 3 is marked as
    // installed through its hash on the next line.
    ScriptedPackages* st = usePackages({package(1), package(2, false), package(3)});
    st->installedSha << package(3).sha256;
    SpeechPanel* p = show(open());
    ASSERT_EQ(p->packageGroups().size(), 3);

    SpeechPackageGroup* fresh = p->packageGroups().at(0);
    EXPECT_EQ(fresh->action()->text(), "30 积分下载");
    EXPECT_TRUE(fresh->action()->isEnabled());
    EXPECT_EQ(fresh->subtitle(), "2 个音色 · 50.0 MB") << "the disabled voice is not counted";
    ASSERT_EQ(fresh->rows().size(), 2);
    // The voices of a package that is not installed cannot be chosen, yet voice 0 can already be
    // heard through its online clip, while voice 1 shows only a label.
    EXPECT_FALSE(fresh->rows().at(0)->choice()->isEnabled());
    EXPECT_EQ(fresh->rows().at(0)->choice()->cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(fresh->rows().at(0)->choice()->titleColor(), SpeechPalette::of(nullptr).secondaryText);
    EXPECT_TRUE(fresh->rows().at(0)->previewAction());
    EXPECT_EQ(qobject_cast<QLabel*>(fresh->rows().at(1)->previewControl())->text(), "下载后试听");

    SpeechPackageGroup* old = p->packageGroups().at(1);
    EXPECT_TRUE(old->notes().contains(QStringLiteral("需更新客户端")));
    EXPECT_FALSE(old->action()->isEnabled());

    SpeechPackageGroup* installed = p->packageGroups().at(2);
    EXPECT_EQ(installed->subtitle(), "2 个音色 · 已下载");
    EXPECT_EQ(installed->action()->text(), "移除");
    EXPECT_EQ(installed->action()->accessibleName(), "移除<b>晨光</b>音色包") << "names stay plain text";
    EXPECT_TRUE(installed->rows().at(1)->choice()->isEnabled());
    click(installed->rows().at(1)->choice());
    // The second row of the installed package is the voice with speakerId 1.
    EXPECT_TRUE(waitUntil([&] { return st->calls.contains(QStringLiteral("select:1")); }));

    // A task kept for package 1 and a download running for another one.
    st->tasks << 1;
    // 13,107,200 bytes divided by 1,048,576 gives the 12.5 MB in the note, a quarter of the
    // package's 50 MB.
    st->statuses.insert(1, SpeechPackageStatus{SpeechPackagePhase::paused, 13107200, 0.25, {}, {}});
    st->isBusy = true;
    st->active = 3;
    // The fields above change silently; this signal makes the panel read them. The groups are then
    // fetched again, as they may have been rebuilt.
    Q_EMIT st->changed();
    settle();
    fresh = p->packageGroups().at(0);
    EXPECT_EQ(fresh->action()->text(), "继续下载");
    EXPECT_FALSE(fresh->action()->isEnabled()) << "busy for another package";
    EXPECT_TRUE(fresh->notes().contains(QStringLiteral("已下载 12.5 MB")));
    EXPECT_FALSE(fresh->forgetTaskAction()->isEnabled());
    EXPECT_EQ(p->packageGroups().at(2)->action(), nullptr) << "running here: no action";

    st->isBusy = false;
    st->active.reset();
    // The task for package 1 is still kept but has no status now, so the group can only say that
    // it is unfinished and no longer give an amount.
    st->statuses.clear();
    Q_EMIT st->changed();
    settle();
    EXPECT_TRUE(p->packageGroups().at(0)->notes().contains(QStringLiteral("未完成")));

    p->resize(219, p->height());
    settle();
    EXPECT_TRUE(p->packageGroups().at(0)->width() < 220 ? p->packageGroups().at(0)->actionBelow() : true);
}

TEST_F(SpeechPanelTest, DownloadsAreConfirmedWithThePriceUnlessATaskIsKept) {
    voices(1);
    ScriptedPackages* st = usePackages({package(1)});
    SpeechPanel* p = show(open());
    // The operation is started directly and not by a click. It waits in the confirmation dialog
    // until the button is pressed.
    p->download(package(1));
    ASSERT_TRUE(waitUntil([] { return topTag() == QStringLiteral("speech-confirm"); }));
    // The enabled voices only, and the unpacked size rather than the download size.
    EXPECT_EQ(dialogText(topDialog()),
              QStringLiteral("本次下载 30 积分，包含 2 个音色。安装后占用 51.3 MB。重装、换设备或移除后重新下载，均需再次扣积分。"));
    QWidget* confirm = topDialog()->findChild<QWidget*>(QStringLiteral("confirmButton"));
    click(confirm);
    EXPECT_TRUE(waitUntil([&] { return st->calls.contains(QStringLiteral("download:1:1")); }));

    // With a task on record the price has already been confirmed, so the same call reaches the
    // store without a dialog and with the flag 0.
    st->tasks << 1;
    st->calls.clear();
    p->download(package(1));
    EXPECT_TRUE(waitUntil([&] { return st->calls.contains(QStringLiteral("download:1:0")); }));
    settle();
    EXPECT_NE(topTag(), QStringLiteral("speech-confirm")) << "a kept task goes on without asking";
}

TEST_F(SpeechPanelTest, RemovalAndEndOfTaskAreConfirmedAndClosingThePanelClosesTheConfirmation) {
    voices(1);
    ScriptedPackages* st = usePackages({package(1), package(3)});
    st->installedSha << package(3).sha256;
    st->tasks << 1;
    SpeechPanel* p = show(open());
    struct Case {
        // A function and not a widget pointer: the groups are looked up at the moment of the
        // click, because the previous case may have replaced them. Position 1 is package 3, the
        // installed one.
        std::function<void()> tap;
        QString message;
        QString call;
    };
    const std::vector<Case> cases{
        {[&] { click(p->packageGroups().at(1)->action()); },
         QStringLiteral("确认移除“<b>晨光</b>音色包”？移除后再次下载需要重新消耗积分。"), QStringLiteral("remove:3")},
        {[&] { click(p->packageGroups().at(0)->forgetTaskAction()); },
         QStringLiteral("将删除本机续传记录和临时文件，不自动退还积分。下次下载会创建新任务并再次扣除积分。"),
         QStringLiteral("forget:1")}};
    for (const Case& c : cases) {
        c.tap();
        ASSERT_TRUE(waitUntil([] { return topTag() == QStringLiteral("speech-confirm"); }));
        EXPECT_EQ(dialogText(topDialog()), c.message);
        click(topDialog()->findChild<QWidget*>(QStringLiteral("confirmButton")));
        EXPECT_TRUE(waitUntil([&] { return st->calls.contains(c.call); })) << c.call.toStdString();
        // The closed dialog must be gone before the next case, or its tag would satisfy that
        // case's wait too early.
        ASSERT_TRUE(waitUntil([] {
            settle();
            return topTag().isEmpty();
        }));
    }

    // Opens a confirmation and leaves it unanswered, to see that deleting the panel also takes its
    // dialog away.
    click(p->packageGroups().at(1)->action());
    ASSERT_TRUE(waitUntil([] { return topTag() == QStringLiteral("speech-confirm"); }));
    panel.reset();
    EXPECT_TRUE(waitUntil([] {
        settle();
        return topTag().isEmpty();
    }));
}

TEST_F(SpeechPanelTest, TheSummaryShowsThePhaseOnlyWhileADownloadRuns) {
    // The summary needs only a store and a palette, so this test opens no session and builds no
    // panel.
    ScriptedPackages st;
    const SpeechPalette palette = SpeechPalette::of(nullptr);
    struct Case {
        SpeechPackagePhase phase;
        bool pausable;
        QString text;
        bool indefinite;
    };
    // Only the transferring phase shows the progress text of the status and a bar with a definite
    // value; the others have fixed words and an indefinite bar. The pause button follows
    // canPause(), which the cases set on its own.
    const std::vector<Case> cases{
        {SpeechPackagePhase::confirming, true, QStringLiteral("准备下载…"), true},
        {SpeechPackagePhase::transferring, true, QStringLiteral("1.0 MB / 4.0 MB · 25%"), false},
        {SpeechPackagePhase::installing, true, QStringLiteral("校验并安装…"), true},
        {SpeechPackagePhase::finishing, false, QStringLiteral("完成安装…"), true},
        {SpeechPackagePhase::pausing, false, QStringLiteral("暂停中…"), true}};
    st.isBusy = true;
    st.active = 1;
    for (const Case& c : cases) {
        st.statuses[1] = SpeechPackageStatus{c.phase, 1 << 20, 0.25, QStringLiteral("1.0 MB / 4.0 MB · 25%"), {}};
        st.pausable = c.pausable;
        // A new summary for each case reads the store as it is built, so no changed() is needed.
        SpeechDownloadSummary summary(&st, QStringLiteral("晨光"), palette);
        EXPECT_TRUE(summary.isShowing());
        EXPECT_EQ(summary.phase(), c.text);
        EXPECT_EQ(summary.pauseAction() != nullptr, c.pausable) << c.text.toStdString();
        EXPECT_EQ(summary.bar()->indefinite(), c.indefinite);
        if (summary.pauseAction()) {
            EXPECT_EQ(summary.pauseAction()->accessibleName(), "暂停音色包下载");
        }
    }
    st.isBusy = false; // the status of the last package stays
    SpeechDownloadSummary idle(&st, QStringLiteral("晨光"), palette);
    EXPECT_FALSE(idle.isShowing());
    // A height limit of zero means the idle summary takes up no room in the panel.
    EXPECT_EQ(idle.maximumHeight(), 0);
}

TEST_F(SpeechPanelTest, TheSummaryTitleFallsBackWhenThePackageIsNotListed) {
    voices(1);
    ScriptedPackages* st = usePackages({package(1)});
    st->isBusy = true;
    // The running package is not in the list, as can happen when the catalogue no longer offers
    // it, so there is no name to show and the general title is used.
    st->active = 9;
    st->statuses.insert(9, SpeechPackageStatus{SpeechPackagePhase::confirming, 0, 0, {}, {}});
    SpeechPanel* p = show(open());
    ASSERT_TRUE(p->summary()->isShowing());
    EXPECT_TRUE(texts<SpeechLabel>(p->summary()).contains(QStringLiteral("音色包")));
}

TEST_F(SpeechPanelTest, RendersInBothThemes) {
    voices(5);
    runSync(HiveUtil().setBool(SpeechSession::voiceSettingsKey(userId), QStringLiteral("system:sit/cmn1")));
    ScriptedPackages* st = usePackages({package(1), package(3)});
    // Together with the running download of package 1 and the selected voice this puts installed,
    // busy and selected states into one picture.
    st->installedSha << package(3).sha256;
    st->isBusy = true;
    st->active = 1;
    st->pausable = true;
    st->statuses.insert(1, SpeechPackageStatus{SpeechPackagePhase::transferring, 1 << 20, 0.4, QStringLiteral("20.0 MB / 50.0 MB · 40%"), {}});
    SpeechSession* s = open();
    for (const bool dark : {false, true}) {
        tvlo::test::useTheme(window.get(), dark);
        // The panel is built anew after each change of theme, so the picture shows colours taken
        // from the current one.
        SpeechPanel* p = show(s, {300, 900});
        const QImage image = tvlo::test::capturePng(p, dark ? QStringLiteral("speech_panel_dark") : QStringLiteral("speech_panel_light"));
        EXPECT_TRUE(tvlo::test::paintedInTheme(image, image.rect(), dark, 300));
    }
    // Puts the light theme back so that later tests do not start in the dark one.
    tvlo::test::useTheme(window.get(), false);
}

} // namespace

// The panel over the session's own packages: the catalogue, the order and a held package file
// from the test peer, the user's store from the voice-package service, previews through the
// session.
TEST_F(SpeechPanelTest, TheSessionsPackagesItsRunningDownloadAndPreviewsReachThePanel) {
    TempAppSupport appSupport;
    const QString base = HttpTestPeer::shared().baseUrl();
    SpeechPackageEntity offered = package(1);
    // Points the online clip at the test peer, so the preview really fetches something the handler
    // below can answer.
    offered.voices[0].previewUrl = base + QStringLiteral("/p.wav");
    const QByteArray file(512 * 1024, 'x');
    // The offered size has to match the file that is served, because the order reply and the
    // progress text are based on it.
    offered.sizeBytes = file.size();
    const auto transfer = std::make_shared<ReplyHold>();
    // Chooses the reply by path: the preview clip, the package file, the order, and the catalogue
    // for everything else. Captured by value, so the handler keeps its own copies and its share of
    // the hold.
    HttpTestPeer::shared().setHandler([=](const RecordedRequest& r) {
        if (r.path == "/p.wav") {
            PeerResponse clip;
            clip.body = clipOfMs(200);
            return clip;
        }
        if (r.path == "/files/pkg.zip") {
            PeerResponse slow = PeerResponse::ranged(file, r);
            // At 4096 bytes every 10 ms the 512 KiB would need 128 pieces and about 1.3 seconds.
            // The hold on top keeps the transfer from finishing, so the test has time to look at
            // it and pause it.
            slow.paceBytes = 4096;
            slow.paceMs = 10;
            return slow.heldBy(*transfer); // the first piece, then under way until the test ends
        }
        if (r.path == "/app/speech/downloads") {
            // The order costs 30, which is why the balance goes from the catalogue's 100 to 70.
            return PeerResponse::json({{"status", 200},
                                       {"data",
                                        {{"orderNo", "D-1"}, {"status", "paid"}, {"sha256", JsonUtil::s(offered.sha256)},
                                         {"downloadUrl", JsonUtil::s(base + "/files/pkg.zip")}, {"packageId", offered.id},
                                         {"priceGold", 30}, {"sizeBytes", file.size()}, {"gold", 70}}}});
        }
        return PeerResponse::json(
            {{"status", 200}, {"data", {{"userId", userId}, {"gold", 100}, {"packages", Json::array({offered.toJson()})}}}});
    });
    // Connects the session to the shared download service, as the panel then sees it; TearDown()
    // resets the service and removes this source again.
    SpeechSession::setStoreSource([](SpeechApi api, SpeechCatalogEntity catalog, int generation) {
        return SpeechDownloadService::instance().acquire(std::move(api), std::move(catalog), generation);
    });
    SpeechDownloadService::instance().setAccountRefresh([] {}); // the peer knows no user to reload
    auto players = std::make_shared<ScriptedClipPlayer::Log>();
    // The online clip goes to a scripted player, so its start can be read from the call log and no
    // sound device is needed.
    SpeechSession::setPlayerFactory([players] { return std::make_unique<ScriptedClipPlayer>(players); });
    // Installed before the panel is built, so that the panel gets the session's own packages and
    // not a scripted store.
    SpeechSessionPackages::install();
    voices(2);
    SpeechSession* s = open();
    SpeechPanel* p = show(s);

    ASSERT_EQ(p->packageGroups().size(), 1);
    SpeechPackageGroup* group = p->packageGroups().first();
    EXPECT_EQ(group->action()->text(), "30 积分下载");
    ASSERT_EQ(group->rows().size(), 2);
    ASSERT_TRUE(group->rows().at(0)->previewAction()) << "an online clip can be heard before download";
    EXPECT_EQ(qobject_cast<QLabel*>(group->rows().at(1)->previewControl())->text(), "下载后试听");

    // A system voice's preview through the session.
    click(p->systemVoiceRows().at(1)->previewAction());
    const QString sentence = QStringLiteral("speak:") + QString::fromUtf8(SpeechSession::previewSentence);
    // The speaker service is asked to read the fixed sample sentence exactly once; a second
    // request would be a repeated preview.
    ASSERT_TRUE(waitUntil([&] { return tts->count(sentence) == 1; }));
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return p->playbackControls()->mainButton()->text() == QStringLiteral("停止试听");
    }));
    EXPECT_EQ(p->playbackControls()->statusLine()->fullText(), "试听中");
    // While a preview runs the main button stops it. The test waits for the end before it starts
    // the next one, so the two previews cannot overlap.
    click(p->playbackControls()->mainButton());
    ASSERT_TRUE(waitUntil([&] { return !s->previewing(); }));

    // A package voice's online clip.
    settle();
    click(p->packageGroups().first()->rows().at(0)->previewAction());
    // Only the beginning of the clip's file name is compared, since the rest may differ from run
    // to run.
    ASSERT_TRUE(waitUntil([&] { return !players->calls.filter("resume:tvlo-speech-7-").isEmpty(); }));
    ASSERT_TRUE(waitUntil([&] {
        settle();
        // The status line can be absent while the controls change, so it is checked before its
        // text is read.
        return p->playbackControls()->statusLine() &&
               p->playbackControls()->statusLine()->fullText() == QStringLiteral("试听中");
    }));
    EXPECT_EQ(p->playbackControls()->titleLine()->fullText(), "声音0");
    click(p->playbackControls()->mainButton());
    ASSERT_TRUE(waitUntil([&] { return !s->previewing(); }));

    // The download, confirmed with its price, runs in the summary.
    settle();
    click(p->packageGroups().first()->action());
    ASSERT_TRUE(waitUntil([] { return topTag() == QStringLiteral("speech-confirm"); }));
    click(topDialog()->findChild<QWidget*>(QStringLiteral("confirmButton")));
    ASSERT_TRUE(waitUntil([&] {
        settle();
        // Only the transferring phase has a slash between two amounts, so this waits past the
        // preparing phase. The longer limit leaves room for the order and the first piece of the
        // file.
        return p->summary()->isShowing() && p->summary()->phase().contains(QStringLiteral(" / "));
    }, 8000)) << p->summary()->phase().toStdString() << " " << s->download()->message().toStdString();
    EXPECT_EQ(p->packageGroups().first()->action(), nullptr) << "running here: no action";
    for (const bool dark : {false, true}) {
        tvlo::test::useTheme(window.get(), dark);
        settle();
        const QImage image = tvlo::test::capturePng(p, dark ? QStringLiteral("speech_panel_session_packages_dark")
                                                            : QStringLiteral("speech_panel_session_packages_light"));
        EXPECT_TRUE(tvlo::test::paintedInTheme(image, image.rect(), dark, 300));
    }
    tvlo::test::useTheme(window.get(), false);
    settle();
    // Asserted before the click, since the button exists only while the store allows a pause.
    ASSERT_TRUE(p->summary()->pauseAction());
    click(p->summary()->pauseAction());
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return !p->summary()->isShowing();
    }, 8000));
    // The pause keeps the task, so the group now offers to continue and no longer shows the price.
    EXPECT_EQ(p->packageGroups().first()->action()->text(), "继续下载");
}
