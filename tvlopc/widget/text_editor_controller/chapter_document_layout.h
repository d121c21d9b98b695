#pragma once

// The chapter field's own document layout. It lays out plain chapters (a root frame of
// blocks, no tables, lists, images or nested frames) as QTextDocumentLayout would, line for
// line, but at a cost bounded per edit:
// - block positions come from a Fenwick tree over block heights, so an edit in one block never
//   walks the others;
// - blocks are laid out when painted, hit-tested, measured or asked for (ensureLaidOutTo); the
//   others hold an estimate from the lines laid out so far;
// - a block longer than LongBlockChars is laid out in segments of about SegmentChars: each one
//   is a QTextLayout of its own over the text from a line start of the whole paragraph, so an
//   edit re-lays the segment holding it, and the segments after it stay as they were when the
//   line starts meet again, or become estimates until they are painted or asked for;
// - a shorter block longer than SplitBlockChars is laid out in segments too once the writer types
//   in it (its last two lines in one, the text above in segments of an eighth of it), so that a
//   key at its end re-lays those two lines, not the whole paragraph. It stays so until an edit
//   splits or joins it, or the whole text is laid out anew.
//
// A block not segmented uses block.layout() as Qt's own layout does (QTextCursor's line movement keeps
// working there); its position() is set when this class lays out, draws or measures the block,
// so a block below an edit holds its old one until then: ask blockBoundingRect() instead. A segmented block's
// block.layout() holds its text and the additional formats the field sets on it (read from there and cut to
// each segment) but no lines: line rects, hit tests, carets and selections of such a block are this class's
// functions below, which answer for both kinds of block. Any query of a segmented block's block.layout()
// lines (QTextCursor::setPosition and insertText outside an edit block look up the cursor's x there) itemizes
// the whole paragraph: edit such a block inside an edit block of its own.
#include <QAbstractTextDocumentLayout>
#include <QFont>
#include <QTextBlock>
#include <QTextFormat>
#include <QTextLayout>

#include <memory>
#include <vector>

class ChapterDocumentLayout : public QAbstractTextDocumentLayout {
    Q_OBJECT
public:
    // Blocks longer than this are laid out in segments.
    static constexpr int LongBlockChars = 8000;
    // The text a segment holds, about; it ends at a line end.
    static constexpr int SegmentChars = 4000;
    // Text past a segment's end that its layout sees, so that its last line breaks as in the
    // whole paragraph.
    static constexpr int SegmentLookahead = 1024;
    // A shorter block is laid out in segments once the writer types in it and it holds more
    // than this; its segments above the last hold an eighth of it, at least SplitSegmentChars.
    static constexpr int SplitBlockChars = 100;
    static constexpr int SplitSegmentChars = 64;
    // The text from the top laid out at once when a setting (width, font) changed.
    static constexpr int RelayoutChars = 16384;

    explicit ChapterDocumentLayout(QTextDocument* doc);
    ~ChapterDocumentLayout() override;

    void draw(QPainter* painter, const PaintContext& context) override;
    int hitTest(const QPointF& point, Qt::HitTestAccuracy accuracy) const override;
    int pageCount() const override { return 1; }
    QSizeF documentSize() const override;
    QRectF frameBoundingRect(QTextFrame* frame) const override;
    // The rect of the block's lines as they stand: a segmented block is not laid out for it,
    // its segments not laid out yet count with their estimates.
    QRectF blockBoundingRect(const QTextBlock& block) const override;

    // Lays out the blocks (and segments) that start above y, in document coordinates.
    void ensureLaidOutTo(qreal y);

    struct LineInfo {
        int start = -1; // document position of the line's first character
        int length = 0; // characters, trailing spaces included
        QRectF rect;    // document coordinates: x from the line's x, its natural text width
        qreal ascent = 0; // the line's baseline below rect.top()
        bool isValid() const { return start >= 0; }
    };
    // The line holding a document position (a position at a line's end belongs to that line
    // only at the block's end), laying out what it needs.
    LineInfo lineAt(int position) const;
    // Every line of a block, laying it out whole.
    std::vector<LineInfo> blockLines(const QTextBlock& block) const;
    // The caret at a document position, cursorWidth wide.
    QRectF caretRect(int position, int cursorWidth = 1) const;
    // The boxes that show a selection of [from, to), one per line it touches.
    std::vector<QRectF> selectionRects(int from, int to) const;

