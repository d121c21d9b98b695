#pragma once
// Sensitive-word detection of one editor pane: the title and body controllers' sensitive
// layers follow the text on every change, and the annotation under the caret is the current
// one. A text is scanned whole once (on a worker) when the word sources change or a chapter
// comes in; after that each edit rescans only around itself on the UI thread. Per text
// controller a generation number counts the detections started; a result for an older text,
// older sources or a closed pane is never applied.
#include "pages/book/utils/sensitive_util.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <map>
#include <memory>
#include <qcoro/qcorotask.h>

class EditorBodyTabManagerLogic;
class EditorConfigLogic;
class RichTextEditingController;

class EditorSensitiveLogic : public QObject {
    Q_OBJECT
public:
    // Edits that replace more than this are scanned whole on a worker instead.
    static constexpr int largestRescan = 20'000;

    EditorSensitiveLogic(QString paneId, EditorBodyTabManagerLogic* manager, EditorConfigLogic* config);
    ~EditorSensitiveLogic() override;

    const QString& paneId() const { return _paneId; }
    void onClose();
    bool isClosed() const { return _closed; }

    QCoro::Task<void> detectSensitive(RichTextEditingController* controller);
    void onCursorChangedUpdateIndex(RichTextEditingController* controller);
    void scrollToFirstSensitive();

    // The number of the latest detection started for the controller (0 when none).
    int generationOf(RichTextEditingController* controller) const;
    // Whole-text scans run so far (tests).
    int fullScanCount() const { return _fullScans; }
    // The word sources the preferences choose now.
    static SensitiveWordSources currentSources(const EditorConfigLogic& config);

Q_SIGNALS:
    // An applied detection (the bar rebuilds).
    void changed();

private:
    struct State {
        int generation = 0;
        bool scanning = false;
        bool valid = false;  // scan holds the result of text for matcher
        std::shared_ptr<const SensitiveWordMatcher> matcher;
        QString text;
        quint64 revision = 0;
        SensitiveWordScan scan;
        // The layer was given (or found to show) the scan's occurrences, and no edit since
        // moved one: typing tells it without comparing every occurrence.
        bool shown = false;
    };
    State* _state(RichTextEditingController* controller);
    void _apply(RichTextEditingController* controller, const QList<RichTextAnnotation>& list, bool display);
    // Brings the held scan to the controller's text; false when that is a whole-text job.
    bool _followText(State& state, RichTextEditingController* controller);
    // Whether the controller's layer already shows the scan.
    static bool _showsScan(const State& state, const RichTextEditingController* controller);
    QCoro::Task<void> _scanWhole(QPointer<RichTextEditingController> controller);

    QString _paneId;
    QPointer<EditorBodyTabManagerLogic> _manager;
    QPointer<EditorConfigLogic> _config;
    std::map<RichTextEditingController*, std::unique_ptr<State>> _states;
    int _fullScans = 0;
    bool _closed = false;
};
