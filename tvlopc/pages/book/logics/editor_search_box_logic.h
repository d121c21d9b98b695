#pragma once
// The chapter's find and replace box: the search and replace texts, the occurrences of the
// search text in the active pane's body (exact, case-sensitive, non-overlapping) with the
// current one, stepping and replacing through the pane, and where the floating box lies over
// the editing area, kept as fractions of the area so it stays in place when the window resizes.
#include "widget/text_editor_controller/rich_text_annotation.h"

#include <QObject>
#include <QPointF>
#include <QString>

class EditorBodyTabLogic;

class EditorSearchBoxLogic : public QObject {
    Q_OBJECT
public:
    static constexpr double boxWidth = 300;
    static constexpr double boxHeight = 180;

    // The style every occurrence is drawn in: the accent colour at 20 % behind the text.
    static TextStyle matchStyle();

    void onReady();
    void onClose();

    bool isShown() const { return _isShowSearchBox; }
    void switchSearchBarDisplay();
    void openSearchBox();
    void closeSearchBox();

    // The two fields; a change of the search text searches again while the box is open.
    const QString& searchText() const { return _searchText; }
    const QString& replaceText() const { return _replaceText; }
    void setSearchText(const QString& text);
    void setReplaceText(const QString& text);

    void onSearchContentChanged();
    void detectSearchAnnotations(bool isNeedAdjustIndex = false, bool searchWordChanged = false);
    void scrollToCurrentAnnotationIndex();
    // The match holding the body selection becomes the current one.
    void onCursorChangedUpdateIndex(const TextSelection& selection);
    void selectNext();
    void selectPrev();
    void replace();
    void replaceAll();
    // Opens the box on a word found by the whole-book search and shows its matches.
    void fullSearchHandle(const QString& word);

    const QList<RichTextAnnotation>& searchAnnotations() const { return _searchAnnotations; }
    int currentAnnotationIndex() const { return _currentAnnotationIndex; }
    bool hasMatches() const { return !_searchAnnotations.isEmpty(); }
    bool hasCurrentMatch() const;
    // "2/5", or "0/0" without matches.
    QString counterText() const;

    // ---- placement over the editing area ----
    // Every layout of the area while the box is open; the first one with a size centres the box,
    // later ones keep it inside the area.
    void layoutArea(double width, double height);
    // The box's top-left corner in the area's pixels.
    QPointF boxOffset() const { return _ratioToSize(_boxOffsetRatio); }
    QPointF boxOffsetRatio() const { return _boxOffsetRatio; }
    double areaWidth() const { return _areaWidth; }
    double areaHeight() const { return _areaHeight; }
    // A drag anywhere on the box, in window coordinates.
    void dragStart(QPointF windowPosition);
    void dragUpdate(QPointF windowPosition);
    void dragEnd();

Q_SIGNALS:
    void changed();
    // The fields' texts were set by the controller (opening from the book search, closing).
    void fieldsChanged();
    void searchFieldFocusRequested();

private:
    EditorBodyTabLogic* _activeTab() const;
    void _syncReminderSurface();
    void _pushState();
    QPointF _sizeToRatio(QPointF size) const;
    QPointF _ratioToSize(QPointF ratio) const;
    QPointF _keptInside(QPointF offset) const;

    QString _searchText;
    QString _replaceText;
    QList<RichTextAnnotation> _searchAnnotations;
    int _currentAnnotationIndex = -1;
    bool _isShowSearchBox = false;
    QPointF _boxOffsetRatio;
    QPointF _dragStartOffsetRatio;
    QPointF _dragStartPointerRatio;
    double _areaWidth = 0;
    double _areaHeight = 0;
    QString _lastSearchText;
    bool _ready = false;
    bool _closed = false;
    // Set while the box moves the caret or hands its matches to the pane: the body changes
    // that causes pick no match (a caret on the end of a match also touches the next one).
    bool _applying = false;
};
