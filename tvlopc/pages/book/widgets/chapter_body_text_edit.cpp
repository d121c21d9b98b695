#include "pages/book/widgets/chapter_body_text_edit.h"

#include "pages/book/widgets/chapter_body_input_method.h"
#include "widget/text_editor_controller/chapter_document_layout.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QInputMethod>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>
#include <QGlyphRun>
#include <QTextLayout>
#include <QTextList>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {
constexpr int kFadeFrameMs = 40;
// Paragraphs are grouped into document blocks of a few hundred characters: Qt's document layout
// walks every following block on each edit, and shapes the whole block that changed, so both
// very many and very long blocks make typing slow.
constexpr int kBlockTarget = 160;
constexpr int kBlockMax = 640;
// Text of another paragraph sharing the edited paragraph's block, up to this many units before or
// after it, stays with it.
constexpr int kParagraphAloneMin = 40;
// Restyled ranges further apart than this are laid out separately.
constexpr int kSeparateRelayoutGap = 4096;
// The layout of a long text after its first frame: per event-loop turn, in steps of characters.
constexpr qint64 kLayoutSliceNs = 4'000'000;
constexpr int kLayoutStepChars = 4000;
// Entering a text far down lays out from this many units above the place to the end first,
// when the text above holds at least kTailFirstMin units; the rest comes back in slices.
constexpr int kTailFirstAbove = 16'384;
constexpr int kTailFirstMin = 65'536;
constexpr int kTailFirstStepChars = 16'384;
// The most text a caret's or a line's place is laid out for when asked (the text shown from a
// place far down starts kTailFirstAbove above it).
constexpr int kPlaceBudgetChars = 32'768;
// A text change this long that keeps less than it inserts replaces the document's text.
constexpr int kWholeTextLoad = 32'768;
// Texts this long keep their last few versions to make the next edit in (see valueToEdit); a
// copy of a shorter one costs next to nothing.
constexpr int kRecentTextMinimum = 16'384;
constexpr int kRecentTexts = 5;
constexpr int kRecentTextReplay = 4096;
// A restyle longer than this (an aid switched on over the whole chapter) restyles the blocks on
// and near the screen at once; every other laid-out block is restyled when it is painted, since
// restyling drops a block's lines and laying a whole chapter out again stalls for a third of a
// second. Blocks this far (in screens) above and below the visible part are restyled at once.
constexpr int kDeferredRestyleMin = 16'384;
constexpr double kEagerRestyleScreens = 1.0;
// A block this long (one long paragraph) is itemized, shaped and broken into lines whole on
// every key, and each format boundary in it splits its shaping once more: only its lines on and
// this many screens above and below the visible part take their formats. A paint outside them
// gives the block its formats for the new place first.
constexpr int kFormatWindowMin = 16'384;
constexpr double kFormatWindowScreens = 2.0;
// QTextBlock::userState of a block whose formats are stale.
constexpr int kStaleBlockState = 1;

// Line breaks inside a block are line separators (one code unit each, so offsets stay equal to
// the controller's).
QString toDocumentText(QString s) {
    s.replace(u'\r', QChar::LineSeparator);
    s.replace(u'\n', QChar::LineSeparator);
    return s;
}

// The whole text with a block break at the first line break after every kBlockTarget units.
QString toChunkedDocumentText(const QString& text) {
    QString s = toDocumentText(text);
    int run = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (text[i] == u'\n' && run >= kBlockTarget) {
            s[i] = u'\n';
            run = 0;
        } else {
            ++run;
        }
    }
    return s;
}

QString fromDocumentText(QString s) {
    s.replace(QChar::ParagraphSeparator, u'\n');
    s.replace(QChar::LineSeparator, u'\n');
    return s;
}

QTextCharFormat::UnderlineStyle underlineStyleOf(std::optional<TextDecorationStyle> s) {
    switch (s.value_or(TextDecorationStyle::solid)) {
    case TextDecorationStyle::dotted: return QTextCharFormat::DotLine;
    case TextDecorationStyle::dashed: return QTextCharFormat::DashUnderline;
    case TextDecorationStyle::wavy: return QTextCharFormat::WaveUnderline;
    case TextDecorationStyle::doubleLine:
    case TextDecorationStyle::solid: break;
    }
    return QTextCharFormat::SingleUnderline;
}

// Whether a block has lines a restyle must lay out again. A long paragraph counts as laid out
// whenever any of its segments may be: the layout re-lays only the segments whose formats changed.
bool bodyBlockLaidOut(const ChapterDocumentLayout* layout, const QTextBlock& block) {
    // Asked inside an edit whose blocks came or went (not reported to the layout yet), the layout
    // would turn every block into an estimate to answer: the block waits for its paint instead.
    if (layout->isSegmented(block)) return true;
    return layout->knowsEveryBlock() && layout->isLaidOut(block);
}

// A paragraph too long to list its lines on every key.
bool bodyBlockLong(const QTextBlock& block) {
    return block.length() - 1 > ChapterDocumentLayout::LongBlockChars;
}

int previousCharacter(const QString& t, int p) {
    if (p >= 2 && t[p - 1].isLowSurrogate() && t[p - 2].isHighSurrogate()) return p - 2;
    return std::max(0, p - 1);
}

int nextCharacter(const QString& t, int p) {
    if (p + 1 < t.size() && t[p].isHighSurrogate() && t[p + 1].isLowSurrogate()) return p + 2;
    return std::min(int(t.size()), p + 1);
}

// A character key with at most Shift held that types printable text. Matching a key against a
// standard key sequence asks the platform theme for its bindings each time, seven times per key;
// no binding of the keys the field handles is such a plain key (checked once), so typed text
// skips them.
bool isPlainTyping(const QKeyEvent* e) {
    static const bool plainKeysBound = [] {
        for (QKeySequence::StandardKey k : {QKeySequence::Undo, QKeySequence::Redo, QKeySequence::Cut,
                                            QKeySequence::Paste, QKeySequence::Delete,
                                            QKeySequence::DeleteStartOfWord, QKeySequence::DeleteEndOfWord}) {
            for (const QKeySequence& binding : QKeySequence::keyBindings(k)) {
                if (binding.isEmpty()) continue;
                const QKeyCombination c = binding[0];
                if (c.key() < Qt::Key_Escape &&
                    !(c.keyboardModifiers() & (Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier))) {
                    return true;
                }
            }
        }
        return false;
    }();
    if (plainKeysBound || e->key() >= Qt::Key_Escape || e->key() == 0) return false;
    if (e->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier | Qt::GroupSwitchModifier)) return false;
    const QString t = e->text();
    return !t.isEmpty() && t[0].isPrint();
}

// The text a key types, taken as Qt's own text field takes it: AltGr letters, format
// characters, private-use and astral characters and tabs too, never Ctrl with or without Shift.
bool typesText(const QKeyEvent* e) {
    const QString t = e->text();
    if (t.isEmpty()) return false;
    const QChar c = t[0];
    if (c.category() == QChar::Other_Format) return true;
    const Qt::KeyboardModifiers mods = e->modifiers();
    if (mods == Qt::ControlModifier || mods == (Qt::ShiftModifier | Qt::ControlModifier)) return false;
    if (c.isPrint() || c.category() == QChar::Other_PrivateUse || c == u'\t') return true;
    return c.isHighSurrogate() && t.size() > 1 && t[1].isLowSurrogate();
}
}  // namespace

ChapterBodyTextEdit::ChapterBodyTextEdit(QWidget* parent) : QTextEdit(parent) {
    setAcceptRichText(false);
    setUndoRedoEnabled(false);
    setCursorWidth(0);  // the caret is painted here
    // Qt's text control blinks a caret of its own (drawn nowhere here); each blink asks for the
    // caret's block, which lays the text out down to it: a caret at the end of a long chapter
    // not yet placed would lay all of it out before its end part is shown first.
    for (QObject* child : children()) {
        if (qstrcmp(child->metaObject()->className(), "QWidgetTextControl") == 0) {
            _textControl = child;
            child->installEventFilter(this);
        }
    }
    setAttribute(Qt::WA_InputMethodEnabled, true);
    setFrameShape(QFrame::NoFrame);
    document()->setDocumentMargin(0);
    QTextFrameFormat root = document()->rootFrame()->frameFormat();
    root.setTopMargin(3);
    document()->rootFrame()->setFrameFormat(root);
    connect(document(), &QTextDocument::contentsChange, this, &ChapterBodyTextEdit::onDocumentContentsChange);
    // The chapter's own layout: an edit lays out the lines it changed, never the blocks after it,
    // and a long paragraph in segments.
    _layout = new ChapterDocumentLayout(document());
    document()->setDocumentLayout(_layout);
    // The layout asks to repaint everything below a changed line when heights move; edits made
    // here narrow that to the lines they changed when nothing below them moved.
    disconnect(_layout, &QAbstractTextDocumentLayout::update, nullptr, nullptr);
    connect(_layout, &QAbstractTextDocumentLayout::update, this, &ChapterBodyTextEdit::onLayoutUpdate);
    connect(_layout, &QAbstractTextDocumentLayout::documentSizeChanged, this, [this] {
        ++_layoutGeneration;
        // Blocks painted or asked for are laid out, the ones between them may be estimates: the
        // pacer looks for those from the top (skipping a laid-out block costs next to nothing).
        // The size the page takes meanwhile is not the final one (isLaidOut() is false): the
        // pacer reports the final one when it is done.
        if (!_reportingFinalSize) _paceDone = false;
        if (!_layoutPacer.isActive() && !_reportingFinalSize && !document()->pageSize().isNull()) {
            _paceBlock = 0;
            _paceOffset = 0;
            _layoutPacer.start(0, this);
        }
    });
    _layout->setPaintDevice(nullptr);
    setCursorWidth(0);  // the text control keeps the width on the layout it draws with
    // The text control's own scrolling to its cursor rect (see onVisibilityRequest).
    for (QObject* child : children()) {
        if (!child->inherits("QWidgetTextControl")) continue;
        disconnect(child, SIGNAL(visibilityRequest(QRectF)), this, nullptr);
        connect(child, SIGNAL(visibilityRequest(QRectF)), this, SLOT(onVisibilityRequest(QRectF)));
    }
    connect(this, &QTextEdit::cursorPositionChanged, this, &ChapterBodyTextEdit::onCursorMoved);
    connect(this, &QTextEdit::selectionChanged, this, &ChapterBodyTextEdit::onCursorMoved);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        updateCaretArea();
        QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle | Qt::ImAnchorRectangle);
    });
    _baseStyle.color = palette().color(QPalette::Text);
    _inputMethod = new ChapterBodyInputMethod(this);
    connect(this, &ChapterBodyTextEdit::wholeTextLoaded, _inputMethod, &ChapterBodyInputMethod::placeChanged);
}

ChapterBodyTextEdit::~ChapterBodyTextEdit() {
    // The controller outlives the field: nothing of it reaches the field while Qt's bases go.
    disconnect(_changedConnection);
    disconnect(_stylesConnection);
    delete _inputMethod;
    _inputMethod = nullptr;
}

void ChapterBodyTextEdit::setController(RichTextEditingController* controller) {
    if (_controller == controller) return;
    disconnect(_changedConnection);
    disconnect(_stylesConnection);
    _controller = controller;
    _shownRevision = kNoRevision;
    _recentTexts.clear();
    _formatWindows.clear();
    if (!_controller) return;
    _changedConnection = connect(_controller, &RichTextEditingController::changed, this,
                                 &ChapterBodyTextEdit::syncFromController);
    _stylesConnection = connect(_controller, &RichTextEditingController::stylesInvalidated, this,
                                [this](const QList<TextRange>& ranges) {
                                    _pendingRestyle += ranges;
                                    if (showsControllerText()) flushPendingRestyle();
                                });
    // Loading into an empty document styles everything already.
    const bool loads = _shownText.isEmpty() && !_controller->text().isEmpty();
    syncFromController();
    if (!loads) restyleRange(0, int(_shownText.size()));
}

