/*
 * Draws the editor's bottom bar: a status line with writing figures, a clock, icon buttons and an
 * optional strip of phrases that can be clicked into the text. Signals from the services, theme
 * changes and finished plan loads lead to scheduleRefresh, and one refreshNow then gathers the
 * figures, turns them into text and hands it to the text widgets. Such a widget cuts its text into
 * pieces, takes their glyph shapes from a cache kept per font, places them and repaints just the
 * area that changed. A new text first tries to swap digits in place and goes through shape and
 * place when that is refused. The caches are plain statics without locks, so all of this belongs
 * on the UI thread.
 */
#include "pages/book/widgets/editor_bottom_bar_widget.h"

#include "event/events.h"
#include "pages/book/logics/book_editor_logic.h"
#include "pages/book/logics/editor_body_tab_logic.h"
#include "pages/book/logics/editor_body_tab_manager_logic.h"
#include "pages/book/logics/editor_bottom_bar_logic.h"
#include "pages/book/logics/editor_config_logic.h"
#include "platform/router/service_locator.h"
#include "utils/error_zone.h"
#include "utils/string_util.h"
#include "utils/theme_util.h"
#include "utils/time_util.h"
#include "widget/mouse_hover.h"

#include <QHBoxLayout>
#include <QHash>
#include <QPaintEvent>
#include <QLabel>
#include <QPainter>
#include <QRawFont>
#include <memory>
#include <QRegion>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>

namespace {
constexpr int ebwTextPx = 12;
// How far a glyph's antialiased edge may reach past its outline box.
constexpr int ebwInkMargin = 2;

// Keeps the family, weight and style of the base font and fixes the pixel size, so the status
// texts and the phrases of the strip come out equally large.
QFont ebwFont(const QFont& base) {
    QFont f = base;
    f.setPixelSize(ebwTextPx);
    return f;
}

// Looked up anew at every call, because the active pane changes while the bar lives. The result
// may be null, and callers check it before use.
EditorBodyTabLogic* ebwActivePane() {
    auto* manager = ServiceLocator::instance().find<EditorBodyTabManagerLogic>();
    return manager ? manager->getActiveTabLogic() : nullptr;
}

} // namespace

// Text shaped on one unbounded line, its top-left at the origin.
struct EditorBottomBarStatusText::Shaped {
    // Glyph positions count from the top-left of the line, so one shape can be drawn at any origin
    // and shared by several pieces.
    QList<QGlyphRun> runs;
    double advance = 0;
    double ascent = 0;
    double descent = 0;
    QRectF ink; // what its glyphs' outlines cover
};

