#include "widget/text_editor_controller/chapter_document_layout.h"

#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPainter>
#include <QStyle>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextFrame>
#include <QtMath>

#include <algorithm>
#include <limits>

// Positions and heights are kept in 1/64 px, the fixed point Qt's own layout adds its line
// heights in, so that the sums (and so every line's y) come out identical.
namespace {

qint64 chapterFixed(qreal v) {
    return qRound64(v * 64.0);
}
qreal chapterReal(qint64 v) {
    return qreal(v) / 64.0;
}

constexpr qreal ChapterHugeExtent = 1e9;

} // namespace

struct ChapterDocumentLayout::Geometry {
    qint64 xLeft = 0; // the root frame's content left: the layouts' origin
    qint64 left = 0;  // where lines start (block margins and indent)
    qint64 right = 0;
    qint64 textIndent = 0;
    qint64 top = 0;
    qint64 bottom = 0;
    qreal scaling = 1;
    QTextBlockFormat format;
    QTextOption option;
};

namespace {

// Whether a segment may start at pos: a character of a script of its own. Punctuation, digits
// and marks take the script of the text before them, which a segment starting there would not
// see (its itemizing, and so its fonts, could differ from the whole paragraph's).
bool chapterOwnScriptAt(const QString& text, int pos) {
    if (pos >= text.size())
        return true;
    char32_t c = text.at(pos).unicode();
    if (text.at(pos).isHighSurrogate() && pos + 1 < text.size() && text.at(pos + 1).isLowSurrogate())
        c = QChar::surrogateToUcs4(text.at(pos), text.at(pos + 1));
    const QChar::Script script = QChar::script(c);
    return script != QChar::Script_Common && script != QChar::Script_Inherited;
}

// Lays lines from the start of the layout's text until a line ends at or after stopAt (-1:
// to the end), spacing them as Qt's document layout does. Returns where the last line ends.
int chapterLayLines(QTextLayout& tl, qint64 left, qint64 right, qint64 xLeft, qint64 firstIndent,
                    const QTextBlockFormat& format, qreal scaling, int stopAt, qint64* height, int* lines,
                    qreal* scriptHeights) {
    tl.beginLayout();
    qint64 y = 0;
    int end = 0;
    int count = 0;
    int reachedAt = -1; // lines laid when stopAt was reached
    const QString text = tl.text();
    bool first = true;
    qreal scripts = 0;
    const int type = format.lineHeightType();
    for (;;) {
        QTextLine line = tl.createLine();
        if (!line.isValid())
            break;
        line.setLeadingIncluded(true);
        qint64 l = left;
        if (first) {
            l += firstIndent;
            first = false;
        }
        line.setLineWidth(chapterReal(right - l));
        const qreal raw = qCeil(line.ascent() + line.descent() + line.leading());
        scripts += raw;
        const qint64 lineHeight = chapterFixed(format.lineHeight(raw, scaling));
        qint64 adjust = 0;
        if (type == QTextBlockFormat::FixedHeight)
            adjust = chapterFixed(line.ascent() + qMax(line.leading(), qreal(0))) - (lineHeight * 4) / 5;
        else if (type == QTextBlockFormat::MinimumHeight)
            adjust = chapterFixed(line.height()) - lineHeight;
        line.setPosition(QPointF(chapterReal(l - xLeft), chapterReal(y - adjust)));
        y += lineHeight;
        ++count;
        end = line.textStart() + line.textLength();
        // Up to a few more lines so that the next segment starts on a character of its own
        // script.
        if (stopAt >= 0 && end >= stopAt) {
            if (reachedAt < 0)
                reachedAt = count;
            if (count - reachedAt >= 8 || chapterOwnScriptAt(text, end))
                break;
        }
    }
    tl.endLayout();
    *height = y;
    *lines = count;
    *scriptHeights = scripts;
    return end;
}

} // namespace

// ---- Fenwick tree over block heights ----

void ChapterDocumentLayout::Fenwick::reset(const std::vector<qint64>& values) {
    _values = values;
    _tree.assign(values.size() + 1, 0);
    for (size_t i = 1; i <= values.size(); ++i) {
        _tree[i] += values[i - 1];
        const size_t parent = i + (i & (~i + 1));
        if (parent <= values.size())
            _tree[parent] += _tree[i];
    }
}

void ChapterDocumentLayout::Fenwick::set(int i, qint64 value) {
    const qint64 delta = value - _values[size_t(i)];
    if (delta == 0)
        return;
    _values[size_t(i)] = value;
    for (size_t k = size_t(i) + 1; k < _tree.size(); k += k & (~k + 1))
        _tree[k] += delta;
}

qint64 ChapterDocumentLayout::Fenwick::prefix(int i) const {
    qint64 sum = 0;
    for (size_t k = size_t(i); k > 0; k -= k & (~k + 1))
        sum += _tree[k];
    return sum;
}

int ChapterDocumentLayout::Fenwick::find(qint64 y) const {
    // The largest count of leading blocks whose heights sum to at most y.
    size_t pos = 0;
    size_t step = 1;
    while (step * 2 < _tree.size())
        step *= 2;
    for (; step > 0; step /= 2) {
        if (pos + step < _tree.size() && _tree[pos + step] <= y) {
            pos += step;
            y -= _tree[pos];
        }
    }
    return int(pos);
}

// ---- The layout ----

ChapterDocumentLayout::ChapterDocumentLayout(QTextDocument* doc)
    : QAbstractTextDocumentLayout(doc), _doc(doc) {
    connect(doc, &QTextDocument::contentsChange, this, [this] { _contentsSignalled = true; });
}

ChapterDocumentLayout::~ChapterDocumentLayout() = default;

ChapterDocumentLayout::Insets ChapterDocumentLayout::insets() const {
    // The root frame's margins (documentMargin, or each side's own), border and padding. Every
    // place asks for them: they are read again only when the frame has another format (the copy
    // kept holds its data, so the same data means the same format).
    const QTextFrameFormat f = _doc->rootFrame()->frameFormat();
    if (_insetsKnown && f == _insetsFormat)
        return _insets;
    const qint64 edge = chapterFixed(f.border()) + chapterFixed(f.padding());
    _insets = {chapterFixed(f.leftMargin()) + edge, chapterFixed(f.topMargin()) + edge,
               chapterFixed(f.rightMargin()) + edge, chapterFixed(f.bottomMargin()) + edge};
    _insetsFormat = f;
    _insetsKnown = true;
    return _insets;
}

