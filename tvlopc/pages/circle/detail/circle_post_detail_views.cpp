/*
 * Builds the painted pieces of a post's detail: buttons, tags, framed modules, count tiles, poll
 * rows, a picture grid, amount chips and a selectable text view. The small widgets take their data
 * in the constructor and mostly paint from captured values, so new data means new widgets. The
 * text view holds the changing state: source text is prepared into a shown text, laid out in
 * pieces over short turns of the event loop, and painted from those pieces. Selection and hit
 * testing count in shown characters, and copying maps them back to the source. Pieces with colour
 * glyphs go through cached pictures under a budget per paint and a limit on memory.
 */
#include "pages/circle/detail/circle_post_detail_views.h"

#include "pages/circle/widgets/circle_small_views.h"
#include "pages/circle/widgets/circle_style.h"
#include "pages/learning/widgets/learning_buttons.h"
#include "pages/learning/widgets/learning_style.h"
#include "platform/rich_text/colour_glyphs.h"
#include "services/community/circle_post_detail_rules.h"
#include "utils/string_util.h"
#include "utils/theme_util.h"
#include "widget/cached_image.h"
#include "widget/desktop_text_context_menu.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QTimer>
#include <QElapsedTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace {

// An invalid border colour, the default, means fill without an outline. The painter comes back
// with antialiasing on and, after a bordered call, with the border's pen still set, so later
// drawing on the same painter must choose its own pen.
void detailFillRounded(QPainter& p, const QRectF& r, double radius, const QColor& fill,
                       const QColor& border = QColor()) {
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // A one pixel pen is centred on its path, so the box shrinks by half a pixel on each side to
    // keep the outline within r. For r from 0 to 100 the path runs from 0.5 to 99.5 and the stroke
    // covers exactly 0 to 100.
    const QRectF box = border.isValid() ? r.adjusted(0.5, 0.5, -0.5, -0.5) : r;
    path.addRoundedRect(box, radius, radius);
    p.fillPath(path, fill);
    if (border.isValid()) {
        p.setPen(QPen(border, 1));
        p.drawPath(path);
    }
}

} // namespace

// ---- Icon button

CircleDetailIconButton::CircleDetailIconButton(const QString& icon, const QString& label,
                                               std::function<void()> onTap, TapCallback onTapPosition,
                                               QWidget* parent)
    : MouseHover(parent), _actionable(onTap || onTapPosition) {
    setObjectName(QStringLiteral("detailIconButton"));
    setAccessibleName(label);
    setToolTip(label);
    setFixedContentSize(QSize(34, 34));
    setIcon(icon, QSizeF(19, 19), [] { return ThemeUtil::titleColor(); });
    setPainter(circleHoverPainter(8));
    // Without a callback the button keeps its look and tooltip but gets neither the hand cursor
    // nor a tap handler.
    if (_actionable) {
        setCursor(Qt::PointingHandCursor);
        setOnTap([onTap, onTapPosition](QWidget* context, QPoint position) {
            // The callback that wants a position wins when both are given, so one tap runs one of
            // them and not the other. An opener that has to place something at the pointer uses
            // that one.
            if (onTapPosition) {
                onTapPosition(context, position);
            } else if (onTap) {
                onTap();
            }
        });
    }
}

// ---- Bottom bar action button

CircleDetailActionButton::CircleDetailActionButton(bool enabled, const QString& iconAsset,
                                                   const QString& label, bool loading,
                                                   std::function<void()> action, bool active, QWidget* parent)
    : MouseHover(parent), _enabled(enabled), _loading(loading), _activeLook(enabled && active),
      _icon(iconAsset), _label(label) {
    setAccessibleName(label);
    setFixedHeight(36);
    // Disabled outranks active: _activeLook is already false for a disabled button, so it shows
    // muted content on the plain frame even when active is passed. This colour is read once for
    // the icon, spinner and label, while the painter below reads the theme colours at each paint.
    const QColor content = !enabled ? CircleStyle::mutedTextColor()
                                    : (_activeLook ? CircleStyle::accentColor() : ThemeUtil::titleColor());
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 14, 0);
    row->setSpacing(6);
    // Spinner and icon both take an 18 pixel slot, so the label stays in place when loading starts
    // or ends. Loading changes nothing but this slot; whether taps get through depends on enabled,
    // which the caller passes separately.
    if (loading) {
        auto* spinner = new LearningSpinner(
            16, 2, [content] { return content; }, this);
        spinner->setObjectName(QStringLiteral("actionSpinner"));
        spinner->setFixedSize(18, 18);
        row->addWidget(spinner);
    } else {
        row->addWidget(new CircleSvgIcon(iconAsset, 18, content, this));
    }
    QLabel* text = circleLabel(label, 13, content, QFont::Medium, this);
    text->setObjectName(QStringLiteral("actionLabel"));
    row->addWidget(text);
    const bool activeLook = _activeLook;
    setPainter([activeLook, enabled](QPainter& p, const QRect& r, bool hovering) {
        if (activeLook) {
            detailFillRounded(p, r, 8, CircleStyle::withOpacity(CircleStyle::accentColor(), 0.10),
                              CircleStyle::withOpacity(CircleStyle::accentColor(), 0.25));
        } else {
            detailFillRounded(p, r, 8,
                              enabled && hovering ? LearningStyle::hoverColor() : ThemeUtil::pageBgColor(),
                              CircleStyle::borderColor());
        }
    });
    if (enabled) {
        setCursor(Qt::PointingHandCursor);
        setOnTap([action](QWidget*, QPoint) {
            if (action) {
                action();
            }
        });
    }
}

// ---- Small action button

CircleMiniActionButton::CircleMiniActionButton(bool enabled, const QString& icon,
                                               std::function<void()> action, const QString& label,
                                               QWidget* parent)
    : MouseHover(parent), _enabled(enabled), _label(label) {
    setAccessibleName(label);
    setFixedHeight(32);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    // The enabled button is inverted, with the container colour for its content on a fill of the
    // title colour. This choice and the painter's below must change together, or the label loses
    // its contrast.
    const QColor content = enabled ? ThemeUtil::containerColor() : CircleStyle::mutedTextColor();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(11, 0, 12, 0);
    row->setSpacing(5);
    row->addWidget(new CircleSvgIcon(icon, 16, content, this));
    QLabel* text = circleLabel(label, 12.5, content, QFont::DemiBold, this);
    text->setObjectName(QStringLiteral("miniActionLabel"));
    row->addWidget(text);
    setPainter([enabled](QPainter& p, const QRect& r, bool) {
        if (enabled) {
            detailFillRounded(p, r, 8, ThemeUtil::titleColor());
        } else {
            detailFillRounded(p, r, 8, ThemeUtil::pageBgColor(), CircleStyle::borderColor());
        }
    });
    if (enabled) {
        setOnTap([action](QWidget*, QPoint) {
            if (action) {
                action();
            }
        });
    }
}

// ---- Tags