namespace {
using EbwShaped = EditorBottomBarStatusText::Shaped;

// Lays the text out as the painter's own drawText does, so that the glyphs land on the same pixels.
std::shared_ptr<const EbwShaped> ebwShapeLine(QStringView text, const QFont& font) {
    QTextLayout layout(text.toString(), font);
    QTextOption option;
    // Many pieces end in a space, such as "速度: ". Its width has to count in the advance, or the
    // figure after it would be set too far left.
    option.setFlags(QTextOption::IncludeTrailingSpaces);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    // One line is created and no second one follows, so the width must take the whole text:
    // anything that wrapped would be missing from the runs.
    line.setLineWidth(0x01000000);
    line.setPosition(QPointF(0, 0));
    layout.endLayout();
    auto shaped = std::make_shared<EbwShaped>();
    shaped->runs = layout.glyphRuns();
    shaped->advance = line.horizontalAdvance();
    // Not height(): it rounds up, and drawText centres on the exact height.
    shaped->ascent = line.ascent();
    shaped->descent = line.descent();
    // The outline box of a glyph is relative to its own origin on the baseline, so it is moved by
    // the glyph's position before it is united with the others. Blank glyphs have an empty outline
    // and add nothing, which leaves a piece of spaces without ink.
    for (const QGlyphRun& run : std::as_const(shaped->runs)) {
        const QRawFont raw = run.rawFont();
        const QList<quint32> indexes = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        for (qsizetype i = 0; i < indexes.size(); ++i) {
            const QRectF outline = raw.boundingRect(indexes[i]);
            if (!outline.isEmpty()) {
                shaped->ink |= outline.translated(positions[i]);
            }
        }
    }
    return shaped;
}

// ASCII digits alone count, so full-width figures are treated as words. ebwPieces and
// replaceDigits must share this test: replaceDigits relies on a digit swapped for a digit leaving
// the cuts where they were.
bool ebwIsDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Cuts the text into the words between its figures and the figures ("1200", "1:30:00",
// "12/3456", "103.68"); a figure of digits alone is cut into its digits. The words stay while
// the figures change and there are only ten digits, so almost every piece's shape comes from
// the cache. No cut falls where shaping joins or alters glyphs: a colon or a point between
// digits may take another form there, so such figures stay whole.
QList<QStringView> ebwPieces(QStringView text) {
    // The pieces put together in order give back the whole text. They are views into it, so the
    // string must outlive them. "500 / 2000" becomes "5", "0", "0", " / ", "2", "0", "0", "0",
    // since the spaces keep the slash out of the figures, while "12/3456" stays one piece.
    QList<QStringView> pieces;
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        if (!ebwIsDigit(text[i])) {
            ++i;
            continue;
        }
        qsizetype end = i + 1;
        bool joined = false;
        while (end < text.size()) {
            if (ebwIsDigit(text[end])) {
                ++end;
            } else if (end + 1 < text.size() && ebwIsDigit(text[end + 1]) &&
                       QStringView(u".:/-").contains(text[end])) {
                // A separator is taken in only when a digit follows it, and both are stepped over
                // together. In "1:30:00" the end moves from 1 to 3 over ":3", then to 4, to 6 and
                // to 7. In "12." nothing follows the point, so the figure ends before it and the
                // point goes to the next word.
                joined = true;
                end += 2;
            } else {
                break;
            }
        }
        if (i > start) {
            pieces.append(text.sliced(start, i - start));
        }
        if (joined) {
            pieces.append(text.sliced(i, end - i));
        } else {
            for (qsizetype d = i; d < end; ++d) {
                pieces.append(text.sliced(d, 1));
            }
        }
        start = i = end;
    }
    if (start < text.size()) {
        pieces.append(text.sliced(start));
    }
    return pieces;
}

// The shapes of the pieces of status and clock texts for one font (UI thread only).
struct EbwShapeCache {
    // Indexed directly by character code, so a digit costs neither a string nor a hash lookup.
    std::array<std::shared_ptr<const EbwShaped>, 128> ascii; // single characters
    QHash<QString, std::shared_ptr<const EbwShaped>> words;
};

// Returns the shape of one piece, making it on first use. fontKey must be the key of the font
// passed with it, because the cache is chosen by the key alone and the font is used just for
// shaping.
std::shared_ptr<const EbwShaped> ebwShapedPiece(const QString& fontKey, QStringView piece, const QFont& font) {
    static QHash<QString, EbwShapeCache> caches;
    static QString lastKey;
    // Points at a value inside caches, where inserting or clearing may move or destroy values. It
    // stays valid because caches is changed solely in the branch below, which sets the pointer
    // anew.
    static EbwShapeCache* last = nullptr;
    if (!last || fontKey != lastKey) {
        if (caches.size() >= 16) {
            // Pieces already placed hold shared pointers to their shapes, so clearing takes
            // nothing away from what is on screen.
            caches.clear(); // the font changed many times
        }
        lastKey = fontKey;
        last = &caches[fontKey];
    }
    if (piece.size() == 1 && piece[0].unicode() < 128) {
        std::shared_ptr<const EbwShaped>& slot = last->ascii[piece[0].unicode()];
        if (!slot) {
            slot = ebwShapeLine(piece, font);
        }
        return slot;
    }
    const QString word = piece.toString();
    const auto hit = last->words.constFind(word);
    if (hit != last->words.constEnd()) {
        return *hit;
    }
    if (last->words.size() >= 512) {
        last->words.clear(); // old figures with points and colons pile up
    }
    return *last->words.insert(word, ebwShapeLine(piece, font));
}

// Where a piece may paint: its outlines with room for antialiased edges, cut by its clip.
QRect ebwInk(const EbwShaped& shaped, QPointF origin, const QRectF& clip) {
    // Rounds outwards to whole pixels, then widens. An ink reaching from x 0.6 to 6.3 at origin 10
    // covers 10.6 to 16.3, is aligned to 10 to 17 and ends as 8 to 19. A null clip means that the
    // piece is not cut.
    if (shaped.ink.isEmpty()) {
        return {};
    }
    QRect ink = shaped.ink.translated(origin).toAlignedRect().adjusted(-ebwInkMargin, -ebwInkMargin, ebwInkMargin,
                                                                       ebwInkMargin);
    if (!clip.isNull()) {
        ink &= clip.toAlignedRect();
    }
    return ink;
}

} // namespace

// ---- status text ----