qreal ChapterDocumentLayout::scaling() const {
    if (QPaintDevice* device = paintDevice(); device && device->logicalDpiY() != 96)
        return qreal(device->logicalDpiY()) / 96.0;
    return 1;
}

ChapterDocumentLayout::Geometry ChapterDocumentLayout::geometry(const QTextBlock& block) const {
    Geometry g;
    g.format = block.blockFormat();
    g.scaling = scaling();
    const Insets in = insets();
    const qreal pageWidth = _doc->pageSize().width();
    g.xLeft = in.left;
    const qint64 xRight = pageWidth > 0 ? chapterFixed(pageWidth) - in.right : qint64(1) << 40;
    g.left =
        g.xLeft + chapterFixed(g.format.leftMargin()) + chapterFixed(g.format.indent() * _doc->indentWidth());
    g.right = xRight - chapterFixed(g.format.rightMargin());
    g.textIndent = chapterFixed(g.format.textIndent());
    g.top = chapterFixed(g.format.topMargin() * g.scaling);
    g.bottom = chapterFixed(g.format.bottomMargin() * g.scaling);
    g.option = _doc->defaultTextOption();
    const Qt::LayoutDirection dir = block.textDirection();
    g.option.setTextDirection(dir);
    g.option.setTabs(g.format.tabPositions());
    Qt::Alignment align = _doc->defaultTextOption().alignment();
    if (g.format.hasProperty(QTextFormat::BlockAlignment))
        align = g.format.alignment();
    g.option.setAlignment(QStyle::visualAlignment(dir, align));
    if (g.format.nonBreakableLines() || pageWidth < 0)
        g.option.setWrapMode(QTextOption::ManualWrap);
    return g;
}

void ChapterDocumentLayout::syncAll() const {
    if (int(_entries.size()) == _doc->blockCount())
        return;
    _entries.clear();
    _entries.resize(size_t(_doc->blockCount()));
    _firstUnlaid = 0;
    for (QTextBlock b = _doc->begin(); b.isValid(); b = b.next()) {
        Entry& e = _entries[size_t(b.blockNumber())];
        e.content = estimate(b, b.length() - 1);
        e.length = b.length() - 1;
    }
    rebuildTree();
}

qint64 ChapterDocumentLayout::marginAbove(const QTextBlock& block) const {
    const qreal scale = scaling();
    const qint64 top = chapterFixed(block.blockFormat().topMargin() * scale);
    QTextBlock prev = block.previous();
    while (prev.isValid() && !prev.isVisible())
        prev = prev.previous();
    // Qt's layout sets no margin above the first block nor below the last.
    if (!prev.isValid())
        return 0;
    return qMax(top, chapterFixed(prev.blockFormat().bottomMargin() * scale));
}

qint64 ChapterDocumentLayout::treeValue(const QTextBlock& block) const {
    if (!block.isVisible())
        return 0;
    return marginAbove(block) + _entries[size_t(block.blockNumber())].content;
}

void ChapterDocumentLayout::rebuildTree() const {
    std::vector<qint64> values(_entries.size(), 0);
    for (QTextBlock b = _doc->begin(); b.isValid(); b = b.next())
        values[size_t(b.blockNumber())] = treeValue(b);
    _tree.reset(values);
}

void ChapterDocumentLayout::refreshTree(int first, int last) const {
    // The block after the range follows it by its margin, which may have changed too.
    QTextBlock b = _doc->findBlockByNumber(first);
    for (int n = first; b.isValid() && n <= last + 1; ++n, b = b.next())
        _tree.set(n, treeValue(b));
}

qreal ChapterDocumentLayout::blockTop(const QTextBlock& block) const {
    return chapterReal(insets().top + _tree.prefix(block.blockNumber()) + marginAbove(block));
}

qint64 ChapterDocumentLayout::estimate(const QTextBlock& block, int chars) const {
    // The same for every block of one format while the statistics stand: a load or a new
    // estimate of every block asks it once.
    EstimateBasis& c = _estimateBasis;
    const int format = block.blockFormatIndex();
    const qreal width = _doc->pageSize().width();
    if (c.format != format || c.width != width || c.chars != _statChars || c.lines != _statLines ||
        c.scriptLines != _statScriptLines || c.device != paintDevice() || c.font != _doc->defaultFont()) {
        const Geometry g = geometry(block);
        // Characters per line and the script's line height from the lines laid out so far (the
        // block's own line height applies to the latter), else from the default font.
        qreal perLine;
        qreal script;
        if (_statLines > 0 && _statScriptLines > 0) {
            perLine = qreal(_statChars) / qreal(_statLines);
            // Counted at another width: as many characters a line as that width holds.
            if (width > 0 && _statWidth > 0 && width != _statWidth)
                perLine = qMax<qreal>(1, perLine * width / _statWidth);
            script = _statScript / qreal(_statScriptLines);
        } else {
            const QFontMetricsF fm(_doc->defaultFont());
            perLine = qMax<qreal>(1, chapterReal(g.right - g.left) /
                                         qMax<qreal>(1, fm.horizontalAdvance(QChar(0x5b57))));
            script = qCeil(fm.ascent() + fm.descent() + fm.leading());
        }
        c = {format, width, _statChars, _statLines, _statScriptLines, paintDevice(), _doc->defaultFont(),
             qMax<qreal>(1, perLine), chapterFixed(g.format.lineHeight(script, g.scaling))};
    }
    const qint64 lines = qMax<qint64>(1, qint64(qCeil(qreal(chars) / c.perLine)));
    return lines * c.lineHeight;
}

void ChapterDocumentLayout::countLines(int chars, int lines, qreal scriptHeights, int lastLineChars) const {
    // Lines counted at another width count at this one's as many characters as it holds.
    const qreal width = _doc->pageSize().width();
    if (_statWidth != width) {
        if (width > 0 && _statWidth > 0) {
            _statChars = qRound64(qreal(_statChars) * width / _statWidth);
        } else {
            _statChars = 0;
            _statLines = 0;
            _statScript = 0;
            _statScriptLines = 0;
        }
        _statWidth = width;
    }
    // Characters per line from full lines only: a paragraph's last line (an empty paragraph's
    // only one) says nothing of how many a line holds.
    if (lastLineChars >= 0 && lines > 0) {
        chars -= lastLineChars;
        _statLines += lines - 1;
    } else {
        _statLines += lines;
    }
    _statChars += chars;
    _statScript += scriptHeights;
    _statScriptLines += lines;
}