QLabel* circleDetailTag(const QString& text, const QColor& color, QWidget* parent) {
    QLabel* tag = circleLabel(text, 11.5, color, QFont::Medium, parent);
    tag->setObjectName(QStringLiteral("detailTag"));
    tag->setContentsMargins(7, 3, 7, 3);
    // The object name set above is what the id selector matches, so renaming one without the other
    // drops the background. A colour of 255, 128, 0 yields rgba(255,128,0,0.11); the colour's own
    // alpha is not used.
    tag->setStyleSheet(
        QStringLiteral("QLabel#detailTag { background: rgba(%1,%2,%3,0.11); border-radius: 5px; }")
            .arg(color.red())
            .arg(color.green())
            .arg(color.blue()));
    tag->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return tag;
}

QLabel* circleAuthorTag(bool compact, QWidget* parent) {
    const QColor blue = CircleStyle::accentColor();
    QLabel* tag = circleLabel(QStringLiteral("作者"), compact ? 9.5 : 10.5, blue, QFont::Medium, parent);
    tag->setObjectName(QStringLiteral("authorTag"));
    tag->setContentsMargins(5, 1, 5, 1);
    // The background is a literal blue rather than one derived from the accent colour used for the
    // text, so a change of accent has to be made here as well. The gap before the tag is part of
    // its style: 4 pixels when compact, otherwise 5.
    tag->setStyleSheet(
        QStringLiteral("QLabel#authorTag { background: rgba(0,153,255,0.10); border-radius: 6px; "
                       "margin-left: %1px; }")
            .arg(compact ? 4 : 5));
    tag->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return tag;
}

// ---- Module frame

CircleDetailModule::CircleDetailModule(const QString& title, const QString& iconAsset, const QColor& color,
                                       QWidget* trailing, QWidget* parent)
    : QWidget(parent), _title(title) {
    setObjectName(QStringLiteral("detailModule"));
    setAccessibleName(title);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 12, 14, 14);
    column->setSpacing(12);
    auto* head = new QHBoxLayout();
    head->setSpacing(8);
    head->addWidget(new CircleSvgIcon(iconAsset, 18, color, this));
    QLabel* titleLabel = circleLabel(title, 14.5, ThemeUtil::titleColor(), QFont::DemiBold, this);
    titleLabel->setObjectName(QStringLiteral("moduleTitle"));
    head->addWidget(titleLabel, 1);
    // Taking the trailing widget as a child gives the module its ownership, so the caller must not
    // delete it or reuse it in another place. With null the title's stretch simply fills the row.
    if (trailing) {
        trailing->setParent(this);
        head->addWidget(trailing);
    }
    column->addLayout(head);
    // Left empty here, with no spacing of its own: whatever is put into the module has to bring
    // its own gaps.
    _content = new QVBoxLayout();
    _content->setSpacing(0);
    column->addLayout(_content);
}

void CircleDetailModule::paintEvent(QPaintEvent*) {
    QPainter p(this);
    detailFillRounded(p, QRectF(rect()), 8, ThemeUtil::pageBgColor(), CircleStyle::borderColor());
}

// ---- Summary tile

CircleSummaryTile::CircleSummaryTile(const QString& icon, const QString& label, qint64 count,
                                     std::function<void()> onTap, QWidget* parent)
    : MouseHover(parent), _clickable(static_cast<bool>(onTap)), _count(CircleStyle::formatCount(count)) {
    setAccessibleName(label);
    setFixedHeight(58);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 0, 14, 0);
    row->setSpacing(8);
    row->addWidget(new CircleSvgIcon(icon, 20, CircleStyle::actionColor(), this));
    row->addWidget(circleLabel(label, 12.5, CircleStyle::secondaryTextColor(), QFont::Normal, this), 1);
    QLabel* countLabel = circleLabel(_count, 15, ThemeUtil::titleColor(), QFont::DemiBold, this);
    countLabel->setObjectName(QStringLiteral("summaryCount"));
    row->addWidget(countLabel);
    const bool clickable = _clickable;
    setPainter([clickable](QPainter& p, const QRect& r, bool hovering) {
        detailFillRounded(p, r, 8,
                          clickable && hovering ? LearningStyle::hoverColor() : ThemeUtil::pageBgColor());
    });
    // The tap handler calls onTap without testing it, which holds because it is installed just
    // when the callback exists. The painter uses the same flag, so a tile that leads nowhere does
    // not react to the pointer.
    if (_clickable) {
        setCursor(Qt::PointingHandCursor);
        setOnTap([onTap](QWidget*, QPoint) { onTap(); });
    }
}

// ---- Poll

CirclePollBar::CirclePollBar(double ratio, bool selected, QWidget* parent)
    : QWidget(parent), _ratio(std::clamp(ratio, 0.0, 1.0)), _selected(selected) {
    // The ratio is already clamped to 0..1 at this point, so a share of 1.4, from 7 votes over a
    // divisor of 5, gives a full bar instead of one running past the track.
    setObjectName(QStringLiteral("pollBar"));
    setFixedHeight(5);
}

void CirclePollBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    detailFillRounded(p, QRectF(rect()), 3, CircleStyle::borderColor());
    // A zero share leaves the bare track, with no rounded stub at its left end. At a width of 200
    // a ratio of 0.35 fills 70 pixels.
    if (_ratio > 0) {
        QRectF bar(0, 0, width() * _ratio, height());
        detailFillRounded(p, bar, 3,
                          _selected ? CircleStyle::accentColor() : CircleStyle::secondaryTextColor());
    }
}

CirclePollOptionView::CirclePollOptionView(const CirclePollOptionEntity& option, bool selected,
                                           bool showResults, double divisor, std::function<void()> onTap,
                                           QWidget* parent)
    : MouseHover(parent), _selected(selected), _clickable(static_cast<bool>(onTap)) {
    setObjectName(QStringLiteral("pollOption"));
    setAccessibleName(option.optionText.value_or(QString()));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 9, 12, 9);
    column->setSpacing(7);
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    row->addWidget(
        new CircleSvgIcon(selected ? QStringLiteral("assets/svgs/check_circle.svg")
                                   : QStringLiteral("assets/svgs/circle_radio.svg"),
                          18, selected ? CircleStyle::accentColor() : CircleStyle::mutedTextColor(), this));
    QLabel* text = circleLabel(option.optionText.value_or(QString()), 13.5, ThemeUtil::titleColor(),
                               QFont::Normal, this);
    text->setObjectName(QStringLiteral("pollOptionText"));
    text->setWordWrap(true);
    row->addWidget(text, 1);
    if (showResults) {
        QLabel* votes = circleLabel(QString::number(CirclePostDetailRules::count(option.voteCount)) +
                                        QStringLiteral("票"),
                                    12, CircleStyle::secondaryTextColor(), QFont::Normal, this);
        votes->setObjectName(QStringLiteral("pollOptionVotes"));
        row->addWidget(votes);
    }
    column->addLayout(row);
    if (showResults) {
        // The divisor is the caller's choice of what counts as a full bar: 3 votes over 12.0 fill
        // a quarter, over 6.0 a half. Rows of one poll can be compared by eye when they are built
        // with the same divisor.
        const double ratio = static_cast<double>(CirclePostDetailRules::count(option.voteCount)) / divisor;
        _bar = new CirclePollBar(ratio, selected, this);
        column->addWidget(_bar);
    }
    const bool clickable = _clickable;
    // The chosen look outranks hovering, so a selected option keeps its tint under the pointer.
    // Hovering shows on an unselected option when it can be tapped, which is not the case once the
    // caller passes no callback.
    setPainter([selected, clickable](QPainter& p, const QRect& r, bool hovering) {
        if (selected) {
            detailFillRounded(p, r, 8, CircleStyle::withOpacity(CircleStyle::accentColor(), 0.10),
                              CircleStyle::accentColor());
        } else {
            detailFillRounded(
                p, r, 8, clickable && hovering ? LearningStyle::hoverColor() : ThemeUtil::containerColor(),
                CircleStyle::borderColor());
        }
    });
    if (_clickable) {
        setCursor(Qt::PointingHandCursor);
        setOnTap([onTap](QWidget*, QPoint) { onTap(); });
    }
}