EditorBottomBarStatusText::EditorBottomBarStatusText(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("bottomBarStatusText"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    takeFont();
}

// Font and key are set together so that they cannot disagree, and the key is kept because each
// piece lookup needs it. Pieces shaped before a change of font are stale until shape runs.
void EditorBottomBarStatusText::takeFont() {
    _font = ebwFont(font());
    _fontKey = _font.key();
}

EditorBottomBarStatusText::~EditorBottomBarStatusText() = default;

void EditorBottomBarStatusText::setText(const QString& text) {
    if (text == _text) {
        return;
    }
    QList<QRect> changed;
    // Compares with the old _text, so it has to run before the assignment. When it succeeds, _line
    // and _placed are already up to date and only the recorded rectangles need painting.
    if (replaceDigits(text, changed)) {
        _text = text;
        setAccessibleName(text);
        update(bandOf(std::move(changed)));
        return;
    }
    // shape refills _placed, so the old pieces are kept here first for changedArea to compare
    // with.
    const QList<Piece> old = _placed;
    _text = text;
    setAccessibleName(text);
    shape();
    update(changedArea(old));
}

// A key changes a few digits of the figures and nothing else: the text is cut into the same
// pieces, and where each new figure is as wide as the old one, nothing moves. Only those
// pieces take their new shapes; false when the change is of any other kind.
bool EditorBottomBarStatusText::replaceDigits(const QString& text, QList<QRect>& changed) {
    // Entry k of _placed must be entry k of _line, which holds for the one-line layout alone. The
    // count by itself does not prove it: a wrapped text has two placed pieces and its _line may
    // also have two, hence the check of the width.
    if (text.size() != _text.size() || _placed.size() != _line.size() || _line.isEmpty() || _advance > width()) {
        return false;
    }
    QList<int> touched;
    int piece = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == _text[i]) {
            continue;
        }
        if (!ebwIsDigit(text[i]) || !ebwIsDigit(_text[i])) {
            return false;
        }
        // Changed positions come in rising order, so the piece index only moves forward and one
        // walk serves the whole text.
        while (piece < _line.size() && _line[piece].at + _line[piece].length <= i) {
            ++piece;
        }
        if (piece >= _line.size() || _line[piece].at > i) {
            return false;
        }
        // Several changed digits can lie in one piece: from "1:29:59" to "1:30:00" four characters
        // change, but the piece is shaped and repainted once.
        if (touched.isEmpty() || touched.last() != piece) {
            touched.append(piece);
        }
    }
    QList<std::shared_ptr<const Shaped>> shapes;
    shapes.reserve(touched.size());
    // All new shapes are collected and checked before anything is written. A refusal halfway
    // therefore leaves _line and _placed as they were, and setText can still compare the old
    // pieces.
    for (int k : std::as_const(touched)) {
        const Piece& was = _line[k];
        std::shared_ptr<const Shaped> now = ebwShapedPiece(_fontKey, QStringView(text).sliced(was.at, was.length), _font);
        // An equal advance keeps the pieces after this one where they are, and equal ascent and
        // descent keep the common baseline and the line height. If one differs, the whole line has
        // to be set again.
        if (now->advance != was.shaped->advance || now->ascent != was.shaped->ascent ||
            now->descent != was.shaped->descent) {
            return false;
        }
        shapes.append(std::move(now));
    }
    for (qsizetype n = 0; n < touched.size(); ++n) {
        const int k = touched[n];
        // _line takes the new shape as well, because place copies from it at the next resize and
        // would otherwise bring the old digit back.
        _line[k].shaped = shapes[n];
        Piece& shown = _placed[k];
        // The old ink is recorded before it is overwritten and the new one after, so that the old
        // glyph is erased even where the new one is narrower.
        changed.append(shown.ink);
        shown.shaped = shapes[n];
        shown.ink = ebwInk(*shown.shaped, shown.origin, shown.clip);
        changed.append(shown.ink);
    }
    return true;
}

// Compares with the colour of the last painting, so a theme change repaints the text even though
// the text itself stayed the same.
void EditorBottomBarStatusText::refreshColor() {
    if (ThemeUtil::titleColor() != _paintedColor) {
        update();
    }
}

void EditorBottomBarStatusText::setBackdrop(const QColor& color) {
    // A colour that is even slightly see-through counts as no backdrop, since the widget could not
    // cover what lies beneath it. Alpha 200, for example, becomes fully transparent.
    const QColor backdrop = color.alpha() == 255 ? color : QColor(Qt::transparent);
    if (backdrop == _backdrop) {
        return;
    }
    _backdrop = backdrop;
    // With this attribute Qt does not prepare the background, so paintEvent must fill the whole
    // area it is asked for. Its own test for filling uses the same alpha and has to stay in step
    // with this one.
    setAttribute(Qt::WA_OpaquePaintEvent, _backdrop.alpha() == 255);
    update();
}

// Builds _line with its origin at the left end and without regard to the widget's width; place
// then derives _placed from it. Because of this split a resize can move the pieces without shaping
// them again.
void EditorBottomBarStatusText::shape() {
    _line.clear();
    _advance = 0;
    _lineHeight = 0;
    if (!_text.isEmpty()) {
        // The pieces side by side on the baseline of the tallest, as one layout sets them.
        double ascent = 0;
        double descent = 0;
        for (QStringView piece : ebwPieces(_text)) {
            // The running advance is the x of the next piece: advances of 30, 6 and 6 give 0, 30
            // and 36, and _advance ends at 42. The offset into the text is a pointer difference,
            // which is valid because the pieces are views of _text itself.
            Piece placed{ebwShapedPiece(_fontKey, piece, _font), QPointF(_advance, 0), {}, {},
                         int(piece.constData() - _text.constData()), int(piece.size())};
            ascent = std::max(ascent, placed.shaped->ascent);
            descent = std::max(descent, placed.shaped->descent);
            _advance += placed.shaped->advance;
            _line.append(std::move(placed));
        }
        for (Piece& piece : _line) {
            // Known only after all pieces are seen: with a greatest ascent of 12, a piece whose
            // ascent is 10 starts at y 2, so both stand on the same baseline.
            piece.origin.ry() = ascent - piece.shaped->ascent;
        }
        _lineHeight = ascent + descent;
    }
    place();
}

