#pragma once

// The controller of the editor's title and body fields: the editing value plus six annotation
// layers, a focus range outside which the text is dimmed and a speech range, laid over each
// other into styled segments. Views ask for the styling of a range and listen to
// stylesInvalidated to restyle only the parts a change touched.
#include "widget/text_editor_controller/annotation_layer.h"
#include "widget/text_editor_controller/rich_text_annotation.h"
#include "widget/text_editor_controller/text_editing_value.h"

#include <QList>
#include <QObject>

#include <array>
#include <functional>
#include <optional>

struct TextChange {
    std::optional<QString> oldText;
    QString newText;
};

// A run [start, end) of the text with the style it is drawn in.
struct StyledSegment {
    int start = 0;
    int end = 0;
    TextStyle style;
    bool operator==(const StyledSegment&) const = default;
};

// The styled text of a field: the base style and its children in text order.
struct StyledText {
    TextStyle style;
    QList<StyledSegment> children;
};

class RichTextEditingController : public QObject {
    Q_OBJECT

public:
    explicit RichTextEditingController(QObject* parent = nullptr);

    const TextEditingValue& value() const { return _value; }
    const QString& text() const { return _value.text; }
    const TextSelection& selection() const { return _value.selection; }
    // A value that only moves the selection out of the open composing range is set without
    // the composition.
    void setValue(const TextEditingValue& value);
    void setText(const QString& text);
    void setSelection(const TextSelection& selection);

    void changeCharacterAnnotations(const QList<RichTextAnnotation>& annotations, bool visible);
    void changeForeshadowAnnotations(const QList<RichTextAnnotation>& annotations, bool visible);
    void changeDialogueAnnotations(const QList<RichTextAnnotation>& annotations, bool visible);
    void changeCorrectionAnnotations(int selectedIndex, const QList<RichTextAnnotation>& annotations, bool visible);
    void changeSearchAnnotations(bool visible, const QList<RichTextAnnotation>& annotations,
                                 int searchAnnotationIndex = -1);
    // Omitted values keep the stored ones.
    void changeSensitiveAnnotations(std::optional<bool> isEnableSensitive,
                                    std::optional<int> sensitiveAnnotationIndex = std::nullopt,
                                    std::optional<QList<RichTextAnnotation>> sensitiveAnnotations = std::nullopt);
    void changeFocusRange(TextRange range, bool focus);
    // Called by setValue once the value is in place and before it notifies: a focus range set
    // from there goes out with the value's own notification instead of a second one.
    void setValueFollower(std::function<void()> follower) { _valueFollower = std::move(follower); }
    void changeSpeechRange(TextRange range);
    // The input method's formats of the composing text (ranges relative to its start), laid
    // over its underline; gone with the composition. Set before the value they come with, whose
    // change restyles the composing range; true when they changed.
    bool setComposingStyles(const QList<StyledSegment>& styles);
    const QList<StyledSegment>& composingStyles() const { return _composingStyles; }
    // Restyles the composing range (its formats changed, its text did not).
    void restyleComposing();

    std::optional<RichTextAnnotation> characterAnnotationAt(int offset) const;
    std::optional<RichTextAnnotation> foreshadowAnnotationAt(int offset) const;
    std::optional<int> correctionInsertionOffset() const;
    bool isSelectionWithinTextBounds(const TextSelection& selection) const;

    bool isEnableCharacter() const { return layer(AnnotationType::character).visible; }
    bool isEnableForeshadow() const { return layer(AnnotationType::foreshadow).visible; }
    bool isEnableDialogue() const { return layer(AnnotationType::dialogue).visible; }
    bool isEnableCorrection() const { return layer(AnnotationType::correction).visible; }
    bool isEnableSearch() const { return layer(AnnotationType::searchResult).visible; }
    bool isEnableSensitive() const { return layer(AnnotationType::sensitive).visible; }
    const QList<RichTextAnnotation>& characterAnnotations() const { return layer(AnnotationType::character).list; }
    const QList<RichTextAnnotation>& foreshadowAnnotations() const { return layer(AnnotationType::foreshadow).list; }
    const QList<RichTextAnnotation>& dialogueAnnotations() const { return layer(AnnotationType::dialogue).list; }
    const QList<RichTextAnnotation>& correctionAnnotations() const { return layer(AnnotationType::correction).list; }
    const QList<RichTextAnnotation>& searchAnnotations() const { return layer(AnnotationType::searchResult).list; }
    const QList<RichTextAnnotation>& sensitiveAnnotations() const { return layer(AnnotationType::sensitive).list; }
    int correctionAnnotationIndex() const { return layer(AnnotationType::correction).currentIndex; }
    int searchAnnotationIndex() const { return layer(AnnotationType::searchResult).currentIndex; }
    int sensitiveAnnotationIndex() const { return layer(AnnotationType::sensitive).currentIndex; }
    bool isEnableFocus() const { return _isEnableFocus; }
    TextRange focusRange() const { return _focusRange; }
    TextRange speechRange() const { return _speechRange; }
    const std::optional<QString>& lastText() const { return _lastText; }
    const std::optional<TextChange>& lastTextChange() const { return _lastTextChange; }
    // Counts the changes of the text; lastEdit() turns the text of revision - 1 into this one,
    // so a view that showed the previous revision need not compare whole texts.
    quint64 textRevision() const { return _textRevision; }
    const EditorTextEdit& lastEdit() const { return _lastEdit; }

    // The whole styled text.
    StyledText buildTextSpan(const TextStyle& base, bool withComposing) const;
    // The styled segments covering [from, to) (clamped to the text), equal neighbours joined.
    // Segment styles are full styles (the base laid under), so a view can compare them to base.
    QList<StyledSegment> styleSegments(int from, int to, const TextStyle& base, bool withComposing) const;

Q_SIGNALS:
    // Every change of value or layers (the field's listeners rebuild).
    void changed();
    void lastTextChangeChanged();
    // Ranges of the current text whose styling may have changed, besides a text edit itself.
    void stylesInvalidated(const QList<TextRange>& ranges);

private:
    AnnotationLayer& layer(AnnotationType type) { return _layers[size_t(type)]; }
    const AnnotationLayer& layer(AnnotationType type) const { return _layers[size_t(type)]; }
    void replaceLayer(AnnotationType type, const QList<RichTextAnnotation>& list, bool visible, int currentIndex);
    bool isFocusOn() const;
    void notify(QList<TextRange> dirty);

    TextEditingValue _value;
    std::array<AnnotationLayer, 6> _layers;
    bool _isEnableFocus = false;
    TextRange _focusRange;
    TextRange _speechRange;
    QList<StyledSegment> _composingStyles;
    std::function<void()> _valueFollower;
    // While the follower runs: the ranges its focus change restyles, sent with the value's.
    std::optional<QList<TextRange>> _followerDirty;
    std::optional<QString> _lastText;
    std::optional<TextChange> _lastTextChange;
    quint64 _textRevision = 0;
    EditorTextEdit _lastEdit;
};