void ChapterBodyTextEdit::setTextAppearance(const QFont& textFont, const QColor& textColor, double lineHeight) {
    // Han text needs no OpenType shaping; skipping HarfBuzz for it makes laying out a long
    // chapter several times faster. Scripts that need shaping are still shaped.
    QFont font = textFont;
    font.setStyleStrategy(QFont::StyleStrategy(font.styleStrategy() | QFont::PreferNoShaping));
    // Fonts and formats change while the document has no page size, so the text is laid out
    // once afterwards, from the top and in steps, not twice over at once.
    QTextDocument* doc = document();
    const QSizeF page = doc->pageSize();
    if (!page.isNull()) doc->setPageSize(QSizeF(0, 0));
    setFont(font);
    doc->setDefaultFont(font);
    QPalette p = palette();
    p.setColor(QPalette::Text, textColor);
    setPalette(p);
    _baseStyle.color = textColor;
    _lineHeight = lineHeight;
    ++_layoutGeneration;
    ++_applying;
    QTextCursor all(doc);
    all.select(QTextCursor::Document);
    all.mergeBlockFormat(blockFormat());
    --_applying;
    if (_controller) {
        DirtySpan formatsOnly;
        restyleBlocks(0, int(_shownText.size()), formatsOnly);
    }
    if (!page.isNull()) doc->setPageSize(page);
    viewport()->update();
    updateCaretArea();
}

QTextBlockFormat ChapterBodyTextEdit::blockFormat() const {
    QTextBlockFormat f;
    f.setLineHeight(_lineHeight * 100.0, QTextBlockFormat::ProportionalHeight);
    // A fixed direction: with "auto" the layout scans each block's text on every pass.
    f.setLayoutDirection(Qt::LeftToRight);
    return f;
}

void ChapterBodyTextEdit::setCaretStyle(const EditorCaretStyle& style) {
    if (style == _caretStyle) return;
    _caretStyle = style;
    ++_layoutGeneration;
    restartBlink();
    updateCaretArea();
}

// ---------------------------------------------------------------------------------------------
// Controller to document

bool ChapterBodyTextEdit::showsControllerText() const {
    return _controller && _shownRevision == _controller->textRevision();
}

void ChapterBodyTextEdit::syncFromController() {
    if (!_controller) return;
    ++_syncCount;
    if (_inQtEdit > 0) {
        // Inside the document's own change notice: the controller holds the edit already, the
        // document follows right after (a key before then is diffed against what it shows).
        if (_controller->text() == _shownText) _shownRevision = _controller->textRevision();
        if (!_syncAfterQtEdit) {
            _syncAfterQtEdit = true;
            QMetaObject::invokeMethod(this, [this] {
                _syncAfterQtEdit = false;
                syncFromController();
            }, Qt::QueuedConnection);
        }
        return;
    }
    if (_hiddenEnd > 0) {
        // An edit, or a caret or selection reaching into the hidden blocks, needs them laid out.
        const TextSelection& sel = _controller->value().selection;
        const int lowest = sel.isValid() ? std::min(sel.baseOffset, sel.extentOffset) : int(_controller->text().size());
        if (!showsControllerText() || lowest < _hiddenEnd) finishTailFirst();
    }
    keepRecentText();
    const TextEditingValue& v = _controller->value();
    ++_applying;
    std::optional<QSizeF> pageAfterLoad;
    if (!showsControllerText() && v.text == _shownText) _shownRevision = _controller->textRevision();
    if (!showsControllerText()) {
        // The controller's own edit when the document shows the text it replaced.
        const EditorTextEdit e = _shownText.isEmpty() ? EditorTextEdit{0, 0, int(v.text.size()), v.text}
                                 : _shownRevision != kNoRevision && _shownRevision + 1 == _controller->textRevision()
                                     ? _controller->lastEdit()
                                     : EditorTextEdit::between(TextEditingValue{_shownText, selectionOfCursor(), {}}, v);
        // Another chapter (or a text replaced nearly as a whole) goes in as a new text.
        const int kept = e.start + int(_shownText.size()) - e.oldEnd;
        if (_shownText.isEmpty() || (e.insertedText.size() >= kWholeTextLoad && kept < e.insertedText.size())) {
            pageAfterLoad = loadWholeText(v.text);
        } else {
            beginClippedUpdates(e.oldEnd, e.start);
            QTextCursor c(document());
            // One edit block: the text change and the new formats of its blocks are laid out
            // together once, when the block ends.
            c.beginEditBlock();
            c.setPosition(e.start);
            c.setPosition(e.oldEnd, QTextCursor::KeepAnchor);
            if (e.oldEnd > e.start) c.removeSelectedText();
            if (!e.insertedText.isEmpty()) c.insertText(toDocumentText(e.insertedText), QTextCharFormat());
            if (_shownText.isEmpty() || v.text.isEmpty()) c.mergeBlockFormat(blockFormat());
            _shownText = v.text;
            _shownRevision = _controller->textRevision();
            TextRange regrouped{e.start, e.newEnd};
            splitLongBlock(e.newEnd, regrouped);
            isolateParagraph(e.newEnd, regrouped);
            const QTextBlock first = document()->findBlock(regrouped.start);
            const QTextBlock last = document()->findBlock(regrouped.end);
            const int editedFrom = first.position();
            const int editedTo = last.position() + last.length() - 1;
            DirtySpan span;
            restyleBlocks(e.start, e.newEnd, span);
            if (regrouped.start < e.start || regrouped.end > e.newEnd) {
                // A block split in two keeps its formats in one half only: the halves get theirs
                // again, and only a half whose formats had to be set again is repainted (the edit
                // lays them out with its own text).
                DirtySpan halves;
                restyleBlocks(regrouped.start, regrouped.end, halves);
                if (halves.from <= halves.to) {
                    span.textFrom = std::min(span.textFrom, halves.from);
                    span.textTo = std::max(span.textTo, halves.to);
                }
            }
            // Restyled ranges near the edit are laid out with it. The edit block lays out every
            // block between its first and last change, so ranges further away wait for their own
            // pass after it (and those off the screen until they are painted).
            const QList<TextRange> pending = std::move(_pendingRestyle);
            _pendingRestyle.clear();
            const int nearFrom = editedFrom - kSeparateRelayoutGap;
            const int nearTo = editedTo + kSeparateRelayoutGap;
            for (const TextRange& r : pending) {
                const int a = std::max(r.start, nearFrom);
                const int b = std::min(r.end, nearTo);
                if (a <= b) restyleBlocks(a, b, span);
                if (r.start < a) _pendingRestyle.append({r.start, std::min(r.end, a)});
                if (r.end > b) _pendingRestyle.append({std::max(r.start, b), r.end});
            }
            c.endEditBlock();
            // Blocks restyled outside the edited ones still need their own layout pass.
            if (span.from < editedFrom || span.to > editedTo) markRelayout(span);
            endClippedUpdates(std::min(e.start, span.textFrom), std::max(e.newEnd, span.textTo));
        }
    }
    const int n = int(_shownText.size());
    const TextSelection& s = v.selection;
    QTextCursor cur = textCursor();
    const int base = s.isValid() ? std::clamp(s.baseOffset, 0, n) : n;
    const int extent = s.isValid() ? std::clamp(s.extentOffset, 0, n) : n;
    if (cur.anchor() != base || cur.position() != extent) {
        // Placing the cursor lays the text out down to it: a caret put far down a long text
        // (the last input position of a chapter just entered) shows the text around it first.
        if (showsControllerText() && !isLaidOut() && !document()->pageSize().isNull()) showTailFirst(std::min(base, extent));
        cur.setPosition(base);
        cur.setPosition(extent, QTextCursor::KeepAnchor);
        setTextCursor(cur);
    }
    // After the caret is placed: placing it lays the text out down to it.
    // Unless the field gave it a width of its own meanwhile (a scroll bar came or went).
    if (pageAfterLoad && !pageAfterLoad->isNull() && document()->pageSize().isNull()) {
        document()->setPageSize(*pageAfterLoad);
        viewport()->update();
    }
    --_applying;
    flushPendingRestyle();
    restartBlink();
    updateCaretArea();
    QGuiApplication::inputMethod()->update(Qt::ImQueryInput);
    if (_inputMethod) _inputMethod->controllerSynced(v);
}

// Laid out once every shown block holds its real height: the layout lays out what is painted or
// asked for, and the field paces the rest from the top after the first frame.
bool ChapterBodyTextEdit::isLaidOut() const {
    QTextDocument* doc = document();
    if (doc->pageSize().isNull() || _layoutPacer.isActive()) return false;
    QTextBlock last = doc->lastBlock();
    while (last.isValid() && !last.isVisible()) last = last.previous();
    return last.isValid() && _layout->isLaidOut(last);
}

double ChapterBodyTextEdit::documentHeight() const {
    // The blocks not laid out yet count with the layout's estimates, which follow the lines laid
    // out so far; every place the layout gives lies inside it, and none moves when the text
    // below is laid out.
    return _layout->documentSize().height();
}

bool ChapterBodyTextEdit::eventFilter(QObject* watched, QEvent* e) {
    // The control's other timer ends the time a third click selects a line in: it runs only
    // after a double click.
    if (watched == _textControl && e->type() == QEvent::Timer &&
        (!_doubleClicked.isValid() || _doubleClicked.elapsed() > 2 * QApplication::doubleClickInterval()))
        return true;
    return QTextEdit::eventFilter(watched, e);
}

void ChapterBodyTextEdit::mouseDoubleClickEvent(QMouseEvent* e) {
    _doubleClicked.start();
    QTextEdit::mouseDoubleClickEvent(e);
}

// Lays out a few milliseconds' worth of blocks per event-loop turn, from the top, a long
// paragraph a step of characters at a time.
void ChapterBodyTextEdit::paceLayout() {
    QTextDocument* doc = document();
    if (doc->pageSize().isNull()) {
        _layoutPacer.stop();
        return;
    }
    QElapsedTimer spent;
    spent.start();
    // The slice's blocks report their size once, at its end.
    std::optional<ChapterDocumentLayout::Batch> batch(std::in_place, _layout);
    QTextBlock b = doc->findBlockByNumber(_paceBlock);
    while (b.isValid() && spent.nsecsElapsed() < kLayoutSliceNs) {
        if (!b.isVisible() || _layout->isLaidOut(b)) {
            b = b.next();
            ++_paceBlock;
            _paceOffset = 0;
            continue;
        }
        const int length = b.length() - 1;
        if (!_layout->isSegmented(b)) {
            _layout->blockBoundingRect(b);
            continue;
        }
        _paceOffset = std::min(length, _paceOffset + kLayoutStepChars);
        _layout->lineAt(b.position() + _paceOffset);
        if (_paceOffset >= length && !_layout->isLaidOut(b)) {
            // Segments left as estimates before the step (an edit behind it): all of them now.
            _layout->blockLines(b);
        }
    }
    batch.reset();
    if (b.isValid()) return;
    _layoutPacer.stop();
    // The sizes reported meanwhile came while the pacer ran: the page takes the final one.
    _reportingFinalSize = true;
    Q_EMIT _layout->documentSizeChanged(_layout->documentSize());
    _reportingFinalSize = false;
    _paceDone = true;
}