// Derives _placed from the current text and width, and needs _line and _advance from shape. An
// empty text or a width of zero leaves nothing placed, which also makes replaceDigits refuse.
void EditorBottomBarStatusText::place() {
    _placed.clear();
    const double w = width();
    if (_text.isEmpty() || w <= 0) {
        return;
    }
    if (_advance <= w) {
        // One line at the right end, centred in the height.
        const QPointF corner(w - _advance, (height() - _lineHeight) / 2);
        // The ink boxes in _line are still empty. They depend on the final position and are
        // therefore worked out on the copy.
        _placed = _line;
        for (Piece& piece : _placed) {
            piece.origin += corner;
            piece.ink = ebwInk(*piece.shaped, piece.origin, piece.clip);
        }
        return;
    }
    // Two lines at most: the first as wide as it may be, the rest cut with an ellipsis.
    const QFont& f = _font;
    const QFontMetricsF metrics(f);
    QTextLayout layout(_text, f);
    layout.beginLayout();
    QTextLine first = layout.createLine();
    first.setLineWidth(w);
    layout.endLayout();
    // Even when not one character fits the width, the first line takes at least one, so that it is
    // not left empty.
    const int firstLength = std::max(1, first.textLength());
    const double lineHeight = metrics.height();
    const double top = (height() - 2 * lineHeight) / 2;
    // The cut of the first line comes from the layout above, and the remainder is shortened to the
    // same width. These lines are shaped without the cache, as each is a whole text that would
    // rarely come again.
    const QString lines[] = {_text.left(firstLength), metrics.elidedText(_text.mid(firstLength), Qt::ElideRight, w)};
    for (int i = 0; i < 2; ++i) {
        Piece piece{ebwShapeLine(lines[i], f), {}, {}, {}};
        const double h = piece.shaped->ascent + piece.shaped->descent;
        const QRectF box(0, top + i * lineHeight, w, lineHeight);
        piece.origin = QPointF(0, box.y() + (lineHeight - h) / 2);
        // A line taller than its box (a fallback font's ascent) is cut at the box.
        if (!box.contains(QRectF(piece.origin, QSizeF(piece.shaped->advance, h)))) {
            piece.clip = box;
        }
        piece.ink = ebwInk(*piece.shaped, piece.origin, piece.clip);
        _placed.append(std::move(piece));
    }
}

// Needs _placed to hold the new pieces already. Positions are compared exactly: a piece that moved
// is met as one gone and one new, and both inks are repainted.
QRegion EditorBottomBarStatusText::changedArea(const QList<Piece>& old) const {
    // Both lists run in reading order (top to bottom, left to right): a piece that kept its
    // shape and place is found by walking them side by side.
    auto before = [](const Piece& a, const Piece& b) {
        return a.origin.y() != b.origin.y() ? a.origin.y() < b.origin.y() : a.origin.x() < b.origin.x();
    };
    QList<QRect> changed;
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < old.size() || j < _placed.size()) {
        if (j >= _placed.size() || (i < old.size() && before(old[i], _placed[j]))) {
            changed.append(old[i].ink);
            ++i;
        } else if (i >= old.size() || before(_placed[j], old[i])) {
            changed.append(_placed[j].ink);
            ++j;
        } else {
            const Piece& was = old[i];
            const Piece& now = _placed[j];
            // Comparing pointers is enough, because the cache hands out the same shape for the
            // same piece and font. After the cache was cleared an equal shape may have a new
            // address, which costs one extra repaint and nothing else.
            if (now.shaped != was.shaped || now.clip != was.clip) {
                changed.append(was.ink);
                changed.append(now.ink);
            }
            ++i;
            ++j;
        }
    }
    return bandOf(std::move(changed));
}

// An empty list gives an empty region, and top and bottom are then not used. When changes lie on
// both lines of a wrapped text, the band spans both.
QRegion EditorBottomBarStatusText::bandOf(QList<QRect> changed) {
    // One band as high as all changes, neighbouring digits in one rectangle: fewer, wider
    // rectangles are cheaper to paint, and a band is what setRects takes. A piece without ink
    // (a space) changes nothing.
    changed.removeIf([](const QRect& r) { return r.isEmpty(); });
    int top = INT_MAX;
    int bottom = INT_MIN;
    for (const QRect& r : std::as_const(changed)) {
        top = std::min(top, r.top());
        bottom = std::max(bottom, r.bottom());
    }
    // The merge below looks at the last rectangle only, so the list must run from left to right.
    std::sort(changed.begin(), changed.end(), [](const QRect& a, const QRect& b) { return a.left() < b.left(); });
    QList<QRect> merged;
    for (const QRect& r : std::as_const(changed)) {
        // right() is the last column inside a rectangle, so 10 to 17 and 18 to 25 touch and become
        // 10 to 25, while one starting at 19 would stay apart. setRects expects rectangles of a
        // band that neither overlap nor touch.
        if (!merged.isEmpty() && r.left() <= merged.last().right() + 1) {
            merged.last().setRight(std::max(merged.last().right(), r.right()));
        } else {
            merged.append(QRect(QPoint(r.left(), top), QPoint(r.right(), bottom)));
        }
    }
    QRegion area;
    area.setRects(merged.constData(), int(merged.size()));
    return area;
}

void EditorBottomBarStatusText::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    place(); // a resize repaints the whole widget anyway
}

// takeFont has to come before shape, which reads _font and _fontKey. The whole widget is
// repainted, as a new font may move every piece.
void EditorBottomBarStatusText::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    if (e->type() == QEvent::FontChange) {
        takeFont();
        shape();
        update();
    }
}

