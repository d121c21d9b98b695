/*
 * Runs the search and replace box of the editor: it finds the search text in the active tab's
 * content, tracks which match is current and passes both to that tab. A new word or a fresh
 * detection rebuilds the match list, signals changed() and pushes visibility, matches and index to
 * the tab, while stepping and cursor moves adjust the index over the existing list. Calls into the
 * tab can come back as cursor changes, so a shared flag marks those made here. The box's place is
 * kept as fractions of the surrounding area, which must get a size through layoutArea before
 * dragging has any effect.
 */
#include "pages/book/logics/editor_search_box_logic.h"

#include "pages/book/logics/editor_body_tab_logic.h"
#include "pages/book/logics/editor_body_tab_manager_logic.h"
#include "pages/book/logics/editor_fishing_reminder_logic.h"
#include "platform/router/service_locator.h"

#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <utility>

TextStyle EditorSearchBoxLogic::matchStyle() {
    TextStyle style;
    style.backgroundColor = colorWithOpacity(0xFF0099FF, 0.2);
    return style;
}

// Closing is final: a late call after onClose leaves the box not ready.
void EditorSearchBoxLogic::onReady() {
    _ready = !_closed;
}

void EditorSearchBoxLogic::onClose() {
    _ready = false;
    _closed = true;
}

// Looked up afresh on each call, so the result follows tab switches; it is null without a manager,
// and callers must allow for that.
EditorBodyTabLogic* EditorSearchBoxLogic::_activeTab() const {
    auto* manager = ServiceLocator::instance().find<EditorBodyTabManagerLogic>();
    return manager ? manager->getActiveTabLogic() : nullptr;
}

void EditorSearchBoxLogic::_syncReminderSurface() {
    if (auto* reminder = ServiceLocator::instance().find<EditorFishingReminderLogic>()) {
        reminder->activateSurface(_isShowSearchBox ? EditorWorkSurface::search
                                                   : EditorWorkSurface::mainDocument);
    }
}

void EditorSearchBoxLogic::_pushState() {
    if (EditorBodyTabLogic* tab = _activeTab()) {
        // The old value is restored rather than false, so a push nested in another marked call
        // does not lift the mark early. While it is set, onCursorChangedUpdateIndex ignores the
        // tab's cursor reports.
        const bool applying = std::exchange(_applying, true);
        tab->onSearchStatusChanged(_isShowSearchBox, _searchAnnotations, _currentAnnotationIndex);
        _applying = applying;
    }
}

void EditorSearchBoxLogic::switchSearchBarDisplay() {
    if (_isShowSearchBox) {
        closeSearchBox();
    } else {
        openSearchBox();
    }
}

void EditorSearchBoxLogic::openSearchBox() {
    if (_closed) {
        return;
    }
    _isShowSearchBox = true;
    _syncReminderSurface();
    QPointer<EditorSearchBoxLogic> self(this);
    // Focus is requested from the event loop, after changed() below has gone out, and is dropped
    // if the box was closed in between.
    QTimer::singleShot(0, this, [self] {
        if (self && self->_isShowSearchBox) {
            Q_EMIT self->searchFieldFocusRequested();
        }
    });
    Q_EMIT changed();
}

void EditorSearchBoxLogic::closeSearchBox() {
    _isShowSearchBox = false;
    _syncReminderSurface();
    _currentAnnotationIndex = 0;
    _searchAnnotations.clear();
    _lastSearchText.clear();
    Q_EMIT changed();
    // The box is already hidden here, so a field that echoes its cleared text through
    // setSearchText starts no search.
    _searchText.clear();
    _replaceText.clear();
    Q_EMIT fieldsChanged();
    // Pushed last, with an empty list and a hidden box, so the tab receives the cleared state.
    _pushState();
}

void EditorSearchBoxLogic::setSearchText(const QString& text) {
    if (text == _searchText) {
        return;
    }
    _searchText = text;
    // Text set before onReady is stored without searching.
    if (_ready) {
        onSearchContentChanged();
    }
}

void EditorSearchBoxLogic::setReplaceText(const QString& text) {
    _replaceText = text;
}

void EditorSearchBoxLogic::onSearchContentChanged() {
    if (!_isShowSearchBox) {
        return;
    }
    // The last searched word guards against repeats: the same word again keeps the current match
    // instead of jumping back to the first.
    if (_searchText != _lastSearchText) {
        _currentAnnotationIndex = 0;
        _lastSearchText = _searchText;
        detectSearchAnnotations(false, true);
        Q_EMIT changed();
    }
    _lastSearchText = _searchText;
}

