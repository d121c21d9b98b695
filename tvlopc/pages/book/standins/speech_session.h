#pragma once
// The read-aloud session as the editor sees it while read-aloud itself is not built: the
// session interface that read-aloud implements and the one backend that opens sessions.
// Without an installed backend no session ever opens.
#include <QObject>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

class RichTextEditingController;

class SpeechSession : public QObject {
    Q_OBJECT
public:
    // The body text controller whose speech range the session sets.
    virtual RichTextEditingController* controller() const = 0;
    // Not closed, still wanted, and the account and user it was opened for are current.
    virtual bool authorized() const = 0;
    // Closes once (stops reading, clears the speech range); later calls await the same close.
    virtual QCoro::Task<void> close() = 0;

    // Run by the session just before it closes itself because it may no longer act.
    std::function<void()> onInvalidated;

    class Backend {
    public:
        virtual ~Backend() = default;
        // Opens (or returns the retained) session for a controller; throws the failure.
        virtual QCoro::Task<SpeechSession*> open(RichTextEditingController* controller,
                                                 std::function<bool()> stillWanted) = 0;
        // The open, initialised session of a controller while it may still act.
        virtual SpeechSession* retainedFor(RichTextEditingController* controller) = 0;
        // The writer's text for a failure of opening.
        virtual QString safeError(std::exception_ptr failure) = 0;
    };
    // Installs the backend (read-aloud, tests); nullptr removes it.
    static void install(std::unique_ptr<Backend> backend);
    static Backend* backend();
};
