#pragma once

// The chapter body field: shows a RichTextEditingController with all its annotation layers as
// per-paragraph layout formats (never as edits of the document), paints its own caret, and
// routes every edit (keys, paste, cut, drops, input-method commits) through the input formatter
// before it reaches the controller. The document mirrors the controller's text; the composing
// text of an input method is part of that text, as the formatter expects.
// Each edit reaches the document as the controller's own replacement inside one edit block, so
// text and formats are laid out once; the field repaints the document layout's updates itself,
// narrowed to the changed lines when nothing below them moved (the document keeps its layout
// object for the field's lifetime).
#include "widget/text_editor_controller/rich_text_editing_controller.h"

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QPainter>
#include <QPointer>
#include <QSizeF>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextEdit>
#include <QTextLayout>

#include <climits>
#include <functional>
#include <map>
#include <optional>

// How the caret looks; empty values leave the field's own defaults.
struct EditorCaretStyle {
    double width = 2.0;
    std::optional<double> height{};         // logical pixels; default: the font's height
    std::optional<double> radius{};         // corner radius; default: square
    std::optional<bool> opacityAnimates{};  // fade instead of on/off blinking; default: on/off
    std::optional<QColor> color{};          // default: the text colour
    bool operator==(const EditorCaretStyle&) const = default;
};


// The formats a block waits for while it is off the screen.
struct ChapterBodyWaitingFormats : QTextBlockUserData {
    explicit ChapterBodyWaitingFormats(QList<QTextLayout::FormatRange> f) : formats(std::move(f)) {}
    QList<QTextLayout::FormatRange> formats;
};

class ChapterBodyInputMethod;
class ChapterDocumentLayout;

class ChapterBodyTextEdit : public QTextEdit {
    Q_OBJECT

public:
    using InputFormatter = std::function<TextEditingValue(const TextEditingValue& oldValue,
                                                          const TextEditingValue& newValue)>;

    explicit ChapterBodyTextEdit(QWidget* parent = nullptr);
    ~ChapterBodyTextEdit() override;

    void setController(RichTextEditingController* controller);
    RichTextEditingController* controller() const { return _controller; }
    // The only input formatter; without one, edits reach the controller as typed.
    void setInputFormatter(InputFormatter formatter) { _formatter = std::move(formatter); }
    // Font, text colour and line height as a multiple of the font's natural line spacing.
    void setTextAppearance(const QFont& font, const QColor& textColor, double lineHeight);
    void setCaretStyle(const EditorCaretStyle& style);
    const EditorCaretStyle& caretStyle() const { return _caretStyle; }

    // The painted caret in viewport coordinates (also answered to the input method).
    QRectF caretRect() const;
    // Where the caret would stand at an offset, in viewport coordinates; null when the offset
    // is outside the laid-out text.
    QRectF caretRectAt(int offset) const;
    // Drawn over the text, under the caret (marks that belong to the text, not to the caret).
    void setAfterTextPainter(std::function<void(QPainter&)> painter) { _afterTextPainter = std::move(painter); }