// Rebuilds the matches from the active tab's text; without a tab the text is empty. The stored
// ranges belong to the text as it was at this moment, so it has to run again after an edit or a
// tab switch.
void EditorSearchBoxLogic::detectSearchAnnotations(bool isNeedAdjustIndex, bool searchWordChanged) {
    if (!_isShowSearchBox) {
        return;
    }
    EditorBodyTabLogic* tab = _activeTab();
    const QString text = tab ? tab->contentController().text() : QString();
    _searchAnnotations = RichTextAnnotation::matchWordList(text, matchStyle(), AnnotationType::searchResult,
                                                           QStringList{_searchText});
    if (isNeedAdjustIndex) {
        const int count = int(_searchAnnotations.size());
        if (count == 0) {
            _currentAnnotationIndex = 0;
        } else if (_currentAnnotationIndex < 0 || _currentAnnotationIndex > count - 1) {
            // Fewer matches than before pull the index back to the last one: index 4 with 3
            // matches left becomes 2.
            _currentAnnotationIndex = count - 1;
        }
    }
    Q_EMIT changed();
    if (searchWordChanged && !_searchAnnotations.isEmpty()) {
        scrollToCurrentAnnotationIndex();
    }
    _pushState();
}

void EditorSearchBoxLogic::scrollToCurrentAnnotationIndex() {
    if (!hasCurrentMatch()) {
        return;
    }
    if (EditorBodyTabLogic* tab = _activeTab()) {
        const TextRange range = _searchAnnotations[_currentAnnotationIndex].range;
        const bool applying = std::exchange(_applying, true);
        tab->scrollToTextRange(range);
        _applying = applying;
    }
}

void EditorSearchBoxLogic::onCursorChangedUpdateIndex(const TextSelection& selection) {
    if (!_isShowSearchBox || _applying || _searchAnnotations.isEmpty()) {
        return;
    }
    const int start = selection.start();
    const int end = selection.end();
    std::optional<int> found;
    // A match counts when it encloses the whole selection, both ends included, so a caret right
    // behind a match still selects it. If two matches touch at the caret, the later in the list
    // wins; if none fits, the index stays.
    for (const RichTextAnnotation& a : _searchAnnotations) {
        if (a.range.start <= start && end <= a.range.end) {
            found = a.index;
        }
    }
    if (found) {
        _currentAnnotationIndex = *found;
    }
    Q_EMIT changed();
    _pushState();
}

void EditorSearchBoxLogic::selectNext() {
    const int count = int(_searchAnnotations.size());
    if (count == 0) {
        return;
    }
    // Wraps at the end: with 3 matches, index 2 gives 3 % 3 = 0.
    _currentAnnotationIndex = ((_currentAnnotationIndex + 1) % count + count) % count;
    Q_EMIT changed();
    scrollToCurrentAnnotationIndex();
    _pushState();
}

void EditorSearchBoxLogic::selectPrev() {
    const int count = int(_searchAnnotations.size());
    if (count == 0) {
        return;
    }
    // C++ keeps the sign of a remainder, hence the added count: with 3 matches, index 0 gives -1,
    // then (-1 + 3) % 3 = 2, the last match.
    _currentAnnotationIndex = ((_currentAnnotationIndex - 1) % count + count) % count;
    Q_EMIT changed();
    scrollToCurrentAnnotationIndex();
    _pushState();
}

void EditorSearchBoxLogic::replace() {
    if (!hasCurrentMatch()) {
        return;
    }
    if (EditorBodyTabLogic* tab = _activeTab()) {
        const TextRange range = _searchAnnotations[_currentAnnotationIndex].range;
        const bool applying = std::exchange(_applying, true);
        tab->replaceText(range, _replaceText);
        _applying = applying;
    }
}

void EditorSearchBoxLogic::replaceAll() {
    if (_searchAnnotations.isEmpty()) {
        return;
    }
    if (EditorBodyTabLogic* tab = _activeTab()) {
        // Hands over the words rather than the stored ranges, so the tab finds the places itself.
        tab->replaceAllSearchResult(_searchText, _replaceText);
    }
}

