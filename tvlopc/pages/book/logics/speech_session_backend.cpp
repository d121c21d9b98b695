/*
 * Connects the speech session to an editor controller through an adapter that reads text and
 * selection, sets the speech range and forwards change signals. open wraps the controller in such
 * an adapter and hands both to SpeechSession, together with the caller's stillWanted check.
 * Looking up a retained session and wording an error are passed straight on.
 */
#include "pages/book/logics/speech_session_backend.h"

#include "data/speech/speech_download.h"
#include "widget/text_editor_controller/rich_text_editing_controller.h"

#include <QPointer>

namespace {
class ControllerSpeechTarget : public SpeechTextTarget {
public:
    explicit ControllerSpeechTarget(RichTextEditingController* controller) : _controller(controller) {}
    QString text() const override { return _controller ? _controller->text() : QString(); }
    // With the controller gone, the selection getters answer -1, which cannot be mistaken for
    // offset 0, and text() answers an empty string.
    int selectionStart() const override { return _controller ? _controller->selection().start() : -1; }
    int selectionEnd() const override { return _controller ? _controller->selection().end() : -1; }
    int selectionExtent() const override { return _controller ? _controller->selection().extentOffset : -1; }
    void changeSpeechRange(int start, int end) override {
        if (_controller) {
            _controller->changeSpeechRange(TextRange{start, end});
        }
    }
    // The connection is tied to receiver and ends when either object is destroyed. Without a
    // controller the returned connection is invalid and onChange is never called.
    QMetaObject::Connection listen(QObject* receiver, std::function<void()> onChange) override {
        if (!_controller) {
            return {};
        }
        return QObject::connect(_controller, &RichTextEditingController::changed, receiver, std::move(onChange));
    }

private:
    // Does not own the controller. A session can outlive the pane, and QPointer turns null then,
    // which each method checks before use.
    QPointer<RichTextEditingController> _controller;
};
} // namespace

std::unique_ptr<SpeechTextTarget> SpeechSessionBackend::targetFor(RichTextEditingController* controller) {
    return std::make_unique<ControllerSpeechTarget>(controller);
}

QCoro::Task<SpeechSession*> SpeechSessionBackend::open(RichTextEditingController* controller,
                                                       std::function<bool()> stillWanted) {
    QCoro::Task<SpeechSession*> opening = SpeechSession::open(controller, targetFor(controller), std::move(stillWanted));
    SpeechSession* session = co_await std::move(opening);
    co_return session;
}

SpeechSession* SpeechSessionBackend::retainedFor(RichTextEditingController* controller) {
    return SpeechSession::retainedFor(controller);
}

QString SpeechSessionBackend::safeError(std::exception_ptr failure) {
    return SpeechDownload::safeError(std::move(failure));
}
