/*
 * Shows one circle comment: its text with clickable mentions and drawn emoji, an expand or
 * collapse action, and the attached images, without holding up the window on a long text.
 * CircleCommentContent::build creates the child widgets, then fillDocument turns the comment into
 * a list of items and fillSlice writes them into the text view's document step by step. What the
 * first slice leaves over goes to a queue shared by the comments and run from a zero-interval
 * timer. A slice ends by publishing a height, which is an estimate until the text is complete. A
 * new width or a toggle starts the fill over from the first item. The text view also undoes, when
 * copying, the splits and shortened clusters the fill put in.
 */
#include "pages/circle/comments/circle_comment_content.h"

#include "pages/circle/comments/circle_comment_images.h"
#include "pages/circle/detail/circle_post_detail_views.h"
#include "utils/string_util.h"
#include "utils/theme_util.h"
#include "widget/app_life_cycle_widget.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QSvgRenderer>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace {

// Stands for an inline emoji while display parts are worked out: it is neither empty nor a line
// break, so the picture counts as ordinary content of its line.
constexpr QChar objectReplacement(0xFFFC);
// Shared by the links fillDocument writes and the click handler in build that reads them; if the
// two differ, a tap on a mention is dropped.
const QString mentionScheme = QStringLiteral("mention");

// An inline emoji, an emoji part without a code, or a code the catalogue lacks answers false, so
// that part stays in the running text instead of getting a line of its own.
bool isKnownSticker(const CircleCommentPartEntity& part) {
    if (part.type != QStringLiteral("emoji") || !part.code) {
        return false;
    }
    const CircleCommentEmoji* emoji = CircleCommentEmojiCatalog::_byCode(*part.code);
    return emoji && emoji->isSticker();
}

// The text a part shows when it is not a picture.
QString fallbackText(const CircleCommentPartEntity& part) {
    if (part.text) {
        return *part.text;
    }
    if (part.type == QStringLiteral("emoji")) {
        return QStringLiteral("[表情]");
    }
    if (part.type == QStringLiteral("mention")) {
        return QStringLiteral("@用户");
    }
    return QString();
}

// A clickable one-line text action ("展开", "收起").
class CommentTextAction : public QLabel {
public:
    CommentTextAction(const QString& text, std::function<void()> onTap, QWidget* parent)
        : QLabel(text, parent), _onTap(std::move(onTap)) {
        setTextFormat(Qt::PlainText);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // The callback comes last, and setExpanded refills the text without rebuilding the widgets, so
    // this label still exists when its own click returns.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onTap) {
            _onTap();
        }
    }

private:
    std::function<void()> _onTap;
};

} // namespace

// Puts a sticker on a line of its own by adding line-break parts around it. Text "hi", a sticker
// and text "ok" become "hi", break, sticker, break, "ok"; two stickers in a row get one break
// between them. A sticker at the very start or end gets no break on its outer side, unless
// hasLeadingContent says a reply prefix already stands on the first line.
QList<CircleCommentPartEntity> circleCommentDisplayParts(const QList<CircleCommentPartEntity>& parts,
                                                         bool hasLeadingContent) {
    QList<CircleCommentPartEntity> out;
    CircleCommentPartEntity lineBreak;
    lineBreak.type = QStringLiteral("text");
    lineBreak.text = QStringLiteral("\n");
    // With a reply prefix the first part does not begin a line, so a sticker in first place is
    // still pushed below the prefix.
    bool atLineStart = !hasLeadingContent;
    bool afterSticker = false;
    for (const CircleCommentPartEntity& part : parts) {
        if (isKnownSticker(part)) {
            if (!atLineStart) {
                out.append(lineBreak);
            }
            out.append(part);
            afterSticker = true;
            atLineStart = false;
            continue;
        }
        const bool knownEmoji = part.type == QStringLiteral("emoji") && part.code &&
                                CircleCommentEmojiCatalog::_byCode(*part.code);
        const QString display = knownEmoji ? QString(objectReplacement) : fallbackText(part);
        // A part that shows nothing leaves both flags as they were, so an empty text between a
        // sticker and a word does not swallow the break due between them.
        if (!display.isEmpty()) {
            // Text that brings its own leading line feed already leaves the sticker's line; a
            // second break would show as an empty line.
            if (afterSticker && !display.startsWith(QLatin1Char('\n'))) {
                out.append(lineBreak);
            }
            atLineStart = display.endsWith(QLatin1Char('\n'));
            afterSticker = false;
        }
        out.append(part);
    }
    return out;
}

// ---- emoji pictures ----

bool CircleCommentEmojiImage::assetLoads(const CircleCommentEmoji& emoji) {
    // Failures are remembered as well as successes, so a missing picture is not looked up and
    // decoded again whenever render asks.
    static QHash<QString, bool> known;
    const auto it = known.constFind(emoji.assetPath);
    if (it != known.constEnd()) {
        return *it;
    }
    const QString path = QStringLiteral(":/") + emoji.assetPath;
    bool ok = false;
    if (emoji.format == CircleCommentEmojiFormat::svg) {
        QSvgRenderer renderer;
        ok = QFile::exists(path) && renderer.load(path) && renderer.isValid();
    } else {
        ok = !QImage(path).isNull();
    }
    known.insert(emoji.assetPath, ok);
    return ok;
}