void EditorBottomBarStatusText::paintEvent(QPaintEvent* e) {
    // With a backdrop the area is filled even when there is no text, or the previous text would
    // stay on the screen.
    const bool fills = _backdrop.alpha() == 255;
    if (_placed.isEmpty() && !fills) {
        return;
    }
    QPainter p(this);
    if (fills) {
        for (const QRect& r : e->region()) {
            p.fillRect(r, _backdrop);
        }
    }
    _paintedColor = ThemeUtil::titleColor();
    p.setPen(_paintedColor);
    // Only the pieces that reach into the painted area are drawn, in one run per font: a key
    // repaints a few digits.
    const QRegion& area = e->region();
    struct Batch {
        QRawFont raw;
        QList<quint32> indexes;
        QList<QPointF> positions;
    };
    QList<Batch> batches;
    for (const Piece& piece : std::as_const(_placed)) {
        // A piece that merely reaches into the area is drawn too, since filling the area wiped
        // part of it. The margin in its ink box makes sure that its antialiased edge counts.
        if (piece.ink.isEmpty() || !area.intersects(piece.ink)) {
            continue;
        }
        // A clip belongs to one piece, so clipped pieces are drawn by themselves and not gathered
        // into the shared runs.
        if (!piece.clip.isNull()) {
            p.save();
            p.setClipRect(piece.clip, Qt::IntersectClip);
            for (const QGlyphRun& run : piece.shaped->runs) {
                p.drawGlyphRun(piece.origin, run);
            }
            p.restore();
            continue;
        }
        for (const QGlyphRun& run : piece.shaped->runs) {
            const QRawFont raw = run.rawFont();
            auto into = std::find_if(batches.begin(), batches.end(), [&raw](const Batch& b) { return b.raw == raw; });
            if (into == batches.end()) {
                batches.append(Batch{raw, {}, {}});
                into = batches.end() - 1;
            }
            into->indexes += run.glyphIndexes();
            for (const QPointF& at : run.positions()) {
                // Positions are moved to widget coordinates here, so glyphs of different pieces
                // fit in one run drawn at the origin. Indexes and positions must stay equally long
                // and in the same order.
                into->positions.append(at + piece.origin);
            }
        }
    }
    for (const Batch& b : std::as_const(batches)) {
        QGlyphRun run;
        run.setRawFont(b.raw);
        run.setGlyphIndexes(b.indexes);
        run.setPositions(b.positions);
        p.drawGlyphRun(QPointF(), run);
    }
}

// ---- the bar ----

EditorBottomBarWidget::EditorBottomBarWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("editorBottomBar"));
    ServiceLocator& locator = ServiceLocator::instance();
    _logic = locator.find<EditorBottomBarLogic>();
    _config = locator.find<EditorConfigLogic>();
    _editor = locator.find<BookEditorLogic>();

    auto* column = new QVBoxLayout(this);
    // The free pixel row at the top is where paintEvent draws the bar's upper divider.
    column->setContentsMargins(0, 1, 0, 0);
    column->setSpacing(0);

    _strip = new QWidget(this);
    _strip->setObjectName(QStringLiteral("quickInputStrip"));
    _strip->setFixedHeight(rowHeight);
    auto* stripRow = new QHBoxLayout(_strip);
    // Keeps the strip's lowest pixel row free of children, so the divider that the bar paints
    // there is not covered.
    stripRow->setContentsMargins(0, 0, 0, 1);
    stripRow->setSpacing(0);
    _stripScroll = new QScrollArea(_strip);
    _stripScroll->setObjectName(QStringLiteral("quickInputScroll"));
    _stripScroll->setFrameShape(QFrame::NoFrame);
    _stripScroll->setWidgetResizable(true);
    _stripScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _stripScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    _stripScroll->viewport()->setAutoFillBackground(false);
    // A click on a phrase leaves the keyboard (and an open composition) with the body.
    _stripScroll->setFocusPolicy(Qt::NoFocus);
    stripRow->addWidget(_stripScroll, 1);
    // The callbacks below are held by child widgets and by the event bus. They test this guarded
    // pointer first and do nothing once the bar is gone.
    QPointer<EditorBottomBarWidget> self(this);
    connect(_stripScroll->horizontalScrollBar(), &QScrollBar::valueChanged, this, [self](int value) {
        if (self && self->_logic) {
            self->_logic->quickInputScrollOffset = value;
        }
    });
    stripRow->addWidget(iconButton(QStringLiteral("addQuickInput"), QStringLiteral("assets/svgs/add_circle_stroke.svg"),
                                   {},
                                   [self] {
                                       if (self && self->_logic) {
                                           self->_logic->showAddQuickInputTextDialog();
                                       }
                                   },
                                   _strip));
    stripRow->addWidget(iconButton(QStringLiteral("manageQuickInput"), QStringLiteral("assets/svgs/more.svg"), {},
                                   [self] {
                                       if (self && self->_logic) {
                                           self->_logic->showBookQuickInputDialog();
                                       }
                                   },
                                   _strip));
    stripRow->addSpacing(10);
    column->addWidget(_strip);

    _status = new QWidget(this);
    _status->setObjectName(QStringLiteral("bottomBarStatusRow"));
    _status->setFixedHeight(rowHeight);
    auto* statusRow = new QHBoxLayout(_status);
    statusRow->setContentsMargins(5, 0, 5, 0);
    statusRow->setSpacing(0);
    _statusText = new EditorBottomBarStatusText(_status);
    statusRow->addWidget(_statusText, 1);
    statusRow->addSpacing(10);
    // Painted like the status text, so both follow the theme at once.
    _clock = new EditorBottomBarStatusText(_status);
    _clock->setObjectName(QStringLiteral("bottomBarClock"));
    _clock->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    statusRow->addWidget(_clock);
    statusRow->addSpacing(10);
    statusRow->addWidget(iconButton(QStringLiteral("nightMode"), QStringLiteral("assets/svgs/night_mode.svg"),
                                    [] { return ThemeUtil::isDarkMode(); },
                                    [self] {
                                        if (self) {
                                            ErrorZone::spawn(self->switchTheme());
                                        }
                                    },
                                    _status));
    statusRow->addWidget(iconButton(QStringLiteral("quickInput"), QStringLiteral("assets/svgs/article_quick.svg"),
                                    [self] { return self && self->_config && self->_config->isShowQuickInput(); },
                                    [self] {
                                        if (self && self->_config) {
                                            self->_config->setIsShowQuickInput(!self->_config->isShowQuickInput());
                                        }
                                    },
                                    _status));
    column->addWidget(_status);

    // Any of these services may not be registered. The bar follows those it finds, and the other
    // methods test the pointers again.
    if (_logic) {
        connect(_logic, &EditorBottomBarLogic::changed, this, &EditorBottomBarWidget::scheduleRefresh);
    }
    if (_config) {
        connect(_config, &EditorConfigLogic::changed, this, &EditorBottomBarWidget::scheduleRefresh);
    }
    if (_editor) {
        connect(_editor, &BookEditorLogic::changed, this, &EditorBottomBarWidget::scheduleRefresh);
    }
    if (auto* manager = locator.find<EditorBodyTabManagerLogic>()) {
        connect(manager, &EditorBodyTabManagerLogic::changed, this, &EditorBottomBarWidget::scheduleRefresh);
    }
    ThemeUtil::follow(this, [this] { scheduleRefresh(); });
    _planSubscription = eventBus().on<CodeWordPlanUpdatedEvent>([self](const CodeWordPlanUpdatedEvent&) {
        if (self) {
            self->_loadPlan();
        }
    });
    _syncSubscription = eventBus().on<SyncStateUpdateEvent>([self](const SyncStateUpdateEvent& e) {
        if (self && e.status == SyncStatus::finished) {
            self->_loadPlan();
        }
    });
    // The first refresh runs at once, so visibility and texts are set when the constructor
    // returns. The plan is loaded asynchronously and brings a second refresh when it arrives.
    refreshNow();
    _loadPlan();
}