// ---- Picture grid

namespace {

// One picture of the grid, with a mark in the corner for long ones. The tile has no layout: the
// grid sets its geometry, and resizeEvent stretches the picture over it while the mark stays at
// its fixed place.
class DetailGridTile : public QWidget {
public:
    DetailGridTile(const CirclePostImageEntity& image, std::function<void()> onTap, QWidget* parent)
        : QWidget(parent), _onTap(std::move(onTap)) {
        setObjectName(QStringLiteral("gridTile"));
        setCursor(Qt::PointingHandCursor);
        CachedImageOptions options;
        options.url = image.qiniuKey.value_or(QString()).trimmed();
        // Just an explicit false turns the picture off; the comparison is written this way round
        // so that a missing value does not count as unavailable.
        options.displayable = image.imageAvailable != false;
        options.fit = ImageFit::cover;
        options.decodeWidth = 1440;
        _image = new CachedImage(options, this);
        _image->setObjectName(QStringLiteral("gridImage"));
        // Mouse events pass through the picture, and likewise through the mark, to the tile, which
        // handles the tap itself. Without this a click would land on the child.
        _image->setAttribute(Qt::WA_TransparentForMouseEvents);
        if (CirclePostDetailRules::isLongImage(image)) {
            QLabel* mark = circleLabel(QStringLiteral("长图"), 11, Qt::white, QFont::DemiBold, this);
            mark->setObjectName(QStringLiteral("longImageMark"));
            mark->setAlignment(Qt::AlignCenter);
            mark->setContentsMargins(7, 0, 7, 0);
            mark->setStyleSheet(QStringLiteral(
                "QLabel#longImageMark { background: rgba(0,0,0,0.52); border-radius: 10px; }"));
            mark->setFixedHeight(20);
            // No layout sizes the mark, so it has to take its size from its text here, after the
            // margins, style and height that influence it are set.
            mark->adjustSize();
            mark->move(7, 7);
            mark->setAttribute(Qt::WA_TransparentForMouseEvents);
            _mark = mark;
        }
    }

protected:
    void resizeEvent(QResizeEvent*) override {
        _image->setGeometry(rect());
        if (_mark) {
            _mark->raise();
        }
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // The tap counts on release and inside the tile, so pressing a picture and dragging off it
        // cancels.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onTap) {
            _onTap();
        }
    }

private:
    CachedImage* _image;
    QWidget* _mark = nullptr;
    std::function<void()> _onTap;
};

} // namespace

CircleDetailImageGrid::CircleDetailImageGrid(const QList<CirclePostImageEntity>& images,
                                         std::function<void(int)> onTap, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("detailImageGrid"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Layouts ask for heightForWidth only when the size policy says so; without the flag the grid
    // would get a height that ignores how its tiles wrap.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    for (int i = 0; i < images.size(); ++i) {
        // Tiles stand in the order of the images, and the captured index is the position in that
        // list, so onTap can open the same picture in a list built from the same images.
        _tiles.append(new DetailGridTile(
            images[i],
            [onTap, i] {
                if (onTap) {
                    onTap(i);
                }
            },
            this));
    }
}

int CircleDetailImageGrid::columns() const {
    return CirclePostDetailRules::gridColumns(width());
}

int CircleDetailImageGrid::heightForWidth(int width) const {
    if (_tiles.isEmpty()) {
        return 0;
    }
    const int cols = CirclePostDetailRules::gridColumns(width);
    const QSizeF tile = CirclePostDetailRules::gridTileSize(width);
    // Rounds up to whole rows: 7 tiles in 3 columns make (7 + 2) / 3 = 3 rows. With tiles 100 high
    // that is 300 plus two gaps of 10, so 320. The gap must match the one in resizeEvent, and the
    // empty grid returns earlier because the formula would give it a negative gap.
    const int rows = (static_cast<int>(_tiles.size()) + cols - 1) / cols;
    return qRound(rows * tile.height() + (rows - 1) * 10);
}

QSize CircleDetailImageGrid::sizeHint() const {
    // Before the first layout there is no width to work with, so an assumed 600 stands in until
    // the real one arrives.
    const int w = width() > 0 ? width() : 600;
    return {w, heightForWidth(w)};
}

void CircleDetailImageGrid::resizeEvent(QResizeEvent*) {
    const int cols = CirclePostDetailRules::gridColumns(width());
    const QSizeF tile = CirclePostDetailRules::gridTileSize(width());
    for (int i = 0; i < _tiles.size(); ++i) {
        // Row by row from the left: with 3 columns tile 4 is in row 1, column 1, one tile and one
        // gap away from both edges.
        const int r = i / cols;
        const int c = i % cols;
        _tiles[i]->setGeometry(
            QRectF(c * (tile.width() + 10), r * (tile.height() + 10), tile.width(), tile.height()).toRect());
    }
}

// ---- Support chip

CircleSupportGoldChip::CircleSupportGoldChip(qint64 amount, std::function<void()> onTap, bool selected,
                                             QWidget* parent)
    : MouseHover(parent), _amount(amount), _selected(selected) {
    setObjectName(QStringLiteral("supportGoldChip"));
    setAccessibleName(QString::number(amount));
    setFixedContentSize(QSize(68, 34));
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    QLabel* text =
        circleLabel(QString::number(amount), 13,
                    selected ? ThemeUtil::containerColor() : ThemeUtil::titleColor(), QFont::Medium, this);
    text->setAlignment(Qt::AlignCenter);
    row->addWidget(text);
    // The radius of 17 is half the fixed height of 34, which makes the ends full half circles;
    // changing the height calls for changing the radius.
    setPainter([selected](QPainter& p, const QRect& r, bool hovering) {
        if (selected) {
            detailFillRounded(p, r, 17, ThemeUtil::titleColor(), ThemeUtil::titleColor());
        } else {
            detailFillRounded(p, r, 17, hovering ? LearningStyle::hoverColor() : ThemeUtil::pageBgColor(),
                              CircleStyle::borderColor());
        }
    });
    setOnTap([onTap](QWidget*, QPoint) {
        if (onTap) {
            onTap();
        }
    });
}

// ---- Selectable text