    // Blocks laid out between the two report their repaint and the new size once, at the end
    // (one report a block would have the page lay itself out for each).
    void beginBatch() const;
    void endBatch() const;
    struct Batch {
        explicit Batch(const ChapterDocumentLayout* l) : layout(l) { layout->beginBatch(); }
        ~Batch() { layout->endBatch(); }
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;
        const ChapterDocumentLayout* layout;
    };

    // How many times a block or a segment was laid out, and whether a block holds its real
    // height now (for tests and benchmarks).
    quint64 layoutPasses() const { return _layoutPasses; }
    bool isLaidOut(const QTextBlock& block) const;
    // Whether a block is laid out in segments (its block.layout() holds no lines).
    bool isSegmented(const QTextBlock& block) const;
    // The holders of a block's lines from its top, laid out: block.layout() for a block that is
    // not segmented, else its segments; offset is where a holder's text starts in the block,
    // origin the place its lines are drawn from.
    struct LinesPart {
        const QTextLayout* layout = nullptr;
        int offset = 0;
        QPointF origin;
    };
    std::vector<LinesPart> blockParts(const QTextBlock& block) const;
    // Whether the line holding a document position is laid out with all the shown text above
    // it: its place is final. Lays nothing out.
    bool isPlaced(int position) const;
    // Places a position when at most `budget` characters of text not laid out lie between the
    // laid-out text and it (laying them out); whether it is placed.
    bool place(int position, int budget) const;
    // Whether the layout's blocks match the document's: false while blocks came or went inside an
    // edit block not reported yet, when a query would turn every block into an estimate.
    bool knowsEveryBlock() const { return _entries.empty() || int(_entries.size()) == _doc->blockCount(); }

protected:
    void documentChanged(int from, int charsRemoved, int charsAdded) override;

private:
    struct Segment {
        int start = 0;  // in the block
        int length = 0; // characters its lines hold (an estimate's: up to the next segment)
        qint64 height = 0;
        int sourceEnd = 0; // end of the text its layout holds (past its lines, for their breaks)
        std::unique_ptr<QTextLayout> layout; // null while the segment is an estimate
    };
    struct Entry {
        Entry() = default;
        Entry(Entry&&) noexcept = default;
        Entry& operator=(Entry&&) noexcept = default;
        qint64 content = 0; // height of the lines (1/64 px), laid out or estimated
        bool laidOut = false;
        bool segmented = false;
        int length = -1;         // the block's text length this entry knows
        QTextBlockFormat format; // the format its segments were laid out with
        std::vector<Segment> segments;
    };
    struct Geometry;
    struct Place { // one laid-out line holder of a block: block.layout() or a segment's layout
        QTextLayout* layout = nullptr;
        int offset = 0; // block position of the layout's text
        int length = 0; // characters its lines hold
        qreal y = 0;    // document y of the layout's origin
        qreal x = 0;
    };

    class Fenwick {
    public:
        void reset(const std::vector<qint64>& values);
        void set(int i, qint64 value);
        qint64 value(int i) const { return _values[size_t(i)]; }
        const std::vector<qint64>& values() const { return _values; }
        qint64 prefix(int i) const; // sum of [0, i)
        qint64 total() const { return prefix(int(_values.size())); }
        int find(qint64 y) const; // the last i with prefix(i) <= y
        int size() const { return int(_values.size()); }

    private:
        std::vector<qint64> _values;
        std::vector<qint64> _tree;
    };