// Draws an emoji into a square image of physical pixels, rounded up so it does not fall short of
// the area it covers: side 21 at ratio 1.5 gives 31.5, so 32 pixels. A ratio that is zero,
// negative or not finite counts as 1, and the image has at least one pixel.
QImage CircleCommentEmojiImage::render(const CircleCommentEmoji& emoji, double side,
                                       double devicePixelRatio) {
    const double dpr = std::isfinite(devicePixelRatio) && devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    const int pixels = std::max(1, static_cast<int>(std::ceil(side * dpr)));
    const bool loads = assetLoads(emoji);
    const QColor title = ThemeUtil::titleColor();
    // The title colour is part of the key just for the written fallback, as that is the one case
    // drawn in a theme colour; a change of theme then draws the token again while pictures stay
    // cached.
    const QString key = emoji.code() + QLatin1Char('@') + QString::number(pixels) +
                        (loads ? QString() : QLatin1Char('#') + QString::number(title.rgba(), 16));
    static QHash<QString, QImage> cache;
    const auto hit = cache.constFind(key);
    if (hit != cache.constEnd()) {
        return *hit;
    }
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform | QPainter::TextAntialiasing);
    const QString path = QStringLiteral(":/") + emoji.assetPath;
    if (loads && emoji.format == CircleCommentEmojiFormat::svg) {
        QSvgRenderer renderer(path);
        renderer.setAspectRatioMode(Qt::KeepAspectRatio);
        renderer.render(&p, QRectF(0, 0, pixels, pixels));
    } else if (loads) {
        const QImage source(path);
        const QImage scaled = source.scaled(pixels, pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        p.drawImage(QPointF((pixels - scaled.width()) / 2.0, (pixels - scaled.height()) / 2.0), scaled);
    } else {
        // The token in 12-pixel text: centred for a sticker, shrunk to fit for an inline emoji.
        QFont font;
        font.setPixelSize(std::max(1, static_cast<int>(std::round(12 * dpr))));
        p.setFont(font);
        p.setPen(title);
        const QString token = emoji.token();
        const double textWidth = QFontMetricsF(font).horizontalAdvance(token);
        if (!emoji.isSticker() && textWidth > pixels) {
            // The token is laid out in a larger square that the scale brings down to the image.
            // With 20 pixels and a token 40 wide, s is 0.5, the square is 40 by 40, and it lands
            // on the 20 by 20 image.
            const double s = pixels / textWidth;
            p.translate(pixels / 2.0, pixels / 2.0);
            p.scale(s, s);
            p.translate(-pixels / 2.0 / s, -pixels / 2.0 / s);
            p.drawText(QRectF(0, 0, pixels / s, pixels / s), Qt::AlignCenter, token);
        } else {
            p.drawText(QRectF(0, 0, pixels, pixels), Qt::AlignCenter | Qt::TextWordWrap, token);
        }
    }
    p.end();
    // Set after painting has ended: a painter on an image with a pixel ratio works in scaled
    // units, while the drawing above counts in real pixels.
    image.setDevicePixelRatio(dpr);
    cache.insert(key, image);
    return image;
}

CircleCommentEmojiImage::CircleCommentEmojiImage(const CircleCommentEmoji& emoji, double side,
                                                 QWidget* parent)
    : QWidget(parent), _emoji(emoji), _side(side) {
    setAccessibleName(emoji.name);
    setFixedSize(sizeHint());
}

QSize CircleCommentEmojiImage::sizeHint() const {
    const int s = static_cast<int>(std::ceil(_side));
    return {s, s};
}

// Asks with the ratio of the screen it is on now, so a move to a denser screen gets a sharper
// image at the next paint; repeated paints are served from the cache.
void CircleCommentEmojiImage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawImage(QRectF(0, 0, _side, _side), render(_emoji, _side, devicePixelRatioF()));
}

// ---- the paragraph ----

