#pragma once

// One annotation layer of the text controller with the indexes that make styling a range cheap:
// its drawable annotations sorted by start with a running maximum of their ends, and a shadow of
// what views last drew, carried along with text edits, so that a replaced list invalidates only
// the ranges that really differ.
#include "widget/text_editor_controller/editor_text_edit.h"
#include "widget/text_editor_controller/rich_text_annotation.h"

#include <QList>
#include <QVector>

struct AnnotationLayer {
    struct Entry {
        int start;
        int end;
        int listIndex;  // into list
    };
    struct ShadowEntry {
        int start;
        int end;
        bool current;
        TextStyle style;
    };

    QList<RichTextAnnotation> list;
    bool visible = false;
    int currentIndex = -1;  // selected item for numbered layers, -1 otherwise

    QVector<Entry> sorted;        // annotations with 0 <= start < end, by start
    QVector<int> prefixMaxEnd;    // max end over sorted[0..i]
    QVector<ShadowEntry> shadow;  // what a view shows for this layer, in current text offsets, by start
    int shadowLongest = 0;        // no shadow entry is longer: an edit finds the ones it reaches by a search
    QVector<TextRange> pendingEdits;  // text edits since the last replacement

    void rebuildIndex();
    QVector<ShadowEntry> makeShadow() const;
    // Ranges whose drawing differs between the carried-along shadow and the current state.
    QList<TextRange> takeInvalidated();
    void followEdit(const EditorTextEdit& edit);
    // Ranges of annotations whose drawability flips when the text length changes.
    void collectLengthFlips(int lengthA, int lengthB, QList<TextRange>& out) const;
    // The first sorted position whose end may exceed offset.
    int firstEndingAfter(int offset) const;
    bool isCurrent(const RichTextAnnotation& a) const { return currentIndex >= 0 && a.index == currentIndex; }

    // Forward-only walk: each lookup position must not decrease.
    class Cursor {
    public:
        Cursor(const AnnotationLayer* layer, int from, int textLength);
        const RichTextAnnotation* at(int t);

    private:
        const AnnotationLayer* _layer;
        int _i = 0;
        int _length;
    };
};