bool ChapterDocumentLayout::isLaidOut(const QTextBlock& block) const {
    syncAll();
    return block.isValid() && _entries[size_t(block.blockNumber())].laidOut;
}

bool ChapterDocumentLayout::isPlaced(int position) const {
    if (_doc->pageSize().isNull() || !knowsEveryBlock())
        return false;
    syncAll();
    const QTextBlock b = _doc->findBlock(position);
    if (!b.isValid() || !b.isVisible())
        return false;
    advanceFirstUnlaid();
    const int n = b.blockNumber();
    if (n < _firstUnlaid)
        return true;
    return n == _firstUnlaid && isLaidOutAt(b, position - b.position());
}

bool ChapterDocumentLayout::place(int position, int budget) const {
    if (isPlaced(position))
        return true;
    if (_doc->pageSize().isNull() || !knowsEveryBlock())
        return false;
    const QTextBlock b = _doc->findBlock(position);
    if (!b.isValid() || !b.isVisible())
        return false;
    advanceFirstUnlaid();
    const QTextBlock from = _doc->findBlockByNumber(_firstUnlaid);
    if (from.isValid() && position - from.position() > budget)
        return false;
    lineAt(position);
    return isPlaced(position);
}

void ChapterDocumentLayout::advanceFirstUnlaid() const {
    const int count = int(_entries.size());
    if (_firstUnlaid >= count) {
        _firstUnlaid = count;
        return;
    }
    for (QTextBlock b = _doc->findBlockByNumber(_firstUnlaid);
         b.isValid() && (!b.isVisible() || _entries[size_t(b.blockNumber())].laidOut); b = b.next())
        ++_firstUnlaid;
}

void ChapterDocumentLayout::beginBatch() const {
    if (_batchDepth++ == 0)
        _batchTop = ChapterHugeExtent;
}

void ChapterDocumentLayout::endBatch() const {
    if (--_batchDepth > 0 || _batchTop >= ChapterHugeExtent)
        return;
    const qreal top = _batchTop;
    _batchTop = ChapterHugeExtent;
    Q_EMIT const_cast<ChapterDocumentLayout*>(this)->update(QRectF(0, top, ChapterHugeExtent, ChapterHugeExtent));
    sizeMaybeChanged();
}

void ChapterDocumentLayout::layoutAbove(int blockNumber) const {
    const Batch batch(this);
    advanceFirstUnlaid();
    while (_firstUnlaid < blockNumber) {
        const int before = _firstUnlaid;
        places(_doc->findBlockByNumber(before));
        advanceFirstUnlaid();
        if (_firstUnlaid == before)
            break;
    }
}

void ChapterDocumentLayout::layoutAboveY(qreal y) const {
    const Batch batch(this);
    advanceFirstUnlaid();
    while (_firstUnlaid < int(_entries.size())) {
        const int before = _firstUnlaid;
        const QTextBlock b = _doc->findBlockByNumber(before);
        const qreal top = blockTop(b);
        if (top >= y)
            break;
        places(b, -1, chapterFixed(y - top));
        advanceFirstUnlaid();
        // Laid out in part: y falls inside it.
        if (_firstUnlaid == before)
            break;
    }
}

void ChapterDocumentLayout::reestimateIfDrifted() const {
    const qreal width = _doc->pageSize().width();
    if (_statLines < 32 || _statScriptLines <= 0 || width <= 0 || _statWidth <= 0)
        return;
    const qreal perLine = qreal(_statChars) / qreal(_statLines) * width / _statWidth;
    const qreal script = _statScript / qreal(_statScriptLines);
    if (_estimatedPerLine > 0 && qAbs(perLine - _estimatedPerLine) <= _estimatedPerLine / 10 &&
        qAbs(script - _estimatedScript) <= _estimatedScript / 10)
        return;
    _estimatedPerLine = perLine;
    _estimatedScript = script;
    // Only blocks not laid out change, and by the invariant above none of them lies above a
    // laid-out one: nothing shown moves.
    for (QTextBlock b = _doc->begin(); b.isValid(); b = b.next()) {
        Entry& e = _entries[size_t(b.blockNumber())];
        if (e.laidOut)
            continue;
        if (!e.segmented) {
            e.content = estimate(b, b.length() - 1);
            continue;
        }
        for (Segment& seg : e.segments) {
            if (!seg.layout)
                seg.height = estimate(b, seg.length);
        }
        e.content = segmentsHeight(e);
    }
    rebuildTree();
}

void ChapterDocumentLayout::layoutShort(const QTextBlock& block, Entry& e) const {
    const Geometry g = geometry(block);
    QTextLayout* tl = block.layout();
    tl->setTextOption(g.option);
    qint64 height = 0;
    int lines = 0;
    qreal scripts = 0;
    chapterLayLines(*tl, g.left, g.right, g.xLeft, g.textIndent, g.format, g.scaling, -1, &height, &lines,
                    &scripts);
    e.content = height;
    e.laidOut = true;
    e.segmented = false;
    e.format = block.blockFormat();
    e.segments.clear();
    ++_layoutPasses;
    countLines(block.length() - 1, lines, scripts, lines > 0 ? tl->lineAt(lines - 1).textLength() : 0);
}

int ChapterDocumentLayout::segmentChars(int blockLen) {
    return blockLen > LongBlockChars ? SegmentChars : qMax(SplitSegmentChars, blockLen / 8);
}

qint64 ChapterDocumentLayout::segmentsHeight(const Entry& e) const {
    qint64 sum = 0;
    for (const Segment& s : e.segments)
        sum += s.height;
    return sum;
}