int circleTextPieceEnd(QStringView text, int from, int end, int limit) {
    // Finds where a piece starting at from may stop: end itself when the rest fits, otherwise a
    // grapheme boundary at or before from + limit where one is near. The result lies beyond from
    // whenever from is before end, which is what lets the loops that use it make progress. A limit
    // below 1 is treated as 1.
    const int at = std::min(end, from + std::max(1, limit));
    if (at >= end) return end;
    // Clusters are short (StringUtil::shortenedClusters): a look a little around `at` finds
    // the start of the one it falls in.
    const int lo = std::max(from, at - 2 * StringUtil::maxClusterUnits);
    // The window may look past end, up to the text's own end, because a cluster straddling the cut
    // can be recognised only with the characters after it.
    const int hi = std::min(static_cast<int>(text.size()), at + 2 * StringUtil::maxClusterUnits);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.constData() + lo, hi - lo);
    finder.setPosition(at - lo);
    if (finder.isAtBoundary()) return at;
    // The finder counts its window's start as a boundary though it may lie inside a cluster, so 0
    // proves nothing and is refused. With from 0, limit 1 and a surrogate pair at the start, at is
    // 1, no earlier boundary qualifies, and the line below returns 2 to keep the pair whole.
    const qsizetype before = finder.toPreviousBoundary();
    if (before > 0 && lo + before > from) return static_cast<int>(lo + before);
    // No boundary near: at least keep a pair of surrogates whole.
    return text[at - 1].isHighSurrogate() ? at + 1 : at;
}

// The text laid out at one width, piece by piece. A piece is a paragraph, or the next lines of
// a long one: a layout of its next circleTextPieceChars characters keeps only its whole lines, so every
// piece starts at a line's start and lays out in about a millisecond. Characters that take
// no width may fill a layout's one line: such a piece is kept whole and the next one starts
// a new line, so no layout ever holds more than circleTextPieceChars characters.
struct CircleSelectableText::Run {
    struct Piece {
        int start = 0;
        int length = 0;
        int lines = 0; // the layout's lines that belong to the piece
        qreal y = 0;
        qreal height = 0;
        std::unique_ptr<QTextLayout> layout;
    };
    // Held by reference on purpose of growth: prepare appends to this same string during a run,
    // and step reads its size again afterwards. The string must therefore outlive the run, and
    // text already laid out must not change.
    const QString& text;
    QFont font;
    double lineHeight;
    int width;
    std::vector<Piece> pieces;
    int next = 0; // the first character not laid out
    qreal height = 0;
    bool finished = false;
    int largest = 0; // the most characters handed to one layout
    // Makes the text ready to at least that many characters; whether more is still to come.
    std::function<bool(qsizetype)> prepare;
    // While this is set, the end of the string is merely the end of what is ready, so step must
    // not take it for the end of the content.
    bool preparing = false;

    Run(const QString& text, const QFont& font, double lineHeight, int width, std::function<bool(qsizetype)> prepare,
        bool preparing)
        : text(text), font(font), lineHeight(lineHeight), width(std::max(1, width)), prepare(std::move(prepare)),
          preparing(preparing) {}

    // As a document lays lines out at a proportional line height: the text at the top of a
    // box that many times the line's own height, in 1/64 pixel steps.
    qreal advance(const QTextLine& line) const {
        // Negative leading counts as none. For ascent 14.2, descent 3.9 and no leading the raw
        // height is 19; at a line height of 1.6 that is 30.4, which rounds in 64ths to 30.40625.
        const qreal raw = std::ceil(line.ascent() + line.descent() + std::max<qreal>(0, line.leading()));
        return std::round(raw * lineHeight * 64) / 64;
    }

    // Lays out one piece from next and appends it. Callers loop until finished and may stop
    // between two steps to look at the clock, since the run is consistent after each one.
    void step() {
        if (finished) return;
        if (preparing) {
            // A piece, the look past it for its cluster's start, and the next line's start.
            preparing = prepare(next + 2 * circleTextPieceChars + 4 * StringUtil::maxClusterUnits);
        }
        // Must come after prepare, which can bring the newline into view. An empty paragraph gives
        // an empty range, and its layout still has one line, so blank lines keep their height.
        qsizetype paragraphEnd = text.indexOf(QLatin1Char('\n'), next);
        if (paragraphEnd < 0) paragraphEnd = text.size();
        const int end = static_cast<int>(paragraphEnd);
        const int stop = circleTextPieceEnd(text, next, end);
        auto layout = std::make_unique<QTextLayout>(text.mid(next, stop - next), font);
        largest = std::max(largest, stop - next);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout->setTextOption(option);
        layout->setCacheEnabled(true);
        layout->beginLayout();
        qreal y = 0;
        for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
            line.setLeadingIncluded(true);
            line.setLineWidth(width);
            line.setPosition(QPointF(0, y));
            y += advance(line);
        }
        layout->endLayout();
        const int count = layout->lineCount();
        int kept = count;
        qreal pieceHeight = y;
        int length = stop - next;
        if (stop < end && count >= 2) {
            // The last line may go on past the piece: it is laid out again with the next.
            kept = count - 1;
            // The text goes on and the last line may be only partly filled, so it is given back.
            // If 40 lines fit and the last starts at character 1950, the piece keeps 39 lines and
            // 1950 characters, and the next piece begins with that line in full.
            QTextLine last = layout->lineAt(kept);
            pieceHeight = last.y();
            length = last.textStart();
            // The layout still contains the line that was given back, so it is moved far below,
            // outside the rectangle the painter draws; otherwise it would show twice.
            last.setPosition(QPointF(0, 1e7));
        }
        Piece piece;
        piece.start = next;
        piece.length = length;
        piece.lines = kept;
        piece.y = height;
        piece.height = pieceHeight;
        piece.layout = std::move(layout);
        pieces.push_back(std::move(piece));
        height += pieceHeight;
        next += length;
        if (next >= end) {
            // Moving to end + 1 steps over the newline. For "ab" followed by a newline, next
            // becomes 3, the text's size, and one more step lays out the blank last line before
            // the run finishes.
            if (end >= text.size() && !preparing) finished = true;
            else next = end + 1;
        }
    }

    // The laid-out height and, past it, the rest at the height per character so far.
    int estimatedHeight() const {
        // The test for next also keeps the division below from dividing by zero before the first
        // piece.
        if (finished || next == 0) return static_cast<int>(std::ceil(height));
        // With 600 pixels laid out for 3000 characters and 9000 still to go, the estimate is 600 +
        // 9000 * 600 / 3000 = 2400. The size is that of the text prepared so far.
        return static_cast<int>(std::ceil(height + (text.size() - next) * height / next));
    }
};

// Drawing a colour glyph inflates its bitmap every time it is drawn, so a screen of emoji
// costs more than a frame: pieces holding them are drawn into pictures, a bounded number of
// glyphs a paint and the rest on the next turns, and later paints copy the pictures. Only
// pictures near what was last shown are kept.
struct CircleSelectableText::ColourDrawings {
    struct Drawing {
        int colour = -1; // colour glyphs in the piece; -1 until counted
        QPixmap picture;
        int lines = 0;   // the piece's lines drawn into the picture
    };
    static constexpr int glyphsPerPaint = 120;
    static constexpr qint64 maxBytes = 48LL << 20;
    std::vector<Drawing> pieces; // by the run's piece index
    // The sum of sizeOf over the pictures held. A picture may be replaced or released only
    // together with this count, as drop and drawColourPiece do, or the memory limit stops working.
    qint64 bytes = 0;
    int largestPaint = 0;
    bool pending = false;