bool ChapterBodyTextEdit::showTailFirst(int position) {
    QTextDocument* doc = document();
    if (doc->pageSize().isNull() || _hiddenEnd > 0 || position - kTailFirstAbove < kTailFirstMin) return false;
    position = std::clamp(position, 0, doc->characterCount() - 1);
    // Laid out down there already: the page finds the place at once.
    // (The layout lays out what is shown or asked for: the text above may still be estimates.)
    if (isLaidOut()) return false;
    const QTextBlock first = doc->findBlock(position - kTailFirstAbove);
    if (!first.isValid() || first.blockNumber() == 0) return false;
    _layoutPacer.stop();
    // Hidden blocks are skipped by the layout, the paint and hit tests; the lines of the ones
    // laid out so far are dropped, so that only shown blocks have lines.
    for (QTextBlock b = doc->firstBlock(); b.isValid() && b != first; b = b.next()) {
        b.setVisible(false);
        b.layout()->clearLayout();
    }
    _hiddenEnd = first.position();
    _tailAnchor = first.position();
    ++_applying;
    ++_layoutGeneration;
    doc->markContentsDirty(0, doc->characterCount());
    _layout->ensureLaidOutTo(_layout->blockBoundingRect(doc->findBlock(position)).bottom());
    --_applying;
    _revealPacer.start(0, this);
    Q_EMIT tailShown(position);
    return true;
}

void ChapterBodyTextEdit::finishTailFirst() { revealAbove(true); }

void ChapterBodyTextEdit::revealAbove(bool all) {
    if (_hiddenEnd <= 0) return;
    QTextDocument* doc = document();
    const int to = _hiddenEnd;
    const int from = all ? 0 : doc->findBlock(std::max(0, to - kTailFirstStepChars)).position();
    for (QTextBlock b = doc->findBlock(from); b.isValid() && b.position() < to; b = b.next()) b.setVisible(true);
    _hiddenEnd = from;
    if (from == 0) _revealPacer.stop();
    // Without a page size nothing is laid out; the page lays the whole text out when it gives
    // one back.
    if (!doc->pageSize().isNull()) {
        ++_applying;
        ++_layoutGeneration;
        doc->markContentsDirty(from, to - from);
        // A slice is laid out before the page keeps the anchor still: laid out later, by a
        // paint or the pacer, its height corrections would move the text the page shows.
        if (!all) {
            for (QTextBlock b = doc->findBlock(from); b.isValid() && b.position() < to; b = b.next()) {
                if (!_layout->isSegmented(b)) _layout->blockBoundingRect(b);
                else _layout->blockLines(b);
            }
        }
        --_applying;
    }
    const int anchor = _tailAnchor;
    if (from == 0) _tailAnchor = -1;
    Q_EMIT laidOutAbove(anchor);
}

int ChapterBodyTextEdit::firstShownBlockNumber() const {
    return _hiddenEnd > 0 ? document()->findBlock(_hiddenEnd).blockNumber() : 0;
}

void ChapterBodyTextEdit::hideEvent(QHideEvent* e) {
    finishTailFirst();
    QTextEdit::hideEvent(e);
}

QPointF ChapterBodyTextEdit::revealUnder(QPointF point) {
    if (_hiddenEnd <= 0) return point;
    // The page keeps the text still on the screen while the blocks above come back.
    const QTextBlock anchor = document()->findBlock(_tailAnchor);
    const double before = _layout->blockBoundingRect(anchor).top();
    finishTailFirst();
    return point + QPointF(0, _layout->blockBoundingRect(anchor).top() - before);
}

int ChapterBodyTextEdit::positionAt(QPointF point) const {
    const int hit =
        _layout->hitTest(point + QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value()), Qt::FuzzyHit);
    return hit >= 0 ? hit : cursorForPosition(point.toPoint()).position();
}

void ChapterBodyTextEdit::mousePressEvent(QMouseEvent* e) {
    // The press lands on the text it was made on.
    QPointF at = revealUnder(e->position());
    if (_controller && _controller->value().isComposing() && e->button() != Qt::RightButton) {
        const int position = positionAt(at);
        const int lands = _inputMethod->mousePress(e, position);
        if (lands == ChapterBodyInputMethod::kTaken) return;
        if (lands != position) {
            // The text under the press moved with the composition's end.
            const QRectF caret = caretRectAt(lands);
            if (!caret.isNull()) at = caret.center();
        }
    }
    if (at == e->position()) {
        QTextEdit::mousePressEvent(e);
        return;
    }
    QMouseEvent shifted(e->type(), at, e->scenePosition(), e->globalPosition(), e->button(), e->buttons(),
                        e->modifiers(), e->pointingDevice());
    QTextEdit::mousePressEvent(&shifted);
    e->setAccepted(shifted.isAccepted());
}

void ChapterBodyTextEdit::mouseReleaseEvent(QMouseEvent* e) {
    if (_inputMethod->mouseRelease(e, [&] { return positionAt(e->position()); })) return;
    if (pasteSelectionAt(e)) return;
    QTextEdit::mouseReleaseEvent(e);
}

bool ChapterBodyTextEdit::pasteSelectionAt(QMouseEvent* e) {
    if (e->button() != Qt::MiddleButton || !_controller || isReadOnly()) return false;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard->supportsSelection()) return false;
    // Qt's field would move its own cursor to the click unseen by the controller, and paste at
    // the controller's old selection: the paste is one edit at the click.
    const int at = positionAt(revealUnder(e->position()));
    const QMimeData* selection = clipboard->mimeData(QClipboard::Selection);
    const QString text = selection && selection->hasText() ? selection->text() : QString();
    if (text.isEmpty()) {
        replaceRange(at, at, QString(), at);
    } else {
        replaceRange(at, at, text, int(at + text.size()));
    }
    e->accept();
    return true;
}

void ChapterBodyTextEdit::dropEvent(QDropEvent* e) {
    // Qt's drop caret goes, as after any drop.
    QDragLeaveEvent leave;
    QTextEdit::dragLeaveEvent(&leave);
    const QMimeData* data = e->mimeData();
    if (!_controller || isReadOnly() || !canInsertFromMimeData(data)) {
        e->ignore();
        return;
    }
    const QString text = data->text();
    QPointF point = revealUnder(e->position());
    int at = positionAt(point);
    if (_controller->value().isComposing()) {
        at = _inputMethod->mousePress(nullptr, at);
        if (at == ChapterBodyInputMethod::kTaken) {
            e->ignore();
            return;
        }
    }
    if (at < 0 || text.isEmpty()) {
        e->ignore();
        return;
    }
    // A move within the field is this field's own drag of its selection (as Qt's field takes
    // it); anything else is inserted at the drop place.
    const TextSelection sel = _controller->selection();
    const bool move = e->dropAction() == Qt::MoveAction && (e->source() == viewport() || e->source() == this) &&
                      sel.isValid() && !sel.isCollapsed() &&
                      QStringView(_controller->text()).mid(sel.start(), sel.end() - sel.start()) == text;
    if (move) {
        moveRange(sel.start(), sel.end(), at);
    } else {
        replaceRange(at, at, text, int(at + text.size()));
    }
    e->acceptProposedAction();
}

void ChapterBodyTextEdit::showEvent(QShowEvent* e) {
    // QTextEdit scrolls its caret into view on the first show, which lays the text out up to
    // the caret (the whole chapter for a caret at its end) before the first frame. The field
    // never scrolls itself: the page places the caret.
    QAbstractScrollArea::showEvent(e);
}

void ChapterBodyTextEdit::resizeEvent(QResizeEvent* e) {
    // QTextEdit lays a new width out down to the field's bottom at once: with a field as tall
    // as its text, the whole chapter. A page that lays the field out gives the document its
    // width itself, so a resize only adjusts the field's scroll range.
    if (_widthFromPage && e->size().width() != e->oldSize().width()) {
        QResizeEvent sameWidth(e->size(), QSize(e->size().width(), e->oldSize().height()));
        QTextEdit::resizeEvent(&sameWidth);
        return;
    }
    QTextEdit::resizeEvent(e);
}

QSizeF ChapterBodyTextEdit::loadWholeText(const QString& text) {
    _paceDone = false;
    QTextDocument* doc = document();
    // Without a page size the document lays nothing out while the text, its formats and the
    // caret go in; the caller gives the returned size back, which lays the text out once, from
    // the top and in steps: only what is painted or asked for is laid out at once. The text
    // goes in with its block format in one edit.
    const QSizeF page = doc->pageSize();
    if (!page.isNull()) doc->setPageSize(QSizeF(0, 0));
    // The new text's blocks are all shown.
    _hiddenEnd = 0;
    _tailAnchor = -1;
    _revealPacer.stop();
    doc->setPlainText(QString());
    QTextCursor c(doc);
    c.beginEditBlock();
    c.setBlockFormat(blockFormat());
    c.insertText(toChunkedDocumentText(text));
    _shownText = text;
    _shownRevision = _controller->textRevision();
    _pendingRestyle.clear();
    _hasStaleBlocks = false;  // a new document: every block takes its formats here
    _formatWindows.clear();
    _weightedFormatsShown = false;
    // Inside the edit: a block's new formats are a change the document keeps until the next
    // edit ends, which would then lay out every block from the first one styled here.
    DirtySpan formatsOnly;
    restyleBlocks(0, int(text.size()), formatsOnly);
    c.endEditBlock();
    Q_EMIT wholeTextLoaded();
    return page;
}

void ChapterBodyTextEdit::splitLongBlock(int position, TextRange& regrouped) {
    const QTextBlock b = document()->findBlock(position);
    if (!b.isValid() || b.length() <= kBlockMax) return;
    const int start = b.position();
    const int end = start + b.length() - 1;
    // The line break nearest the middle becomes a block break; the text stays the same.
    const int half = (end - start) / 2;
    const int mid = start + half;
    // Searched, not walked: a long paragraph has no break, and this runs on every key in it.
    const QStringView text(_shownText);
    const qsizetype ahead = text.sliced(mid, half).indexOf(u'\n');           // [mid, mid + half)
    const qsizetype back = text.sliced(start + 1, half).lastIndexOf(u'\n');  // (start, mid]
    const int after = ahead < 0 ? -1 : mid + int(ahead);
    const int before = back < 0 ? -1 : start + 1 + int(back);
    const int best = after >= 0 && (before < 0 || after - mid <= mid - before) ? after : before;
    if (best < 0) return;  // one long paragraph: nothing to split at
    breakBlockAt(best);
    regrouped = {std::min(regrouped.start, start), std::max(regrouped.end, end)};
}

// The paragraph being edited gets a block of its own once it shares one with a few lines of
// other text: every key lays its block out and shapes it whole, and the paragraphs grouped with
// it at loading would be shaped again on each key. Each paragraph written adds a block.
void ChapterBodyTextEdit::isolateParagraph(int position, TextRange& regrouped) {
    const QTextBlock b = document()->findBlock(position);
    // A block longer than the longest group holds one long paragraph (it was split otherwise),
    // which has nothing to split off and would be searched whole on every key.
    if (!b.isValid() || b.length() - 1 < 2 * kParagraphAloneMin || b.length() > kBlockMax) return;
    const int start = b.position();
    const int end = start + b.length() - 1;
    const QStringView text(_shownText);
    if (end > int(text.size()) || position < start || position > end) return;
    const qsizetype after = text.sliced(position, end - position).indexOf(u'\n');
    const qsizetype before = text.sliced(start, position - start).lastIndexOf(u'\n');
    bool split = false;
    // A break turns one line break into a block break: no offset moves.
    if (after >= 0 && end - (position + int(after)) > kParagraphAloneMin) {
        breakBlockAt(position + int(after));
        split = true;
    }
    if (before >= 0 && int(before) >= kParagraphAloneMin) {
        breakBlockAt(start + int(before));
        split = true;
    }
    if (split) regrouped = {std::min(regrouped.start, start), std::max(regrouped.end, end)};
}

void ChapterBodyTextEdit::breakBlockAt(int position) {
    QTextCursor c(document());
    c.setPosition(position);
    c.setPosition(position + 1, QTextCursor::KeepAnchor);
    c.insertText(QStringLiteral("\n"));
}