int ChapterDocumentLayout::segmentSource(const QTextBlock& block, int start, int cut, QString* textOut,
                                         QList<QTextLayout::FormatRange>* formatsOut,
                                         const QString* wholeText) const {
    const int blockLen = block.length() - 1;
    // Not through a QTextCursor: placing one in a block makes the block's own layout itemize
    // the whole paragraph.
    const QString whole = wholeText ? *wholeText : block.text();
    QString text = whole.mid(start, qMin(blockLen, cut + 16) - start);
    if (cut < blockLen) {
        // Never cut inside a grapheme cluster (a surrogate pair, combining marks, an emoji
        // sequence).
        const int rel = cut - start;
        const int w0 = qMax(0, rel - 48);
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.constData() + w0, text.size() - w0);
        finder.setPosition(rel - w0);
        if (!finder.isAtBoundary())
            finder.toNextBoundary();
        const qsizetype at = finder.position();
        if (at >= 0)
            text.truncate(w0 + at);
        cut = start + int(text.size());
    }
    text.truncate(cut - start);

    // The fragments' formats, adjacent equal ones merged (Qt shapes a run of one format as
    // one item), then the additional formats of the block, both cut to the text.
    QList<QTextLayout::FormatRange> formats;
    const int bstart = block.position() + start;
    const int bend = block.position() + cut;
    for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment frag = it.fragment();
        const int fs = frag.position();
        const int fe = fs + frag.length();
        if (fe <= bstart)
            continue;
        if (fs >= bend)
            break;
        const int s = qMax(fs, bstart) - bstart;
        const int len = qMin(fe, bend) - bstart - s;
        const QTextCharFormat cf = frag.charFormat();
        if (!formats.isEmpty() && formats.last().format == cf &&
            formats.last().start + formats.last().length == s) {
            formats.last().length += len;
        } else {
            formats.append({s, len, cf});
        }
    }
    for (const QTextLayout::FormatRange& r : block.layout()->formats()) {
        const int s = qMax(r.start, start);
        const int t = qMin(r.start + r.length, cut);
        if (t > s)
            formats.append({s - start, t - s, r.format});
    }

    *textOut = std::move(text);
    *formatsOut = std::move(formats);
    return cut;
}

void ChapterDocumentLayout::layoutSegment(const QTextBlock& block, Entry& e, size_t index) const {
    const Geometry g = geometry(block);
    const int blockLen = block.length() - 1;
    const int start = index == 0 ? 0 : e.segments[index - 1].start + e.segments[index - 1].length;
    const int next = index + 1 < e.segments.size() ? e.segments[index + 1].start : -1;
    const int size = segmentChars(blockLen);
    // A shorter paragraph is segmented because the writer types in it, mostly at its end.
    const bool typedIn = blockLen <= LongBlockChars;
    int target = start + size;
    // Stop where the next segment starts when that is near: its lines may still stand.
    if (next > start + size / 4 && next <= start + 2 * size)
        target = next;
    if (blockLen - target < size / 2 || (typedIn && next < 0))
        target = blockLen;

    struct Laid {
        std::unique_ptr<QTextLayout> layout;
        int end = 0;
        qint64 height = 0;
        int lines = 0;
        qreal scripts = 0;
        int sourceEnd = 0;
    };
    auto layTo = [&](int to) {
        Laid r;
        // A short segment sees less past its end at first: a line's break needs the line's text
        // and a little more, and the loop sees more when the lines reach the cut.
        for (int lookahead = qMin(SegmentLookahead, qMax(256, 2 * size));; lookahead *= 4) {
            int cut = int(qMin<qint64>(blockLen, qint64(to) + lookahead));
            QString text;
            QList<QTextLayout::FormatRange> formats;
            cut = segmentSource(block, start, cut, &text, &formats);
            r.sourceEnd = cut;
            r.layout = std::make_unique<QTextLayout>(text, _doc->defaultFont(), paintDevice());
            r.layout->setCacheEnabled(true);
            r.layout->setTextOption(g.option);
            r.layout->setFormats(formats);
            const int stopAt = to >= blockLen ? -1 : to - start;
            r.end = start + chapterLayLines(*r.layout, g.left, g.right, g.xLeft, start == 0 ? g.textIndent : 0,
                                            g.format, g.scaling, stopAt, &r.height, &r.lines, &r.scripts);
            // A line that reached the cut may break otherwise in the whole paragraph.
            if (cut >= blockLen || r.end < cut - 64)
                break;
        }
        ++_layoutPasses;
        return r;
    };
    Laid laid = layTo(target);
    // The last segment of such a paragraph keeps only its last two lines, so that a key at its end
    // re-lays those alone (one on a segment's first line re-lays the segment before too). The cut
    // goes at the latest line start leaving two lines that is before a character of a script of
    // its own: chapterLayLines would move any other to a later line end.
    if (typedIn && laid.end >= blockLen && laid.layout->lineCount() >= 3) {
        const QString& text = laid.layout->text();
        for (int k = laid.layout->lineCount() - 2; k >= 1; --k) {
            const int at = laid.layout->lineAt(k).textStart();
            if (!chapterOwnScriptAt(text, at))
                continue;
            Laid head = layTo(start + at);
            if (head.end == start + at)
                laid = std::move(head);
            break;
        }
    }
    const int end = laid.end;
    const int lineCount = laid.layout->lineCount();
    countLines(end - start, laid.lines, laid.scripts,
               end >= blockLen && lineCount > 0 ? laid.layout->lineAt(lineCount - 1).textLength() : -1);

    Segment& seg = e.segments[index];
    seg.start = start;
    seg.length = end - start;
    seg.height = laid.height;
    seg.layout = std::move(laid.layout);
    seg.sourceEnd = laid.sourceEnd;
    e.format = g.format;

    auto extentEnd = [&](size_t j) { return j + 1 < e.segments.size() ? e.segments[j + 1].start : blockLen; };
    if (end >= blockLen) {
        e.segments.erase(e.segments.begin() + qsizetype(index) + 1, e.segments.end());
        return;
    }
    size_t j = index + 1;
    while (j < e.segments.size() && extentEnd(j) <= end)
        e.segments.erase(e.segments.begin() + qsizetype(j));
    if (j == e.segments.size()) {
        Segment tail;
        tail.start = end;
        tail.length = blockLen - end;
        tail.height = estimate(block, tail.length);
        e.segments.push_back(std::move(tail));
    } else if (e.segments[j].start != end) {
        // The line starts do not meet again here: the next segment is an estimate from here on.
        Segment& s = e.segments[j];
        s.length = extentEnd(j) - end;
        s.start = end;
        s.layout.reset();
        s.height = estimate(block, s.length);
    }
}