    // Counts device pixels at four bytes each: a picture of 800 by 400 at a pixel ratio of 2 is
    // 1600 * 800 * 4 = 5,120,000 bytes.
    static qint64 sizeOf(const QPixmap& picture) { return qint64(picture.width()) * picture.height() * 4; }
    // The glyph count stays, since it depends on the text and not on the picture. Setting lines
    // back to 0 is what makes the next paint draw the piece afresh.
    void drop(Drawing& d) {
        bytes -= sizeOf(d.picture);
        d.picture = QPixmap();
        d.lines = 0;
    }
    void clear() {
        pieces.clear();
        bytes = 0;
        pending = false;
    }
};

QString CircleSelectableText::breakableText(const QString& text) {
    // A label wraps only at word boundaries, so a long run of letters or digits without a
    // space (an address, "哈哈哈" typed as "aaaa…") would run past the right edge. Such runs get
    // a zero-width space after each grapheme cluster (never inside one: a mark or an emoji
    // sequence stays joined); Chinese text breaks between characters anyway.
    constexpr int longRun = 30;
    // Surrogates lie above this range and are admitted separately in the loop, so a run of emoji
    // counts as a long run too. Length is measured in UTF-16 units: 15 emoji of two units reach
    // the 30.
    const auto joins = [](QChar c) { return !c.isSpace() && c.unicode() < 0x2E80; };
    QString out;
    qsizetype i = 0;
    while (i < text.size()) {
        qsizetype end = i;
        while (end < text.size() && (joins(text[end]) || text[end].isSurrogate())) ++end;
        // A run of 29 letters is copied as it is; one of 30 becomes 60 characters, as the last
        // cluster also gets its break point. Positions in the result therefore differ from those
        // in the input, and copiedText has to undo that.
        if (end - i >= longRun) {
            out.reserve(out.size() + (end - i) * 2);
            QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.constData() + i, end - i);
            qsizetype from = 0;
            for (qsizetype to = finder.toNextBoundary(); to > 0; to = finder.toNextBoundary()) {
                out += QStringView(text).mid(i + from, to - from);
                out += QChar(0x200B);
                from = to;
            }
        } else {
            out += QStringView(text).mid(i, end - i);
        }
        // The character that ended the run, a space or a CJK one, is copied here and skipped by
        // the next line, so the loop moves forward even when the run was empty.
        if (end < text.size()) out += text[end];
        i = end + 1;
    }
    return out;
}

CircleSelectableText::CircleSelectableText(const QString& fullText, double px, QFont::Weight weight,
                                           double lineHeight, const QColor& color, QWidget* parent)
    : QWidget(parent), _text(fullText), _lineHeight(lineHeight), _colour(std::make_unique<ColourDrawings>()) {
    // A long text is made ready to show a piece at a time as the layout reaches it: the
    // first screen's at once, the rest on the layout's later turns.
    prepareTo(preparedPiece);
    // A longer text is hashed by its first piece and its last 4096 characters, so the cost stays
    // bounded however long it is. The hash serves measureKey, which puts the length beside it.
    _textHash = _text.size() <= 2 * preparedPiece
                    ? qHash(_text)
                    : qHash(QStringView(_text).left(preparedPiece)) ^ qHash(QStringView(_text).right(4096));
    setObjectName(QStringLiteral("selectableText"));
    QFont f = font();
    f.setPixelSize(qRound(px));
    f.setWeight(weight);
    // Setting the font, and the palette below, sends change events to event() while still in the
    // constructor. That works because _colour exists from the initialiser list and _run is still
    // null, so no layout starts before there is a width.
    setFont(f);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setFocusPolicy(Qt::StrongFocus);
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, color);
    pal.setColor(QPalette::Highlight, CircleStyle::withOpacity(CircleStyle::accentColor(), 0.18));
    // Selected text keeps its normal colour. drawColourPiece relies on this, since its pictures
    // hold the text once and are used with or without a selection.
    pal.setColor(QPalette::HighlightedText, color);
    setPalette(pal);
    setAccessibleName(_text);
    setCursor(Qt::IBeamCursor);
    _drawTimer = new QTimer(this);
    _drawTimer->setSingleShot(true);
    // An interval of 0 fires on the next turn of the event loop, so input and other painting get
    // their chance between two slices. This timer continues unfinished pictures, the other one
    // unfinished layout.
    _drawTimer->setInterval(0);
    connect(_drawTimer, &QTimer::timeout, this, [this] { update(); });
    _layoutTimer = new QTimer(this);
    _layoutTimer->setSingleShot(true);
    _layoutTimer->setInterval(0);
    connect(_layoutTimer, &QTimer::timeout, this, [this] { continueLayout(); });
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { openContextMenu(pos); });
}

CircleSelectableText::~CircleSelectableText() = default;

// Extends the shown text until it has the wanted length or the source is used up. Three lengths
// advance together: _prepared in the source, _shortenedSize after shortening clusters, and the
// size of _shown, which also has the break points. Calling it again for a length already reached
// does nothing.
void CircleSelectableText::prepareTo(qsizetype shownUnits) {
    while (_prepared < _text.size() && _shown.size() < shownUnits) {
        qsizetype end = std::min(_text.size(), _prepared + preparedPiece);
        if (end < _text.size()) {
            // Ended after a line end, or else before a character that starts a cluster and a
            // run (a space, a CJK character), so that no cluster and no long run is cut.
            const QStringView rest = QStringView(_text).mid(end, std::min<qsizetype>(4096, _text.size() - end));
            const qsizetype newline = rest.indexOf(u'\n');
            if (newline >= 0) {
                end += newline + 1;
            } else {
                qsizetype i = 0;
                while (i < rest.size() && !(rest[i].isSpace() || (rest[i].unicode() >= 0x3400 && rest[i].unicode() < 0xA000)))
                    ++i;
                // With no newline, space or CJK character in reach, the cut falls back to a
                // cluster boundary close to end, so that the piece stays bounded at the price of
                // dividing a run.
                end = i < rest.size() ? end + i : circleTextPieceEnd(_text, int(end), int(_text.size()), 1);
            }
        }
        const QString piece = _text.mid(_prepared, end - _prepared);
        QList<StringUtil::ClusterCut> cuts;
        const QString shortened = StringUtil::shortenedClusters(piece, &cuts);
        // The cuts come back relative to this piece and are moved to whole-text positions, in the
        // shortened text and in the source. With 19990 shortened from 20000 source units so far, a
        // cut at 5 in both becomes 19995 and 20005. This has to happen before both totals advance
        // below.
        for (StringUtil::ClusterCut& cut : cuts) {
            cut.shownFrom += _shortenedSize;
            cut.shownTo += _shortenedSize;
            cut.textFrom += _prepared;
            cut.textTo += _prepared;
        }
        _cuts += cuts;
        _shortenedSize += shortened.size();
        _shown += breakableText(shortened);
        _prepared = end;
    }
}