void ChapterBodyTextEdit::flushPendingRestyle() {
    const QList<TextRange> ranges = std::move(_pendingRestyle);
    _pendingRestyle.clear();
    if (ranges.isEmpty() || !_controller) return;
    // Ranges far apart (a focus range moved across the chapter) are laid out one by one: a
    // single span would lay out every paragraph between them again.
    QList<TextRange> sorted = ranges;
    std::sort(sorted.begin(), sorted.end(), [](const TextRange& a, const TextRange& b) { return a.start < b.start; });
    DirtySpan span;
    int spanEnd = -1;
    const std::optional<NearScreen> near = deferralFor(sorted);
    for (const TextRange& r : std::as_const(sorted)) {
        if (spanEnd >= 0 && r.start - spanEnd > kSeparateRelayoutGap) {
            markRelayout(span);
            span = DirtySpan{};
        }
        restyleBlocks(r.start, r.end, span, near);
        spanEnd = std::max(spanEnd, r.end);
    }
    markRelayout(span);
}

void ChapterBodyTextEdit::restyleRange(int from, int to) {
    if (!_controller) return;
    DirtySpan span;
    restyleBlocks(from, to, span, deferralFor({TextRange{from, to}}));
    markRelayout(span);
}

std::optional<ChapterBodyTextEdit::NearScreen> ChapterBodyTextEdit::deferralFor(const QList<TextRange>& ranges) const {
    if (ranges.isEmpty()) return std::nullopt;
    int from = INT_MAX;
    int to = -1;
    for (const TextRange& r : ranges) {
        from = std::min(from, r.start);
        to = std::max(to, r.end);
    }
    if (to - from <= kDeferredRestyleMin || !_controller) return std::nullopt;
    // A weight changes glyph advances and with them line breaks: a block restyled late would
    // change its height under the writer's eyes. Colours, backgrounds and underlines do not.
    if (_weightedFormatsShown || hasWeightedAnnotations()) return std::nullopt;
    NearScreen near;
    const QRect shown = viewport()->visibleRegion().boundingRect();
    if (!shown.isEmpty()) {
        const double reach = shown.height() * kEagerRestyleScreens;
        near.top = shown.top() + verticalScrollBar()->value() - reach;
        near.bottom = shown.bottom() + verticalScrollBar()->value() + reach;
    }
    return near;
}

bool ChapterBodyTextEdit::hasWeightedAnnotations() const {
    for (const QList<RichTextAnnotation>* layer :
         {&_controller->characterAnnotations(), &_controller->foreshadowAnnotations(), &_controller->dialogueAnnotations(),
          &_controller->correctionAnnotations(), &_controller->searchAnnotations(), &_controller->sensitiveAnnotations()}) {
        for (const RichTextAnnotation& a : *layer) {
            if (a.style.fontWeight) return true;
        }
    }
    return false;
}

// The lines of a block reaching [top, bottom) (document coordinates), as [first, second) of the
// block: from the start of the first to the end of the last, the block's ends when they are in.
std::pair<int, int> ChapterBodyTextEdit::linesBetween(const QTextBlock& block, double top, double bottom) const {
    const int pos = block.position();
    const int length = block.length() - 1;
    const QRectF box = _layout->blockBoundingRect(block);
    if (bottom < box.top() || top > box.bottom()) return {0, 0};
    auto lineStartAt = [&](double y) {
        const int hit = std::clamp(_layout->hitTest(QPointF(0, y), Qt::FuzzyHit), pos, pos + length);
        return _layout->lineAt(hit);
    };
    int first = 0;
    if (top > box.top()) {
        const ChapterDocumentLayout::LineInfo line = lineStartAt(top);
        first = line.isValid() ? std::clamp(line.start - pos, 0, length) : 0;
    }
    int second = length;
    if (bottom < box.bottom()) {
        const ChapterDocumentLayout::LineInfo line = lineStartAt(bottom);
        if (line.isValid() && line.start + line.length < pos + length) second = std::max(first, line.start + line.length - pos);
    }
    return {first, second};
}

std::optional<std::pair<int, int>> ChapterBodyTextEdit::formatWindowOf(const QTextBlock& block) const {
    const int length = block.length() - 1;
    if (length < kFormatWindowMin || !_controller || _weightedFormatsShown) return std::nullopt;
    const QTextLayout* layout = block.layout();
    const QRect shown = viewport()->visibleRegion().boundingRect();
    if (!layout || shown.isEmpty() || hasWeightedAnnotations()) return std::nullopt;
    // The part the block has, grown by the edits since on both sides.
    std::optional<std::pair<int, int>> kept;
    if (const auto it = _formatWindows.find(block.fragmentIndex()); it != _formatWindows.end()) {
        const int delta = length - it->second.length;
        const auto [from, to] = it->second.part;
        kept = std::pair{std::clamp(from + std::min(delta, 0), 0, length),
                         to >= it->second.length ? length : std::clamp(to + std::max(delta, 0), 0, length)};
    }
    // Not laid out yet: the part it had (the paint restyles the block if the screen shows more).
    if (!bodyBlockLaidOut(_layout, block) || document()->pageSize().isNull()) return kept;
    const QRectF box = _layout->blockBoundingRect(block);
    // The lines within reach screens of the visible part, as [first, second) of the block.
    auto linesNear = [&](double reach) -> std::optional<std::pair<int, int>> {
        const double top = shown.top() + verticalScrollBar()->value() - reach * shown.height();
        const double bottom = shown.bottom() + verticalScrollBar()->value() + reach * shown.height();
        if (bottom < box.top() || top > box.bottom()) return std::nullopt;
        return linesBetween(block, top, bottom);
    };
    // The part it has stays while it holds the lines a screen around the visible ones: the
    // same formats lay nothing out again, and scrolling takes a new part only now and then.
    const std::optional<std::pair<int, int>> needed = linesNear(kFormatWindowScreens / 2);
    if (!needed) return std::nullopt;  // off the screen
    if (kept && kept->first <= needed->first && kept->second >= needed->second) return kept;
    return linesNear(kFormatWindowScreens);
}

void ChapterBodyTextEdit::restyleBlocks(int from, int to, DirtySpan& span, const std::optional<NearScreen>& near) {
    QTextBlock b = document()->findBlock(std::max(0, from));
    while (b.isValid() && b.position() <= to) {
        if (near) {
            // A block not laid out yet waits as well: new formats on it would stay a pending
            // change of the document that the next edit lays out, with all text up to it.
            const QTextLayout* lines = b.layout();
            const bool laid = bodyBlockLaidOut(_layout, b);
            const QRectF box = laid ? _layout->blockBoundingRect(b) : QRectF();
            if (!laid || box.top() > near->bottom || box.bottom() < near->top) {
                // Its formats are taken now and kept with the block (relative to it, so they
                // stay right while the text around moves); only setting them waits.
                QList<QTextLayout::FormatRange> formats = formatsOf(b);
                if (lines->formats() == formats) {
                    b.setUserData(nullptr);
                    b.setUserState(-1);
                } else {
                    b.setUserData(new ChapterBodyWaitingFormats(std::move(formats)));
                    b.setUserState(kStaleBlockState);
                    _hasStaleBlocks = true;
                }
                b = b.next();
                continue;
            }
        }
        // New formats drop a block's lines: whether it was laid out is asked first.
        const bool laidOut = bodyBlockLaidOut(_layout, b);
        if (restyleBlock(b)) {
            span.from = std::min(span.from, b.position());
            span.to = std::max(span.to, b.position() + b.length() - 1);
            if (laidOut) span.laidTo = std::max(span.laidTo, b.position() + b.length() - 1);
        }
        // Also when an earlier range already restyled this block as a whole.
        span.textFrom = std::min(span.textFrom, std::max(from, b.position()));
        span.textTo = std::max(span.textTo, std::min(to, b.position() + b.length() - 1));
        b = b.next();
    }
}

// The document lays out again once for all restyled blocks: each separate notification would
// make it walk every following paragraph.
void ChapterBodyTextEdit::markRelayout(const DirtySpan& span) {
    if (span.from > span.to) return;
    // Blocks the document has not laid out yet (a long chapter just shown) take their new
    // formats when it reaches them: marking them would lay out all the text before them at once.
    if (span.laidTo < span.from) return;
    const int to = std::min(span.to, span.laidTo);
    ++_applying;
    beginClippedUpdates(to);
    document()->markContentsDirty(span.from, std::max(1, to - span.from));
    endClippedUpdates(span.textFrom, std::min(span.textTo, to));
    --_applying;
}

void ChapterBodyTextEdit::beginClippedUpdates(int oldTo, int oldFrom) {
    if (_clipDepth++ > 0) return;
    _clipCollected = {};
    _clipFrom = INT_MAX;
    _clipTo = -1;
    _clipLengthBefore = document()->characterCount();
    // The block below the change: if it did not move, nothing below it did.
    const QTextBlock below = document()->findBlock(std::max(0, oldTo)).next();
    _clipBelowPos = below.isValid() ? below.position() : -1;
    _clipTextBottom = below.isValid() ? 0 : _layout->documentSize().height();
    _clipBelowTop = below.isValid() ? _layout->blockBoundingRect(below).top() : 0;
    _clipBlockPos = -1;
    _clipLines.clear();
    const QTextBlock edited = document()->findBlock(std::max(0, oldTo));
    if (oldFrom >= 0 && edited.isValid()) {
        // Qt drops a block's itemization and shaping once it is laid out, so every later
        // question about it (the caret's x, the changed lines, the paint) itemizes and shapes
        // the whole paragraph again: the edited block keeps them. It is the one on screen,
        // whose shaping painting would rebuild and keep anyway.
        // A segmented paragraph's block.layout() is never laid out: its segments keep their own.
        if (QTextLayout* layout = edited.layout(); layout && !_layout->isSegmented(edited)) layout->setCacheEnabled(true);
    }
    if (oldFrom >= 0 && edited.isValid() && oldFrom >= edited.position()) {
        _clipLines = lineBoxes(edited);
        if (!_clipLines.isEmpty()) {
            _clipBlockPos = edited.position();
            _clipBlockLength = edited.length();
        }
    }
}

QList<ChapterBodyTextEdit::LineBox> ChapterBodyTextEdit::lineBoxes(const QTextBlock& block) const {
    QList<LineBox> boxes;
    // A long paragraph's lines are not listed: that would lay it out whole on every key (its
    // changed area repaints instead).
    if (!block.isValid() || bodyBlockLong(block)) return boxes;
    for (const ChapterDocumentLayout::LineInfo& line : _layout->blockLines(block)) {
        boxes.append({line.start - block.position(), line.length, line.rect.top(), line.rect.height(), line.rect.right()});
    }
    return boxes;
}

