/*
 * Drives a real post editor overlay for the tests built on it. A test signs in through the set-up,
 * calls open with or without a post's JSON, and then works on the live editor, which is looked up
 * afresh among the overlay's dialogs at each call. Views are searched in the topmost dialog's
 * content, so the same helpers serve the editor and the dialogs it opens. Submit results gather in
 * one list, while storage deletions are read back from the requests the peer recorded.
 */
#pragma once
// Shared by the post editor tests: opening the editor in a mode, its state and views, the
// toast it shows, and what reached the peer.
#include "circle_member_fixture.h"

#include "pages/circle/editor/circle_post_editor_dialog.h"
#include "pages/circle/editor/circle_post_editor_option_dialogs.h"
#include "support/shown_toast.h"
#include "utils/error_zone.h"
#include "widget/custom_switch.h"
#include "widget/desktop_dialog_action_button.h"

#include <QSlider>

class CirclePostEditorTest : public CircleMemberTest {
protected:
    void SetUp() override {
        CircleMemberTest::SetUp();
        // The screen helper and the window are given the same size separately; change both
        // together.
        PcScreenUtil::instance().setWindowSize(QSize(1200, 900));
        window->resize(1200, 900);
        signIn({{"nick", "作者"}, {"gold", 500}});
    }

    // Without an argument the dialog's post stays unset; with one, the JSON goes through the
    // entity's own parser.
    void open(std::optional<Json> post = std::nullopt) {
        CirclePostEditorDialog d;
        if (post) {
            d.post = CirclePostEntity::fromJson(*post);
        }
        d.onSubmitted = [this](const CirclePostEditorSubmitResult& r) {
            // The result is recorded before the throw, so a test of a failing callback can still
            // read what was submitted. The flag is read at call time and may be set after open.
            results << r;
            if (throwFromCallback) {
                throw std::runtime_error("回调失败");
            }
        };
        d.show();
        settle();
    }
    // A closing entry can still be in the dialog list, so it is skipped; the editor counts as gone
    // as soon as its closing starts.
    _CirclePostEditorContent* editor() {
        for (OverlayEntry* e : overlay().dialogs()) {
            if (e->state() != OverlayEntry::State::closing && e->tag() == "circle_post_editor_dialog") {
                return qobject_cast<_CirclePostEditorContent*>(e->content());
            }
        }
        return nullptr;
    }
    // Needs an open editor, since the result of editor() is dereferenced directly. Check
    // editorOpen() first where the editor may have closed.
    _CirclePostEditorContentState& state() { return *editor()->state(); }
    bool editorOpen() { return editor() != nullptr; }

    // Fills what every submit needs.
    void fill(const QString& title = QStringLiteral("标题"), const QString& content = QStringLiteral("正文")) {
        state().titleController->setText(title);
        state().contentController->setText(content);
    }
    // The toast shown next (empty when none comes), then a clean toast layer.
    QString nextToast() {
        waitUntil([] { return !tvlo::test::shownToastText().isEmpty(); });
        const QString text = tvlo::test::shownToastText();
        // Only until this toast has gone: the next one in the queue stays to be read.
        for (int i = 0; i < 400 && tvlo::test::shownToastText() == text; ++i) {
            clock.advance(20);
            QCoreApplication::processEvents();
        }
        return text;
    }
    DesktopDialogActionButton* actionButton(const QString& name) { return find<DesktopDialogActionButton>(name); }
    // The assertion ends only this helper, not the calling test, so a missing button is reported
    // and the test runs on.
    void press(const QString& name) {
        DesktopDialogActionButton* b = actionButton(name);
        ASSERT_NE(b, nullptr) << name.toStdString();
        QTest::mouseClick(b, Qt::LeftButton);
        QCoreApplication::processEvents();
    }
    QList<QWidget*> findChildrenVisible(const QString& name) {
        QCoreApplication::processEvents();
        QList<QWidget*> out;
        QWidget* top = topContent();
        if (top) {
            for (QWidget* w : top->findChildren<QWidget*>(name)) {
                // Visibility is judged relative to the dialog's content, so a widget hidden by
                // itself or by a parent inside it is left out.
                if (w->isVisibleTo(top)) {
                    out << w;
                }
            }
        }
        return out;
    }
    CircleDialogButton* dialogButton(const QString& name) {
        for (QWidget* w : findChildrenVisible(name)) {
            if (auto* b = qobject_cast<CircleDialogButton*>(w)) {
                return b;
            }
        }
        return nullptr;
    }
    template <class T> T* visible(const QString& name) {
        for (QWidget* w : findChildrenVisible(name)) {
            if (auto* t = qobject_cast<T*>(w)) {
                return t;
            }
        }
        return nullptr;
    }
    // The names of the option panel's rows as shown.
    QStringList optionRows() {
        QStringList out;
        QWidget* panel = visible<QWidget>(QStringLiteral("optionPanel"));
        if (!panel) {
            return out;
        }
        for (QWidget* w : panel->findChildren<QWidget*>()) {
            // findChildren goes down the whole tree; the parent check keeps only the panel's
            // direct children, and unnamed ones are dropped.
            if (w->parentWidget() == panel && w->isVisibleTo(panel) && !w->objectName().isEmpty()) {
                out << w->objectName();
            }
        }
        return out;
    }
    static Json published(Json extra = Json::object()) {
        Json p{{"id", 31}, {"status", "2"}, {"title", "旧标题"}, {"content", "旧正文"}};
        // Keys in extra replace the defaults and new ones are added: {"title", "x"} changes the
        // title and leaves id 31 and status "2".
        p.update(extra);
        return p;
    }
    static Json rejected(Json extra = Json::object()) {
        Json p{{"id", 32}, {"status", "3"}, {"title", "旧标题"}, {"content", "旧正文"}};
        p.update(extra);
        return p;
    }
    static CircleEditorImage uploaded(const char* key, const char* business = "55", const char* temp = "") {
        CircleEditorImage image;
        image.qiniuKey = QString::fromLatin1(key);
        // The id is passed as text and parsed: "55" gives 55, while text that is not a number
        // gives 0.
        image.businessId = QByteArray(business).toLongLong();
        image.localTempPath = QString::fromLatin1(temp);
        image.width = 640;
        image.height = 480;
        return image;
    }
    QStringList deletedKeys() {
        QStringList keys;
        for (const RecordedRequest& r : requestsTo("/app/qny/resource/delete")) {
            // A request without the key adds an empty string, so the list keeps one entry per
            // delete request.
            keys << QString::fromStdString(r.json().value("qiniuKey", std::string()));
        }
        return keys;
    }

    QList<CirclePostEditorSubmitResult> results;
    bool throwFromCallback = false;
};