namespace {
// Heights measured to the last line, by text, font, line height and width: the detail builds
// its views again on every change of the post's state, and a view built again at a width
// already measured stands as tall at once (the content under it stays where it was).
QHash<QString, int>& circleMeasuredHeights() {
    static QHash<QString, int> heights;
    return heights;
}
} // namespace

// Holds whatever decides the height. The width is raised to at least 1 just as Run does, so an
// entry stored under the run's width is found again from the widget's width.
QString CircleSelectableText::measureKey(int width) const {
    return QStringLiteral("%1|%2|%3|%4|%5")
        .arg(_textHash)
        .arg(_text.size())
        .arg(font().key())
        .arg(_lineHeight)
        .arg(std::max(1, width));
}

std::optional<int> CircleSelectableText::measuredHeight(int width) const {
    const auto it = circleMeasuredHeights().constFind(measureKey(width));
    if (it == circleMeasuredHeights().constEnd()) return std::nullopt;
    return *it;
}

void CircleSelectableText::restartLayout(int width) {
    // Replacing the run throws away the pieces but not the selection, which counts in shown
    // characters and stays valid at the new width. The callback captures this, which is fine as
    // the widget owns the run.
    _run = std::make_unique<Run>(_shown, font(), _lineHeight, width,
                                 [this](qsizetype units) {
                                     prepareTo(units);
                                     return _prepared < _text.size();
                                 },
                                 _prepared < _text.size());
    // The pictures are indexed by piece, and the new run divides the text differently, so old ones
    // would show the wrong lines.
    _colour->clear();
    // The first screen at once, as far down as the window is tall, unless its glyphs are
    // costly to shape (emoji): then it comes in the slices after.
    const qreal first = std::max(600, window()->height());
    QElapsedTimer slice;
    slice.start();
    while (!_run->finished && _run->height < first && slice.nsecsElapsed() < 12'000'000) _run->step();
    // Publishes the height reached, asks for a repaint and, if text is left, starts the timer for
    // the next slice.
    continueLayout();
}

void CircleSelectableText::continueLayout() {
    if (!_run) return;
    // Slices of a few milliseconds, each on its own turn of the event loop.
    QElapsedTimer slice;
    slice.start();
    while (!_run->finished && slice.nsecsElapsed() < 4'000'000) _run->step();
    if (_run->finished) {
        QHash<QString, int>& measured = circleMeasuredHeights();
        // Keeps the shared table small: when it has grown past 64 entries it is emptied, and the
        // views measure again as they need it.
        if (measured.size() > 64) measured.clear();
        measured.insert(measureKey(_run->width), _run->estimatedHeight());
    }
    // The height is told to the layout when it is known or the estimate has moved.
    const int estimate = heightForWidth(_run->width);
    // Small drifts of the estimate are held back, since each announcement makes the surrounding
    // layout work again. At a published height of 600 the limit is 24 pixels, at 5000 it is 100. A
    // finished run announces its height regardless.
    if (_run->finished || std::abs(estimate - _publishedHeight) > std::max(24, _publishedHeight / 50)) {
        _publishedHeight = estimate;
        updateGeometry();
    }
    update();
    if (!_run->finished) _layoutTimer->start();
}

int CircleSelectableText::largestPiece() const { return _run ? _run->largest : 0; }

qreal CircleSelectableText::laidOutHeight() const { return _run ? _run->height : 0; }

bool CircleSelectableText::isLaidOut() const { return _run && _run->finished; }

// Lays out the rest in one go and blocks until it is done, unlike the slices. The timer is stopped
// as there is nothing left for it, and the last call stores and announces the final height.
void CircleSelectableText::finishLayout() {
    if (!_run || _run->finished) return;
    while (!_run->finished) _run->step();
    _layoutTimer->stop();
    continueLayout();
}

int CircleSelectableText::heightForWidth(int width) const {
    // From best to cheapest knowledge: a height measured to the end, then the estimate of the run
    // at this width, then this widget's own cache, and only after these a fresh calculation.
    // Layouts ask often and for several widths, so the early answers matter.
    if (const std::optional<int> measured = measuredHeight(width)) {
        return *measured;
    }
    if (_run && _run->width == std::max(1, width)) {
        return _run->estimatedHeight();
    }
    const auto it = _heights.constFind(width);
    if (it != _heights.constEnd()) {
        return *it;
    }
    int h = 0;
    if (_text.size() <= 2000) {
        // A short text (a title) is measured whole.
        Run run(_shown, font(), _lineHeight, width, {}, false);
        while (!run.finished) run.step();
        h = run.estimatedHeight();
    } else if (_run && _run->height > 0) {
        // For another width the estimate is scaled as if the text's area stayed the same: 1000
        // pixels high at a width of 400 becomes about 500 at 800.
        h = static_cast<int>(std::ceil(_run->estimatedHeight() * double(_run->width) / std::max(1, width)));
    } else {
        const QFontMetricsF metrics(font());
        // Nothing is laid out yet, so lines are guessed from the width of one CJK character. At
        // 600 pixels and 15 a character that is 40 a line; 8000 characters with 9 newlines give 10
        // + 200 = 210 lines. The lower bound of 1 keeps a very narrow width from blowing up the
        // division.
        const double perLine = std::max(1.0, std::max(1, width) / metrics.horizontalAdvance(QChar(0x5B57)));
        if (_newlines < 0) _newlines = QStringView(_text).count(QLatin1Char('\n'));
        const double lines = _newlines + 1 + _text.size() / perLine;
        h = static_cast<int>(std::ceil(lines * std::ceil(metrics.height()) * _lineHeight));
    }
    // Estimates of a long text change as it lays out: only a measured height is kept.
    if (_text.size() <= 2000) {
        // The cache is emptied after more than 16 widths, so dragging a window edge does not make
        // it grow without end.
        if (_heights.size() > 16) {
            _heights.clear();
        }
        _heights.insert(width, h);
    }
    return h;
}

QSize CircleSelectableText::sizeHint() const {
    const int w = width() > 0 ? width() : 600;
    return {w, heightForWidth(w)};
}

QSize CircleSelectableText::minimumSizeHint() const {
    // Lets a layout squeeze the text narrower than its hint, so that it wraps instead of forcing
    // its parent wider.
    return {0, 0};
}

void CircleSelectableText::resizeEvent(QResizeEvent*) {
    // A change of height alone must not restart anything: the layout's own announcements cause
    // such resizes, and starting over on them would keep a long text from finishing.
    if (!_run || _run->width != std::max(1, width())) {
        restartLayout(width());
    }
}