// Inside the one edited block only lines whose text or place changed repaint, the first of them
// from the character before the change on: typing at the end of a line repaints a glyph or two,
// not its paragraph. False when the edit is not of that shape (the caller repaints the area).
bool ChapterBodyTextEdit::repaintChangedLines(const QRectF& area) {
    if (_clipBlockPos < 0 || _clipFrom < _clipBlockPos) return false;
    const QTextBlock block = document()->findBlock(_clipBlockPos);
    if (!block.isValid() || block.position() != _clipBlockPos) return false;
    const int from = _clipFrom - _clipBlockPos;
    const int to = _clipTo - _clipBlockPos;
    if (to > block.length() - 1) return false;
    const QList<LineBox> now = lineBoxes(block);
    if (now.isEmpty()) return false;
    const int delta = block.length() - _clipBlockLength;
    // The old lines run in text order, so by start and by top alike: a long paragraph has
    // thousands of them, and each new line finds its old one by a search, not a scan.
    auto firstOld = [&](auto less, auto key) { return std::lower_bound(_clipLines.cbegin(), _clipLines.cend(), key, less); };
    auto byStart = [](const LineBox& l, int start) { return l.start < start; };
    auto byTop = [](const LineBox& l, double top) { return l.top < top; };
    auto sameAt = [&](const LineBox& n, int oldStart) {
        for (auto o = firstOld(byStart, oldStart); o != _clipLines.cend() && o->start == oldStart; ++o) {
            if (o->top == n.top && o->height == n.height && o->length == n.length) return true;
        }
        return false;
    };
    auto unchanged = [&](const LineBox& n) {
        return (n.start + n.length <= from && sameAt(n, n.start)) || (n.start >= to && sameAt(n, n.start - delta));
    };
    const Qt::Alignment align = QStyle::visualAlignment(block.textDirection(), block.blockFormat().alignment());
    const bool leftAligned = block.textDirection() == Qt::LeftToRight && (align & (Qt::AlignLeft | Qt::AlignRight | Qt::AlignHCenter | Qt::AlignJustify)) == Qt::AlignLeft;
    bool first = true;
    for (const LineBox& n : now) {
        if (unchanged(n)) continue;
        double left = area.left();
        double right = area.right();
        if (leftAligned) {
            if (first && n.start < from) {
                // The glyph before the change stays in: a ligature or kerning pair may change with it.
                // (The x in the line of n; a segmented paragraph's lines are in its segments.)
                const int at = std::max(n.start, from - 1);
                const double x = at < n.start + n.length || at >= block.length() - 1
                                     ? _layout->caretRect(block.position() + at).left()
                                     : area.left() + 2;
                left = std::max(left, x - 2);
            }
            // Right of the longer of the old and new glyphs nothing was or is drawn.
            for (auto o = firstOld(byTop, n.top); o != _clipLines.cend() && o->top == n.top; ++o) {
                if (o->height == n.height) right = std::min(right, std::max(o->right, n.right) + 4);
            }
        }
        first = false;
        if (right > left) repaintContents(QRectF(left, n.top - 2, right - left, n.height + 4));
    }
    // Lines the block lost leave their old place to the text below (or to nothing).
    const double oldBottom = _clipLines.last().top + _clipLines.last().height;
    const double newBottom = now.last().top + now.last().height;
    if (oldBottom > newBottom) repaintContents(QRectF(area.left(), newBottom - 2, area.width(), oldBottom - newBottom + 4));
    return true;
}

void ChapterBodyTextEdit::endClippedUpdates(int from, int to) {
    _clipFrom = std::min(_clipFrom, from);
    _clipTo = std::max(_clipTo, to);
    if (--_clipDepth > 0 || _clipCollected.isNull()) return;
    ChapterDocumentLayout* layout = _layout;
    if (_clipFrom > _clipTo) {
        repaintContents(_clipCollected);
        return;
    }
    // An edit in the last block: nothing below it can move, so from the line before the change
    // down to the end of the text (or where a longer text ended) is all that changed.
    if (_clipBelowPos < 0) {
        const double top = lineEdgeY(_clipFrom, -1);
        const double bottom = std::max(_clipTextBottom, layout->documentSize().height());
        const QRectF area(_clipCollected.left(), top - 2, _clipCollected.width(), bottom - top + 4);
        // The document's height moving (a line more or less) also moves its bottom space.
        if (layout->documentSize().height() != _clipTextBottom || !repaintChangedLines(area)) repaintContents(area);
        return;
    }
    const int belowPos = _clipBelowPos + document()->characterCount() - _clipLengthBefore;
    const QTextBlock below = document()->findBlock(belowPos);
    if (!below.isValid() || below.position() != belowPos || _clipTo >= belowPos ||
        layout->blockBoundingRect(below).top() != _clipBelowTop) {
        repaintContents(_clipCollected);
        return;
    }
    // From the line before the first change (a word may move up to it) to the end of the
    // paragraph of the last one; the lines of a paragraph after it stay where they were.
    const int n = int(_shownText.size());
    int paragraphEnd = int(_shownText.indexOf(u'\n', std::clamp(_clipTo, 0, n)));
    if (paragraphEnd < 0) paragraphEnd = n;
    const double top = lineEdgeY(_clipFrom, -1);
    const double bottom = lineEdgeY(std::min(paragraphEnd, belowPos - 1), 1);
    if (bottom <= top) return;
    const QRectF area(_clipCollected.left(), top - 2, _clipCollected.width(), bottom - top + 4);
    if (!repaintChangedLines(area)) repaintContents(area);
}

// The top of the line before the one holding pos (side < 0), or the bottom of that line (side > 0),
// in document coordinates.
double ChapterBodyTextEdit::lineEdgeY(int pos, int side) const {
    const QTextBlock b = document()->findBlock(std::max(0, pos));
    const QRectF box = _layout->blockBoundingRect(b);
    const int blockEnd = b.position() + b.length() - 1;
    const ChapterDocumentLayout::LineInfo line = _layout->lineAt(std::clamp(pos, b.position(), blockEnd));
    if (!line.isValid()) return side < 0 ? box.top() : box.bottom();
    if (side < 0) {
        if (line.start <= b.position()) return box.top();
        const ChapterDocumentLayout::LineInfo before = _layout->lineAt(line.start - 1);
        return before.isValid() ? before.rect.top() : box.top();
    }
    const int end = line.start + line.length;
    if (end >= blockEnd) return _layout->blockBoundingRect(b).bottom();
    const ChapterDocumentLayout::LineInfo after = _layout->lineAt(end);
    return after.isValid() ? after.rect.top() : _layout->blockBoundingRect(b).bottom();
}

void ChapterBodyTextEdit::onLayoutUpdate(const QRectF& rect) {
    ++_layoutGeneration;
    if (_clipDepth > 0) {
        _clipCollected |= rect.isValid() ? rect : QRectF(0, 0, INT_MAX, INT_MAX);
        return;
    }
    repaintContents(rect);
}

void ChapterBodyTextEdit::repaintContents(const QRectF& rect) {
    if (!rect.isValid()) {
        viewport()->update();
        return;
    }
    const int x = horizontalScrollBar()->value();
    const int y = verticalScrollBar()->value();
    const QRect r = rect.intersected(QRectF(x, y, viewport()->width(), viewport()->height())).toAlignedRect();
    if (!r.isEmpty()) viewport()->update(r.translated(-x, -y));
}

// Stale blocks in (or near) a part about to be painted take their formats first, and so do long
// blocks painted beyond the part of them that has its formats. A block is only ever painted with
// its own formats: one restyled here was never painted since it went stale.
void ChapterBodyTextEdit::restyleStaleBlocks(const QRect& viewportRect) {
    if ((!_hasStaleBlocks && _formatWindows.empty()) || viewportRect.isEmpty() || !_controller) return;
    QTextDocument* doc = document();
    const double pitch = rowPitch();
    const double top = viewportRect.top() + verticalScrollBar()->value() - pitch;
    const double bottom = viewportRect.bottom() + verticalScrollBar()->value() + pitch;
    if (doc->pageSize().isNull()) return;
    // The block at the area's top; the layout places every block, laid out or estimated.
    const int hit = _layout->hitTest(QPointF(0, std::max(0.0, top)), Qt::FuzzyHit);
    const QTextBlock firstBlock = doc->findBlock(std::max(0, hit));
    if (!firstBlock.isValid()) return;
    DirtySpan span;
    for (QTextBlock b = firstBlock; b.isValid(); b = b.next()) {
        if (!b.isVisible()) continue;
        if (_layout->blockBoundingRect(b).top() > bottom) break;
        const bool stale = b.userState() == kStaleBlockState;
        if (!stale) {
            const auto window = _formatWindows.find(b.fragmentIndex());
            if (window == _formatWindows.end()) continue;
            const auto [from, to] = window->second.part;
            const auto painted = linesBetween(b, top, bottom);
            if (painted.first >= painted.second || (painted.first >= from && painted.second <= to)) continue;
        }
        const int end = b.position() + b.length() - 1;
        if (restyleBlock(b, stale)) {
            span.from = std::min(span.from, b.position());
            span.to = std::max(span.to, end);
            span.laidTo = std::max(span.laidTo, end);
        }
        span.textFrom = std::min(span.textFrom, b.position());
        span.textTo = std::max(span.textTo, end);
    }
    markRelayout(span);
}

QList<QTextLayout::FormatRange> ChapterBodyTextEdit::formatsOf(const QTextBlock& block) {
    const int pos = block.position();
    const int len = block.length() - 1;
    QList<QTextLayout::FormatRange> ranges;
    const std::optional<std::pair<int, int>> window = formatWindowOf(block);
    if (window) {
        _formatWindows[block.fragmentIndex()] = {*window, len};
    } else if (!_formatWindows.empty()) {
        _formatWindows.erase(block.fragmentIndex());
    }
    if (len > 0) {
        const int from = window ? pos + window->first : pos;
        const int to = window ? pos + window->second : pos + len;
        for (const StyledSegment& s : _controller->styleSegments(from, to, _baseStyle, true)) {
            if (s.style == _baseStyle) continue;
            if (s.style.fontWeight) _weightedFormatsShown = true;
            ranges.append({s.start - pos, s.end - s.start, formatFor(s.style)});
        }
    }
    return ranges;
}

bool ChapterBodyTextEdit::restyleBlock(const QTextBlock& block, bool waiting) {
    QTextBlock b = block;
    QList<QTextLayout::FormatRange> ranges;
    if (waiting) {
        // A waiting block takes the formats it was given then: the annotations may have moved
        // with an edit since, and their producer refreshes them only for what it sees changed.
        if (auto* kept = dynamic_cast<ChapterBodyWaitingFormats*>(b.userData())) ranges = std::move(kept->formats);
    } else {
        ranges = formatsOf(b);
    }
    if (b.userState() == kStaleBlockState) {
        b.setUserData(nullptr);
        b.setUserState(-1);
    }
    QTextLayout* layout = b.layout();
    if (layout->formats() == ranges) return false;
    layout->setFormats(ranges);
    return true;
}

QTextCharFormat ChapterBodyTextEdit::formatFor(const TextStyle& style) const {
    // A chapter uses a handful of distinct styles; building a format is far dearer than finding it.
    for (const auto& [known, format] : _formatCache) {
        if (known == style) return format;
    }
    if (_formatCache.size() >= 64) _formatCache.clear();
    QTextCharFormat f = buildFormat(style);
    _formatCache.append({style, f});
    return f;
}

QTextCharFormat ChapterBodyTextEdit::buildFormat(const TextStyle& style) {
    QTextCharFormat f;
    if (style.color) f.setForeground(*style.color);
    if (style.backgroundColor) f.setBackground(*style.backgroundColor);
    if (style.fontWeight) f.setFontWeight(*style.fontWeight);
    if (style.underline.value_or(false)) {
        f.setUnderlineStyle(underlineStyleOf(style.decorationStyle));
        if (style.decorationColor) {
            f.setUnderlineColor(*style.decorationColor);
        } else if (style.color) {
            f.setUnderlineColor(*style.color);
        }
    }
    return f;
}

// ---------------------------------------------------------------------------------------------
// Edits from the writer

void ChapterBodyTextEdit::applyUserEdit(TextEditingValue next) {
    if (!_controller) return;
    const TextEditingValue old = _controller->value();
    const TextEditingValue result = _formatter ? _formatter(old, next) : next;
    const quint64 syncs = _syncCount;
    _controller->setValue(result);
    // A changed value reached the document through the controller's signal; an unchanged one
    // (the formatter kept it) may still differ from what Qt left in the document.
    if (_syncCount == syncs) syncFromController();
    // A field as tall as its text (the page scrolls) has nothing to scroll.
    if (verticalScrollBar()->maximum() > 0 || horizontalScrollBar()->maximum() > 0) ensureCursorVisible();
    Q_EMIT userEdited();
}

