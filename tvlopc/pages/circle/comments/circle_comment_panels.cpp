/*
 * Builds the panels used while writing a comment, which offer emoji packs, picked images and
 * friends to mention, along with the small text or icon button they share. Emoji and friend
 * choices leave through callbacks, while the image panel calls the composer directly. Content is
 * not patched in place: a change builds new widgets from the current state, and the replaced ones
 * are hidden and deleted on a later event-loop turn, because a click inside them may still be
 * running. The image panel reads the composer only while building, so refresh() has to follow a
 * change there. The emoji and image grids work out their columns from the panel's width again on
 * each resize.
 */
#include "pages/circle/comments/circle_comment_panels.h"

#include "data/http/api.h"
#include "pages/circle/comments/circle_comment_content.h"
#include "pages/circle/widgets/circle_small_views.h"
#include "pages/circle/widgets/circle_style.h"
#include "pages/learning/widgets/learning_style.h"
#include "platform/clock/clock.h"
#include "utils/error_zone.h"
#include "utils/theme_util.h"
#include "widget/app_hud.h"
#include "widget/svg_asset_widget.h"
#include "widget/text_fields.h"

#include <QEnterEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace {

QColor panelSubtleText() {
    return CircleStyle::withOpacity(ThemeUtil::titleColor(), 0.7);
}