void ChapterDocumentLayout::invalidateChangedSegments(const QTextBlock& block, Entry& e, int from,
                                                      int to) const {
    // Qt marks a whole block changed when its layout's additional formats are set: only the
    // segments whose source differs are laid out again. A segment's source reaches past its
    // lines, so a change on the next segment's first line re-lays this one too.
    const bool formatChanged = block.blockFormat() != e.format;
    const QString whole = block.text();
    for (Segment& seg : e.segments) {
        if (formatChanged) {
            seg.layout.reset();
            continue;
        }
        if (!seg.layout || seg.sourceEnd <= from || seg.start >= to)
            continue;
        QString text;
        QList<QTextLayout::FormatRange> formats;
        segmentSource(block, seg.start, seg.sourceEnd, &text, &formats, &whole);
        if (text != seg.layout->text() || formats != seg.layout->formats())
            seg.layout.reset();
    }
    e.laidOut =
        std::all_of(e.segments.begin(), e.segments.end(), [](const Segment& s) { return bool(s.layout); });
}

void ChapterDocumentLayout::invalidateSegments(const QTextBlock& block, Entry& e, int offset, int removed,
                                               int added) const {
    const int blockLen = block.length() - 1;
    if (!e.segmented || e.segments.empty()) {
        e.segmented = true;
        e.segments.clear();
        Segment s;
        s.length = blockLen;
        s.height = e.content > 0 ? e.content : estimate(block, blockLen);
        e.segments.push_back(std::move(s));
        e.laidOut = false;
        block.layout()->clearLayout();
        e.content = segmentsHeight(e);
        return;
    }
    const int delta = added - removed;
    size_t k = 0;
    while (k + 1 < e.segments.size() && e.segments[k + 1].start <= offset)
        ++k;
    // An edit on a segment's first line may move the previous line's end.
    if (k > 0) {
        const Segment& s = e.segments[k];
        const int firstLine = s.layout && s.layout->lineCount() > 0 ? s.layout->lineAt(0).textLength() : 256;
        if (offset <= s.start + firstLine)
            --k;
    }
    size_t j = k + 1;
    while (j < e.segments.size() && e.segments[j].start < offset + removed)
        e.segments.erase(e.segments.begin() + qsizetype(j));
    for (size_t i = j; i < e.segments.size(); ++i)
        e.segments[i].start += delta;
    for (size_t i = k; i < j && i < e.segments.size(); ++i)
        e.segments[i].layout.reset();
    // An estimate's length runs to the next segment.
    for (size_t i = 0; i < e.segments.size(); ++i) {
        Segment& s = e.segments[i];
        if (!s.layout)
            s.length = (i + 1 < e.segments.size() ? e.segments[i + 1].start : blockLen) - s.start;
    }
    // Drop estimates emptied by a removal at the block's end.
    while (e.segments.size() > 1 && e.segments.back().length <= 0)
        e.segments.pop_back();
    e.laidOut = false;
    e.content = segmentsHeight(e);
}

std::vector<ChapterDocumentLayout::Place>
ChapterDocumentLayout::places(const QTextBlock& block, int untilPosition, qint64 untilY) const {
    syncAll();
    std::vector<Place> out;
    // As in Qt's layout, a document without a page size lays nothing out (its text and formats
    // go in first, then it is laid out once for its width).
    if (!block.isValid() || _doc->pageSize().isNull())
        return out;
    const int n = block.blockNumber();
    layoutAbove(n);
    Entry& e = _entries[size_t(n)];
    const int blockLen = block.length() - 1;
    const qint64 before = _tree.value(n);
    const qreal top = blockTop(block);
    const qreal x = chapterReal(insets().left);
    if (!e.segmented && blockLen <= LongBlockChars) {
        if (!e.laidOut)
            layoutShort(block, e);
        // Where Qt's layout would have put it, for callers that read block.layout() directly.
        block.layout()->setPosition(QPointF(x, top));
        out.push_back({block.layout(), 0, blockLen, top, x});
    } else {
        if (!e.segmented)
            invalidateSegments(block, e, 0, 0, 0);
        qint64 y = 0;
        for (size_t i = 0; i < e.segments.size(); ++i) {
            if (!e.segments[i].layout)
                layoutSegment(block, e, i);
            const Segment& s = e.segments[i];
            out.push_back({s.layout.get(), s.start, s.length, top + chapterReal(y), x});
            y += s.height;
            if (untilPosition >= 0 && untilPosition < s.start + s.length)
                break;
            if (untilY >= 0 && y > untilY)
                break;
        }
        e.content = segmentsHeight(e);
        e.laidOut = std::all_of(e.segments.begin(), e.segments.end(),
                                [](const Segment& s) { return bool(s.layout); });
    }
    _tree.set(n, treeValue(block));
    if (_tree.value(n) != before && !_inChange) {
        if (_batchDepth > 0) {
            _batchTop = qMin(_batchTop, top);
        } else {
            Q_EMIT const_cast<ChapterDocumentLayout*>(this)->update(
                QRectF(0, top, ChapterHugeExtent, ChapterHugeExtent));
            sizeMaybeChanged();
        }
    }
    return out;
}

ChapterDocumentLayout::Place ChapterDocumentLayout::placeAt(const QTextBlock& block, int position) const {
    const std::vector<Place> all = places(block, position - block.position());
    return all.empty() ? Place{} : all.back();
}

ChapterDocumentLayout::Place ChapterDocumentLayout::placeAtY(const QTextBlock& block, qreal y) const {
    const qreal top = blockTop(block);
    const std::vector<Place> all = places(block, -1, qMax<qint64>(0, chapterFixed(y - top)));
    for (size_t i = all.size(); i-- > 0;) {
        if (all[i].y <= y || i == 0)
            return all[i];
    }
    return Place{};
}

void ChapterDocumentLayout::sizeMaybeChanged() const {
    const QSizeF size = documentSize();
    if (size != _lastSize) {
        _lastSize = size;
        Q_EMIT const_cast<ChapterDocumentLayout*>(this)->documentSizeChanged(size);
    }
}

QSizeF ChapterDocumentLayout::documentSize() const {
    syncAll();
    reestimateIfDrifted();
    const Insets in = insets();
    qint64 h = in.top + in.bottom + _tree.total();
    const qreal width = _doc->pageSize().width();
    return QSizeF(width > 0 ? width : 0, chapterReal(h));
}

QRectF ChapterDocumentLayout::frameBoundingRect(QTextFrame* frame) const {
    if (frame != _doc->rootFrame())
        return QRectF();
    return QRectF(QPointF(0, 0), documentSize());
}