void ChapterBodyTextEdit::keepRecentText() {
    if (_controller->text().size() < kRecentTextMinimum) {
        _recentTexts.clear();
        return;
    }
    const quint64 revision = _controller->textRevision();
    if (!_recentTexts.isEmpty() && _recentTexts.last().revision == revision) return;
    const EditorTextEdit& edit = _controller->lastEdit();
    // A revision seen late (changes nested in another's notification) breaks the chain; a long
    // insertion (a load, a paste) costs as much to replay as to copy.
    if (_recentTexts.isEmpty() || _recentTexts.last().revision + 1 != revision ||
        edit.insertedText.size() > kRecentTextReplay) {
        _recentTexts.clear();
    } else {
        _recentTexts.last().toNext = edit;
    }
    _recentTexts.append({_controller->text(), revision, {}});
    while (_recentTexts.size() > kRecentTexts) _recentTexts.removeFirst();
}

void ChapterBodyTextEdit::releaseSpareTexts() {
    if (_recentTexts.size() < 2 || !_controller) return;
    const QString& current = _controller->text();
    for (const RecentText& r : _recentTexts) {
        if (r.text.constData() != current.constData()) EditorTextEdit::forget(r.text);
    }
    _recentTexts.clear();
}

TextEditingValue ChapterBodyTextEdit::valueToEdit() {
    TextEditingValue v = _controller->value();
    keepRecentText();
    // Texts three or more edits old, oldest first: the two before the current one are still the
    // undo step's and the change report's (and their comparison is still wanted). One held
    // elsewhere (a save in flight, the last saved text) is passed over and ages out.
    const quint64 revision = _controller->textRevision();
    for (qsizetype i = 0; i + 1 < _recentTexts.size() && _recentTexts[i].revision + 3 <= revision; ++i) {
        QString& old = _recentTexts[i].text;
        EditorTextEdit::forget(old);
        if (!old.isDetached()) continue;
        for (qsizetype k = i; k + 1 < _recentTexts.size(); ++k) {
            const EditorTextEdit& e = _recentTexts[k].toNext;
            old.replace(e.start, e.oldEnd - e.start, e.insertedText);
        }
        if (old.size() != v.text.size()) {  // never expected: the chain is broken
            _recentTexts.clear();
            return v;
        }
        v.text = std::move(old);
        _recentTexts.remove(0, i + 1);
        return v;
    }
    return v;
}

void ChapterBodyTextEdit::replaceSelection(const QString& text) {
    if (!_controller) return;
    TextEditingValue v = valueToEdit();
    const int n = int(v.text.size());
    int a = v.selection.isValid() ? std::clamp(v.selection.start(), 0, n) : n;
    int b = v.selection.isValid() ? std::clamp(v.selection.end(), 0, n) : n;
    v.text.replace(a, b - a, text);
    if (v.selection.isValid() && a == v.selection.start() && b == v.selection.end()) {
        EditorTextEdit::rememberSelectionReplacement(_controller->value(), v.text);
    }
    v.selection = TextSelection::collapsed(int(a + text.size()));
    v.composing = {};
    applyUserEdit(v);
}

void ChapterBodyTextEdit::insertTyped(const QString& text) { replaceSelection(text); }

void ChapterBodyTextEdit::replaceRange(int from, int to, const QString& text, int caretAfter) {
    if (!_controller) return;
    const int n = int(_controller->text().size());
    from = std::clamp(from, 0, n);
    to = std::clamp(to, from, n);
    const TextSelection range{from, to, TextAffinity::downstream, false};
    const TextSelection& sel = _controller->selection();
    if (_controller->value().isComposing() || !sel.isValid() || sel.start() != from || sel.end() != to) {
        // A caret move, not an edit: the edit below is then the replacement of the selection.
        TextEditingValue v = _controller->value();
        v.selection = range;
        v.composing = {};
        _controller->setValue(v);
        if (!_controller) return;
    }
    if (text.isEmpty() && from == to) return;
    TextEditingValue v = valueToEdit();
    v.text.replace(from, to - from, text);
    EditorTextEdit::rememberSelectionReplacement(_controller->value(), v.text);
    v.selection = TextSelection::collapsed(std::clamp(caretAfter, 0, int(v.text.size())));
    v.composing = {};
    applyUserEdit(v);
}

void ChapterBodyTextEdit::moveRange(int from, int to, int place) {
    const QString& text = _controller->text();
    const QString moved = text.mid(from, to - from);
    if (place >= from && place <= to) {
        // Dropped onto itself: the text stays, the caret goes behind it.
        replaceRange(to, to, QString(), to);
    } else if (place > to) {
        // The drop place lies after the range: it moves up by the range's length.
        replaceRange(from, place, text.mid(to, place - to) + moved, place);
    } else {
        replaceRange(place, to, moved + text.mid(place, from - place), int(place + moved.size()));
    }
}

int ChapterBodyTextEdit::lineEndFrom(int caret) const {
    const QString& text = _controller->text();
    int end = int(text.indexOf(u'\n', caret));
    if (end < 0) end = int(text.size());
    const ChapterDocumentLayout::LineInfo line = _layout->lineAt(caret);
    if (line.isValid() && line.start <= caret) end = std::min(end, std::max(caret, line.start + line.length));
    return end;
}

void ChapterBodyTextEdit::deleteRange(int from, int to) {
    if (!_controller || from >= to) return;
    TextEditingValue v = valueToEdit();
    v.text.remove(from, to - from);
    v.selection = TextSelection::collapsed(from);
    v.composing = {};
    applyUserEdit(v);
}

// The release of a typed character ends here: nothing above the field handles one, and
// ignored it would travel through every parent up to the window.
void ChapterBodyTextEdit::keyReleaseEvent(QKeyEvent* e) {
    QTextEdit::keyReleaseEvent(e);
    if (!e->isAccepted() && isPlainTyping(e)) e->accept();
}

void ChapterBodyTextEdit::keyPressEvent(QKeyEvent* e) {
    finishTailFirst();
    if (!_controller || isReadOnly()) {
        QTextEdit::keyPressEvent(e);
        return;
    }
    if (isPlainTyping(e)) {
        replaceSelection(e->text());
        e->accept();
        return;
    }
    const TextSelection sel = _controller->selection();
    const QString& text = _controller->text();
    const int caret = sel.isValid() ? std::clamp(sel.extentOffset, 0, int(text.size())) : int(text.size());
    const bool hasRange = sel.isValid() && !sel.isCollapsed();
    if (e == QKeySequence::Undo) {
        Q_EMIT undoRequested();
    } else if (e == QKeySequence::Redo) {
        Q_EMIT redoRequested();
    } else if (e == QKeySequence::Cut) {
        if (hasRange) {
            copy();
            deleteRange(sel.start(), sel.end());
        }
    } else if (e == QKeySequence::Paste) {
        // Ctrl+Shift+Insert pastes X11's primary selection, as in Qt's field.
        QClipboard* clipboard = QGuiApplication::clipboard();
        const bool primary = clipboard->supportsSelection() && e->key() == Qt::Key_Insert &&
                             e->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier);
        if (const QMimeData* m = clipboard->mimeData(primary ? QClipboard::Selection : QClipboard::Clipboard)) {
            insertFromMimeData(m);
        }
    } else if (e->key() == Qt::Key_Backspace &&
               !(e->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier | Qt::GroupSwitchModifier))) {
        if (hasRange) {
            deleteRange(sel.start(), sel.end());
        } else {
            deleteRange(previousCharacter(text, caret), caret);
        }
    } else if (e == QKeySequence::Delete) {
        if (hasRange) {
            deleteRange(sel.start(), sel.end());
        } else {
            deleteRange(caret, nextCharacter(text, caret));
        }
    } else if (e == QKeySequence::DeleteStartOfWord || e == QKeySequence::DeleteEndOfWord) {
        if (hasRange) {
            deleteRange(sel.start(), sel.end());
        } else {
            QTextCursor c(document());
            c.setPosition(caret);
            c.movePosition(e == QKeySequence::DeleteStartOfWord ? QTextCursor::PreviousWord : QTextCursor::NextWord);
            deleteRange(std::min(caret, c.position()), std::max(caret, c.position()));
        }
    } else if (e == QKeySequence::DeleteEndOfLine) {
        // Qt's field would delete to the end of its block, which here holds several paragraphs.
        if (hasRange) {
            deleteRange(sel.start(), sel.end());
        } else {
            deleteRange(caret, lineEndFrom(caret));
        }
    } else if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        replaceSelection(QStringLiteral("\n"));
    } else if (typesText(e)) {
        replaceSelection(e->text());
    } else if (e->key() == Qt::Key_Direction_L || e->key() == Qt::Key_Direction_R) {
        // Qt's field would set the block's direction: the chapter's blocks keep theirs.
    } else if (moveInLongParagraph(e)) {
        // A long paragraph's lines are in the layout's segments, not in its block's layout.
    } else {
        // Moves, selection and copying: none of the keys Qt's field edits with reaches it (an
        // edit Qt still makes on its own is caught as a document change).
        QTextEdit::keyPressEvent(e);
        return;
    }
    e->accept();
}

void ChapterBodyTextEdit::inputMethodEvent(QInputMethodEvent* e) { _inputMethod->inputMethodEvent(e); }

bool ChapterBodyTextEdit::canInsertFromMimeData(const QMimeData* source) const { return source && source->hasText(); }

void ChapterBodyTextEdit::insertFromMimeData(const QMimeData* source) {
    if (!source || !source->hasText() || isReadOnly()) return;
    const QString t = source->text();
    if (!t.isEmpty()) replaceSelection(t);
}

void ChapterBodyTextEdit::onDocumentContentsChange(int position, int removed, int added) {
    ++_layoutGeneration;
    if (_applying || !_controller) return;
    // Qt changed the text on its own (the selection dragged out of the field by a move, an edit
    // through QTextEdit's own API): take the change as the writer's edit and send it through the
    // formatter like any other.
    QTextCursor c(document());
    c.setPosition(position);
    c.setPosition(std::min(position + added, document()->characterCount() - 1), QTextCursor::KeepAnchor);
    TextEditingValue next = _controller->value();
    next.text = _shownText;
    next.text.replace(position, removed, fromDocumentText(c.selectedText()));
    next.composing = {};
    _shownText = next.text;
    _shownRevision = kNoRevision;
    next.selection = TextSelection::collapsed(int(position + added));
    // At once: a key delivered before a queued call would be applied to the older text and then
    // overwritten by it.
    ++_inQtEdit;
    applyUserEdit(next);
    --_inQtEdit;
}

TextSelection ChapterBodyTextEdit::selectionOfCursor() const {
    const QTextCursor c = textCursor();
    return {c.anchor(), c.position(), TextAffinity::downstream, false};
}

void ChapterBodyTextEdit::onCursorMoved() {
    if (_applying || !_controller) return;
    if (!showsControllerText()) return;  // a document change is on its way
    const TextSelection s = selectionOfCursor();
    if (!(s == _controller->selection())) {
        TextEditingValue v = _controller->value();
        v.selection = s;
        _controller->setValue(v);
    }
    restartBlink();
    updateCaretArea();
}