EditorBottomBarWidget::~EditorBottomBarWidget() = default;

// Creates a button owned by its parent and lists it in _buttons, where refreshNow reaches it to
// refresh its icon and button finds it by name. The highlight is a function, so the icon's colour
// can follow a state that changes later; an empty one means the plain title colour.
MouseHover* EditorBottomBarWidget::iconButton(const QString& name, const QString& icon,
                                              std::function<bool()> highlighted, std::function<void()> onTap,
                                              QWidget* parent) {
    auto* b = new MouseHover(parent);
    b->setObjectName(name);
    // Named for readers by what the icon does.
    if (name == QLatin1String("nightMode")) b->setAccessibleName(QStringLiteral("夜间模式"));
    else if (name == QLatin1String("quickInput")) b->setAccessibleName(QStringLiteral("快捷输入"));
    b->setFixedContentSize(QSize(buttonWidth, rowHeight));
    b->setCursor(Qt::PointingHandCursor);
    QPointer<EditorConfigLogic> config = _config;
    b->setPainter([config](QPainter& p, const QRect& r, bool hovering) {
        if (hovering && config) {
            p.fillRect(r.adjusted(0, 5, 0, -5), config->chromeHoverColor());
        }
    });
    b->setIcon(icon, QSizeF(iconSize, iconSize), [highlighted = std::move(highlighted)] {
        return highlighted && highlighted() ? QColor::fromRgba(0xFF0099FF) : ThemeUtil::titleColor();
    });
    b->setOnTap([onTap = std::move(onTap)](QWidget*, QPoint) {
        if (onTap) {
            onTap();
        }
    });
    _buttons.append(b);
    return b;
}

MouseHover* EditorBottomBarWidget::button(const QString& name) const {
    for (MouseHover* b : _buttons) {
        if (b->objectName() == name) {
            return b;
        }
    }
    return nullptr;
}

// Each call takes a new generation number, which makes the results of loads still under way
// outdated.
void EditorBottomBarWidget::_loadPlan() {
    if (_logic) {
        ErrorZone::spawn(loadPlanTask(++_planLoadGeneration));
    }
}

// Reads _logic without a check, so it may be started only while that is set, as _loadPlan does.
QCoro::Task<void> EditorBottomBarWidget::loadPlanTask(int generation) {
    QPointer<EditorBottomBarWidget> self(this);
    QCoro::Task<CodeWordPlanSnapshot> task =
        _logic->loadCodeWordPlanSnapshot([] { return CodeWordPlanRepository::instance().loadSnapshot(); });
    CodeWordPlanSnapshot snapshot = co_await std::move(task);
    // The bar may have been destroyed during the wait, so self is tested before any member is
    // read. With loads 1 and 2 under way, load 1 is dropped even if it finishes last, and an older
    // plan cannot replace a newer one.
    if (!self || _planLoadGeneration != generation) {
        co_return;
    }
    _planSnapshot = std::move(snapshot);
    scheduleRefresh();
}

QCoro::Task<void> EditorBottomBarWidget::switchTheme() {
    QPointer<EditorBottomBarWidget> self(this);
    QCoro::Task<void> task = ThemeUtil::switchThemeMode();
    co_await std::move(task);
    if (self) {
        scheduleRefresh();
    }
}

// Several signals in one turn of the event loop lead to a single refresh. The flag stays set from
// the first request until refreshNow begins.
void EditorBottomBarWidget::scheduleRefresh() {
    if (_refreshPending) {
        return;
    }
    _refreshPending = true;
    QPointer<EditorBottomBarWidget> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self) {
            self->refreshNow();
        }
    });
}