QRectF ChapterDocumentLayout::blockBoundingRect(const QTextBlock& block) const {
    syncAll();
    if (!block.isValid() || !block.isVisible())
        return QRectF();
    const Entry& e = _entries[size_t(block.blockNumber())];
    if (!e.segmented && block.length() - 1 <= LongBlockChars) {
        places(block);
        QRectF r = block.layout()->boundingRect();
        r.moveTopLeft(QPointF(chapterReal(insets().left), blockTop(block)));
        return r;
    }
    if (!_doc->pageSize().isNull())
        layoutAbove(block.blockNumber());
    const Geometry g = geometry(block);
    return QRectF(chapterReal(g.xLeft), blockTop(block), chapterReal(g.right - g.xLeft),
                  chapterReal(e.content));
}

void ChapterDocumentLayout::ensureLaidOutTo(qreal y) {
    syncAll();
    if (!_doc->pageSize().isNull())
        layoutAboveY(y);
}

void ChapterDocumentLayout::draw(QPainter* painter, const PaintContext& context) {
    syncAll();
    if (_entries.empty())
        return;
    const QRectF clip =
        context.clip.isValid() ? context.clip : QRectF(0, 0, ChapterHugeExtent, ChapterHugeExtent);
    if (!_doc->pageSize().isNull())
        layoutAboveY(clip.top());
    const int first = qMin(_tree.find(chapterFixed(clip.top()) - insets().top), int(_entries.size()) - 1);
    const int cursorWidth = property("cursorWidth").isValid() ? property("cursorWidth").toInt() : 1;
    painter->save();
    painter->setPen(context.palette.color(QPalette::Text));
    for (QTextBlock b = _doc->findBlockByNumber(first); b.isValid(); b = b.next()) {
        if (!b.isVisible())
            continue;
        const qreal top = blockTop(b);
        if (top > clip.bottom())
            break;
        const int bpos = b.position();
        const int blockLen = b.length() - 1;
        const std::vector<Place> all = places(b, -1, chapterFixed(clip.bottom() - top));
        for (size_t i = 0; i < all.size(); ++i) {
            const Place& pl = all[i];
            const bool lastPlace = pl.offset + pl.length >= blockLen;
            const int len = pl.length;
            if (i + 1 < all.size() && all[i + 1].y < clip.top())
                continue;
            const int from = bpos + pl.offset;
            // A selection past the text's end shows the paragraph separator too.
            const int to = from + len + (lastPlace ? 1 : 0);
            QList<QTextLayout::FormatRange> selections;
            for (const Selection& sel : context.selections) {
                const int s = sel.cursor.selectionStart();
                const int t = sel.cursor.selectionEnd();
                if (t > s && s < to && t > from) {
                    const int a = qMax(s, from);
                    selections.append({a - from, qMin(t, to) - a, sel.format});
                } else if (!sel.cursor.hasSelection() &&
                           sel.format.hasProperty(QTextFormat::FullWidthSelection) &&
                           sel.cursor.position() >= from && sel.cursor.position() < to) {
                    const QTextLine line = pl.layout->lineForTextPosition(sel.cursor.position() - from);
                    if (line.isValid()) {
                        int length = line.textLength();
                        if (lastPlace && line.textStart() + length == len)
                            ++length;
                        selections.append({line.textStart(), length, sel.format});
                    }
                }
            }
            pl.layout->setPosition(QPointF(pl.x, pl.y));
            pl.layout->draw(painter, QPointF(), selections, clip);
            const int cursor = context.cursorPosition;
            if (cursor >= from && (cursor < from + len || (lastPlace && cursor == from + len)))
                pl.layout->drawCursor(painter, QPointF(), cursor - from, cursorWidth);
        }
    }
    painter->restore();
}

int ChapterDocumentLayout::hitTest(const QPointF& point, Qt::HitTestAccuracy accuracy) const {
    syncAll();
    if (_entries.empty())
        return -1;
    if (!_doc->pageSize().isNull())
        layoutAboveY(point.y());
    const qint64 y = chapterFixed(point.y()) - insets().top;
    int n = qMin(_tree.find(qMax<qint64>(0, y)), int(_entries.size()) - 1);
    QTextBlock b = _doc->findBlockByNumber(n);
    while (b.isValid() && !b.isVisible())
        b = b.next();
    if (!b.isValid()) {
        b = _doc->lastBlock();
        while (b.isValid() && !b.isVisible())
            b = b.previous();
        if (!b.isValid())
            return -1;
    }
    const Place pl = placeAtY(b, point.y());
    if (!pl.layout || pl.layout->lineCount() == 0)
        return accuracy == Qt::ExactHit ? -1 : b.position();
    const qreal ly = point.y() - pl.y;
    // The last line whose top is at or above the point.
    int lo = 0;
    int hi = pl.layout->lineCount() - 1;
    while (lo < hi) {
        const int mid = (lo + hi + 1) / 2;
        if (pl.layout->lineAt(mid).y() <= ly)
            lo = mid;
        else
            hi = mid - 1;
    }
    const QTextLine line = pl.layout->lineAt(lo);
    const qreal lx = point.x() - pl.x;
    if (accuracy == Qt::FuzzyHit && lo == pl.layout->lineCount() - 1 && ly >= line.y() + line.height() &&
        pl.offset + pl.length >= b.length() - 1) {
        // Below a paragraph's last line: its end when no visible block follows.
        QTextBlock next = b.next();
        while (next.isValid() && !next.isVisible())
            next = next.next();
        if (!next.isValid())
            return b.position() + b.length() - 1;
    }
    if (accuracy == Qt::ExactHit) {
        if (ly < line.y() || ly >= line.y() + line.height() || lx < line.x() ||
            lx > line.x() + line.naturalTextWidth())
            return -1;
    }
    return b.position() + pl.offset + line.xToCursor(lx);
}

ChapterDocumentLayout::Place ChapterDocumentLayout::placeOf(int position, int* blockPosition) const {
    syncAll();
    const QTextBlock b = _doc->findBlock(position);
    if (!b.isValid())
        return {};
    *blockPosition = b.position();
    return placeAt(b, position);
}

ChapterDocumentLayout::LineInfo ChapterDocumentLayout::lineAt(int position) const {
    int bpos = 0;
    const Place pl = placeOf(position, &bpos);
    if (!pl.layout)
        return {};
    const QTextLine line = pl.layout->lineForTextPosition(position - bpos - pl.offset);
    if (!line.isValid())
        return {};
    LineInfo info;
    info.start = bpos + pl.offset + line.textStart();
    info.length = line.textLength();
    info.rect = QRectF(pl.x + line.x(), pl.y + line.y(), line.naturalTextWidth(), line.height());
    info.ascent = line.ascent();
    return info;
}