// A long paragraph's block.layout() holds no lines, so Qt's cursor moves by lines over it land
// wrong and its character steps analyse the whole paragraph: the field moves the caret there
// itself, by the layout's lines and by graphemes of a few characters around the caret.
bool ChapterBodyTextEdit::moveInLongParagraph(QKeyEvent* e) {
    const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
    if (mods & ~Qt::ShiftModifier) return false;
    const int key = e->key();
    if (key != Qt::Key_Up && key != Qt::Key_Down && key != Qt::Key_Home && key != Qt::Key_End && key != Qt::Key_Left &&
        key != Qt::Key_Right)
        return false;
    QTextDocument* doc = document();
    if (doc->pageSize().isNull()) return false;
    QTextCursor cursor = textCursor();
    const int pos = cursor.position();
    const QTextBlock block = doc->findBlock(pos);
    if (!block.isValid()) return false;
    auto shownNeighbour = [](QTextBlock b, bool up) {
        do {
            b = up ? b.previous() : b.next();
        } while (b.isValid() && !b.isVisible());
        return b;
    };
    const int blockEnd = block.position() + block.length() - 1;
    const ChapterDocumentLayout::LineInfo line = _layout->lineAt(pos);
    if (!line.isValid()) return false;
    // Up and Down leave the block from its first and last line: the block they reach counts too.
    QTextBlock reached = block;
    if (key == Qt::Key_Up && line.start <= block.position()) reached = shownNeighbour(block, true);
    if (key == Qt::Key_Down && line.start + line.length >= blockEnd) reached = shownNeighbour(block, false);
    if (!_layout->isSegmented(block) && !(reached.isValid() && _layout->isSegmented(reached))) return false;
    const bool keep = mods & Qt::ShiftModifier;
    int target = pos;
    bool vertical = false;
    switch (key) {
    case Qt::Key_Home: target = line.start; break;
    case Qt::Key_End: {
        if (line.length == 0) {
            target = blockEnd;
            break;
        }
        target = std::min(line.start + line.length, blockEnd);
        // As Qt's cursor does: a wrapped line that ends in a space ends before it.
        if (line.start + line.length < blockEnd && doc->characterAt(line.start + line.length - 1).isSpace()) --target;
        break;
    }
    case Qt::Key_Up:
    case Qt::Key_Down: {
        vertical = true;
        if (!reached.isValid()) break;  // the first or the last line: the caret stays
        ChapterDocumentLayout::LineInfo to;
        if (reached != block) {
            to = _layout->lineAt(key == Qt::Key_Up ? reached.position() + reached.length() - 1 : reached.position());
        } else {
            to = _layout->lineAt(key == Qt::Key_Up ? line.start - 1 : line.start + line.length);
        }
        if (!to.isValid()) break;
        if (_verticalX < 0 || _verticalFrom != pos) _verticalX = _layout->caretRect(pos).x();
        target = _layout->hitTest(QPointF(_verticalX, to.rect.center().y()), Qt::FuzzyHit);
        target = std::clamp(target < 0 ? to.start : target, to.start, to.start + to.length);
        break;
    }
    case Qt::Key_Left:
    case Qt::Key_Right: {
        const bool back = key == Qt::Key_Left;
        if (cursor.hasSelection() && !keep) {
            target = back ? cursor.selectionStart() : cursor.selectionEnd();
            break;
        }
        if (back && pos <= block.position()) {
            target = std::max(0, pos - 1);
            break;
        }
        if (!back && pos >= blockEnd) {
            target = std::min(doc->characterCount() - 1, pos + 1);
            break;
        }
        constexpr int kReach = 64;
        const int from = std::max(block.position(), pos - kReach);
        const int to = std::min(blockEnd, pos + kReach);
        QString window(to - from, Qt::Uninitialized);
        for (int i = from; i < to; ++i) window[i - from] = doc->characterAt(i);
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, window);
        finder.setPosition(pos - from);
        const qsizetype step = back ? finder.toPreviousBoundary() : finder.toNextBoundary();
        target = step < 0 ? (back ? pos - 1 : pos + 1) : from + int(step);
        break;
    }
    default: return false;
    }
    if (!vertical) _verticalX = -1;
    // Out of an edit block the cursor looks up its x in the block's own layout, which would lay
    // the whole paragraph out.
    cursor.beginEditBlock();
    cursor.setPosition(target, keep ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor);
    cursor.endEditBlock();
    setTextCursor(cursor);
    _verticalFrom = vertical ? cursor.position() : -1;
    if (!vertical) _verticalX = -1;
    return true;
}

// The text control asks to show its cursor's rect, which for a long paragraph is a stand-in at
// the block's top: the caret's own rect is shown instead.
void ChapterBodyTextEdit::onVisibilityRequest(const QRectF& requested) {
    QRectF rect = requested;
    const QTextBlock block = document()->findBlock(textCursor().position());
    if (block.isValid() && _layout->isSegmented(block)) rect = documentCaretRect(textCursor().position());
    if (!rect.isValid()) return;
    const QRect r = rect.toAlignedRect();
    QScrollBar* h = horizontalScrollBar();
    QScrollBar* v = verticalScrollBar();
    if (r.left() < h->value()) {
        h->setValue(r.left() - r.width());
    } else if (r.right() > h->value() + viewport()->width()) {
        h->setValue(r.right() - viewport()->width());
    }
    if (r.top() < v->value()) {
        v->setValue(r.top());
    } else if (r.bottom() > v->value() + viewport()->height()) {
        v->setValue(r.bottom() - viewport()->height());
    }
}

// ---------------------------------------------------------------------------------------------
// Caret