QLabel* panelLabel(const QString& text, double px, const QColor& color, const char* name, QWidget* parent,
                   QFont::Weight weight = QFont::Normal) {
    QLabel* label = circleLabel(text, px, color, weight, parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

// A clickable box that paints a hover fill; the content is its children.
class PanelHoverBox : public QWidget {
public:
    // onTap may be empty, which gives a box that keeps the default cursor and ignores clicks.
    // paint must be set, since paintEvent calls it without a test and an empty std::function
    // throws.
    PanelHoverBox(std::function<void()> onTap, std::function<void(QPainter&, const QRect&, bool)> paint,
                  QWidget* parent)
        : QWidget(parent), _onTap(std::move(onTap)), _paint(std::move(paint)) {
        setAttribute(Qt::WA_Hover);
        // Tests the member, because the parameter has already been moved from.
        if (_onTap) {
            setCursor(Qt::PointingHandCursor);
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        _paint(p, rect(), _hovered);
    }
    void enterEvent(QEnterEvent*) override {
        _hovered = true;
        update();
    }
    void leaveEvent(QEvent*) override {
        _hovered = false;
        update();
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        // A press that is dragged out of the box and released there does nothing, which lets the
        // user back out of a click.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && _onTap) {
            // The call may end with this box, and _onTap with it, being destroyed. The local copy
            // keeps the running closure and its captures alive until it returns.
            const auto tap = _onTap;
            tap();
        }
    }

private:
    std::function<void()> _onTap;
    std::function<void(QPainter&, const QRect&, bool)> _paint;
    bool _hovered = false;
};

// The picture of a local file cropped to cover the tile; "无法预览" when it does not draw.
class AttachmentThumb : public QWidget {
public:
    // Reads the file right here, so each new tile decodes its picture again. A busy tile gets its
    // spinner as a child widget, centred by hand since there is no layout.
    AttachmentThumb(const QString& file, bool busy, QWidget* parent) : QWidget(parent), _busy(busy) {
        setFixedSize(CircleCommentAttachmentsPanel::tileWidth, CircleCommentAttachmentsPanel::thumbHeight);
        QImageReader reader(file);
        reader.setAutoTransform(true);
        const QSize size = reader.size();
        // Asks the decoder for a picture that covers twice the tile in both directions, which
        // limits memory and leaves pixels for dense screens. For a tile of 100 by 100, a 4000 by
        // 2000 photo is decoded at 400 by 200. When the format cannot tell its size beforehand,
        // the picture is read at full size.
        if (size.isValid() && size.width() > 0 && size.height() > 0) {
            reader.setScaledSize(size.scaled(width() * 2, height() * 2, Qt::KeepAspectRatioByExpanding));
        }
        _image = reader.read();
        if (_image.isNull()) {
            auto* text = panelLabel(QStringLiteral("无法预览"), 12, ThemeUtil::subtitleColor(), "thumbUnavailable", this);
            text->setAlignment(Qt::AlignCenter);
            text->setGeometry(rect());
        }
        if (_busy) {
            HudSpinnerStyle style;
            style.size = 20;
            style.stroke = 2;
            auto* spinner = new HudSpinner(this, style);
            spinner->setObjectName(QStringLiteral("tileSpinner"));
            spinner->setGeometry((width() - 20) / 2, (height() - 20) / 2, 20, 20);
        }
    }
    bool hasPicture() const { return !_image.isNull(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 6, 6);
        p.setClipPath(clip);
        p.fillRect(rect(), ThemeUtil::imagePlaceholderColor());
        if (!_image.isNull()) {
            // Scales to cover and centres, so the overflow on the longer side is split evenly and
            // cut by the clip. A 400 by 200 image in a 100 by 100 tile becomes 200 by 100 and
            // starts at x = -50.
            const QSizeF scaled = QSizeF(_image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
            const QRectF target((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled.width(),
                                scaled.height());
            p.drawImage(target, _image);
        }
        // The veil, black at alpha 66 of 255, goes over the picture but under the spinner, because
        // child widgets are painted after their parent.
        if (_busy) {
            p.fillRect(rect(), QColor(0, 0, 0, qRound(255 * 0.26)));
        }
    }

private:
    QImage _image;
    bool _busy;
};

// Emoji cells and friend rows: a rounded page-coloured box under the pointer.
void paintHoveredCell(QPainter& p, const QRect& r, bool hovered) {
    if (hovered) {
        QPainterPath path;
        path.addRoundedRect(QRectF(r), 6, 6);
        p.fillPath(path, ThemeUtil::pageBgColor());
    }
}

} // namespace

// ---- CircleCommentAction

CircleCommentAction::CircleCommentAction(const QString& label, std::optional<QString> iconAsset,
                                         std::function<void()> onTap, bool selected, bool showLabel, QWidget* parent)
    : QWidget(parent), _label(label), _icon(std::move(iconAsset)), _onTap(std::move(onTap)), _selected(selected),
      _showLabel(showLabel) {
    // An empty onTap is how callers ask for the disabled look. The widget itself stays enabled,
    // and contentColor, the cursor, the hover fill and the click handler each test _onTap instead.
    setObjectName(QStringLiteral("commentAction"));
    setAccessibleName(label);
    setAttribute(Qt::WA_Hover);
    setCursor(_onTap ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setEnabled(true);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// A missing onTap wins over selected: such a button is drawn in the placeholder colour even while
// its selected fill shows.
QColor CircleCommentAction::contentColor() const {
    if (!_onTap) {
        return ThemeUtil::placeholderColor();
    }
    return _selected ? CircleStyle::accentColor() : ThemeUtil::titleColor();
}

namespace {
// sizeHint measures with this font and paintEvent draws with it. Both must keep using the same
// one, or labels would be cut or sit off centre.
QFont actionFont() {
    QFont f;
    f.setPixelSize(13); // 12.5 rounds up in pixels
    return f;
}
} // namespace

// Adds the icon (23), a gap (4) when both parts show, the text and 8 of padding on each side, with
// 32 as the least width. With a text 26 wide, a button with an icon gets 23 + 4 + 26 + 16 = 69; an
// icon alone gets 39. Without an icon the label shows whatever _showLabel says.
QSize CircleCommentAction::sizeHint() const {
    int w = 0;
    if (_icon) {
        w += 23;
    }
    const bool label = !_icon || _showLabel;
    if (_icon && label) {
        w += 4;
    }
    if (label) {
        w += QFontMetrics(actionFont()).horizontalAdvance(_label);
    }
    return {std::max(32, w + 16), 32};
}

void CircleCommentAction::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Selected keeps its fill without the pointer and even without a tap handler; hovering fills
    // only a button that can be tapped.
    if (_selected || (_hovered && _onTap)) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 6, 6);
        p.fillPath(path, ThemeUtil::pageBgColor());
    }
    const QColor color = contentColor();
    const bool label = !_icon || _showLabel;
    // The same sum as in sizeHint without the padding, so a change to the icon size or the gap has
    // to be made in both places. The content is then centred in whatever width the widget has.
    int contentWidth = (_icon ? 23 : 0) + (_icon && label ? 4 : 0) +
                       (label ? QFontMetrics(actionFont()).horizontalAdvance(_label) : 0);
    int x = (width() - contentWidth) / 2;
    if (_icon) {
        const QImage icon = SvgAssetWidget::render(*_icon, QSizeF(23, 23), color, devicePixelRatioF());
        p.drawImage(QRectF(x, (height() - 23) / 2.0, 23, 23), icon);
        x += 23 + (label ? 4 : 0);
    }
    if (label) {
        p.setFont(actionFont());
        p.setPen(color);
        p.drawText(QRect(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, _label);
    }
}

void CircleCommentAction::enterEvent(QEnterEvent*) {
    _hovered = true;
    update();
}

void CircleCommentAction::leaveEvent(QEvent*) {
    _hovered = false;
    update();
}

void CircleCommentAction::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && _onTap) {
        const auto tap = _onTap;
        tap();
    }
}

// ---- Emoji panel

CircleCommentEmojiGridMetrics CircleCommentEmojiGridMetrics::of(double width, bool stickers, int emojiCount,
                                                                double textScale) {
    // Plain emojis aim at 44 px columns and stickers at 96 px, with 1 to 8 columns. At 400 wide,
    // 20 plain emojis get 400 / 44 = 9, cut to 8 columns, cells of 50 - 8 = 42 cut to 30, and 3
    // rows of 40, so the height is 128.
    CircleCommentEmojiGridMetrics m;
    const double w = std::max(0.0, width);
    // A panel without a width yet gives 0 columns here; the lower bound of 1 keeps the divisions
    // below from dividing by zero.
    m.columns = std::clamp(int(std::floor(w / (stickers ? 96.0 : 44.0))), 1, 8);
    m.cell = std::clamp(w / m.columns - 8, 0.0, stickers ? 80.0 : 30.0);
    // The 12 stands for the sticker cell's top and bottom margins and the spacing above the name,
    // 4 each as set in rebuild. The rest leaves room for two name lines of 11 px at 1.3 line
    // height. With an 80 px cell and text scale 1 that makes 80 + 12 + 28.6 = 120.6.
    m.rowHeight = stickers ? m.cell + 12 + 2 * 1.3 * 11 * textScale : 40;
    const int rows = (emojiCount + m.columns - 1) / m.columns;
    // This is the height of the visible area, not of the whole grid: ten stickers in 4 columns
    // need 3 * 120.6 + 8 = 369.8, which is cut to 220, and the rest is reached by scrolling.
    m.height = std::clamp(rows * m.rowHeight + 8, 0.0, 220.0);
    return m;
}

CircleCommentEmojiPanel::CircleCommentEmojiPanel(QList<CircleCommentEmojiPack> packs,
                                                 std::function<void(const CircleCommentEmoji&)> onSelect,
                                                 QWidget* parent)
    : QWidget(parent), _packs(std::move(packs)), _onSelect(std::move(onSelect)) {
    setObjectName(QStringLiteral("commentEmojiPanel"));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(6);
    rebuild();
}

// Falls back to the first pack when nothing was picked yet or the picked id is not in the list;
// null means there are no packs at all.
const CircleCommentEmojiPack* CircleCommentEmojiPanel::currentPack() const {
    if (_packs.isEmpty()) {
        return nullptr;
    }
    for (const CircleCommentEmojiPack& pack : _packs) {
        if (_selectedPackId && pack.id == *_selectedPackId) {
            return &pack;
        }
    }
    return &_packs.first();
}

// The id is not checked; one that matches no pack makes currentPack show the first. This replaces
// the tabs, so a tab's click must not call it directly.
void CircleCommentEmojiPanel::selectPack(const QString& packId) {
    _selectedPackId = packId;
    rebuild();
}

// Replaces everything in the panel: a header (the pack's name, or tabs when there are several
// packs), then the scrolling grid of the current pack. The cells are only created here; layoutGrid
// gives them their places.
void CircleCommentEmojiPanel::rebuild() {
    // takeAt hands the layout item over to the caller, who must delete it. The widget is still a
    // child of the panel, so it is hidden at once and deleted when the event loop comes round.
    while (QLayoutItem* item = _column->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    // The old cells go away with the old grid, and layoutGrid walks this list by index, so it must
    // hold only cells of the new grid.
    _cells.clear();
    const CircleCommentEmojiPack* pack = currentPack();
    if (!pack) {
        QLabel* empty = panelLabel(QStringLiteral("暂无可用表情"), 12, ThemeUtil::subtitleColor(), "emojiEmpty", this);
        _column->addWidget(empty);
        empty->show();
        return;
    }
    if (_packs.size() == 1) {
        _header = panelLabel(pack->name, 12, ThemeUtil::subtitleColor(), "emojiPackName", this, QFont::Medium);
    } else {
        auto* tabs = new QScrollArea(this);
        tabs->setObjectName(QStringLiteral("emojiPackTabs"));
        tabs->setFrameShape(QFrame::NoFrame);
        tabs->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        tabs->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        tabs->setWidgetResizable(true);
        tabs->setFixedHeight(34);
        tabs->viewport()->setAutoFillBackground(false);
        auto* row = new QWidget();
        row->setAutoFillBackground(false);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(4);
        QPointer<CircleCommentEmojiPanel> self(this);
        for (const CircleCommentEmojiPack& p : _packs) {
            const QString id = p.id;
            auto* tab = new CircleCommentAction(
                p.name, std::nullopt,
                [self, id] {
                    if (self) {
                        // Switching the pack takes down the very tab that was clicked, so it waits
                        // for the next event-loop turn, when the click has been handled. The panel
                        // is checked at the click and again when the timer fires, as it may have
                        // closed in between.
                        QTimer::singleShot(0, self, [self, id] {
                            if (self)
                                self->selectPack(id);
                        });
                    }
                },
                &p == pack, true, row);
            tab->setObjectName(QStringLiteral("emojiPackTab"));
            h->addWidget(tab);
        }
        h->addStretch(1);
        tabs->setWidget(row);
        _header = tabs;
    }
    _column->addWidget(_header);

    _gridArea = new QScrollArea(this);
    _gridArea->setObjectName(QStringLiteral("emojiGrid_") + pack->id);
    _gridArea->setFrameShape(QFrame::NoFrame);
    _gridArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _gridArea->viewport()->setAutoFillBackground(false);
    _grid = new QWidget();
    _grid->setAutoFillBackground(false);
    const bool stickers = pack->hasStickers();
    for (const CircleCommentEmoji& emoji : pack->emojis) {
        // The cell keeps its own copy of the emoji, so its click does not depend on the pack list
        // staying as it is.
        const CircleCommentEmoji chosen = emoji;
        QPointer<CircleCommentEmojiPanel> self(this);
        auto* cell = new PanelHoverBox(
            [self, chosen] {
                if (self && self->_onSelect) {
                    // Copied before the call, because the receiver may close the panel and destroy
                    // _onSelect while it runs.
                    const auto select = self->_onSelect;
                    select(chosen);
                }
            },
            paintHoveredCell,
            _grid);
        cell->setObjectName(QStringLiteral("emojiCell"));
        cell->setAccessibleName(emoji.name);
        cell->setProperty("code", emoji.code());
        auto* v = new QVBoxLayout(cell);
        // Stickers get a margin of 4 on each side and a name below the picture.
        // CircleCommentEmojiGridMetrics::of counts these margins and the spacing in its row
        // height, so they have to change together.
        v->setContentsMargins(stickers ? 4 : 0, stickers ? 4 : 0, stickers ? 4 : 0, stickers ? 4 : 0);
        v->setSpacing(4);
        auto* image = new CircleCommentEmojiImage(emoji, stickers ? 80 : 30, cell);
        image->setObjectName(QStringLiteral("emojiImage"));
        v->addWidget(image, 0, Qt::AlignHCenter);
        if (stickers) {
            auto* name = new CircleElidedText(emoji.name, 11, QFont::Normal, ThemeUtil::titleColor(), 2, cell);
            name->setObjectName(QStringLiteral("emojiName"));
            v->addWidget(name);
        }
        _cells << cell;
    }
    _gridArea->setWidget(_grid);
    _column->addWidget(_gridArea);
    // Children added to a panel that is already on screen do not appear with it, as happens on a
    // pack switch, so they are shown by hand.
    _header->show();
    _gridArea->show();
    layoutGrid();
}

// Places the cells by hand for the current width. The result depends on the width and the pack
// alone, so the resize that the new fixed height causes arrives at the same numbers and settles.
void CircleCommentEmojiPanel::layoutGrid() {
    const CircleCommentEmojiPack* pack = currentPack();
    if (!pack || !_gridArea || !_grid) {
        return;
    }
    const bool stickers = pack->hasStickers();
    const double width = std::max(0, this->width());
    _metrics = CircleCommentEmojiGridMetrics::of(width, stickers, int(pack->emojis.size()));
    const double cellWidth = width / _metrics.columns;
    const int rows = (int(_cells.size()) + _metrics.columns - 1) / _metrics.columns;
    // Cells fill row by row from 4 px below the top. At 330 wide, plain emojis get 7 columns of
    // 47.14, so cell 9 falls in row 1, column 2, at x = 94 and y = 44. Rounding each position from
    // the exact width keeps the error from adding up along a row.
    for (int i = 0; i < _cells.size(); ++i) {
        const int r = i / _metrics.columns;
        const int c = i % _metrics.columns;
        _cells[i]->setGeometry(QRect(qRound(c * cellWidth), qRound(4 + r * _metrics.rowHeight), qRound(cellWidth),
                                     qRound(_metrics.rowHeight)));
        // Overrides the 80 or 30 given at creation, since the metrics may call for a smaller
        // picture in a narrow panel.
        if (auto* image = _cells[i]->findChild<CircleCommentEmojiImage*>()) {
            image->setFixedSize(qRound(_metrics.cell), qRound(_metrics.cell));
        }
    }
    // The grid gets its full height and the area around it the capped one; the difference between
    // them is what scrolls.
    _grid->setFixedSize(int(width), qRound(rows * _metrics.rowHeight + 8));
    _gridArea->setFixedHeight(qRound(_metrics.height));
}

void CircleCommentEmojiPanel::resizeEvent(QResizeEvent*) {
    layoutGrid();
}

// ---- Attachments panel

CircleCommentAttachmentsPanel::CircleCommentAttachmentsPanel(CircleCommentComposer* composer, qint64 postId,
                                                             QWidget* parent)
    : QWidget(parent), _composer(composer), _postId(postId) {
    setObjectName(QStringLiteral("commentAttachmentsPanel"));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(8);
    refresh();
}

// Picking needs a composer that is unlocked, allows its tools, has no upload under way and holds
// fewer images than the limit. A composer that is gone counts as disabled.
bool CircleCommentAttachmentsPanel::pickerEnabled() const {
    return _composer && !_composer->locked() && _composer->canUseTools() && !_composer->uploading() &&
           _composer->images().size() < CircleCommentComposer::maxImages;
}

// Builds the wide form for an empty panel or the tile-sized one that follows the images. Whether
// it can be clicked, its label and its icon are fixed at this moment, so it shows a later change
// only after refresh. It is made without a parent, and the caller has to give it one.
QWidget* CircleCommentAttachmentsPanel::picker(bool large) {
    const bool enabled = pickerEnabled();
    const bool busy = _composer && _composer->uploading();
    QPointer<CircleCommentComposer> composer = _composer;
    const qint64 postId = _postId;
    auto* box = new PanelHoverBox(
        enabled ? std::function<void()>([composer, postId] {
            if (composer) {
                ErrorZone::spawn(composer->pickImages(postId));
            }
        })
                : std::function<void()>(),
        [enabled](QPainter& p, const QRect& r, bool hovered) {
            QPainterPath path;
            // Moving the outline in by half a pixel puts the 1 px pen wholly inside the box, where
            // the widget's edge would otherwise cut half of it.
            path.addRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
            p.fillPath(path, hovered && enabled ? LearningStyle::hoverColor() : ThemeUtil::pageBgColor());
            p.setPen(QPen(enabled ? CircleStyle::withOpacity(ThemeUtil::titleColor(), hovered ? 0.3 : 0.18)
                                  : CircleStyle::borderColor(),
                          1));
            p.drawPath(path);
        },
        nullptr);
    box->setObjectName(large ? QStringLiteral("commentImagePickerLarge") : QStringLiteral("commentImagePicker"));
    const QString label = busy ? QStringLiteral("上传中")
                               : (large ? QStringLiteral("点击选择图片") : QStringLiteral("继续添加"));
    box->setAccessibleName(label);
    box->setEnabled(enabled);
    box->setProperty("pickerEnabled", enabled);
    const QColor color = enabled ? ThemeUtil::titleColor() : ThemeUtil::placeholderColor();
    QWidget* icon = nullptr;
    if (busy) {
        HudSpinnerStyle style;
        style.size = 23;
        style.stroke = 2;
        style.track = {};
        style.arc = [] { return ThemeUtil::titleColor(); };
        icon = new HudSpinner(box, style);
    } else {
        icon = new SvgAssetWidget(QStringLiteral("assets/svgs/comment_image.svg"), 23, color, box);
    }
    icon->setFixedSize(23, 23);
    QLabel* text = panelLabel(label, 13, color, "pickerLabel", box, QFont::Medium);
    if (large) {
        box->setMinimumHeight(76);
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(16, 12, 16, 12);
        row->setSpacing(12);
        row->addWidget(icon, 0, Qt::AlignVCenter);
        auto* lines = new QVBoxLayout();
        lines->setSpacing(4);
        lines->addWidget(text);
        lines->addWidget(panelLabel(QStringLiteral("最多可添加9张图片"), 12, panelSubtleText(), "pickerNote", box));
        row->addLayout(lines, 1);
    } else {
        box->setFixedWidth(tileWidth);
        box->setMinimumHeight(80);
        auto* v = new QVBoxLayout(box);
        v->setContentsMargins(4, 8, 4, 8);
        v->setSpacing(4);
        v->addStretch(1);
        v->addWidget(icon, 0, Qt::AlignHCenter);
        v->addWidget(text, 0, Qt::AlignHCenter);
        v->addStretch(1);
    }
    return box;
}

// One image with its error, if any, and its buttons. The box has no parent until refresh puts it
// in the grid. The closures hold their own copy of the image reference and a guarded pointer to
// the composer, which may be gone by the time of the click.
QWidget* CircleCommentAttachmentsPanel::tile(const CircleCommentAttachmentRef& image) {
    auto* box = new QWidget();
    box->setObjectName(QStringLiteral("commentImageTile"));
    box->setFixedWidth(tileWidth);
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(4);
    v->addWidget(new AttachmentThumb(image->file, image->busy, box));
    if (image->errorText) {
        auto* error = new CircleElidedText(*image->errorText, 11, QFont::Normal, ThemeUtil::subtitleColor(), 2, box);
        error->setObjectName(QStringLiteral("tileError"));
        v->addWidget(error);
    }
    const bool locked = !_composer || _composer->locked();
    const bool anyBusy = _composer && _composer->uploading();
    QPointer<CircleCommentComposer> composer = _composer;
    const qint64 postId = _postId;
    auto* actions = new QHBoxLayout();
    actions->setSpacing(2);
    actions->addStretch(1);
    if (image->errorText) {
        // Offered only after an error, and clickable only while no image at all is uploading, so a
        // retry never starts beside another upload.
        auto* retry = new CircleCommentAction(
            QStringLiteral("重试"), std::nullopt,
            !locked && !anyBusy ? std::function<void()>([composer, image, postId] {
                if (composer)
                    ErrorZone::spawn(composer->uploadImage(image, postId));
            })
                                : std::function<void()>(),
            false, true, box);
        retry->setObjectName(QStringLiteral("tileRetry"));
        actions->addWidget(retry);
    }
    // Looks at this image's own busy flag and not at the whole composer, so the others can still
    // be removed while one uploads.
    auto* remove = new CircleCommentAction(QStringLiteral("移除"), std::nullopt,
                                           !locked && !image->busy ? std::function<void()>([composer, image] {
                                               if (composer)
                                                   ErrorZone::spawn(composer->removeImage(image));
                                           })
                                                                   : std::function<void()>(),
                                           false, true, box);
    remove->setObjectName(QStringLiteral("tileRemove"));
    actions->addWidget(remove);
    actions->addStretch(1);
    v->addLayout(actions);
    return box;
}

// Call it after any change of the composer's images, upload state or lock. It builds the content
// anew and leaves placing the tiles to placeTiles.
void CircleCommentAttachmentsPanel::refresh() {
    if (_content) {
        _column->removeWidget(_content);
        _content->hide();
        _content->deleteLater();
    }
    // These refer to widgets of the old content. With _columns back at 0, placeTiles cannot take
    // the new grid for one already laid out; with _tiles null, it does nothing when there are no
    // images.
    _tileWidgets.clear();
    _tiles = nullptr;
    _columns = 0;
    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("attachmentsContent"));
    auto* v = new QVBoxLayout(content);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(8);
    const qsizetype count = _composer ? _composer->images().size() : 0;
    if (count == 0) {
        QWidget* large = picker(true);
        large->setParent(content);
        v->addWidget(large);
    } else {
        QString header = QStringLiteral("已选择 %1/%2 张").arg(count).arg(CircleCommentComposer::maxImages);
        if (count >= CircleCommentComposer::maxImages) {
            header += QStringLiteral("，已达上限");
        }
        v->addWidget(panelLabel(header, 12, panelSubtleText(), "attachmentsHeader", content));
        auto* grid = new QWidget(content);
        grid->setObjectName(QStringLiteral("attachmentsTiles"));
        _tiles = new QGridLayout(grid);
        _tiles->setContentsMargins(0, 0, 0, 0);
        _tiles->setHorizontalSpacing(10);
        _tiles->setVerticalSpacing(8);
        for (const CircleCommentAttachmentRef& image : _composer->images()) {
            QWidget* t = tile(image);
            t->setParent(grid);
            _tileWidgets << t;
        }
        // The small picker takes the place after the last image and disappears once the limit is
        // reached.
        if (count < CircleCommentComposer::maxImages) {
            QWidget* small = picker(false);
            small->setParent(grid);
            _tileWidgets << small;
        }
        v->addWidget(grid);
    }
    v->addWidget(panelLabel(QStringLiteral("支持 JPG、PNG、WebP 和 GIF"), 12, panelSubtleText(), "attachmentsHint", content));
    _column->addWidget(content);
    content->show();
    _content = content;
    placeTiles();
}

// Does its work only when the number of columns changes, so most steps of a window resize cost
// nothing. The widgets keep their order in _tileWidgets and only move to other grid places.
void CircleCommentAttachmentsPanel::placeTiles() {
    if (!_tiles) {
        return;
    }
    // n tiles with gaps of 10 need n * (tileWidth + 10) - 10, hence the 10 added to the width
    // before dividing. With tiles of 100, a width of 320 gives 330 / 110 = 3 columns and 319 gives
    // 2. The 10 must match the horizontal spacing set in refresh.
    const int columns = std::max(1, (std::max(width(), tileWidth) + 10) / (tileWidth + 10));
    if (columns == _columns) {
        return;
    }
    _columns = columns;
    for (QWidget* w : _tileWidgets) {
        _tiles->removeWidget(w);
    }
    // With 3 columns, tile 4 goes to row 1, column 1.
    for (int i = 0; i < _tileWidgets.size(); ++i) {
        _tiles->addWidget(_tileWidgets[i], i / columns, i % columns, Qt::AlignTop | Qt::AlignLeft);
    }
    _tiles->setColumnStretch(columns, 1);
}

void CircleCommentAttachmentsPanel::resizeEvent(QResizeEvent*) {
    placeTiles();
}

// ---- Friends panel

CircleCommentFriendsPanel::CircleCommentFriendsPanel(std::function<void(const CircleAuthorEntity&)> onSelect,
                                                     QWidget* parent)
    : QWidget(parent), _onSelect(std::move(onSelect)) {
    setObjectName(QStringLiteral("commentFriendsPanel"));
    setFixedHeight(210);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(6);
    CenteredSingleLineTextField::Options options;
    options.hintText = QStringLiteral("搜索互相关注的好友");
    options.height = 38;
    options.fontSize = 13;
    options.cornerRadius = 8;
    options.background = ThemeUtil::pageBgColor();
    options.textColor = ThemeUtil::titleColor();
    options.hintColor = ThemeUtil::placeholderColor();
    _search = new CenteredSingleLineTextField(options, this);
    _search->setObjectName(QStringLiteral("friendSearch"));
    v->addWidget(_search);
    connect(_search->edit(), &QLineEdit::textChanged, this, [this] { searchChanged(); });
    _scroll = new QScrollArea(this);
    _scroll->setObjectName(QStringLiteral("friendList"));
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->viewport()->setAutoFillBackground(false);
    v->addWidget(_scroll, 1);
    rebuildList();
    // Comes last because the coroutine runs up to its first co_await inside this call, and by then
    // it has read the search field and filled the scroll area.
    ErrorZone::spawn(_load(true));
}

CircleCommentFriendsPanel::~CircleCommentFriendsPanel() {
    _debounce.reset();
    _loader.dispose();
}

// Each edit drops the wait in progress and begins a new one of searchDelayMs. No keyword is
// carried along: _load reads the field when it runs.
void CircleCommentFriendsPanel::searchChanged() {
    _debounce.reset();
    QPointer<CircleCommentFriendsPanel> self(this);
    _debounce = Clock::instance().singleShot(searchDelayMs, [self] {
        if (self) {
            ErrorZone::spawn(self->_load(true));
        }
    });
}

// Repeats the failed load as it was, from the first page or for the next one. A search still
// waiting is dropped, since _load reads the newest text anyway.
void CircleCommentFriendsPanel::_retry() {
    _debounce.reset();
    ErrorZone::spawn(_load(_lastReset));
}

// Loads the first page of the friends matching the field's text, or the next page when reset is
// false and the text is unchanged. The rows shown so far stay until a reply brings others, also
// when the load fails.
QCoro::Task<void> CircleCommentFriendsPanel::_load(bool reset) {
    const QString keyword = _search->edit()->text().trimmed();
    // If page 2 of "li" is asked for when the field already says "lin", the next page would belong
    // to another search, so loading starts over from the first.
    const bool fromFirst = reset || !_keyword || keyword != *_keyword;
    _keyword = keyword;
    _error.reset();
    QPointer<CircleCommentFriendsPanel> self(this);
    const Json query = Json{{"pageSize", 20}, {"keyword", JsonUtil::s(keyword)}};
    QCoro::Task<std::optional<ResponseEntity>> loading = _loader.load(API::getCircleFriends(), fromFirst, std::nullopt, query);
    // The footer asks the loader whether it is loading, so the request is started first, the list
    // drawn next, and only then is the reply awaited.
    rebuildList();
    const std::optional<ResponseEntity> reply = co_await std::move(loading);
    // The panel may have been destroyed during the wait, so no member is touched before self is
    // checked. Without a reply, the friends and the error stay as they are and only the footer is
    // drawn again.
    if (!self || !reply) {
        if (self) {
            rebuildList();
        }
        co_return;
    }
    // A reply that reports success but holds no object in its data is handled like a failure and
    // shows its message.
    if (reply->isSuccess() && reply->data.is_object()) {
        const PageEntity page = PageEntity::fromJson(reply->data);
        QList<CircleAuthorEntity> incoming;
        if (page.list.is_array()) {
            for (const Json& item : page.list) {
                if (item.is_object()) {
                    incoming << CircleAuthorEntity::fromJson(item);
                }
            }
        }
        // The page number in the reply, not fromFirst, tells the merge whether this is the first
        // page; the id is what identifies a friend.
        mergeCircleItems(_friends, incoming, [](const CircleAuthorEntity& a) { return a.id; }, page.currentPage == 1);
    } else {
        _error = reply->message;
        // Keeps fromFirst and not reset: _keyword already holds the new text, so a retry could no
        // longer tell that the keyword had changed and would ask for a next page.
        _lastReset = fromFirst;
    }
    rebuildList();
}

// Builds all rows and the footer anew from _friends, _error and the loader's state, then swaps
// them into the scroll area at the same scroll position.
void CircleCommentFriendsPanel::rebuildList() {
    auto* list = new QWidget();
    list->setObjectName(QStringLiteral("friendRows"));
    list->setAutoFillBackground(false);
    auto* v = new QVBoxLayout(list);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    QPointer<CircleCommentFriendsPanel> self(this);
    for (const CircleAuthorEntity& f : _friends) {
        const CircleAuthorEntity chosen = f;
        const QString nick = f.nick.value_or(QString()).isEmpty() ? QStringLiteral("用户") : *f.nick;
        auto* row = new PanelHoverBox(
            [self, chosen] {
                if (self && self->_onSelect) {
                    const auto select = self->_onSelect;
                    select(chosen);
                }
            },
            paintHoveredCell,
            list);
        row->setObjectName(QStringLiteral("friendRow"));
        row->setAccessibleName(QStringLiteral("提及") + nick);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(6, 6, 6, 6);
        h->setSpacing(10);
        auto* avatar = new CircleAuthorAvatar(f, 30, {}, 1.0, row);
        // Lets the mouse through the avatar, as is done for the name below, so a click anywhere on
        // the row reaches the row's own handler.
        avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
        h->addWidget(avatar);
        auto* name = new CircleElidedText(nick, 13, QFont::Normal, ThemeUtil::titleColor(), 1, row);
        name->setObjectName(QStringLiteral("friendNick"));
        name->setAttribute(Qt::WA_TransparentForMouseEvents);
        h->addWidget(name, 1);
        v->addWidget(row);
    }
    // The footer, in this order of precedence.
    auto* footer = new QWidget(list);
    footer->setObjectName(QStringLiteral("friendFooter"));
    auto* f = new QVBoxLayout(footer);
    f->setContentsMargins(0, 8, 0, 8);
    f->setSpacing(4);
    // Loading comes first, so a search still running shows the ring and not the text for no
    // matches, and a retry hides the old error. With friends listed and the last page reached, the
    // footer stays empty.
    if (_loader.isLoading()) {
        HudSpinnerStyle style;
        style.size = 18;
        style.stroke = 2;
        style.track = {};
        style.arc = [] { return ThemeUtil::titleColor(); };
        auto* ring = new HudSpinner(footer, style);
        ring->setObjectName(QStringLiteral("friendLoading"));
        f->addWidget(ring, 0, Qt::AlignHCenter);
    } else if (_error) {
        f->addWidget(panelLabel(*_error, 12, ThemeUtil::subtitleColor(), "friendError", footer), 0, Qt::AlignHCenter);
        auto* retry = new CircleCommentAction(
            QStringLiteral("重试"), std::nullopt,
            [self] {
                if (self)
                    self->_retry();
            },
            false, true, footer);
        retry->setObjectName(QStringLiteral("friendRetry"));
        f->addWidget(retry, 0, Qt::AlignHCenter);
    } else if (!_friends.isEmpty()) {
        if (_loader.currentPage() < _loader.totalPage()) {
            auto* more = new CircleCommentAction(
                QStringLiteral("加载更多"), std::nullopt,
                [self] {
                    if (self)
                        ErrorZone::spawn(self->_load(false));
                },
                false, true, footer);
            more->setObjectName(QStringLiteral("friendMore"));
            f->addWidget(more, 0, Qt::AlignHCenter);
        }
    } else {
        f->addWidget(panelLabel(QStringLiteral("暂无符合条件的好友"), 13, ThemeUtil::subtitleColor(), "friendEmpty", footer),
                     0, Qt::AlignHCenter);
    }
    v->addWidget(footer);
    v->addStretch(1);
    // Read while the old list is still in place, because taking it out changes the scroll bar's
    // range. The first build has no list and starts at the top.
    const int offset = _list ? _scroll->verticalScrollBar()->value() : 0;
    // The old rows may be running the click that got here.
    if (QWidget* old = _scroll->takeWidget()) {
        // takeWidget passes ownership to this code, whereas setWidget alone would delete the old
        // list on the spot.
        old->hide();
        old->deleteLater();
    }
    _scroll->setWidget(list);
    _list = list;
    // Has to follow setWidget, as the value is limited to the range the new list gives; a shorter
    // list therefore ends up at its bottom.
    _scroll->verticalScrollBar()->setValue(offset);
}