    // The visual line that holds an offset, in viewport coordinates, once it is laid out.
    struct VisualLine {
        TextRange range;   // the line's text
        QRectF rowRect;    // the whole row: full width, one row pitch high
        QRectF textRect;   // the glyph boxes of the line (empty width on an empty line)
        double caretX = 0; // the caret at the offset
        double caretCentreY = 0;
        double baseline = 0;
    };
    std::optional<VisualLine> visualLineAt(int offset) const;
    // The distance between two rows of body text.
    double rowPitch() const;
    // The text's height. A long chapter is laid out from the top in steps after its first frame
    // (the document lays out from the top what is painted or asked for): until then the blocks
    // not laid out count with the layout's estimates, so every place the layout gives lies
    // inside it.
    double documentHeight() const;
    bool isLaidOut() const;
    // Entering a long text far down: lays out only the text from a few screens above `position`
    // to the end, the blocks above hidden, so that the page can show that place at once; the
    // blocks above come back a slice per event-loop turn, nearest first, each slice followed by
    // laidOutAbove. False (nothing done) when the text above is short, already laid out, or the
    // document has no page size.
    bool showTailFirst(int position);
    // Brings every block still hidden back at once: before anything that needs them.
    void finishTailFirst();
    // The start of the first block shown by showTailFirst while blocks above it are hidden;
    // -1 otherwise. Its place on the screen is what the page keeps still.
    int tailAnchor() const { return _hiddenEnd > 0 ? _tailAnchor : -1; }
    // Set by a page that gives the document its width (or none while hidden) before it sizes
    // the field to the text's height: the field then never lays its text out to its own size.
    void setWidthFromPage(bool fromPage) { _widthFromPage = fromPage; }
    // The boxes of [start, end) in viewport coordinates, one per visual line; none while a
    // block of the range is not laid out.
    std::optional<QList<QRectF>> selectionBoxes(int start, int end) const;
    bool isCaretShown() const { return _caretOn; }
    // Replaces the selection with text as if the writer typed it (one formatted edit).
    void insertTyped(const QString& text);

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    // The document's layout, for the lines of long paragraphs (whose block.layout() holds none).
    ChapterDocumentLayout* chapterLayout() const { return _layout; }

Q_SIGNALS:
    void undoRequested();
    void redoRequested();
    // After every change the writer made through the field.
    void userEdited();
    // Hidden blocks above the block starting at anchor were laid out again (see showTailFirst).
    void laidOutAbove(int anchor);
    // The text from a few screens above position on is shown alone (see showTailFirst).
    void tailShown(int position);
    // The controller's text went in as a new text (another chapter, or one replaced nearly whole).
    void wholeTextLoaded();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
    // Paints the caret; subclasses may draw it differently (the typing effect).
    virtual void paintCaret(QPainter& painter, const QRectF& rect, double opacity);

private Q_SLOTS:
    void onVisibilityRequest(const QRectF& rect);

private:
    friend class ChapterBodyInputMethod;
    bool moveInLongParagraph(QKeyEvent* event);
    void applyUserEdit(TextEditingValue next);
    // The controller's value with a text the caller may edit without copying the chapter: an
    // earlier text of the controller that nothing else holds any more, brought up to date in
    // place by the edits since; else the controller's own text (the edit then copies it).
    TextEditingValue valueToEdit();
    void keepRecentText();
    // Lets go of the kept texts and of the comparisons holding them once typing pauses.
    void releaseSpareTexts();
    void replaceSelection(const QString& text);
    // Replaces [from, to) as one edit, measured and formatted as a replacement of that range
    // (which becomes the selection first), and leaves the caret at caretAfter.
    void replaceRange(int from, int to, const QString& text, int caretAfter);
    // Moves [from, to) to place (an offset of the text before the move) as one edit.
    void moveRange(int from, int to, int place);
    void deleteRange(int from, int to);
    // Where Ctrl+K deletes to from the caret: the end of its line, at most of its paragraph.
    int lineEndFrom(int caret) const;
    // Brings hidden blocks back under a viewport point (see showTailFirst) and returns the
    // point on the same text, which moved down with them.
    QPointF revealUnder(QPointF viewportPoint);
    // The text offset under a viewport point.
    int positionAt(QPointF viewportPoint) const;
    // Middle click: the primary selection pasted at the click (X11). False when not for here.
    bool pasteSelectionAt(QMouseEvent* event);
    void syncFromController();
    bool showsControllerText() const;
    struct DirtySpan {
        int from = INT_MAX;
        int to = -1;
        int textFrom = INT_MAX;  // the restyled text inside those blocks
        int textTo = -1;
        int laidTo = -1;  // the end of the restyled blocks the document had laid out
    };
    void restyleRange(int from, int to);
    // The part of the document near the screen (document coordinates) while ranges that span
    // this much are restyled; none when the ranges are short.
    struct NearScreen {
        double top = 0;
        double bottom = -1;  // nothing is near while the field is not shown
    };
    std::optional<NearScreen> deferralFor(const QList<TextRange>& ranges) const;
    // With a near part, only laid-out blocks inside it are restyled; the others are marked
    // stale and take their formats when they are about to be painted.
    void restyleBlocks(int from, int to, DirtySpan& span, const std::optional<NearScreen>& near = std::nullopt);
    // Before a paint: stale blocks there, and long blocks painted outside the part that has
    // their formats, take their formats.
    void restyleStaleBlocks(const QRect& viewportRect);
    // Whether an annotation gives a weight (which moves line breaks, so no block may wait for it
    // or show it only in part).
    bool hasWeightedAnnotations() const;
    // The part [first, second) of a very long block, relative to it, that takes its formats: the
    // lines on and near the screen. None: the whole block (short, not laid out, off the screen).
    std::optional<std::pair<int, int>> formatWindowOf(const QTextBlock& block) const;
    std::pair<int, int> linesBetween(const QTextBlock& block, double top, double bottom) const;
    void markRelayout(const DirtySpan& span);
    void paceLayout();
    void revealAbove(bool all);
    int firstShownBlockNumber() const;
    void beginClippedUpdates(int oldTo, int oldFrom = -1);
    void endClippedUpdates(int from, int to);
    struct LineBox {
        int start = 0;  // in the block
        int length = 0;
        double top = 0; // in document coordinates
        double height = 0;
        double right = 0; // where its glyphs end, in document coordinates
    };
    QList<LineBox> lineBoxes(const QTextBlock& block) const;
    bool repaintChangedLines(const QRectF& area);
    struct NarrowLine;
    bool paintTextNarrowly(const QRegion& region, std::optional<QPainter>& painter);
    // part: the layout holding the line, where its text starts in the block, where it is drawn from.
    bool planNarrowLine(const QTextBlock& block, const QTextLayout* part, int partOffset, QPointF partOrigin,
                        int lineIndex, double x0, double x1, const QList<QTextLayout::FormatRange>& formats,
                        const QPen& textPen, NarrowLine& out) const;
    void onLayoutUpdate(const QRectF& rect);
    void repaintContents(const QRectF& rect);
    double lineEdgeY(int pos, int side) const;
    QRectF documentCaretRect(int pos) const;
    void flushPendingRestyle();
    // Returns the page size to give back once the caret is placed (null: none was set).
    QSizeF loadWholeText(const QString& text);
    void splitLongBlock(int position, TextRange& regrouped);
    void isolateParagraph(int position, TextRange& regrouped);
    void breakBlockAt(int position);
    QTextBlockFormat blockFormat() const;
    // waiting: the formats kept with a block that waited off the screen; else the current ones.
    bool restyleBlock(const QTextBlock& block, bool waiting = false);
    QList<QTextLayout::FormatRange> formatsOf(const QTextBlock& block);
    void onDocumentContentsChange(int position, int removed, int added);
    void onCursorMoved();
    void restartBlink();
    void updateCaretArea();
    QTextCharFormat formatFor(const TextStyle& style) const;
    static QTextCharFormat buildFormat(const TextStyle& style);
    TextSelection selectionOfCursor() const;