void EditorSearchBoxLogic::fullSearchHandle(const QString& word) {
    if (_closed) {
        return;
    }
    QPointer<EditorSearchBoxLogic> self(this);
    if (!_isShowSearchBox) {
        _isShowSearchBox = true;
        _syncReminderSurface();
        Q_EMIT changed();
        QTimer::singleShot(0, this, [self] {
            if (self && self->_isShowSearchBox) {
                Q_EMIT self->searchFieldFocusRequested();
            }
        });
    }
    QTimer::singleShot(0, this, [self, word] {
        if (!self || !self->_isShowSearchBox) {
            return;
        }
        self->_searchText = word;
        // Marking the word as already searched keeps an echo of fieldsChanged() from starting a
        // second search.
        self->_lastSearchText = word;
        self->_currentAnnotationIndex = 0;
        Q_EMIT self->fieldsChanged();
        self->detectSearchAnnotations(false, true);
    });
}

bool EditorSearchBoxLogic::hasCurrentMatch() const {
    return _currentAnnotationIndex >= 0 && _currentAnnotationIndex < _searchAnnotations.size();
}

QString EditorSearchBoxLogic::counterText() const {
    if (_searchAnnotations.isEmpty()) {
        return QStringLiteral("0/0");
    }
    // The index counts from 0, the display from 1: index 0 of 5 matches reads "1/5".
    return QStringLiteral("%1/%2").arg(_currentAnnotationIndex + 1).arg(_searchAnnotations.size());
}

// ---- placement ----

QPointF EditorSearchBoxLogic::_sizeToRatio(QPointF size) const {
    // Divides by the area, so callers first make sure that it has a size.
    return {size.x() / _areaWidth, size.y() / _areaHeight};
}

QPointF EditorSearchBoxLogic::_ratioToSize(QPointF ratio) const {
    return {ratio.x() * _areaWidth, ratio.y() * _areaHeight};
}

void EditorSearchBoxLogic::layoutArea(double width, double height) {
    // An area without a size has no fractions: nothing is placed until it has one.
    if (width <= 0 || height <= 0) {
        return;
    }
    const bool placed = _areaWidth != 0 && _areaHeight != 0;
    _areaWidth = width;
    _areaHeight = height;
    if (!placed) {
        // The first usable size centres the box; later ones keep its fractions, so an offset of
        // 200 in a width of 1000 becomes 100 in a width of 500.
        _boxOffsetRatio = _sizeToRatio({(width - boxWidth) * 0.5, (height - boxHeight) * 0.5});
        _dragStartOffsetRatio = _boxOffsetRatio;
        return;
    }
    // The fractions keep the box's place, but a narrower area (a sidebar opened) would leave it
    // hanging over the edge with its counter and buttons: it stays inside, as a drag keeps it.
    const QPointF at = _ratioToSize(_boxOffsetRatio);
    const QPointF inside = _keptInside(at);
    if (inside != at) {
        // Equal fractions mean no drag has moved the box since the last dragEnd, so the next
        // drag's origin moves along. During a drag the origin stays, because dragUpdate still
        // measures from it.
        const bool betweenDrags = _dragStartOffsetRatio == _boxOffsetRatio;
        _boxOffsetRatio = _sizeToRatio(inside);
        if (betweenDrags) {
            _dragStartOffsetRatio = _boxOffsetRatio;
        }
    }
}

QPointF EditorSearchBoxLogic::_keptInside(QPointF offset) const {
    // At least 0, then at most the area less the box: an area narrower than the box shows its
    // right end, where the counter and the close button are.
    const double x = std::min(std::max(offset.x(), 0.0), _areaWidth - boxWidth);
    // The order of the two limits matters: in an area 40 lower than the box, the outer min gives
    // -40 and the box's bottom edge stays in view.
    const double y = std::min(std::max(offset.y(), 0.0), _areaHeight - boxHeight);
    return {x, y};
}

void EditorSearchBoxLogic::dragStart(QPointF windowPosition) {
    if (_areaWidth <= 0 || _areaHeight <= 0) {
        return;
    }
    _dragStartPointerRatio = _sizeToRatio(windowPosition);
}

void EditorSearchBoxLogic::dragUpdate(QPointF windowPosition) {
    if (_areaWidth <= 0 || _areaHeight <= 0) {
        return;
    }
    // Origin plus the pointer's total travel: a box at 100 with the pointer going from 300 to 350
    // lands at 150. Measuring from the start, not from the last clamped place, keeps box and
    // pointer aligned when the pointer returns from beyond the edge.
    const QPointF p =
        windowPosition - _ratioToSize(_dragStartPointerRatio) + _ratioToSize(_dragStartOffsetRatio);
    _boxOffsetRatio = _sizeToRatio(_keptInside(p));
    Q_EMIT changed();
}

void EditorSearchBoxLogic::dragEnd() {
    // The next drag starts from here; without this the box would jump back to its earlier origin.
    _dragStartOffsetRatio = _boxOffsetRatio;
}