// No selection gives nullopt, which is not the same as a count of 0: with nullopt the status text
// leaves out the part before the slash.
std::optional<qint64> EditorBottomBarWidget::selectedCount(const QString& text, int start, int end) {
    if (start < 0 || end < 0 || start == end || end > text.size()) {
        return std::nullopt;
    }
    return qint64(StringUtil::getTextContentCountInRange(text, std::min(start, end), std::max(start, end)));
}

// Collects what statusText needs; whatever belongs to a missing service, plan or pane keeps its
// default value. The count for the selection is remembered in the _counted members between calls.
EditorBottomBarFigures EditorBottomBarWidget::figures() const {
    EditorBottomBarFigures f;
    if (_config) {
        f.showSpeed = _config->isShowRealTimeWriteSpeed();
        f.showPlan = _config->isShowTodayCodeWordPlan();
        f.showWordCount = _config->isShowWordCount();
        f.feePer1kWords = _config->feePer1kWords();
    }
    if (_logic) {
        f.writingWordCount = _logic->writingWordCount();
        f.speed = _logic->writingSpeed();
        f.sessionSeconds = _logic->sessionSeconds();
        f.idleSeconds = _logic->idleSeconds();
        f.focusSeconds = _logic->focusSeconds();
        if (_planSnapshot.plan()) {
            f.dailyTarget = _planSnapshot.plan()->dailyTarget;
            f.planDone = _planSnapshot.todayWords() + _logic->todayPlanAdditionalWordCount();
        }
    }
    if (EditorBodyTabLogic* pane = ebwActivePane()) {
        if (pane->currentChapter()) {
            f.chapterWordCount = pane->currentChapter()->wordCount;
        }
        if (f.showWordCount) {
            const RichTextEditingController& body = pane->contentController();
            const TextSelection& s = body.selection();
            // Caret moves and clock ticks leave the selection as it was: walk it only when it changed.
            if (_countedPane != pane || _countedRevision != body.textRevision() || _countedStart != s.baseOffset ||
                _countedEnd != s.extentOffset) {
                // Pane, text revision and both ends of the selection together are the key of the
                // remembered count. All must be stored along with it, or a later call would take
                // an old count for a current one.
                _countedPane = pane;
                _countedRevision = body.textRevision();
                _countedStart = s.baseOffset;
                _countedEnd = s.extentOffset;
                _countedSelection = selectedCount(body.text(), s.start(), s.end());
            }
            f.selectedCount = _countedSelection;
        }
    }
    return f;
}

// Depends on its argument alone. With the speed off, a target of 2000, 2100 words done and 3456
// words in the chapter it gives "今日计划: 2100 / 2000 ✓ | 本章字数: 3456". A separator is written only
// when a section stands before it.
QString EditorBottomBarWidget::statusText(const EditorBottomBarFigures& f) {
    // Built by appending: the text is made once per key.
    QString out;
    out.reserve(160);
    if (f.showSpeed) {
        out += u"码字: ";
        out += QString::number(f.writingWordCount);
        out += u"字 | 速度: ";
        out += QString::number(f.speed);
        out += u"字/时 | 时长: ";
        out += TimeUtil::secondsToFormattedString(f.sessionSeconds);
        out += u" | 摸鱼: ";
        out += TimeUtil::secondsToFormattedString(f.idleSeconds);
        out += u" | 专注: ";
        out += TimeUtil::secondsToFormattedString(f.focusSeconds);
    }
    // Having the plan switched on is not enough: without a daily target the section is dropped,
    // and its separator with it.
    const bool plan = f.showPlan && f.dailyTarget.has_value();
    if (plan) {
        if (f.showSpeed) {
            out += u" | ";
        }
        out += u"今日计划: ";
        out += QString::number(f.planDone);
        out += u" / ";
        out += QString::number(*f.dailyTarget);
        if (f.planDone >= *f.dailyTarget) {
            out += QStringLiteral(" ✓");
        }
    }
    if (f.showWordCount) {
        if (f.showSpeed || plan) {
            out += QStringLiteral(" | ");
        }
        out += QStringLiteral("本章字数: ");
        // A selection of 12 words in a chapter of 3456 gives "12/3456", which ebwPieces keeps as
        // one figure because no spaces surround the slash.
        if (f.selectedCount) {
            out += QString::number(*f.selectedCount) + QLatin1Char('/');
        }
        out += QString::number(f.chapterWordCount);
        if (f.feePer1kWords > 0) {
            // For 3456 words at 50 per thousand this is 3.456 times 50, shown as 172.80. A rate of
            // zero leaves the fee out.
            const double fee = double(f.chapterWordCount) / 1000.0 * f.feePer1kWords;
            out += QStringLiteral(" | 稿费: ￥") + QString::number(fee, 'f', 2);
        }
    }
    return out;
}

