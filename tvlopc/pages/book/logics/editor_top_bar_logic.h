#pragma once
// The top bar's controller: the writing lock's state and title, and the repaint signal the
// chapter panes raise after every change of text, undo history or shown chapter so the bar's
// enabled looks stay current. Registered in the service locator while the editor is open.
// The writing lock itself is not available yet: it is never started, so its state stays
// inactive and leaving it has nothing to release.
#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

enum class WritingLockState { inactive, entering, active, leaving };

class EditorTopBarLogic : public QObject {
    Q_OBJECT
public:
    EditorTopBarLogic() = default;
    ~EditorTopBarLogic() override = default;

    void onClose() { _closed = true; }
    bool isClosed() const { return _closed; }

    WritingLockState lockState() const { return WritingLockState::inactive; }
    bool isLockInactive() const { return lockState() == WritingLockState::inactive; }
    // The lock button's label: its name while no lock runs.
    QString lockAppTitle() const { return QStringLiteral("小黑屋"); }

    // Leaves the writing lock, closing its session; may fail.
    virtual QCoro::Task<void> releaseLock(QString reason);

    // The panes' text, undo history or shown chapter changed.
    void notifyChanged() { Q_EMIT changed(); }

Q_SIGNALS:
    void changed();

private:
    bool _closed = false;
};
