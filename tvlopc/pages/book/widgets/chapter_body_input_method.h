#pragma once

// The chapter body's side of an input method: the composition an input method keeps in the
// body's controller (shown, never stored), the events that build and commit it, a press while
// it is open, the queries the input method asks, its reset, and where the input method is told
// the field stands in its window.
#include "widget/text_editor_controller/rich_text_editing_controller.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariant>

#include <functional>
#include <optional>

class ChapterBodyTextEdit;
class QInputMethodEvent;
class QMouseEvent;

class ChapterBodyInputMethod : public QObject {
public:
    explicit ChapterBodyInputMethod(ChapterBodyTextEdit* field);

    // An event of the input method: its commit and its preedit replace the composition (or the
    // selection) as one edit of the controller.
    void inputMethodEvent(QInputMethodEvent* event);
    // The answer to a query about the text and the caret; none for the queries the field's
    // base class answers.
    std::optional<QVariant> query(Qt::InputMethodQuery query) const;
    // A press (or a drop: no event) at a text position while a composition is open, as Qt's own text field takes it:
    // a press on the composition is the input method's (kTaken: the field does nothing more);
    // elsewhere the input method may commit what it holds where it is shown, and what it keeps
    // composing leaves the text without being stored, to come back at the new caret with the
    // input method's next event. Returns where the press lands in the text as it is now.
    static constexpr int kTaken = -2;
    int mousePress(QMouseEvent* event, int position);
    // True when the release belongs to a press on the composition (given to the input method);
    // position gives the text position under it.
    bool mouseRelease(QMouseEvent* event, const std::function<int()>& position);
    // After the controller's value reached the field: a composition ended by other means than
    // the input method (a caret moved by code, undo, a new text) is dropped by the input method
    // too, or it would bring it back.
    void controllerSynced(const TextEditingValue& value);
    // The field moved in its window, or a new text went in: the input method places its
    // candidate list from the new caret.
    void placeChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyEvent(const QInputMethodEvent& event);
    // The event's formats of its preedit as styles relative to the preedit's start.
    static QList<StyledSegment> composingStylesOf(const QInputMethodEvent& event, int preeditLength);
    // Tells the input method to drop its composition (which the text no longer holds).
    void reset();
    // Watches the field's ancestors: a move of any of them moves the field in the window.
    void watchAncestors();

    ChapterBodyTextEdit* _field;
    QList<QPointer<QWidget>> _ancestors;
    // The controller holds a composition the input method made; > 0 while one of its events
    // is applied; set while the input method is reset (what it hands over then is dropped).
    bool _composing = false;
    int _inEvent = 0;
    bool _resetting = false;
    // A press landed on the composition: its release goes to the input method too.
    bool _pressOnComposition = false;
};