std::vector<ChapterDocumentLayout::LineInfo>
ChapterDocumentLayout::blockLines(const QTextBlock& block) const {
    std::vector<LineInfo> out;
    for (const Place& pl : places(block)) {
        for (int i = 0; i < pl.layout->lineCount(); ++i) {
            const QTextLine line = pl.layout->lineAt(i);
            out.push_back({block.position() + pl.offset + line.textStart(), line.textLength(),
                           QRectF(pl.x + line.x(), pl.y + line.y(), line.naturalTextWidth(), line.height()),
                           line.ascent()});
        }
    }
    return out;
}

QRectF ChapterDocumentLayout::caretRect(int position, int cursorWidth) const {
    int bpos = 0;
    const Place pl = placeOf(position, &bpos);
    if (!pl.layout)
        return {};
    const int rel = position - bpos - pl.offset;
    const QTextLine line = pl.layout->lineForTextPosition(rel);
    if (!line.isValid())
        return QRectF(pl.x, pl.y, cursorWidth, 10);
    return QRectF(pl.x + line.cursorToX(rel), pl.y + line.y(), cursorWidth, line.height());
}

std::vector<QRectF> ChapterDocumentLayout::selectionRects(int from, int to) const {
    std::vector<QRectF> out;
    if (to <= from)
        return out;
    syncAll();
    for (QTextBlock b = _doc->findBlock(from); b.isValid() && b.position() < to; b = b.next()) {
        if (!b.isVisible())
            continue;
        const int bpos = b.position();
        for (const Place& pl : places(b, to - bpos)) {
            for (int i = 0; i < pl.layout->lineCount(); ++i) {
                const QTextLine line = pl.layout->lineAt(i);
                const int ls = bpos + pl.offset + line.textStart();
                const int le = ls + line.textLength();
                if (le < from || ls >= to || (le == from && line.textLength() > 0))
                    continue;
                const qreal x1 = line.cursorToX(qMax(from, ls) - bpos - pl.offset);
                const qreal x2 = line.cursorToX(qMin(to, le) - bpos - pl.offset);
                out.push_back(QRectF(pl.x + qMin(x1, x2), pl.y + line.y(), qAbs(x2 - x1), line.height()));
            }
        }
    }
    return out;
}

QString ChapterDocumentLayout::setting() const {
    const QTextOption option = _doc->defaultTextOption();
    const Insets in = insets();
    QPaintDevice* device = paintDevice();
    return QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8|%9")
        .arg(_doc->pageSize().width())
        .arg(_doc->defaultFont().toString())
        .arg(int(option.alignment()))
        .arg(int(option.wrapMode()))
        .arg(int(option.flags()))
        .arg(option.tabStopDistance())
        .arg(_doc->indentWidth())
        .arg(QStringLiteral("%1,%2,%3,%4").arg(in.left).arg(in.top).arg(in.right).arg(in.bottom))
        .arg(device ? device->logicalDpiY() : 0);
}