    struct Insets {
        qint64 left, top, right, bottom;
    };
    Insets insets() const;
    // The paint device's vertical dots per inch against the screen's 96.
    qreal scaling() const;
    Geometry geometry(const QTextBlock& block) const;
    void syncAll() const;
    void rebuildTree() const;
    qint64 marginAbove(const QTextBlock& block) const;
    qint64 treeValue(const QTextBlock& block) const;
    void refreshTree(int first, int last) const;
    qreal blockTop(const QTextBlock& block) const;
    qint64 estimate(const QTextBlock& block, int chars) const;
    // Counts a laid-out run of lines; lastLineChars: the characters of its last line when that
    // is a paragraph's last (-1: the run ends inside the paragraph).
    void countLines(int chars, int lines, qreal scriptHeights, int lastLineChars) const;

    void layoutShort(const QTextBlock& block, Entry& e) const;
    void layoutSegment(const QTextBlock& block, Entry& e, size_t index) const;
    // The text [start, cut) of a block (cut moved to a grapheme boundary, returned) with its
    // character and additional formats cut to it.
    int segmentSource(const QTextBlock& block, int start, int cut, QString* text,
                      QList<QTextLayout::FormatRange>* formats, const QString* wholeText = nullptr) const;
    // Marks the laid-out segments over [from, to) whose text or formats changed as estimates.
    void invalidateChangedSegments(const QTextBlock& block, Entry& e, int from, int to) const;
    void invalidateSegments(const QTextBlock& block, Entry& e, int offset, int removed, int added) const;
    qint64 segmentsHeight(const Entry& e) const;
    // The text a segment of the block holds, about.
    static int segmentChars(int blockLen);
    // Lays out the block (and the shown text above it) and gives the holders of its lines from
    // the top: a short block whole, a long one's segments until the one holding `untilPosition`
    // (block-relative; -1: all) or reaching untilY (1/64 px; -1: no limit).
    std::vector<Place> places(const QTextBlock& block, int untilPosition = -1, qint64 untilY = -1) const;
    Place placeAt(const QTextBlock& block, int position) const;
    // The holder of a document position's line, laid out, and the position of its block.
    Place placeOf(int position, int* blockPosition) const;
    Place placeAtY(const QTextBlock& block, qreal y) const;
    void sizeMaybeChanged() const;
    // What the lines depend on besides the text and its formats.
    QString setting() const;
    // Blocks are laid out from the top, as in Qt's layout: every shown block above one that is
    // laid out is laid out too, so a place the layout gives never moves when the text above it
    // is laid out. Below _firstUnlaid every shown block is laid out.
    void advanceFirstUnlaid() const;
    void layoutAbove(int blockNumber) const;
    void layoutAboveY(qreal y) const;
    // Estimates follow the lines laid out at the current width; the blocks still estimated are
    // estimated again when those lines say otherwise by more than a tenth.
    void reestimateIfDrifted() const;
    // Whether the lines at a block offset are laid out (not an estimate).
    bool isLaidOutAt(const QTextBlock& block, int offset) const;

    QTextDocument* _doc;
    mutable std::vector<Entry> _entries;
    mutable Fenwick _tree;
    mutable quint64 _layoutPasses = 0;
    mutable qint64 _statChars = 0;
    mutable qint64 _statLines = 0;
    mutable qreal _statScript = 0;
    mutable qint64 _statScriptLines = 0;
    mutable qreal _statWidth = -1;     // the page width the statistics were counted at
    mutable qreal _estimatedPerLine = 0; // characters per line the estimates were made with
    mutable qreal _estimatedScript = 0;
    mutable int _firstUnlaid = 0;
    struct EstimateBasis {
        int format = -1;
        qreal width = -2;
        qint64 chars = -1, lines = -1, scriptLines = -1;
        QPaintDevice* device = nullptr;
        QFont font;
        qreal perLine = 1;
        qint64 lineHeight = 0;
    };
    mutable EstimateBasis _estimateBasis;
    mutable int _batchDepth = 0;
    mutable qreal _batchTop = 0; // the top of the first block a batch laid out anew
    QString _setting; // setting() at the last new layout the document asked for
    bool _contentsSignalled = false; // the text changed: the document said so before this layout heard

    mutable QTextFrameFormat _insetsFormat; // the root frame's format _insets was read from
    mutable Insets _insets{};
    mutable bool _insetsKnown = false;

    mutable QSizeF _lastSize;
    mutable bool _inChange = false;
};
