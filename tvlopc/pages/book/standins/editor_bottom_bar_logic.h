#pragma once
// The bottom bar's controller as the editor page needs it while the writing statistics and the
// bar itself are not built: it holds the page's two hooks, hands typed input on to the idle
// reminder and the writing lock, and has nothing to store, so a statistics save completes at
// once.
#include <QObject>
#include <QString>
#include <functional>
#include <qcoro/qcorotask.h>

class EditorBottomBarLogic : public QObject {
    Q_OBJECT
public:
    // True while the writer's session may count as writing time (set by the page).
    std::function<bool()> sessionEligibilityCheck;
    // Runs for every document input before it counts (set by the page).
    std::function<void()> onDocumentInput;

    void onClose() { _closed = true; }
    bool isClosed() const { return _closed; }

    // No statistics are collected yet, so there is nothing to write.
    QCoro::Task<void> saveStatistic() {
        ++_saveCount;
        co_return;
    }
    int saveCount() const { return _saveCount; }

    // An edit the writer typed in the body (empty for a deletion). Longer insertions (pastes,
    // long phrases) are activity only.
    void recordInput(const QString& inserted);
    static constexpr int maxCountedInsertion = 40;

    void recordSessionActivity() {
        if (!_closed) {
            setSessionEligible(sessionEligibilityCheck ? sessionEligibilityCheck() : false);
        }
    }
    void setSessionEligible(bool value) {
        if (!_closed) {
            _sessionEligible = value;
        }
    }
    bool isSessionEligible() const { return _sessionEligible; }
    // The quick-input phrases changed: the strip repaints.
    void notifyListeners() { Q_EMIT changed(); }

Q_SIGNALS:
    void changed();

private:
    bool _closed = false;
    bool _sessionEligible = false;
    int _saveCount = 0;
};