bool CircleSelectableText::event(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        // The shared table needs no clearing here, because its keys contain the font.
        _heights.clear();
        if (_run) restartLayout(width());
    } else if (event->type() == QEvent::PaletteChange) {
        // The pictures hold the text in the old colour.
        for (ColourDrawings::Drawing& d : _colour->pieces) _colour->drop(d);
    } else if (event->type() == QEvent::ShortcutOverride) {
        // Copying and selecting all belong to the text while it has the focus.
        auto* key = static_cast<QKeyEvent*>(event);
        // Accepting the override makes Qt deliver the keys to keyPressEvent instead of triggering
        // a window shortcut. Copy is claimed only with a selection, so without one a shortcut
        // elsewhere can still have it.
        if ((key->matches(QKeySequence::Copy) && hasSelectedText()) || key->matches(QKeySequence::SelectAll)) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void CircleSelectableText::paintEvent(QPaintEvent* event) {
    if (!_run) return;
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    const QRect area = event->rect();
    const int from = std::min(_anchor, _position);
    const int to = std::max(_anchor, _position);
    // Pieces are ordered by y, so a binary search finds the first one reaching into the repainted
    // area, and the loop ends at the first one below it. The cost of a paint thus follows the
    // visible part and not the text's length.
    auto piece = std::lower_bound(_run->pieces.begin(), _run->pieces.end(), area.top(),
                                  [](const Run::Piece& x, int top) { return x.y + x.height < top; });
    // The list grows along with the run; new entries start with a count of -1 and get their glyphs
    // counted when they first come into view.
    if (_colour->pieces.size() < _run->pieces.size()) _colour->pieces.resize(_run->pieces.size());
    const int firstShown = static_cast<int>(piece - _run->pieces.begin());
    int lastShown = firstShown;
    // One budget for the whole paint, passed by reference, so several pieces with emoji on screen
    // share it.
    int budget = ColourDrawings::glyphsPerPaint;
    _colour->pending = false;
    for (; piece != _run->pieces.end() && piece->y <= area.bottom(); ++piece) {
        const int index = static_cast<int>(piece - _run->pieces.begin());
        lastShown = index;
        ColourDrawings::Drawing& drawing = _colour->pieces[index];
        if (drawing.colour < 0) drawing.colour = ColourGlyphs::count(QStringView(_shown).mid(piece->start, piece->length));
        if (drawing.colour > 0) {
            drawColourPiece(p, index, from, to, budget);
            continue;
        }
        QList<QTextLayout::FormatRange> selections;
        // The selection is cut to the piece and made relative to it. For a piece of 1000
        // characters at 3000 and a selection from 2900 to 3200, the range starts at 0 and is 200
        // long.
        const int start = std::max(from, piece->start);
        const int end = std::min(to, piece->start + piece->length);
        if (start < end) {
            QTextLayout::FormatRange range;
            range.start = start - piece->start;
            range.length = end - start;
            range.format.setBackground(palette().brush(QPalette::Highlight));
            range.format.setForeground(palette().brush(QPalette::HighlightedText));
            selections.append(range);
        }
        piece->layout->draw(&p, QPointF(0, piece->y), selections, QRectF(0, piece->y, width(), piece->height));
    }
    _colour->largestPaint = std::max(_colour->largestPaint, ColourDrawings::glyphsPerPaint - budget);
    // Lines left undrawn for lack of budget come on a later turn, each repaint continuing where
    // the last one stopped.
    if (_colour->pending) _drawTimer->start();
    trimColourDrawings(firstShown, lastShown);
}

void CircleSelectableText::drawColourPiece(QPainter& painter, int index, int selectionFrom, int selectionTo,
                                           int& budget) {
    const Run::Piece& piece = _run->pieces[index];
    ColourDrawings::Drawing& drawing = _colour->pieces[index];
    const qreal ratio = devicePixelRatioF();
    const QSize size(std::max(1, width()), std::max(1, static_cast<int>(std::ceil(piece.height))));
    // A new picture is needed when the widget's width changed or the window moved to a screen with
    // another pixel ratio. A picture that still fits is kept, with the lines it already has.
    if (drawing.picture.isNull() || drawing.picture.devicePixelRatio() != ratio ||
        drawing.picture.deviceIndependentSize().toSize() != size) {
        // Released through drop before being replaced, so its bytes leave the total and the line
        // count starts from 0 again.
        _colour->drop(drawing);
        drawing.picture = QPixmap(size * ratio);
        drawing.picture.setDevicePixelRatio(ratio);
        drawing.picture.fill(Qt::transparent);
        _colour->bytes += ColourDrawings::sizeOf(drawing.picture);
    }
    if (drawing.lines < piece.lines) {
        QPainter ahead(&drawing.picture);
        ahead.setPen(painter.pen());
        ahead.setClipRect(QRectF(QPointF(0, 0), QSizeF(size)));
        while (drawing.lines < piece.lines) {
            const QTextLine line = piece.layout->lineAt(drawing.lines);
            // With a budget of 120 and lines of 50 glyphs, two are drawn and the third waits, as
            // 20 are left. A line of 200 is drawn when nothing has been spent yet, which can take
            // the budget below zero.
            const int cost = ColourGlyphs::count(QStringView(_shown).mid(piece.start + line.textStart(), line.textLength()));
            // At least one line a paint, so the drawing always gets to the end.
            if (budget < ColourDrawings::glyphsPerPaint && cost > budget) break;
            line.draw(&ahead, QPointF(0, 0));
            budget -= cost;
            ++drawing.lines;
        }
        if (drawing.lines < piece.lines) _colour->pending = true;
    }
    // The selection's tint goes under the picture, as a layout draws it under its text.
    const int start = std::max(selectionFrom, piece.start) - piece.start;
    const int end = std::min(selectionTo, piece.start + piece.length) - piece.start;
    // Stops at the lines already in the picture, so no tint appears where the text is still to
    // come.
    for (int i = 0; start < end && i < drawing.lines; ++i) {
        const QTextLine line = piece.layout->lineAt(i);
        const int lineStart = std::max(start, line.textStart());
        const int lineEnd = std::min(end, line.textStart() + line.textLength());
        if (lineStart >= lineEnd) continue;
        // Positions are relative to the piece, like the layout's own. In right-to-left text the
        // end can lie left of the start, hence the minimum and the absolute width below.
        const qreal x1 = line.cursorToX(lineStart);
        const qreal x2 = line.cursorToX(lineEnd);
        painter.fillRect(QRectF(std::min(x1, x2), piece.y + line.y(), std::abs(x2 - x1), line.height()),
                         palette().brush(QPalette::Highlight));
    }
    painter.drawPixmap(QPointF(0, piece.y), drawing.picture);
}

void CircleSelectableText::trimColourDrawings(int firstShown, int lastShown) {
    // Far above what was shown first, then far below.
    std::vector<ColourDrawings::Drawing>& pieces = _colour->pieces;
    // Pieces between the first and last shown are left alone even if they exceed the limit by
    // themselves; dropping them would have them drawn again at once. Pieces without a picture
    // count as zero bytes, so passing over them costs nothing.
    for (int i = 0; i < firstShown && _colour->bytes > ColourDrawings::maxBytes; ++i) _colour->drop(pieces[i]);
    for (int i = static_cast<int>(pieces.size()) - 1; i > lastShown && _colour->bytes > ColourDrawings::maxBytes; --i)
        _colour->drop(pieces[i]);
}

int CircleSelectableText::largestColourPaint() const { return _colour->largestPaint; }

bool CircleSelectableText::isDrawPending() const { return _colour->pending; }

int CircleSelectableText::positionAt(QPointF point) const {
    // A point above the text gives its start, and one below the laid-out part gives the end of the
    // last piece, so a drag past either edge still selects sensibly.
    if (!_run || _run->pieces.empty() || point.y() < 0) return 0;
    auto piece = std::lower_bound(_run->pieces.begin(), _run->pieces.end(), point.y(),
                                  [](const Run::Piece& x, qreal y) { return x.y + x.height <= y; });
    if (piece == _run->pieces.end()) {
        const Run::Piece& last = _run->pieces.back();
        return last.start + last.length;
    }
    for (int i = 0; i < piece->lines; ++i) {
        const QTextLine line = piece->layout->lineAt(i);
        // A line reaches down to where the next one starts, not just to its own height, so the
        // extra space of the line height belongs to the line above it and leaves no gap without an
        // answer.
        const qreal bottom = i + 1 < piece->lines ? piece->layout->lineAt(i + 1).y() : piece->height;
        if (point.y() - piece->y < bottom || i + 1 == piece->lines) {
            return piece->start + std::clamp(line.xToCursor(point.x()), 0, piece->length);
        }
    }
    return piece->start;
}

void CircleSelectableText::select(int anchor, int position) {
    const int size = static_cast<int>(_shown.size());
    // The anchor stays where the selection began and the position follows the pointer, so the
    // position may be the smaller one; readers take the minimum and maximum. Both are held within
    // the text prepared so far.
    anchor = std::clamp(anchor, 0, size);
    position = std::clamp(position, 0, size);
    if (anchor == _anchor && position == _position) return;
    _anchor = anchor;
    _position = position;
    update();
}

void CircleSelectableText::setSelection(int start, int length) {
    // Prepared first, because select clamps to the shown text and would otherwise shorten a range
    // that reaches into the unprepared rest.
    prepareTo(qsizetype(start) + length);
    select(start, start + length);
}

void CircleSelectableText::selectAll() {
    // A target beyond what the shown text reaches, as break points at most double it, so the loop
    // runs to the end of the source. The + 1 keeps it above zero for an empty text.
    prepareTo(_text.size() * 4 + 1);
    select(0, static_cast<int>(_shown.size()));
}

QString CircleSelectableText::selectedText() const {
    const int from = std::min(_anchor, _position);
    // Still contains the break points of long runs; text meant for the clipboard goes through
    // copiedText.
    return _shown.mid(from, std::max(_anchor, _position) - from);
}

QString CircleSelectableText::copiedText() const {
    if (!_cuts.isEmpty()) {
        // Shortened clusters are copied whole: the selection read in the shortened text (the
        // break points left out) and given back from the text as sent.
        const int from = std::min(_anchor, _position);
        const int to = std::max(_anchor, _position);
        const QStringView shown(_shown);
        // Break points before the selection shift its start, those inside shorten its length. With
        // one after each letter, a selection from 10 to 20 has 5 before and 5 inside, giving 5 to
        // 10 in the shortened text, where the cuts are counted.
        const qsizetype start = from - shown.left(from).count(QChar(0x200B));
        const qsizetype end = start + (to - from) - shown.mid(from, to - from).count(QChar(0x200B));
        return StringUtil::unshortened(_text, _cuts, start, end);
    }
    // Without shortened clusters the shown text differs from the source only by the break points,
    // so removing them is enough.
    QString text = selectedText();
    text.remove(QChar(0x200B));
    return text;
}

void CircleSelectableText::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const int at = positionAt(event->position());
    // With Shift held the old anchor stays and the selection is extended to the pointer; otherwise
    // both ends start at the pointer, which clears the selection.
    select((event->modifiers() & Qt::ShiftModifier) ? _anchor : at, at);
    _selecting = true;
    event->accept();
}