void EditorBottomBarWidget::refreshNow() {
    // Cleared first, so that a change signalled during this refresh can ask for another one.
    _refreshPending = false;
    const bool hidden = !_config || _config->isHideBottomToolBar();
    if (hidden) {
        if (isVisible() || !isHidden()) {
            setVisible(false);
        }
        // While the bar is hidden nothing else is updated. The refresh that shows it again runs
        // through all the steps below.
        return;
    }
    // isHidden tells whether this widget itself was hidden; isVisible would also be false when
    // just a parent is not shown.
    if (isHidden()) {
        setVisible(true);
    }
    const bool strip = _config->isShowQuickInput();
    // True exactly when the strip's state is not the wanted one: hidden though it is asked for, or
    // shown though it is not.
    if (_strip->isHidden() == strip) {
        _strip->setVisible(strip);
        update(); // the strip's divider
    }
    if (strip) {
        rebuildStrip();
    }
    EditorBodyTabLogic* pane = ebwActivePane();
    const bool chapter = pane && pane->currentChapter().has_value();
    _statusText->setText(chapter ? statusText(figures()) : QString());
    const QString clock = _config->isShowSystemTime() && _logic ? _logic->currentTimeText() : QString();
    if (_clock->text() != clock) {
        _clock->setText(clock);
        // Needs the new text to be set, as the advance is taken from it. An advance of 35.2 gives
        // 36 + 1 = 37, which keeps place in its one-line branch instead of wrapping the time.
        _clock->setFixedWidth(int(std::ceil(_clock->textAdvance())) + 1);
    }
    if (_clock->isHidden() != clock.isEmpty()) {
        _clock->setVisible(!clock.isEmpty());
    }
    // A refresh comes with every key: only what changed its look repaints.
    _statusText->refreshColor();
    _clock->refreshColor();
    for (MouseHover* b : std::as_const(_buttons)) {
        b->refreshIcon();
    }
    const QColor surface = _config->chromeSurfaceColor();
    // Filled opaque over all of itself, the bar lets Qt skip the views beneath it (the column
    // and the page around it) when its digits repaint; the texts fill their own part of it.
    const bool opaque = surface.alpha() == 255;
    if (testAttribute(Qt::WA_OpaquePaintEvent) != opaque) {
        setAttribute(Qt::WA_OpaquePaintEvent, opaque);
        update();
    }
    _statusText->setBackdrop(surface);
    _clock->setBackdrop(surface);
    // The colours are compared with those of the last painting, so a refresh that changes neither
    // does not repaint the bar.
    if (surface != _paintedSurface || _config->chromeDividerColor() != _paintedDivider) {
        update();
    }
}

void EditorBottomBarWidget::rebuildStrip() {
    const QStringList phrases = _editor ? _editor->quickInputs() : QStringList();
    // The test for a widget matters on the first call: an empty phrase list equals the initial
    // _shownPhrases, yet the content still has to be created.
    if (phrases == _shownPhrases && _stripScroll->widget()) {
        return;
    }
    _shownPhrases = phrases;
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("quickInputPhrases"));
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    QPointer<EditorConfigLogic> config = _config;
    for (const QString& phrase : phrases) {
        auto* item = new MouseHover(content);
        item->setObjectName(QStringLiteral("quickInputPhrase"));
        item->setAccessibleName(phrase);
        item->setCursor(Qt::PointingHandCursor);
        const QFont f = ebwFont(item->font());
        const int textWidth = int(std::ceil(QFontMetricsF(f).horizontalAdvance(phrase)));
        // The extra 20 pixels are the 10 on each side that the painter leaves free: a phrase 24.3
        // wide gets 25 + 20 = 45 and is drawn in the middle 25. The two numbers must be changed
        // together.
        item->setFixedContentSize(QSize(textWidth + 20, rowHeight - 1));
        item->setPainter([phrase, f, config](QPainter& p, const QRect& r, bool hovering) {
            if (hovering && config) {
                p.fillRect(r, config->chromeHoverColor());
            }
            p.setFont(f);
            p.setPen(ThemeUtil::titleColor());
            p.drawText(r.adjusted(10, 0, -10, 0), Qt::AlignCenter, phrase);
        });
        item->setOnTap([phrase](QWidget*, QPoint) {
            // The pane is looked up at the click and not when the strip is built, so the phrase
            // goes to the pane that is active at that moment.
            if (EditorBodyTabLogic* pane = ebwActivePane()) {
                pane->insertClickedPhrase(phrase);
            }
        });
        row->addWidget(item);
    }
    row->addStretch(1);
    // takeWidget hands back ownership of the old content, so it is deleted here. On the first
    // build it returns null, and deleting that does nothing.
    delete _stripScroll->takeWidget();
    _stripScroll->setWidget(content);
    // setWidget turns the fill on: the phrases would cover the bar's surface (a see-through one
    // too) in the palette's window colour.
    content->setAutoFillBackground(false);
    if (_logic) {
        _stripScroll->horizontalScrollBar()->setValue(_logic->quickInputScrollOffset);
    }
}

QString EditorBottomBarWidget::shownStatusText() const {
    return _statusText->text();
}

QString EditorBottomBarWidget::shownClockText() const {
    // Asks whether the clock would show if the bar did, so the answer does not depend on the bar
    // or its window being on screen.
    return _clock->isVisibleTo(this) ? _clock->text() : QString();
}

bool EditorBottomBarWidget::isStripShown() const {
    return !_strip->isHidden();
}

void EditorBottomBarWidget::paintEvent(QPaintEvent*) {
    if (!_config) {
        return;
    }
    QPainter p(this);
    // Both colours are remembered for refreshNow to compare with. The fill covers the whole bar,
    // which WA_OpaquePaintEvent demands whenever refreshNow has set it.
    _paintedSurface = _config->chromeSurfaceColor();
    _paintedDivider = _config->chromeDividerColor();
    p.fillRect(rect(), _paintedSurface);
    const QColor& divider = _paintedDivider;
    p.fillRect(QRect(0, 0, width(), 1), divider);
    if (!_strip->isHidden()) {
        // bottom() is the last pixel row inside the strip, the one its layout keeps free.
        p.fillRect(QRect(0, _strip->geometry().bottom(), width(), 1), divider);
    }
}