QRectF ChapterBodyTextEdit::caretRect() const {
    // Asked several times per key (repaints, the input method, the page's scrolling); finding
    // the x of a position in a long paragraph walks its whole line list, so the answer is kept
    // until the layout or the caret changes.
    const int pos = textCursor().position();
    if (_caretCache.position != pos || _caretCache.generation != _layoutGeneration || _caretCache.rect.isNull()) {
        _caretCache = {pos, _layoutGeneration, documentCaretRect(pos)};
    }
    return _caretCache.rect.translated(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
}

QRectF ChapterBodyTextEdit::caretRectAt(int offset) const {
    if (offset < 0 || offset >= document()->characterCount()) return {};
    return documentCaretRect(offset).translated(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
}

QRectF ChapterBodyTextEdit::documentCaretRect(int pos) const {
    // Only where the text is laid out or nearly: asking never lays out a long text down to the
    // place (a caret at the end of a long chapter would lay all of it out before the page shows
    // its end part).
    if (pos < 0 || pos >= document()->characterCount() || !_layout->place(pos, kPlaceBudgetChars)) return {};
    const ChapterDocumentLayout::LineInfo line = _layout->lineAt(pos);
    if (!line.isValid()) return {};
    const QFontMetricsF fm(font());
    const double x = _layout->caretRect(pos).x();
    const double baseline = line.rect.top() + line.ascent;
    const double centre = baseline + (fm.descent() - fm.ascent()) / 2;
    const double h = _caretStyle.height.value_or(fm.ascent() + fm.descent());
    const double w = _caretStyle.width;
    return QRectF(x - w / 2, centre - h / 2, w, h);
}

double ChapterBodyTextEdit::rowPitch() const {
    // As the document lays rows out: a line's whole-pixel height times the line factor.
    if (_rowPitchFont != font() || _rowPitchFactor != _lineHeight) {
        QTextLayout probe(QStringLiteral("行"), font());
        probe.beginLayout();
        const QTextLine line = probe.createLine();
        probe.endLayout();
        _rowPitchFont = font();
        _rowPitchFactor = _lineHeight;
        _rowPitch = std::max(1.0, (line.isValid() ? line.height() : QFontMetricsF(font()).height()) * _lineHeight);
    }
    return _rowPitch;
}

std::optional<ChapterBodyTextEdit::VisualLine> ChapterBodyTextEdit::visualLineAt(int offset) const {
    QTextDocument* doc = document();
    if (offset < 0 || offset >= doc->characterCount() || !_layout->place(offset, kPlaceBudgetChars)) return std::nullopt;
    const ChapterDocumentLayout::LineInfo line = _layout->lineAt(offset);
    if (!line.isValid()) return std::nullopt;
    const QFontMetricsF fm(font());
    const QPointF scroll(horizontalScrollBar()->value(), verticalScrollBar()->value());
    VisualLine v;
    v.range = {line.start, line.start + line.length};
    const double top = line.rect.top() - scroll.y();
    v.rowRect = QRectF(0, top, viewport()->width(), rowPitch());
    v.textRect = QRectF(line.rect.left() - scroll.x(), top, line.rect.width(), line.rect.height());
    v.caretX = _layout->caretRect(offset).x() - scroll.x();
    v.baseline = top + line.ascent;
    v.caretCentreY = v.baseline + (fm.descent() - fm.ascent()) / 2;
    return v;
}

std::optional<QList<QRectF>> ChapterBodyTextEdit::selectionBoxes(int start, int end) const {
    QTextDocument* doc = document();
    end = std::min(end, doc->characterCount() - 1);
    if (start < 0 || end <= start) return QList<QRectF>{};
    // A short range is laid out for its boxes (with the text above it, as a caret's place is);
    // a range over the whole chapter only over laid-out text.
    if (!_layout->knowsEveryBlock()) return std::nullopt;
    if (end - start > kLayoutStepChars) {
        for (QTextBlock b = doc->findBlock(start); b.isValid() && b.position() < end; b = b.next()) {
            if (b.isVisible() && !bodyBlockLaidOut(_layout, b)) return std::nullopt;
        }
    }
    QList<QRectF> out;
    const QPointF scroll(horizontalScrollBar()->value(), verticalScrollBar()->value());
    for (const QRectF& r : _layout->selectionRects(start, end)) {
        if (r.width() > 0) out.append(r.translated(-scroll));
    }
    return out;
}

void ChapterBodyTextEdit::restartBlink() {
    _caretOn = true;
    _blinkClock.restart();
    const int flash = QApplication::cursorFlashTime();
    if (!hasFocus() || flash <= 0) {
        _blinkTimer.stop();
        return;
    }
    const int interval = _caretStyle.opacityAnimates.value_or(false) ? kFadeFrameMs : flash / 2;
    // Every key restarts the blink: a running timer is not restarted but, when it fires early,
    // waits out the rest of the interval from the last restart (see timerEvent).
    if (_blinkTimer.isActive() && interval == _blinkInterval) return;
    _blinkInterval = interval;
    _blinkRearmed = false;
    _blinkTimer.start(interval, this);
}

void ChapterBodyTextEdit::timerEvent(QTimerEvent* e) {
    if (e->timerId() == _layoutPacer.timerId()) {
        paceLayout();
        return;
    }
    if (e->timerId() == _revealPacer.timerId()) {
        revealAbove(false);
        return;
    }
    if (e->timerId() != _blinkTimer.timerId()) {
        QTextEdit::timerEvent(e);
        return;
    }
    // Half a flash without a key: the writer paused, so the texts kept for the next keys' reuse
    // are let go rather than held at rest.
    if (_blinkClock.elapsed() >= QApplication::cursorFlashTime() / 2) releaseSpareTexts();
    if (!_caretStyle.opacityAnimates.value_or(false)) {
        // Restarted since the timer was armed: the caret stays on a whole interval from then.
        // A coarse timer may fire a little early, so a small remainder counts as due.
        const qint64 left = _blinkInterval - _blinkClock.elapsed();
        if (left > _blinkInterval / 10) {
            _blinkTimer.start(int(left), this);
            _blinkRearmed = true;
            return;
        }
        if (_blinkRearmed) {
            _blinkTimer.start(_blinkInterval, this);
            _blinkRearmed = false;
        }
        _caretOn = !_caretOn;
    }
    updateCaretArea();
}

void ChapterBodyTextEdit::updateCaretArea() {
    const QRect now = caretRect().toAlignedRect().adjusted(-2, -2, 2, 2);
    if (!_paintedCaret.isNull()) viewport()->update(_paintedCaret);
    viewport()->update(now);
    _paintedCaret = now;
}

void ChapterBodyTextEdit::focusInEvent(QFocusEvent* e) {
    QTextEdit::focusInEvent(e);
    restartBlink();
    updateCaretArea();
}

void ChapterBodyTextEdit::focusOutEvent(QFocusEvent* e) {
    QTextEdit::focusOutEvent(e);
    _blinkTimer.stop();
    releaseSpareTexts();
    updateCaretArea();
}

// What one line of a narrow repaint draws: the line whole, or the glyphs of a few character
// ranges, each in its pen.
struct ChapterBodyTextEdit::NarrowLine {
    const QTextLayout* layout = nullptr;
    QPointF origin;
    int line = 0;
    bool whole = false;
    struct Range {
        int from = 0;
        int length = 0;
        QPen pen;
    };
    QList<Range> ranges;
};

namespace {
// Ink reaches at most this far past a glyph's advance or a line's box (in multiples of the
// line's height): glyphs farther from the painted area cannot touch it.
constexpr double kInkReachX = 1.0;
constexpr double kInkReachY = 0.5;

bool bodyCharBreaksRange(QChar c) {
    return c == QChar::LineSeparator || c == QChar::ParagraphSeparator || c == u'\t' || c == QChar::ObjectReplacementCharacter;
}

bool bodyCharIsRightToLeft(QChar c) {
    if (c.unicode() < 0x0590) return false;
    switch (c.direction()) {
    case QChar::DirR:
    case QChar::DirAL:
    case QChar::DirRLE:
    case QChar::DirRLO:
    case QChar::DirRLI:
    case QChar::DirLRE:
    case QChar::DirLRO:
    case QChar::DirLRI:
    case QChar::DirFSI:
    case QChar::DirPDF:
    case QChar::DirPDI: return true;
    default: return false;
    }
}

// Formats whose glyphs a glyph run draws exactly as the layout does: a colour and a weight.
// Backgrounds fill whole items and decorations run along them, so those lines are drawn whole.
bool bodyFormatDrawsGlyphsOnly(const QTextCharFormat& f) {
    return !f.hasProperty(QTextFormat::BackgroundBrush) && f.underlineStyle() == QTextCharFormat::NoUnderline &&
           !f.fontUnderline() && !f.fontOverline() && !f.fontStrikeOut() &&
           !f.hasProperty(QTextFormat::TextOutline) && f.verticalAlignment() == QTextCharFormat::AlignNormal &&
           !f.hasProperty(QTextFormat::TextBaselineOffset);
}
}  // namespace

bool ChapterBodyTextEdit::planNarrowLine(const QTextBlock& block, const QTextLayout* part, int partOffset,
                                         QPointF partOrigin, int lineIndex, double x0, double x1,
                                         const QList<QTextLayout::FormatRange>& formats, const QPen& textPen,
                                         NarrowLine& out) const {
    const QTextLine line = part->lineAt(lineIndex);
    out = NarrowLine{part, partOrigin, lineIndex, false, {}};
    // Positions below are the block's; the part's own text starts at partOffset.
    const int lineStart = partOffset + line.textStart();
    const int lineEnd = lineStart + line.textLength();
    const double originX = partOrigin.x();
    int a = partOffset + line.xToCursor(x0 - originX);
    int b = partOffset + line.xToCursor(x1 - originX);
    a = std::clamp(a - 1, lineStart, lineEnd);
    b = std::clamp(b + 1, lineStart, lineEnd);
    if (a >= b) return true;
    // Only the few characters near the area: the block's text is not copied.
    QString text(b - a, Qt::Uninitialized);
    for (int i = a; i < b; ++i) {
        text[i - a] = document()->characterAt(block.position() + i);
        if (bodyCharIsRightToLeft(text[i - a])) return false;
    }
    // The formats run in text order without overlapping, as restyleBlock sets them.
    int end = -1;
    for (const QTextLayout::FormatRange& r : formats) {
        if (r.start < end) return false;
        end = r.start + r.length;
        if (end > a && r.start < b && !bodyFormatDrawsGlyphsOnly(r.format)) {
            out.whole = true;
            return true;
        }
    }
    auto formatAt = std::lower_bound(formats.cbegin(), formats.cend(), a,
                                     [](const QTextLayout::FormatRange& r, int pos) { return r.start + r.length <= pos; });
    int i = a;
    while (i < b) {
        if (bodyCharBreaksRange(text[i - a])) {
            ++i;
            continue;
        }
        while (formatAt != formats.cend() && formatAt->start + formatAt->length <= i) ++formatAt;
        const bool inFormat = formatAt != formats.cend() && formatAt->start <= i;
        int stop = inFormat ? formatAt->start + formatAt->length : (formatAt != formats.cend() ? formatAt->start : b);
        stop = std::min(stop, b);
        int j = i;
        while (j < stop && !bodyCharBreaksRange(text[j - a])) ++j;
        QPen pen = textPen;
        if (inFormat && formatAt->format.foreground().style() != Qt::NoBrush) pen = QPen(formatAt->format.foreground(), 0);
        out.ranges.append({i - partOffset, j - i, pen});
        i = j;
    }
    return true;
}

// Typing repaints a few small rectangles in one line. The document would walk every block above
// them, draw each line they touch whole, and the line above as well; here only the glyphs near
// the rectangles are drawn, from the layout's own shaped glyphs at its positions and in the
// pens it would take, so the pixels are the ones the document draws. Anything else (a large
// area, a selection, a background or an underline near the rectangles, right-to-left text, text
// not laid out yet) is left to the document: false before anything is drawn.
bool ChapterBodyTextEdit::paintTextNarrowly(const QRegion& region, std::optional<QPainter>& painter) {
    if (region.isEmpty()) return false;
    const QRect bound = region.boundingRect();
    const double pitch = rowPitch();
    if (bound.height() > 3 * pitch + 8 || region.rectCount() > 16) return false;
    if (textCursor().hasSelection() || document()->pageSize().isNull()) return false;
    QTextDocument* doc = document();
    if (doc->characterCount() <= 1) return false;
    const QPoint scroll(horizontalScrollBar()->value(), verticalScrollBar()->value());
    const QRectF area = QRectF(bound.translated(scroll));
    // The block at the area's top (less a row); the layout places every block.
    const int hit = _layout->hitTest(QPointF(0, std::max(0.0, area.top() - pitch)), Qt::FuzzyHit);
    const QTextBlock firstBlock = doc->findBlock(std::max(0, hit));
    if (!firstBlock.isValid()) return false;
    QList<QRectF> rects;
    for (const QRect& r : region) rects.append(QRectF(r.translated(scroll)));
    const QPen textPen(palette().color(QPalette::Text));
    QList<NarrowLine> plan;
    QList<const QTextLayout*> uncached;
    for (QTextBlock b = firstBlock; b.isValid(); b = b.next()) {
        if (!b.isVisible()) continue;
        // Measuring a block lays it out and gives its lines their place; a long paragraph's
        // lines are many segments, which the document paints.
        if (bodyBlockLong(b)) return false;
        const QRectF box = _layout->blockBoundingRect(b);
        if (box.top() > area.bottom() + pitch) break;
        if (b.textList() || b.blockFormat().hasProperty(QTextFormat::BackgroundBrush)) return false;
        // The field's formats, relative to the block, stay on block.layout() for a segmented one.
        const QList<QTextLayout::FormatRange> formats = b.layout()->formats();
        for (const ChapterDocumentLayout::LinesPart& part : _layout->blockParts(b)) {
            const QTextLayout* layout = part.layout;
            const QPointF origin = part.origin;
            if (layout->lineCount() == 0) return false;
            bool used = false;
            // Lines run top to bottom: the first one that may reach the area is found by halving.
            int first = 0;
            int count = layout->lineCount();
            while (count > 0) {
                const int step = count / 2;
                const QTextLine l = layout->lineAt(first + step);
                if (origin.y() + l.y() + l.height() * (1 + kInkReachY) < area.top()) {
                    first += step + 1;
                    count -= step + 1;
                } else {
                    count = step;
                }
            }
            for (int i = first; i < layout->lineCount(); ++i) {
                const QTextLine l = layout->lineAt(i);
                const double reachY = l.height() * kInkReachY;
                const double top = origin.y() + l.y() - reachY;
                const double bottom = origin.y() + l.y() + l.height() + reachY;
                if (top > area.bottom()) break;
                double x0 = INFINITY;
                double x1 = -INFINITY;
                for (const QRectF& r : std::as_const(rects)) {
                    if (r.bottom() < top || r.top() > bottom) continue;
                    x0 = std::min(x0, r.left() - l.height() * kInkReachX);
                    x1 = std::max(x1, r.right() + l.height() * kInkReachX);
                }
                if (x0 > x1) continue;
                NarrowLine job;
                if (!planNarrowLine(b, layout, part.offset, origin, i, x0, x1, formats, textPen, job)) return false;
                if (job.whole || !job.ranges.isEmpty()) {
                    plan.append(std::move(job));
                    used = true;
                }
            }
            if (used && !layout->cacheEnabled()) uncached.append(layout);
        }
    }
    QPainter& p = painter.emplace(viewport());
    p.save();
    p.translate(-scroll);
    for (const NarrowLine& job : std::as_const(plan)) {
        const QTextLine line = job.layout->lineAt(job.line);
        const QPointF origin = job.origin;
        if (job.whole) {
            p.setPen(textPen);
            line.draw(&p, origin);
            continue;
        }
        for (const NarrowLine::Range& r : job.ranges) {
            p.setPen(r.pen);
            for (const QGlyphRun& run : line.glyphRuns(r.from, r.length)) p.drawGlyphRun(origin, run);
        }
    }
    // Blocks that keep no shaping drop it again, as the document's own paint does: a draw
    // clipped to above the text draws nothing and frees it.
    for (const QTextLayout* layout : std::as_const(uncached)) layout->draw(&p, QPointF(), {}, QRectF(0, -1e6, 1, 1));
    p.restore();
    return true;
}

bool ChapterBodyTextEdit::event(QEvent* e) {
    // The field's own area (not its viewport) repaints under every change of the text. Without
    // a frame, a scroll-bar corner or a style sheet it draws nothing, yet QFrame would begin a
    // painter for it each time.
    if (e->type() == QEvent::Paint && frameShape() == QFrame::NoFrame && !testAttribute(Qt::WA_StyleSheet) &&
        !(horizontalScrollBar()->isVisible() && verticalScrollBar()->isVisible())) {
        return true;
    }
    return QTextEdit::event(e);
}

void ChapterBodyTextEdit::paintEvent(QPaintEvent* e) {
    if (!_paceDone && !_layoutPacer.isActive() && !document()->pageSize().isNull()) {
        _paceBlock = 0;
        _paceOffset = 0;
        _layoutPacer.start(0, this);
    }
    // One painter for the text, the marks over it and the caret: beginning one costs more than
    // drawing the few glyphs a key changes.
    std::optional<QPainter> painter;
    restyleStaleBlocks(e->rect());
    if (!paintTextNarrowly(e->region(), painter)) QTextEdit::paintEvent(e);
    auto p = [&]() -> QPainter& {
        if (!painter) painter.emplace(viewport());
        return *painter;
    };
    if (_afterTextPainter) {
        p().save();
        _afterTextPainter(p());
        p().restore();
    }
    if (!hasFocus() || isReadOnly() || textCursor().hasSelection()) return;
    double opacity = _caretOn ? 1.0 : 0.0;
    if (_caretStyle.opacityAnimates.value_or(false)) {
        const int flash = std::max(1, QApplication::cursorFlashTime());
        const double t = double(_blinkClock.elapsed() % flash) / flash;
        opacity = 0.5 + 0.5 * std::cos(2 * std::numbers::pi * t);
    }
    if (opacity <= 0) return;
    const QRectF r = caretRect();
    if (r.isEmpty()) return;
    paintCaret(p(), r, opacity);
}

void ChapterBodyTextEdit::paintCaret(QPainter& p, const QRectF& r, double opacity) {
    QColor c = _caretStyle.color.value_or(_baseStyle.color.value_or(palette().color(QPalette::Text)));
    c.setAlphaF(float(c.alphaF() * opacity));
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    const double radius = _caretStyle.radius.value_or(0.0);
    if (radius > 0) {
        p.drawRoundedRect(r, radius, radius);
    } else {
        p.drawRect(r);
    }
}

// ---------------------------------------------------------------------------------------------
// Input method

QVariant ChapterBodyTextEdit::inputMethodQuery(Qt::InputMethodQuery query) const {
    if (!_controller || !_inputMethod) return QTextEdit::inputMethodQuery(query);
    if (std::optional<QVariant> answer = _inputMethod->query(query)) return *answer;
    return QTextEdit::inputMethodQuery(query);
}