    QPointer<RichTextEditingController> _controller;
    QMetaObject::Connection _changedConnection;
    QMetaObject::Connection _stylesConnection;
    InputFormatter _formatter;
    std::function<void(QPainter&)> _afterTextPainter;
    TextStyle _baseStyle;
    double _lineHeight = 1.0;
    mutable QFont _rowPitchFont;
    mutable double _rowPitchFactor = 0;
    mutable double _rowPitch = 1;
    EditorCaretStyle _caretStyle;
    QList<TextRange> _pendingRestyle;
    bool _hasStaleBlocks = false;  // some laid-out block waits for its formats
    bool _weightedFormatsShown = false;  // a block was given a font weight since the text was loaded
    // The formatted part of each long block given only part of its formats, by fragment index,
    // with the block's length then.
    struct FormatWindow {
        std::pair<int, int> part;
        int length = 0;
    };
    std::map<int, FormatWindow> _formatWindows;
    QString _shownText;  // the document's text with '\n' line breaks
    // The controller's last texts, oldest first, of consecutive revisions (the newest is the
    // current one): a text three or more edits old is held by nobody else once the undo step, the
    // change report and the comparisons of its edit have moved on, and is reused for the next
    // edit instead of copying the current text.
    struct RecentText {
        QString text;
        quint64 revision = 0;
        EditorTextEdit toNext;  // turns this text into the next one's
    };
    QList<RecentText> _recentTexts;
    // The controller's text revision the document shows; none after an edit Qt made itself.
    static constexpr quint64 kNoRevision = ~quint64(0);
    quint64 _shownRevision = kNoRevision;
    int _applying = 0;   // > 0 while the widget itself changes the document or its cursor
    // > 0 while an edit Qt made itself is applied from inside the document's change notice,
    // where the document takes no edit; set while the document's update from it waits.
    int _inQtEdit = 0;
    bool _syncAfterQtEdit = false;
    ChapterBodyInputMethod* _inputMethod = nullptr;
    quint64 _syncCount = 0;  // runs of syncFromController
    bool _widthFromPage = false;
    bool _caretOn = true;
    QBasicTimer _blinkTimer;
    int _blinkInterval = 0;
    bool _blinkRearmed = false;  // the timer waits out a shortened interval
    QBasicTimer _layoutPacer;
    double _verticalX = -1;  // the x Up and Down keep in a long paragraph, while they move
    int _verticalFrom = -1;  // where the last of those moves left the caret
    int _paceBlock = 0;   // the block the pacer lays out next
    int _paceOffset = 0;  // how far into a long block it has come
    bool _reportingFinalSize = false;  // the pacer reports the size it left
    // The pacer went through every block since the text or a size last changed; until then the
    // first frame starts it (a text loaded without a size change would stay half estimated).
    bool _paceDone = false;
    ChapterDocumentLayout* _layout = nullptr;
    QObject* _textControl = nullptr;  // Qt's text control, whose caret blink is held back
    QElapsedTimer _doubleClicked;
    // Blocks before _hiddenEnd are hidden (see showTailFirst); _tailAnchor is where the shown
    // part began.
    int _hiddenEnd = 0;
    int _tailAnchor = -1;
    QBasicTimer _revealPacer;
    QElapsedTimer _blinkClock;
    QRect _paintedCaret;
    mutable QList<std::pair<TextStyle, QTextCharFormat>> _formatCache;
    int _clipDepth = 0;  // > 0 while layout repaints are collected to be narrowed
    QRectF _clipCollected;
    int _clipFrom = INT_MAX;
    int _clipTo = -1;
    int _clipLengthBefore = 0;
    int _clipBelowPos = -1;
    double _clipBelowTop = 0;
    // Counts changes of the text, its layout and the caret's look: a kept caret box is stale
    // once it moves.
    quint64 _layoutGeneration = 0;
    struct CaretCache {
        int position = -1;
        quint64 generation = 0;
        QRectF rect;  // in document coordinates
    };
    mutable CaretCache _caretCache;
    double _clipTextBottom = 0; // the document's height before an edit in its last block
    // The edited block before the edit, when the edit lies inside one block.
    int _clipBlockPos = -1;
    int _clipBlockLength = 0;
    QList<LineBox> _clipLines;
};