void ChapterDocumentLayout::documentChanged(int from, int charsRemoved, int charsAdded) {
    const int count = _doc->blockCount();
    // The whole text reported added, nothing removed: the document asks for a new layout after
    // a setting changed (its page size, default font, text option). Set to what it was (a page
    // setting its width again), the lines stand as they are.
    // (A change of the text comes with the document's contentsChange signal just before.)
    const bool relayout = !_contentsSignalled && from == 0 && charsRemoved == 0 &&
                          charsAdded == _doc->characterCount();
    _contentsSignalled = false;
    // Whether the text's start had lines before (a text just loaded has none yet).
    const bool startHadLines = !_entries.empty() && _entries.front().laidOut;
    if (relayout) {
        const QString now = setting();
        if (now == _setting && !_entries.empty() && int(_entries.size()) == count)
            return;
        _setting = now;
    }
    if (_entries.empty()) {
        syncAll();
        Q_EMIT update();
        sizeMaybeChanged();
        return;
    }
    QTextBlock firstBlock = _doc->findBlock(from);
    if (!firstBlock.isValid())
        firstBlock = _doc->lastBlock();
    QTextBlock lastBlock = _doc->findBlock(qMin(from + charsAdded, _doc->characterCount() - 1));
    if (!lastBlock.isValid())
        lastBlock = _doc->lastBlock();
    // A format-only change of whole blocks (markContentsDirty over a block and its separator)
    // ends where the next block starts: that block is not touched.
    if (charsAdded > 0 && charsRemoved == charsAdded && count == int(_entries.size()) &&
        lastBlock.position() == from + charsAdded && lastBlock.blockNumber() > firstBlock.blockNumber())
        lastBlock = lastBlock.previous();
    const int first = firstBlock.blockNumber();
    const int last = lastBlock.blockNumber();
    const int newTouched = last - first + 1;
    const int oldTouched = newTouched - (count - int(_entries.size()));
    if (oldTouched < 1 || first + oldTouched > int(_entries.size())) {
        _entries.clear();
        syncAll();
        Q_EMIT update();
        sizeMaybeChanged();
        return;
    }
    const qint64 oldTotal = _tree.total();
    const int offset = from - firstBlock.position();
    // documentChanged says itself what to repaint.
    _inChange = true;
    if (oldTouched == 1 && newTouched == 1) {
        Entry& e = _entries[size_t(first)];
        const int blockLen = firstBlock.length() - 1;
        // A change the entry cannot account for (a new page width, a new default font: the
        // whole document reported as added) starts the block afresh.
        if (e.length != blockLen - charsAdded + charsRemoved) {
            // Its height as it stood is the estimate for a short block: a scroll bar coming
            // or going changes few of its lines.
            const bool keep = relayout && e.laidOut && !e.segmented && e.length == blockLen;
            const qint64 height = e.content;
            e = Entry{};
            e.content = keep ? height : estimate(firstBlock, blockLen);
        }
        e.length = blockLen;
        const bool wasLaidOut = e.laidOut || e.segmented;
        // Typing in a laid-out paragraph of some length lays it out in segments from now on:
        // each key then re-lays the segment holding it. Formats set again keep it as it is.
        const bool split = blockLen > LongBlockChars || e.segmented ||
                           (e.laidOut && blockLen > SplitBlockChars && charsRemoved != charsAdded);
        if (split && e.segmented && charsRemoved == charsAdded) {
            invalidateChangedSegments(firstBlock, e, offset, offset + charsAdded);
            if (wasLaidOut)
                places(firstBlock, qMin(blockLen, offset + charsAdded));
        } else if (split) {
            invalidateSegments(firstBlock, e, offset, charsRemoved, charsAdded);
            // Re-lay the segments holding the edit now; the rest waits for a paint or a query.
            if (wasLaidOut)
                places(firstBlock, qMin(blockLen, offset + charsAdded));
        } else {
            const bool laid = e.laidOut;
            e = Entry{};
            e.length = blockLen;
            if (laid)
                layoutShort(firstBlock, e);
            else
                e.content = estimate(firstBlock, blockLen);
        }
        refreshTree(first, first);
    } else {
        // Blocks whose text kept its length (formats set again over many blocks) keep their
        // height as their estimate until they are laid out again: the text below stays put.
        std::vector<std::pair<int, qint64>> oldHeights;
        if (oldTouched == newTouched) {
            QTextBlock b = firstBlock;
            for (int n = first; n <= last; ++n, b = b.next()) {
                const Entry& o = _entries[size_t(n)];
                const bool same = o.laidOut && !o.segmented && b.isValid() && o.format == b.blockFormat();
                oldHeights.push_back({same ? o.length : -1, o.content});
            }
        }
        // The first block keeps the lines before the edit.
        Entry kept = std::move(_entries[size_t(first)]);
        _entries.erase(_entries.begin() + first, _entries.begin() + first + oldTouched);
        std::vector<Entry> fresh(static_cast<size_t>(newTouched));
        _entries.insert(_entries.begin() + first, std::make_move_iterator(fresh.begin()),
                        std::make_move_iterator(fresh.end()));
        QTextBlock b = firstBlock;
        for (int n = first; n <= last && b.isValid(); ++n, b = b.next()) {
            Entry& e = _entries[size_t(n)];
            const int blockLen = b.length() - 1;
            e.length = blockLen;
            if (n == first && kept.segmented && blockLen > LongBlockChars && kept.format == b.blockFormat()) {
                e = std::move(kept);
                e.length = blockLen;
                invalidateSegments(b, e, offset, std::numeric_limits<int>::max() / 2, 0);
            } else if (blockLen > LongBlockChars) {
                invalidateSegments(b, e, 0, 0, 0);
            } else if (newTouched <= 4) {
                layoutShort(b, e);
            } else if (!oldHeights.empty() && oldHeights[size_t(n - first)].first == blockLen) {
                e.content = oldHeights[size_t(n - first)].second;
            } else {
                e.content = estimate(b, blockLen);
            }
        }
        // Blocks came or went: the heights of the others move along, without a walk over their
        // blocks.
        std::vector<qint64> values = _tree.values();
        values.erase(values.begin() + first, values.begin() + first + oldTouched);
        values.insert(values.begin() + first, size_t(newTouched), 0);
        _tree.reset(values);
        refreshTree(first, last);
    }
    // The blocks after the change keep their state; the changed ones may be estimates now.
    if (_firstUnlaid >= first + oldTouched)
        _firstUnlaid += newTouched - oldTouched;
    else if (_firstUnlaid > first)
        _firstUnlaid = first;
    for (int n = first; n <= last && n < _firstUnlaid; ++n) {
        if (!_entries[size_t(n)].laidOut) {
            _firstUnlaid = n;
            break;
        }
    }
    _inChange = false;
    // A new width or font: the text's start, laid out before, is laid out again at once, as Qt's
    // layout does, so that a short chapter never stands on estimates (a page that sizes itself
    // to the text would see them and lay the field out again).
    if (relayout && startHadLines && !_doc->pageSize().isNull()) {
        advanceFirstUnlaid();
        while (_firstUnlaid < int(_entries.size())) {
            const int before = _firstUnlaid;
            const QTextBlock b = _doc->findBlockByNumber(before);
            if (b.position() >= RelayoutChars)
                break;
            places(b, RelayoutChars - b.position());
            advanceFirstUnlaid();
            if (_firstUnlaid == before)
                break;
        }
    }
    // Lines above the one holding the change stand as they were, but for the line just before
    // it (a character at a line's start may pull the previous line's end down).
    qreal top = blockTop(firstBlock);
    if (isLaidOutAt(firstBlock, offset)) {
        const LineInfo line = lineAt(from);
        if (line.isValid()) {
            const LineInfo before = line.start > firstBlock.position() ? lineAt(line.start - 1) : line;
            if (before.isValid() && line.start > firstBlock.position())
                top = before.rect.top();
        }
    }
    if (_tree.total() != oldTotal || oldTouched != newTouched) {
        Q_EMIT update(QRectF(0, top, ChapterHugeExtent, ChapterHugeExtent));
    } else {
        const qreal bottom = chapterReal(insets().top + _tree.prefix(last + 1));
        Q_EMIT update(QRectF(0, top, ChapterHugeExtent, bottom - top + 1));
    }
    sizeMaybeChanged();
}

bool ChapterDocumentLayout::isSegmented(const QTextBlock& block) const {
    if (!block.isValid())
        return false;
    // Not asked of the entries while blocks came or went unreported: that would make every
    // block an estimate.
    const bool isLong = block.length() - 1 > LongBlockChars;
    if (isLong || !knowsEveryBlock())
        return isLong;
    syncAll();
    return _entries[size_t(block.blockNumber())].segmented;
}

std::vector<ChapterDocumentLayout::LinesPart> ChapterDocumentLayout::blockParts(const QTextBlock& block) const {
    std::vector<LinesPart> out;
    for (const Place& pl : places(block))
        out.push_back({pl.layout, pl.offset, QPointF(pl.x, pl.y)});
    return out;
}

bool ChapterDocumentLayout::isLaidOutAt(const QTextBlock& block, int offset) const {
    const Entry& e = _entries[size_t(block.blockNumber())];
    if (!e.segmented)
        return e.laidOut;
    for (size_t i = 0; i < e.segments.size(); ++i) {
        const Segment& s = e.segments[i];
        if (offset >= s.start && (offset < s.start + s.length || i + 1 == e.segments.size()))
            return bool(s.layout);
    }
    return false;
}