CircleCommentTextView::CircleCommentTextView(QWidget* parent) : QTextBrowser(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Mentions are links with a scheme of our own. Left to itself the browser would try to load
    // such a link as its next document; now it just emits anchorClicked for the content view to
    // handle.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    // The document is written in many small insertions, which an undo history would otherwise
    // record although a reader cannot undo them.
    setUndoRedoEnabled(false);
    // Qt's default margin would narrow the lines and add blank edges to the height the content
    // view measures.
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    setStyleSheet(QStringLiteral("QTextBrowser{background:transparent;}"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

int CircleCommentTextView::heightForWidth(int width) const {
    // The host fixes the height it measured at its width; a layout would clamp to it anyway,
    // and laying a long text out for every width asked would hold the window.
    if (minimumHeight() == maximumHeight()) {
        return maximumHeight();
    }
    QTextDocument* doc = document();
    const double before = doc->textWidth();
    if (before == width) {
        // Laid out at that width already.
        return static_cast<int>(std::ceil(doc->size().height()));
    }
    // Measures by laying the document out at the asked width and then putting the former width
    // back, so a query from a layout does not leave the shown text wrapped differently.
    doc->setTextWidth(width);
    const int h = static_cast<int>(std::ceil(doc->size().height()));
    doc->setTextWidth(before);
    return h;
}

QSize CircleCommentTextView::sizeHint() const {
    const int w = width() > 0 ? width() : 300;
    return {w, heightForWidth(w)};
}

QSize CircleCommentTextView::minimumSizeHint() const {
    return {0, 0};
}

// Reports changes of width alone. The callback may set a new fixed height, which brings another
// resize event; _lastWidth is stored before the call, so that nested event finds the width
// unchanged and ends there.
void CircleCommentTextView::resizeEvent(QResizeEvent* event) {
    QTextBrowser::resizeEvent(event);
    if (width() != _lastWidth) {
        _lastWidth = width();
        if (onWidthChanged) {
            onWidthChanged(width());
        }
    }
}

void CircleCommentTextView::mouseReleaseEvent(QMouseEvent* event) {
    // Looked up before the base class handles the release, as that can emit anchorClicked and its
    // handler may change what lies under the pointer.
    const bool onMention = !anchorAt(event->position().toPoint()).isEmpty();
    QTextBrowser::mouseReleaseEvent(event);
    // A release that ends a drag selection or lands on a mention is not a plain click, so
    // selecting text does not also trigger the host's click action.
    if (event->button() == Qt::LeftButton && !onMention && !textCursor().hasSelection() && onPlainClick) {
        onPlainClick();
    }
}

// Repeats by hand the entries contextMenuEvent builds, including the condition on pictures; a
// change to one has to be made in the other.
QStringList CircleCommentTextView::menuLabels() const {
    QStringList labels{QStringLiteral("复制"), QStringLiteral("全选")};
    if (hasPictures) {
        labels << QStringLiteral("复制完整评论");
    }
    return labels;
}

// Takes the comment's content string instead of the document, in which a picture is a single
// object character and its emoji text is gone.
void CircleCommentTextView::copyFullComment() const {
    QApplication::clipboard()->setText(fullContent);
}

void CircleCommentTextView::contextMenuEvent(QContextMenuEvent* event) {
    // A collapsed comment with more to show is not selectable, so it offers no copy menu; ignoring
    // the event lets a parent widget answer it.
    if (!(textInteractionFlags() & Qt::TextSelectableByMouse)) {
        event->ignore();
        return;
    }
    QMenu menu(this);
    QAction* copy = menu.addAction(QStringLiteral("复制"), this, [this] { this->copy(); });
    copy->setEnabled(textCursor().hasSelection());
    menu.addAction(QStringLiteral("全选"), this, [this] { selectAll(); });
    if (hasPictures) {
        menu.addSeparator();
        menu.addAction(QStringLiteral("复制完整评论"), this, [this] { copyFullComment(); });
    }
    menu.exec(event->globalPos());
}

// ---- the content view ----

namespace {
// The text of a shortened cluster carries the whole cluster, and which cut it is (two equal
// clusters side by side stay two), so a copy gives back what was sent.
constexpr int wholeClusterProperty = QTextFormat::UserProperty + 2;
constexpr int cutSerialProperty = QTextFormat::UserProperty + 3;
} // namespace

// What is still to go into a comment's document, and where it goes.
struct CircleCommentContent::Fill {
    struct Item {
        QString text;
        QTextCharFormat format;
        const CircleCommentEmoji* emoji = nullptr;
        // The clusters cut in text, and what they were.
        QList<StringUtil::ClusterCut> cuts;
        QStringList wholeClusters;
        int firstCut = 0; // the serial of cuts[0]
        // Puts [from, to) of the text in, its shortened clusters marked with what they were.
        void insert(QTextCursor& cursor, int from, int to) const;
    };
    // Emptied once the fill has finished, as the document then holds the text; the finished flag,
    // not this list, must be asked before reading an item.
    QList<Item> items;
    qsizetype item = 0;
    int offset = 0; // in the text of items[item]
    // Counted in UTF-16 units after clusters were shortened, with an emoji as one, the same
    // measure fillStep reports. The height estimate divides one by the other, so both must count
    // alike.
    qsizetype total = 0;
    qsizetype inserted = 0;
    // Hands out serials across the whole comment: if the first item has two cuts they are 0 and 1,
    // and the next item starts at 2.
    int cutCount = 0;
    // Stands at the end of the document between steps; text and pictures are inserted through it.
    QTextCursor cursor;
    QTextBlockFormat block;
    QTextCharFormat plain;
    double fontPx = 14;
    double width = 300;
    double dpr = 1;
    // Blocks before openBlock are final; closedLines are their lines.
    int openBlock = 0;
    int closedLines = 0;
    int lines = 0;
    // Set when the last item is in, when a collapsed comment has passed its line limit, or when
    // there is nothing to show. The queue drops a comment once it is set.
    bool finished = false;
    // What the text and its layout settings came to when last measured to the end.
    QString measureKey;
    // The height an earlier, completed fill with the same key reached, or -1 when none is
    // remembered.
    int measured = -1;
};

// Walks the cuts that touch the range and writes plain text between them. For the range 0 to 10
// with one cut shown at 4 to 7, it inserts 0 to 4 plain, 4 to 7 marked and 7 to 10 plain. The cuts
// must be in ascending order, because the loop stops at the first one beyond the range.
void CircleCommentContent::Fill::Item::insert(QTextCursor& cursor, int from, int to) const {
    const Item& item = *this;
    for (qsizetype i = 0; i < item.cuts.size() && from < to; ++i) {
        const StringUtil::ClusterCut& cut = item.cuts[i];
        if (cut.shownTo <= from) continue;
        if (cut.shownFrom >= to) break;
        if (cut.shownFrom > from) {
            cursor.insertText(item.text.mid(from, cut.shownFrom - from), item.format);
            from = int(cut.shownFrom);
        }
        // A cut may reach past this range. The next call marks the rest with the same serial, so a
        // copy still recognises both halves as one cluster.
        const int cutEnd = int(std::min<qsizetype>(cut.shownTo, to));
        QTextCharFormat format = item.format;
        format.setProperty(wholeClusterProperty, item.wholeClusters[i]);
        format.setProperty(cutSerialProperty, item.firstCut + int(i));
        cursor.insertText(item.text.mid(from, cutEnd - from), format);
        from = cutEnd;
    }
    if (from < to) cursor.insertText(item.text.mid(from, to - from), item.format);
}

// The comments still being filled share one timer, each turn a slice of a few milliseconds:
// a page of long comments costs no more per turn than one.
class CircleCommentFillQueue {
public:
    static constexpr qint64 turnNs = 4'000'000;
    static constexpr int turnChars = 4 * circleTextPieceChars;

    // A comment refilled while it waits keeps its place: the flag stops a second entry, and the
    // turn reads its current fill when it gets there.
    static void add(CircleCommentContent* content) {
        if (content->_queued) {
            return;
        }
        content->_queued = true;
        pending().append(content);
        timer()->start();
    }

private:
    static QList<QPointer<CircleCommentContent>>& pending() {
        // Weak pointers, so a comment deleted while waiting turns null here and is removed by the
        // next turn that reaches it.
        static QList<QPointer<CircleCommentContent>> list;
        return list;
    }
    // Single shot with no delay: one turn runs when the event loop comes round, and turn() starts
    // it again while work is left, which lets input and painting in between. The weak pointer
    // makes a new timer if the application object took the old one with it.
    static QTimer* timer() {
        static QPointer<QTimer> timer;
        if (!timer) {
            timer = new QTimer(QCoreApplication::instance());
            timer->setSingleShot(true);
            timer->setInterval(0);
            QObject::connect(timer, &QTimer::timeout, [] { turn(); });
        }
        return timer;
    }
    // Works on the first comment until it is finished before touching the next, so comments
    // complete in the order they were added. Time and characters are both limited, and what one
    // comment uses is taken off what the next may use in the same turn.
    static void turn() {
        QElapsedTimer clock;
        clock.start();
        int chars = 0;
        auto& list = pending();
        while (!list.isEmpty() && chars < turnChars && clock.nsecsElapsed() < turnNs) {
            CircleCommentContent* content = list.first();
            if (content && content->_fill && !content->_fill->finished) {
                chars += content->fillSlice(turnNs - clock.nsecsElapsed(), turnChars - chars);
            }
            // Covers a comment that was deleted, one without a fill and one just completed. The
            // queued flag is cleared here, or a later refill of the same comment could not be
            // added again.
            if (!content || !content->_fill || content->_fill->finished) {
                if (content) {
                    content->_queued = false;
                }
                list.removeFirst();
            }
        }
        if (!list.isEmpty()) {
            timer()->start();
        }
    }
};

namespace {

// A block that carries on the line of the block before it: a long paragraph is held in blocks
// of bounded length, so an addition lays out one of them, never the whole paragraph.
constexpr int continuationProperty = QTextFormat::UserProperty + 1;

// A block is closed once it holds this much: a block never holds more than a piece.
constexpr int closeBlockChars = circleTextPieceChars - 2 * StringUtil::maxClusterUnits;

// The blocks from that one on keep their shaped glyphs once laid out: a paint draws them as
// they are instead of shaping every line it shows again (for colour emoji that means
// decoding their pictures again).
void keepShaped(QTextDocument* doc, int fromBlock) {
    for (QTextBlock b = doc->findBlockByNumber(fromBlock); b.isValid(); b = b.next()) {
        b.layout()->setCacheEnabled(true);
    }
}

// Heights measured to the last line, by text and layout settings: the list builds its cards
// again on changes, and a card built again stands as tall at once (the reader's place holds).
QHash<QString, int>& commentMeasuredHeights() {
    static QHash<QString, int> heights;
    return heights;
}

} // namespace

QString CircleCommentTextView::shownText(int from, int to) const {
    return documentText(from, to, false);
}

QString CircleCommentTextView::copiedText(int from, int to) const {
    return documentText(from, to, true);
}

// Reads a range in either direction, clamped to the document. With wholeClusters a shortened
// cluster gives its original text; without it, the text as displayed. Both ways the joins inside a
// long paragraph leave no trace.
QString CircleCommentTextView::documentText(int from, int to, bool wholeClusters) const {
    QTextDocument* doc = document();
    const int last = doc->characterCount() - 1;
    const int start = std::clamp(std::min(from, to), 0, last);
    const int end = std::clamp(std::max(from, to), 0, last);
    QString out;
    int lastCut = -1;
    const auto append = [&out](QStringView text) {
        // Line separators and no-break spaces become ordinary line feeds and spaces, as Qt's own
        // plain text does.
        for (QChar c : text) {
            if (c == QChar::LineSeparator) c = QLatin1Char('\n');
            else if (c == QChar::Nbsp) c = QLatin1Char(' ');
            out += c;
        }
    };
    for (QTextBlock b = doc->findBlock(start); b.isValid() && b.position() <= end; b = b.next()) {
        // Block ends read as line feeds, except where a long paragraph's blocks join.
        if (b.position() > start && !b.blockFormat().boolProperty(continuationProperty)) out += QLatin1Char('\n');
        for (QTextBlock::iterator it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const int fragmentStart = std::max(start, fragment.position());
            const int fragmentEnd = std::min(end, fragment.position() + fragment.length());
            if (fragmentStart >= fragmentEnd) continue;
            const QTextCharFormat format = fragment.charFormat();
            if (wholeClusters && format.hasProperty(wholeClusterProperty)) {
                // A shortened cluster the range touches copies whole, once for all its parts.
                const int cut = format.intProperty(cutSerialProperty);
                // A cluster can lie in several fragments, when a step or a change of block divided
                // it. Its text is written at the first one and skipped while the serial stays the
                // same.
                if (cut != lastCut) out += format.stringProperty(wholeClusterProperty);
                lastCut = cut;
                continue;
            }
            lastCut = -1;
            append(QStringView(fragment.text()).mid(fragmentStart - fragment.position(), fragmentEnd - fragmentStart));
        }
    }
    return out;
}

// The base class is kept for an ordinary selection, since it also offers rich formats. When the
// selection crosses a join, or the comment has shortened clusters, plain text from copiedText
// replaces it.
QMimeData* CircleCommentTextView::createMimeDataFromSelection() const {
    const QTextCursor selection = textCursor();
    const QTextBlock first = document()->findBlock(selection.selectionStart());
    const QTextBlock last = document()->findBlock(selection.selectionEnd());
    bool continued = false;
    // Starts at the second block: the mark on a block speaks of its join to the one before, and
    // the join in front of the first block lies outside the selection.
    for (QTextBlock b = first.next(); b.isValid() && !continued && b.blockNumber() <= last.blockNumber();
         b = b.next()) {
        continued = b.blockFormat().boolProperty(continuationProperty);
    }
    if (!continued && !hasShortenedClusters) {
        return QTextBrowser::createMimeDataFromSelection();
    }
    // The blocks of a long paragraph copy as the one paragraph they hold, a shortened cluster
    // as it was sent.
    auto* data = new QMimeData;
    data->setText(copiedText(selection.selectionStart(), selection.selectionEnd()));
    return data;
}

// Returns with the first slice of the text already in the document, as build fills at once. The
// width is the host's hint for a view that has not been given a size yet.
CircleCommentContent::CircleCommentContent(CircleCommentEntity comment, CircleCommentTextStyle style,
                                           std::function<void(qint64)> onMentionTap, bool showReplyTarget,
                                           std::optional<int> maxLines, QWidget* parent, int width)
    : QWidget(parent), _comment(std::move(comment)), _style(style), _onMentionTap(std::move(onMentionTap)),
      _showReplyTarget(showReplyTarget), _maxLines(maxLines), _initialWidth(width) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    build();
}

CircleCommentContent::~CircleCommentContent() = default;

// Stays expanded when the same comment comes back with unchanged content, for instance after
// another of its fields was updated; a different id or text collapses it. The child widgets are
// rebuilt either way.
void CircleCommentContent::setComment(CircleCommentEntity comment) {
    if (comment.id != _comment.id || comment.content != _comment.content) {
        _expanded = false;
    }
    _comment = std::move(comment);
    build();
}

// Collapsing and expanding both write the text in again: a collapsed document was cut at the limit
// and no longer holds the rest.
void CircleCommentContent::setExpanded(bool expanded) {
    _expanded = expanded;
    fillDocument(_builtWidth);
}

// Names the person answered just for a reply to a reply: root 5 and parent 9 get the prefix, root
// 5 and parent 5 do not, nor does a top-level comment. fillDocument reads the user's id and nick
// without a check of its own, relying on the tests made here.
bool CircleCommentContent::hasReplyPrefix() const {
    const auto& c = _comment;
    return _showReplyTarget && c.parentId.value_or(0) >= 1 && c.rootId.value_or(0) >= 1 &&
           c.parentId != c.rootId && c.replyToUser && c.replyToUser->id && c.replyToUser->nick &&
           !c.replyToUser->nick->isEmpty();
}

bool CircleCommentContent::isLaidOut() const {
    return !_fill || _fill->finished;
}

void CircleCommentContent::build() {
    auto* column = static_cast<QVBoxLayout*>(layout());
    while (QLayoutItem* item = column->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    _text = nullptr;
    _toggle = nullptr;
    _images = nullptr;
    // The old fill's cursor belonged to the document deleted just above, so the fill goes with it;
    // fillDocument makes the next one.
    _fill.reset();
    const bool deleted = _comment.deleted == true;
    _text = new CircleCommentTextView(this);
    _text->setObjectName(QStringLiteral("commentText"));
    // Wrapped at the width the text is put in at: a resize never lays the whole text out again.
    _text->setLineWrapMode(QTextEdit::FixedPixelWidth);
    QPointer<CircleCommentContent> self(this);
    connect(_text, &QTextBrowser::anchorClicked, this, [self](const QUrl& url) {
        if (self && url.scheme() == mentionScheme && self->_onMentionTap) {
            // A mention link reads like "mention:42", whose path "42" is the user id fillDocument
            // put there.
            self->_onMentionTap(url.path().toLongLong());
        }
    });
    // The comparison with _builtWidth keeps the first placement from filling again when the host's
    // width turns out to be right.
    _text->onWidthChanged = [self](int w) {
        if (self && w != self->_builtWidth) {
            self->fillDocument(w);
        }
    };
    column->addWidget(_text);
    _toggle = new CommentTextAction(
        QString(),
        [self] {
            if (self) {
                self->setExpanded(!self->_expanded);
            }
        },
        this);
    _toggle->setObjectName(QStringLiteral("commentToggle"));
    QFont toggleFont;
    toggleFont.setPixelSize(static_cast<int>(std::round(12.5 * MaxScaleTextWidget::textScale)));
    toggleFont.setWeight(QFont::Medium);
    _toggle->setFont(toggleFont);
    QPalette palette = _toggle->palette();
    palette.setColor(QPalette::WindowText, ThemeUtil::accentColor());
    _toggle->setPalette(palette);
    _toggle->hide();
    column->addWidget(_toggle, 0, Qt::AlignLeft);
    // A deleted comment shows its notice alone, so its pictures are left out even if the entity
    // still lists them.
    if (!deleted && !_comment.images.isEmpty()) {
        column->addSpacing(8);
        _images = new CircleCommentImages(_comment.images, this);
        column->addWidget(_images);
    }
    // Once placed, its own width; before, the host's word (an unplaced view's width means nothing).
    const bool placed = testAttribute(Qt::WA_Resized);
    fillDocument(placed && width() > 0 ? width()
                 : _initialWidth > 0   ? _initialWidth
                 : width() > 0         ? width()
                                       : 300);
}

// Starts the text over at a width: empties the document, lists what goes in, writes the first
// slice and queues the remainder. Replacing _fill drops whatever an unfinished earlier fill still
// had to add. The per-fill state (overflow, picture sizes, published height) is reset here because
// fillSlice and showFillState build on it.
void CircleCommentContent::fillDocument(int width) {
    if (!_text) {
        return;
    }
    ++_fillCount;
    _builtWidth = width;
    const bool deleted = _comment.deleted == true;
    const double f = _style.fontSize > 0 ? _style.fontSize : 14;
    const double k = MaxScaleTextWidget::textScale;
    auto fill = std::make_unique<Fill>();
    fill->fontPx = f * k;
    fill->width = std::max(1, width);
    fill->dpr = devicePixelRatioF();
    QTextDocument* doc = _text->document();
    doc->clear();
    QFont font;
    font.setPixelSize(std::max(1, static_cast<int>(std::round(f * k))));
    doc->setDefaultFont(font);
    // Laid out at that width as the pieces go in, each piece on its own.
    _text->setLineWrapColumnOrWidth(static_cast<int>(fill->width));
    const QColor color = _style.color.value_or(ThemeUtil::titleColor());
    fill->plain.setForeground(color);
    fill->cursor = QTextCursor(doc);
    // The line height is a multiple of the font size; taller pictures widen their own line.
    fill->block.setLineHeight(f * k * _style.lineHeight, QTextBlockFormat::MinimumHeight);
    // The cleared document already has one block, which needs the format set on it; later blocks
    // receive it as they are inserted.
    fill->cursor.setBlockFormat(fill->block);
    _pictureSizes.clear();
    _overflow = false;
    _publishedHeight = -1;
    bool hasSpans = false;
    // Appends one run of text or one emoji. The cuts refer both to the shortened text, used for
    // inserting, and to the original, from which the whole clusters are taken here while it is
    // still at hand.
    const auto add = [&](const QString& text, const QTextCharFormat& format, const CircleCommentEmoji* emoji) {
        Fill::Item item;
        item.text = emoji ? QString() : StringUtil::shortenedClusters(text, &item.cuts);
        item.format = format;
        item.emoji = emoji;
        item.firstCut = fill->cutCount;
        fill->cutCount += int(item.cuts.size());
        for (const StringUtil::ClusterCut& cut : item.cuts) {
            item.wholeClusters.append(text.mid(cut.textFrom, cut.textTo - cut.textFrom));
        }
        fill->total += emoji ? 1 : item.text.size();
        fill->items.append(std::move(item));
    };
    const auto mention = [&](const QString& text, qint64 userId) {
        QTextCharFormat link = fill->plain;
        link.setForeground(ThemeUtil::accentColor());
        link.setAnchor(true);
        link.setAnchorHref(mentionScheme + QLatin1Char(':') + QString::number(userId));
        add(text, link, nullptr);
        hasSpans = true;
    };
    const auto text = [&](const QString& value) {
        if (!value.isEmpty()) {
            add(value, fill->plain, nullptr);
            hasSpans = true;
        }
    };
    if (deleted) {
        text(QStringLiteral("评论已删除"));
    } else {
        const bool prefix = hasReplyPrefix();
        if (prefix) {
            mention(QLatin1Char('@') + *_comment.replyToUser->nick + QLatin1Char(' '), *_comment.replyToUser->id);
        }
        const auto& rich = _comment.richContent;
        // Without parts the plain content is shown, unless the comment has images: then it
        // consists of pictures alone and no text is written, which hides the text view if there is
        // no reply prefix either.
        if (!rich || (rich->parts.isEmpty() && _comment.images.isEmpty())) {
            text(_comment.content.value_or(QString()));
        } else {
            for (const CircleCommentPartEntity& part : circleCommentDisplayParts(rich->parts, prefix)) {
                // The item holds the catalogue's own pointer until a later step draws it, so
                // catalogue entries must stay where they are while a comment is filling.
                const CircleCommentEmoji* emoji = part.type == QStringLiteral("emoji") && part.code
                                                      ? CircleCommentEmojiCatalog::_byCode(*part.code)
                                                      : nullptr;
                if (emoji) {
                    add(QString(), fill->plain, emoji);
                    hasSpans = true;
                } else if (part.type == QStringLiteral("mention") && part.userId.value_or(0) >= 1) {
                    mention(part.text.value_or(QStringLiteral("@用户")), *part.userId);
                } else {
                    text(part.text ? *part.text
                                   : (part.type == QStringLiteral("emoji") ? QStringLiteral("[表情]") : QString()));
                }
            }
        }
    }
    // Covers what can change the height: texts, emoji and, in the key below, font size, line
    // height, width, line limit and expansion. Colours and the user a mention leads to are left
    // out, so a comment repainted in another theme finds its height again.
    size_t hash = 0;
    for (const Fill::Item& item : fill->items) {
        hash = qHashMulti(hash, item.text, item.emoji ? item.emoji->code() : QString(), item.format.isAnchor());
    }
    fill->measureKey = QStringLiteral("%1|%2|%3|%4|%5|%6|%7")
                           .arg(hash)
                           .arg(fill->total)
                           .arg(fill->fontPx)
                           .arg(_style.lineHeight)
                           .arg(fill->width)
                           .arg(_maxLines.value_or(0))
                           .arg(_expanded);
    fill->measured = commentMeasuredHeights().value(fill->measureKey, -1);
    _fill = std::move(fill);
    _text->hasPictures = false;
    _text->hasShortenedClusters = _fill->cutCount > 0;
    _text->fullContent = _comment.content.value_or(QString());
    // A comment with nothing to write hides its text view, and showFillState takes that as the
    // sign to give it no height.
    _text->setVisible(hasSpans);
    if (!hasSpans) {
        _fill->finished = true;
    }
    // The first screen at once; the rest on later turns.
    fillSlice(8'000'000, firstSliceChars);
    if (!_fill->finished) {
        CircleCommentFillQueue::add(this);
    }
}

// Runs steps until the text is in or a limit is reached, and returns the characters added. Both
// limits are tested between steps, so the last step may run somewhat over.
int CircleCommentContent::fillSlice(qint64 nanoseconds, int chars) {
    Fill& fill = *_fill;
    QElapsedTimer clock;
    clock.start();
    int done = 0;
    const bool collapsed = _maxLines && !_expanded;
    while (!fill.finished && done < chars && clock.nsecsElapsed() < nanoseconds) {
        done += fillStep();
        fill.finished = fill.item >= fill.items.size();
        // With a limit of 6 the seventh line sets the overflow. An expanded comment goes on
        // filling but still needs the flag, because it keeps the collapse action visible.
        if (_maxLines && fill.lines > *_maxLines) {
            _overflow = true;
            if (collapsed) {
                // Past the limit nothing more is shown.
                fill.finished = true;
            }
        }
    }
    _largestSlice = std::max(_largestSlice, done);
    if (fill.finished && collapsed && _overflow) {
        cutToLineLimit();
    }
    if (fill.finished) {
        // The document holds it all now.
        fill.items = {};
    }
    showFillState();
    return done;
}

// Adds about one piece of text to the last block, lays it out, closes the block if it is nearly
// full and brings the line count up to date. Keeping the open block short bounds the cost of a
// step, whatever the length of the comment.
int CircleCommentContent::fillStep() {
    Fill& fill = *_fill;
    QTextDocument* doc = _text->document();
    QTextCursor& cursor = fill.cursor;
    const int open = doc->lastBlock().length() - 1;
    // The lower bound lets the first item past the check on a small budget further down; without
    // it a nearly full block could end a step with nothing added, and the fill would stall.
    int budget = std::max(2 * StringUtil::maxClusterUnits, circleTextPieceChars - open);
    int done = 0;
    cursor.beginEditBlock();
    while (budget > 0 && fill.item < fill.items.size()) {
        const Fill::Item& item = fill.items[fill.item];
        if (item.emoji) {
            insertEmoji(*item.emoji);
            ++fill.item;
            --budget;
            ++done;
            continue;
        }
        const int size = static_cast<int>(item.text.size());
        if (size - fill.offset > budget && budget < 2 * StringUtil::maxClusterUnits) {
            // Too little left to reach past a cluster: the next step goes on.
            break;
        }
        const int stop = circleTextPieceEnd(item.text, fill.offset, size, budget);
        // Line breaks open new blocks that keep the line height.
        int from = fill.offset;
        while (from < stop) {
            // A line feed counts if it lies before stop; one exactly at stop is left to the next
            // step. For "ab" followed by a line feed and "c", "ab" goes in, a new block opens, and
            // "c" goes into that.
            qsizetype lineEnd = item.text.indexOf(QLatin1Char('\n'), from);
            if (lineEnd < 0 || lineEnd >= stop) {
                lineEnd = stop;
            }
            if (lineEnd > from) item.insert(cursor, from, int(lineEnd));
            if (lineEnd < stop) {
                cursor.insertBlock(fill.block, fill.plain);
                ++lineEnd;
            }
            from = static_cast<int>(lineEnd);
        }
        budget -= stop - fill.offset;
        done += stop - fill.offset;
        fill.offset = stop;
        if (fill.offset >= size) {
            ++fill.item;
            fill.offset = 0;
        }
    }
    // Done before the edit block ends, because ending it hands the changed blocks to the layout,
    // and the glyphs shaped there are the ones to keep.
    keepShaped(doc, fill.openBlock);
    cursor.endEditBlock();
    fill.inserted += done;

    // The blocks this step changed, laid out; the last one is closed once it holds a piece:
    // a block after it takes its last line (laid out again with what follows) or, when the
    // text never wrapped, starts a new line.
    QAbstractTextDocumentLayout* layout = doc->documentLayout();
    QTextBlock last = doc->lastBlock();
    // Called for its effect: the document layout may lag behind the text, and asking for the last
    // block's rectangle makes it catch up, so the line counts read below are complete.
    layout->blockBoundingRect(last);
    for (QTextBlock b = doc->findBlockByNumber(fill.openBlock); b.isValid(); b = b.next()) {
        _largestBlock = std::max(_largestBlock, b.length() - 1);
    }
    if (last.length() - 1 >= closeBlockChars && fill.item < fill.items.size()) {
        int at = last.position() + last.length() - 1;
        const QTextLayout* lines = last.layout();
        if (lines && lines->lineCount() >= 2) {
            const QTextLine line = lines->lineAt(lines->lineCount() - 1);
            // Moving the last line lets the text run on without a gap: if it holds 12 characters,
            // they begin the new block and the next piece continues on that same line. A last line
            // of half a piece or more stays, since it would leave the new block half full from the
            // start.
            if (line.textLength() < circleTextPieceChars / 2) {
                at = last.position() + line.textStart();
            }
        }
        QTextBlockFormat continued = last.blockFormat();
        // Marks the new block as the same paragraph, so copying puts no line feed at a join the
        // sender did not write.
        continued.setProperty(continuationProperty, true);
        QTextCursor split(doc);
        split.setPosition(at);
        split.beginEditBlock();
        split.insertBlock(continued, fill.plain);
        keepShaped(doc, last.blockNumber());
        split.endEditBlock();
        // Further text goes in through this cursor, so it has to stand in the new last block.
        cursor.movePosition(QTextCursor::End);
        last = doc->lastBlock();
        layout->blockBoundingRect(last);
    }
    int lines = fill.closedLines;
    // Blocks before the last are final and move into closedLines; the last is counted afresh at
    // the next step. With 10 closed lines, blocks of 3 and 4 lines and an open one of 2, lines
    // becomes 19 and closedLines 17.
    for (QTextBlock b = doc->findBlockByNumber(fill.openBlock); b.isValid(); b = b.next()) {
        const int count = b.layout() ? b.layout()->lineCount() : 0;
        lines += count;
        if (b != last) {
            fill.closedLines += count;
        }
    }
    fill.lines = lines;
    fill.openBlock = last.blockNumber();
    return done;
}

// A sticker is 120 wide, or as wide as the text if that is narrower; an inline emoji is one and a
// half times the font size, so 21 at 14 pixels. The picture is registered with the document under
// a name holding code, size and pixel ratio, so different sizes of one emoji do not replace one
// another.
void CircleCommentContent::insertEmoji(const CircleCommentEmoji& emoji) {
    Fill& fill = *_fill;
    QTextDocument* doc = _text->document();
    const double side = emoji.isSticker() ? std::min(fill.width, 120.0) : 1.5 * fill.fontPx;
    const QString name = QStringLiteral("circle-emoji://") + emoji.code() + QLatin1Char('@') +
                         QString::number(side) + QLatin1Char('x') + QString::number(fill.dpr);
    doc->addResource(QTextDocument::ImageResource, QUrl(name), CircleCommentEmojiImage::render(emoji, side, fill.dpr));
    QTextImageFormat image;
    image.setName(name);
    image.setWidth(side);
    image.setHeight(side);
    image.setToolTip(emoji.name);
    image.setVerticalAlignment(emoji.isSticker() ? QTextCharFormat::AlignBottom : QTextCharFormat::AlignMiddle);
    fill.cursor.insertImage(image);
    fill.cursor.setCharFormat(fill.plain);
    if (emoji.isSticker()) {
        // A sticker's line keeps its own height: the proportional line height is for text.
        QTextBlockFormat single = fill.cursor.blockFormat();
        single.setLineHeight(100, QTextBlockFormat::SingleHeight);
        // Changes the sticker's own block. The line break circleCommentDisplayParts puts after it
        // inserts a block with fill.block, which gives the following text its line height back.
        fill.cursor.setBlockFormat(single);
    }
    _pictureSizes.append(QSizeF(side, side));
    _text->hasPictures = true;
}

void CircleCommentContent::cutToLineLimit() {
    // Cut after the last allowed line, then shorten until the ellipsis fits on it.
    QTextDocument* doc = _text->document();
    int counted = 0;
    int cut = -1;
    for (QTextBlock b = doc->begin(); b.isValid() && cut < 0; b = b.next()) {
        QTextLayout* layout = b.layout();
        for (int i = 0; layout && i < layout->lineCount(); ++i) {
            if (++counted == *_maxLines) {
                const QTextLine line = layout->lineAt(i);
                // Line positions count from the start of their block, so the block's position is
                // added to get a place in the document.
                cut = b.position() + line.textStart() + line.textLength();
                break;
            }
        }
    }
    if (cut < 0) {
        return;
    }
    QTextCursor tail(doc);
    tail.setPosition(cut);
    tail.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    tail.removeSelectedText();
    QTextCursor end(doc);
    end.movePosition(QTextCursor::End);
    end.insertText(QStringLiteral("…"), _fill->plain);
    const auto lineCount = [doc] {
        int n = 0;
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
            n += b.layout() ? b.layout()->lineCount() : 0;
        }
        return n;
    };
    // The ellipsis may have wrapped onto a line too many. Each turn removes the character in front
    // of it until the count fits, nothing but the ellipsis is left, or 400 turns have passed.
    for (int guard = 0; guard < 400 && lineCount() > *_maxLines; ++guard) {
        QTextCursor back(doc);
        back.movePosition(QTextCursor::End);
        back.movePosition(QTextCursor::Left, QTextCursor::MoveAnchor, 1);
        if (back.position() == 0) {
            break;
        }
        back.deletePreviousChar();
    }
}

// Brings the view in line with the fill: whether the text can be selected, the toggle, and the
// height. Runs after each slice, so the host sees a usable height from the first one on.
void CircleCommentContent::showFillState() {
    const Fill& fill = *_fill;
    // A shortened text cannot be selected, though its mentions still answer to clicks; expanding
    // it makes it selectable.
    const bool selectable = !(_overflow && !_expanded);
    _text->setTextInteractionFlags(selectable ? Qt::TextBrowserInteraction : Qt::LinksAccessibleByMouse);
    if (_toggle) {
        _toggle->setText(_expanded ? QStringLiteral("收起") : QStringLiteral("展开"));
        _toggle->setVisible(_overflow);
    }
    if (_text->isHidden()) {
        _text->setFixedHeight(0);
        updateGeometry();
        return;
    }
    // Until the last piece is in, the rest at the height per character so far.
    const double laid = _text->document()->size().height();
    double height = laid;
    if (!fill.finished && fill.inserted > 0) {
        // Example: 1000 of 4000 characters stand 300 high, so the other 3000 add 900 and the
        // estimate is 1200.
        height += double(fill.total - fill.inserted) * laid / double(fill.inserted);
    }
    int h = static_cast<int>(std::ceil(height));
    if (fill.finished) {
        QHash<QString, int>& measured = commentMeasuredHeights();
        // Dropping the whole table past 512 entries bounds its size; a lost height merely means
        // the next fill estimates again.
        if (measured.size() > 512) {
            measured.clear();
        }
        measured.insert(fill.measureKey, h);
    } else if (fill.measured >= 0) {
        // A remembered height from a completed fill beats the estimate, so a card built again does
        // not grow while its text comes in.
        h = fill.measured;
    }
    // The host lays itself out again when the height is known or the estimate has moved.
    if (fill.finished || _publishedHeight < 0 || std::abs(h - _publishedHeight) > std::max(24, _publishedHeight / 50)) {
        _publishedHeight = h;
        _text->setFixedHeight(h);
        updateGeometry();
    }
}

// Gives what the document holds now: the part filled so far, or, for a comment cut at its limit,
// the shortened text with its ellipsis.
QString CircleCommentContent::plainText() const {
    return _text ? _text->shownText(0, _text->document()->characterCount() - 1) : QString();
}

bool CircleCommentContent::isSelectable() const {
    return _text && (_text->textInteractionFlags() & Qt::TextSelectableByMouse);
}

// The text view answers with its fixed height at any width, so a new width changes this result
// once resizing has refilled the text.
int CircleCommentContent::heightForWidth(int width) const {
    return layout()->heightForWidth(width);
}