void CircleSelectableText::mouseMoveEvent(QMouseEvent* event) {
    if (_selecting && (event->buttons() & Qt::LeftButton)) {
        select(_anchor, positionAt(event->position()));
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void CircleSelectableText::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && _selecting) {
        _selecting = false;
        QClipboard* clipboard = QApplication::clipboard();
        // Platforms with a separate mouse selection, such as X11, get the text as soon as the drag
        // ends; the normal clipboard is left untouched.
        if (hasSelectedText() && clipboard->supportsSelection()) {
            clipboard->setText(copiedText(), QClipboard::Selection);
        }
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void CircleSelectableText::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    // The word under the pointer.
    const int at = positionAt(event->position());
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, _shown);
    finder.setPosition(at);
    qsizetype start = at;
    // Steps back only when the position is not already a word's start, since the finder would
    // otherwise go to the item before. Going forward needs no such test. The finder reports -1
    // when there is no boundary left, which the lines below turn into the text's ends.
    if (!(finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem)) start = finder.toPreviousBoundary();
    finder.setPosition(at);
    qsizetype end = finder.toNextBoundary();
    if (start < 0) start = 0;
    if (end < 0) end = _shown.size();
    select(static_cast<int>(start), static_cast<int>(end));
    _selecting = false;
    event->accept();
}

void CircleSelectableText::keyPressEvent(QKeyEvent* event) {
    if (event == QKeySequence::Copy && hasSelectedText()) {
        QApplication::clipboard()->setText(copiedText());
        event->accept();
        return;
    }
    // Keys not handled here go to the base class, which leaves them for the parents, so scrolling
    // by keyboard keeps working.
    if (event == QKeySequence::SelectAll) {
        selectAll();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CircleSelectableText::openContextMenu(QPoint localPosition) {
    using Kind = ContextMenuButtonItem::Kind;
    // The menu's callbacks can run after this view is gone, as the detail builds its views again
    // on changes, so they hold a guarded pointer and test it.
    QPointer<CircleSelectableText> self(this);
    QList<ContextMenuButtonItem> items;
    if (hasSelectedText()) {
        items.append({Kind::copy, {}, [self] {
                          if (self) {
                              // Line breaks come back as Unicode separators from the document.
                              QApplication::clipboard()->setText(self->copiedText());
                          }
                      }});
    }
    items.append({Kind::selectAll, {}, [self] {
                      if (self) {
                          self->selectAll();
                      }
                  }});
    QSet<int> dividers;
    // The divider sits before the second entry, so it is wanted only when copying is offered above
    // selecting all.
    if (items.size() > 1) {
        dividers.insert(1);
    }
    new DesktopTextContextMenu(this, mapTo(window(), localPosition), items, dividers, {},
                               DesktopTextContextMenuStyle::standard(), [self] {
                                   if (!self) {
                                       return;
                                   }
                                   for (auto* m : self->window()->findChildren<DesktopTextContextMenu*>()) {
                                       // Other texts in the window may have menus too, so only
                                       // those belonging to this view are closed. They are hidden
                                       // at once but deleted later, because this runs from the
                                       // menu's own callback.
                                       if (m->input() == self) {
                                           m->hide();
                                           m->deleteLater();
                                       }
                                   }
                               });
}
