/*
 * Lays the notes out as one flat list of items with rectangles on a single canvas; painting, hit
 * testing, keyboard and accessibility all read that list. setState and resizes rebuild it through
 * relayout, while replaceNote patches a note in place. The canvas's mouse events come through an
 * event filter, which matches press and release by note id to tell taps from long presses.
 * Painting a card asks for its thumbnail, which a coroutine resolves to a source for the shared
 * picture cache, and a later repaint draws the picture.
 */
#include "pages/memo/widgets/memo_note_list_view.h"

#include "pages/memo/utils/memo_date_group_util.h"
#include "pages/memo/widgets/memo_image_embed_builder.h"
#include "pages/memo/widgets/memo_thumbnail.h"
#include "utils/error_zone.h"
#include "utils/theme_util.h"
#include "widget/svg_asset_widget.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>

namespace {
constexpr int memoListPad = 12;
constexpr int memoCardGap = 10;

QColor memoTint(double alpha) { return ThemeUtil::withAlpha(0xFF0099FF, alpha); }

QFont memoListFont(int px, bool bold = false) {
    QFont f;
    f.setPixelSize(px);
    if (bold) f.setWeight(QFont::DemiBold);
    return f;
}

// Puts the chip at the right end of titleRect and then shortens titleRect, so a title drawn
// afterwards elides before it. With text 33 px wide and a right edge at 200, the chip is 41 wide
// from x 159 and the title now ends at 153.
void memoDrawHiddenChip(QPainter& p, QRect& titleRect) {
    const QString text = QStringLiteral("已隐藏");
    const QFont f = memoListFont(11);
    const int w = QFontMetrics(f).horizontalAdvance(text) + 8;
    const QRect chip(titleRect.right() - w, titleRect.center().y() - 8, w, 16);
    p.setPen(Qt::NoPen);
    p.setBrush(ThemeUtil::withAlpha(ThemeUtil::subtitleColor().rgba(), 0.15));
    p.drawRoundedRect(chip, 4, 4);
    p.setFont(f);
    p.setPen(ThemeUtil::subtitleColor());
    p.drawText(chip, Qt::AlignCenter, text);
    titleRect.setRight(chip.left() - 6);
}
} // namespace

class MemoNoteListView::Canvas : public QWidget {
public:
    // Mouse tracking delivers moves with no button held, which the hover highlight depends on.
    explicit Canvas(MemoNoteListView* owner) : QWidget(owner), _owner(owner) { setMouseTracking(true); }

protected:
    void paintEvent(QPaintEvent* e) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        _owner->paintCanvas(p, e->rect());
    }

private:
    MemoNoteListView* _owner;
};

MemoNoteListView::MemoNoteListView(QWidget* parent) : QScrollArea(parent) {
    setObjectName(QStringLiteral("memoNoteList"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // relayout sizes the canvas itself, so the scroll area must not stretch it.
    setWidgetResizable(false);
    viewport()->setAutoFillBackground(false);
    _canvas = new Canvas(this);
    _canvas->setObjectName(QStringLiteral("memoNoteListCanvas"));
    _canvas->installEventFilter(this);
    setWidget(_canvas);
    _longPress.setSingleShot(true);
    _longPress.setInterval(500);
    connect(&_longPress, &QTimer::timeout, this, [this] {
        if (_pressId.isEmpty()) return;
        // The note is looked up again by id, since the items may have been rebuilt during the half
        // second of holding; if it is gone, nothing happens.
        for (const Item& it : _items) {
            if (it.kind != ItemKind::header && it.note.id.value() == _pressId) {
                // Set before the callback, so the release that ends this press is not taken for a
                // tap as well.
                _longPressed = true;
                if (onLongPress) onLongPress(it.note);
                return;
            }
        }
    });
    // The source is not compared, so any picture that arrives repaints the visible part. With the
    // canvas as context, the connection ends when the canvas is destroyed.
    connect(&MemoImagePictureCache::instance(), &MemoImagePictureCache::pictureReady, _canvas,
            [this](const QString&) { _canvas->update(); });
    setAccessibleName(QStringLiteral("备忘录列表"));
    // Tab reaches the notes; a click leaves the focus where it was.
    setFocusPolicy(Qt::TabFocus);
    // relayout dereferences this pointer, so it must exist before the first setState or resize.
    _accessibility = std::make_unique<PaintedListAccessibility>(this, this);
}

MemoNoteListView::~MemoNoteListView() = default;

// Replaces the whole state and lays out again, but leaves _thumbs alone: a card reloads its
// thumbnail when refreshToken or the note's content delta differs from what was last requested.
void MemoNoteListView::setState(State state) {
    _state = std::move(state);
    relayout();
}

bool MemoNoteListView::replaceNote(const MemoNoteEntity& note) {
    const QString id = note.id.value();
    bool anyPinned = false;
    MemoNoteEntity* listed = nullptr;
    const MemoNoteSection* holder = nullptr;
    for (MemoNoteSection& section : _state.sections) {
        for (MemoNoteEntity& n : section.notes) {
            // The scan goes on after the note is found, because anyPinned has to cover the notes
            // of all sections before sectionLabel is asked.
            anyPinned = anyPinned || n.pinnedAt > 0;
            if (!listed && n.id.value() == id) {
                listed = &n;
                holder = &section;
            }
        }
    }
    if (!listed) return false;
    // A changed label means the note belongs under another header, which takes a full setState.
    // Trash mode draws no headers, so the test is skipped there.
    if (!_state.trashMode && MemoNoteListUtil::sectionLabel(note, _state.settings, anyPinned) != holder->label) return false;
    *listed = note;
    // Items carry their own copies of the notes. Updating just the section would leave the old
    // text on screen, and updating just the item would bring it back at the next relayout.
    for (Item& it : _items) {
        if (it.kind != ItemKind::header && it.note.id.value() == id) {
            it.note = note;
            _canvas->update(it.rect);
        }
    }
    return true;
}

void MemoNoteListView::resizeEvent(QResizeEvent* e) {
    QScrollArea::resizeEvent(e);
    relayout();
}

// Rebuilds every item from _state at the current viewport width. Pointers obtained from itemAt are
// invalid afterwards.
void MemoNoteListView::relayout() {
    _items.clear();
    const int width = viewport()->width();
    int y = 4;
    // The trash is shown as rows even when the gallery setting is on.
    const bool gallery = _state.settings.isGallery() && !_state.trashMode;
    for (const MemoNoteSection& section : _state.sections) {
        if (section.label && !_state.trashMode) {
            _items.append(Item{ItemKind::header, QRect(0, y, width, headerHeight), *section.label, {}});
            y += headerHeight;
        }
        if (gallery) {
            // Two equal columns share what the side pads and the gap leave. A viewport of 300
            // gives (300 - 24 - 10) / 2 = 133, so the cards start at x 12 and 155. The floor of 40
            // keeps the width positive in a very narrow view.
            const int cw = std::max(40, (width - 2 * memoListPad - memoCardGap) / 2);
            for (int i = 0; i < section.notes.size(); ++i) {
                const int col = i % 2;
                // y moves down when a new line of cards begins; the last line, full or half, is
                // added after the loop. Three cards therefore take 2 * (188 + 10) = 396.
                if (col == 0 && i > 0) y += cardHeight + memoCardGap;
                _items.append(Item{ItemKind::card, QRect(memoListPad + col * (cw + memoCardGap), y, cw, cardHeight), {},
                                   section.notes[i]});
            }
            if (!section.notes.isEmpty()) y += cardHeight + memoCardGap;
        } else {
            const int h = _state.trashMode ? trashRowHeight : rowHeight;
            for (const MemoNoteEntity& n : section.notes) {
                _items.append(Item{ItemKind::row, QRect(0, y, width, h), {}, n});
                y += h;
            }
        }
    }
    // The canvas is at least as tall as the viewport, so the space below the last note still
    // belongs to it.
    _canvas->resize(width, std::max(y + 8, viewport()->height()));
    // Indexes change with each layout, so the keyboard's entry is found again by note id. If that
    // note is gone the id is dropped too, and the next key starts afresh.
    _keyIndex = -1;
    for (int i = 0; i < _items.size() && !_keyId.isEmpty(); ++i) {
        if (_items[i].kind != ItemKind::header && _items[i].note.id.value() == _keyId) _keyIndex = i;
    }
    if (_keyIndex < 0) _keyId.clear();
    // Announced once the items, the canvas size and _keyIndex agree with each other.
    _accessibility->rowsChanged();
    _canvas->update();
}

PaintedListRow MemoNoteListView::paintedRow(int index) const {
    PaintedListRow out;
    if (index < 0 || index >= _items.size()) return out;
    const Item& it = _items[index];
    // Item rectangles are in canvas coordinates; mapping them to the view takes the scroll
    // position into account.
    out.rect = QRect(_canvas->mapTo(this, it.rect.topLeft()), it.rect.size());
    if (it.kind == ItemKind::header) {
        out.name = it.label;
        out.role = QAccessible::StaticText;
        out.pressable = false;
        return out;
    }
    const MemoNoteEntity& n = it.note;
    QStringList parts{n.displayTitle()};
    if (n.visibilityHidden) parts << QStringLiteral("已隐藏");
    if (_state.trashMode) {
        parts << (_state.trashLine ? _state.trashLine(n) : MemoNoteListUtil::previewText(n.plainText));
        if (_state.retentionText) parts << _state.retentionText(n);
    } else {
        parts << MemoDateGroupUtil::listTimeLabel(_state.settings.dateOf(n)) << MemoNoteListUtil::previewText(n.plainText);
    }
    // Empty parts, such as the preview of a note without text, would otherwise leave doubled
    // separators in the spoken name.
    parts.removeAll(QString());
    out.name = parts.join(QStringLiteral("，"));
    out.selected = n.id.value() == _state.currentId;
    // Assigned in batch mode alone, where rows have a check mark to report.
    if (_state.batchMode) out.checked = _state.selectedIds.contains(n.id.value());
    out.pressable = bool(onTap);
    out.hasMenu = bool(onSecondaryTap);
    return out;
}

// Unlike itemAt this also finds headers, which are rows to a reader. Gaps between cards give -1.
int MemoNoteListView::paintedRowAt(QPoint viewPos) const {
    const QPoint at = _canvas->mapFrom(this, viewPos);
    for (int i = 0; i < _items.size(); ++i) {
        if (_items[i].rect.contains(at)) return i;
    }
    return -1;
}

void MemoNoteListView::pressPaintedRow(int index) {
    if (index < 0 || index >= _items.size() || _items[index].kind == ItemKind::header || !onTap) return;
    const MemoNoteEntity note = _items[index].note; // the tap may show other entries
    onTap(note);
}

void MemoNoteListView::showPaintedRowMenu(int index) {
    if (index < 0 || index >= _items.size() || _items[index].kind == ItemKind::header || !onSecondaryTap) return;
    const MemoNoteEntity note = _items[index].note;
    // There is no pointer position here, so the menu is placed at the middle of the entry.
    onSecondaryTap(note, _canvas->mapToGlobal(_items[index].rect.center()));
}

// Moves the keyboard's entry by step, passing over headers; a step of 0 means settling on the open
// note. In the gallery one step goes to the next card in reading order, not to the card below.
void MemoNoteListView::moveKey(int step) {
    const int n = int(_items.size());
    int at = _keyIndex;
    if (at < 0 || at >= n) {
        // From the open note, else from the edge the key points away from.
        for (int i = 0; i < n && at < 0; ++i) {
            if (_items[i].kind != ItemKind::header && _items[i].note.id.value() == _state.currentId) at = i;
        }
        // Without a current entry, the first key lands on the open note itself instead of moving
        // past it. Failing that, with five items and a header at 0, Down starts from -1 and skips
        // to 1, while Up starts from 5 and lands on 4.
        if (at >= 0) step = 0;
        else if (step == 0) return;
        else at = step > 0 ? -1 : n;
    }
    int next = at + step;
    while (next >= 0 && next < n && _items[next].kind == ItemKind::header) next += step > 0 ? 1 : -1;
    // Running off either end keeps the present entry, as does a list with no notes.
    if (next < 0 || next >= n || (step == 0 && next == _keyIndex)) return;
    _keyIndex = next;
    _keyId = _items[next].note.id.value();
    // The vertical margin is half the entry's height plus 4, so the whole entry scrolls into view
    // and not just its centre: 36 px on either side for a 64 px row.
    ensureVisible(_items[next].rect.center().x(), _items[next].rect.center().y(), 0,
                  _items[next].rect.height() / 2 + 4);
    _canvas->update();
    _accessibility->currentChanged();
}

void MemoNoteListView::keyPressEvent(QKeyEvent* e) {
    if (!PaintedListKeys::keyPress(e, *this, [this](int step) { moveKey(step); })) QScrollArea::keyPressEvent(e);
}

// Focus returns to the entry kept from before. Without one, it tries the open note and then the
// first note; an empty list leaves _keyIndex at -1 and no ring is drawn.
void MemoNoteListView::focusInEvent(QFocusEvent* e) {
    QScrollArea::focusInEvent(e);
    if (_keyIndex >= 0) {
        _accessibility->currentChanged();
    } else {
        moveKey(0);
        if (_keyIndex < 0) moveKey(1);
    }
    _canvas->update();
}

void MemoNoteListView::focusOutEvent(QFocusEvent* e) {
    QScrollArea::focusOutEvent(e);
    _canvas->update();
}

// Headers and gaps give null. The pointer refers into _items, so it must not be kept across a
// relayout.
const MemoNoteListView::Item* MemoNoteListView::itemAt(QPoint pt) const {
    for (const Item& it : _items) {
        if (it.kind != ItemKind::header && it.rect.contains(pt)) return &it;
    }
    return nullptr;
}

bool MemoNoteListView::eventFilter(QObject* watched, QEvent* event) {
    if (watched != _canvas) return QScrollArea::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseMove: {
        auto* me = static_cast<QMouseEvent*>(event);
        const Item* it = itemAt(me->position().toPoint());
        const QString id = it ? it->note.id.value() : QString();
        // Comparing ids limits repaints to moves that enter another note or leave the notes.
        if (id != _hoverId) {
            _hoverId = id;
            _canvas->setCursor(it ? Qt::PointingHandCursor : Qt::ArrowCursor);
            _canvas->update();
        }
        break;
    }
    case QEvent::Leave:
        _hoverId.clear();
        _canvas->update();
        break;
    case QEvent::MouseButtonPress: {
        auto* me = static_cast<QMouseEvent*>(event);
        const Item* it = itemAt(me->position().toPoint());
        _longPressed = false;
        // The press is remembered by id, not by pointer, so it survives a relayout before the
        // release.
        _pressId = it ? it->note.id.value() : QString();
        if (it && me->button() == Qt::LeftButton) _longPress.start();
        if (it && me->button() == Qt::RightButton && onSecondaryTap) {
            onSecondaryTap(it->note, me->globalPosition().toPoint());
        }
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* me = static_cast<QMouseEvent*>(event);
        _longPress.stop();
        const Item* it = itemAt(me->position().toPoint());
        // A tap needs the left button released over the note it was pressed on, with no long press
        // fired in between. Pressing one note and releasing over another does nothing.
        if (me->button() == Qt::LeftButton && !_longPressed && it && it->note.id.value() == _pressId && onTap) {
            const MemoNoteEntity note = it->note;
            // Cleared before the callback, so whatever onTap sets off finds no press pending.
            _pressId.clear();
            onTap(note);
        }
        _pressId.clear();
        return true;
    }
    default:
        break;
    }
    return QScrollArea::eventFilter(watched, event);
}

void MemoNoteListView::paintCanvas(QPainter& p, const QRect& clip) {
    for (const Item& it : _items) {
        // Skipping items outside the clip also keeps cards out of view from requesting their
        // thumbnails.
        if (!it.rect.intersects(clip)) continue;
        if (it.kind == ItemKind::header) {
            p.setFont(memoListFont(13, true));
            p.setPen(ThemeUtil::subtitleColor());
            const QRect r = it.rect.adjusted(memoListPad + 4, 0, -memoListPad, -1);
            p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, it.label);
            p.setPen(ThemeUtil::containerSeparatorColor());
            p.drawLine(r.left(), it.rect.bottom(), r.right(), it.rect.bottom());
        } else if (it.kind == ItemKind::row) {
            paintRow(p, it);
        } else {
            paintCard(p, it);
        }
    }
    // The ring comes last so that no entry paints over it. A row's highlight is inset by 6, so an
    // inset of 5 puts the ring just outside it; a card fills its rectangle and needs only 1.
    if (hasFocus() && _keyIndex >= 0 && _keyIndex < _items.size()) {
        const int inset = _items[_keyIndex].kind == ItemKind::card ? 1 : 5;
        PaintedListKeys::paintRing(p, QRectF(_items[_keyIndex].rect).adjusted(inset, 1, -inset, -1), 8);
    }
}

void MemoNoteListView::paintCheck(QPainter& p, const QRect& slot, bool selected) {
    const QString asset = selected ? QStringLiteral("assets/svgs/checkbox_fill.svg")
                                   : QStringLiteral("assets/svgs/checkbox_stroke.svg");
    const QColor color = selected ? ThemeUtil::accentColor() : ThemeUtil::subtitleColor();
    // Centres the 16 px icon in its slot; a slot 24 wide leaves 4 on each side.
    const QRect icon(slot.left() + (slot.width() - 16) / 2, slot.center().y() - 8, 16, 16);
    // Rendering at the device's pixel ratio keeps the icon sharp on scaled displays.
    const QImage img = SvgAssetWidget::render(asset, QSizeF(16, 16), color, p.device()->devicePixelRatioF());
    p.drawImage(icon, img);
}

void MemoNoteListView::paintPreviewLine(QPainter& p, const QRect& r, const MemoNoteEntity& note, bool current) {
    // Time and preview are elided as one string, so a narrow line loses the end of the preview
    // first.
    const QString text = MemoDateGroupUtil::listTimeLabel(_state.settings.dateOf(note)) + QStringLiteral("  ") +
                         MemoNoteListUtil::previewText(note.plainText);
    const QFont f = memoListFont(12);
    p.setFont(f);
    p.setPen(current ? memoTint(0.55) : ThemeUtil::subtitleColor());
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, QFontMetrics(f).elidedText(text, Qt::ElideRight, r.width()));
}

// Offsets add up from the row's top: the box starts at 2, the title covers 10 to 33 and the
// preview 35 to 52. In the trash a second line follows at 53 to 70, which is why trashRowHeight
// exceeds rowHeight by 18. Changing one of these numbers means checking the others.
void MemoNoteListView::paintRow(QPainter& p, const Item& item) {
    const MemoNoteEntity& n = item.note;
    const bool current = n.id.value() == _state.currentId;
    const bool hover = n.id.value() == _hoverId;
    QRect box = item.rect.adjusted(6, 2, -6, -2);
    if (current || hover) {
        p.setPen(Qt::NoPen);
        p.setBrush(current ? memoTint(0.1) : ThemeUtil::pageBgColor());
        p.drawRoundedRect(box, 8, 8);
    }
    QRect content = box.adjusted(memoListPad - 6, 8, -(memoListPad - 6), -8);
    if (_state.batchMode) {
        paintCheck(p, QRect(content.left(), content.top(), 24, content.height()), _state.selectedIds.contains(n.id.value()));
        content.setLeft(content.left() + 24);
    }
    QRect title(content.left(), content.top(), content.width(), 24);
    // The chip goes first because it narrows the title rectangle used for eliding below.
    if (n.visibilityHidden) memoDrawHiddenChip(p, title);
    const QFont tf = memoListFont(15, true);
    p.setFont(tf);
    p.setPen(current ? ThemeUtil::accentColor() : ThemeUtil::titleColor());
    p.drawText(title, Qt::AlignLeft | Qt::AlignVCenter, QFontMetrics(tf).elidedText(n.displayTitle(), Qt::ElideRight, title.width()));
    const QRect preview(content.left(), title.bottom() + 2, content.width(), 18);
    if (_state.trashMode) {
        const QFont f = memoListFont(12);
        p.setFont(f);
        p.setPen(current ? memoTint(0.7) : ThemeUtil::subtitleColor());
        const QString line = _state.trashLine ? _state.trashLine(n) : MemoNoteListUtil::previewText(n.plainText);
        p.drawText(preview, Qt::AlignLeft | Qt::AlignVCenter, QFontMetrics(f).elidedText(line, Qt::ElideRight, preview.width()));
        if (_state.retentionText) {
            p.drawText(preview.translated(0, 18), Qt::AlignLeft | Qt::AlignVCenter, _state.retentionText(n));
        }
    } else {
        paintPreviewLine(p, preview, n, current);
    }
}

// Runs at each paint of a card, so it must be cheap when nothing changed. The entry is stamped
// with token and delta before the load starts, which keeps repaints during loading from starting a
// second one.
void MemoNoteListView::requestThumbnail(const MemoNoteEntity& note) {
    const QString id = note.id.value();
    Thumb& t = _thumbs[id];
    if (t.token == _state.refreshToken && t.delta == note.contentDelta) return;
    t.token = _state.refreshToken;
    t.delta = note.contentDelta;
    t.loaded = false;
    // The old picture's source is dropped at once, so the card shows the memo icon until the new
    // load ends.
    t.source.reset();
    ErrorZone::spawn(loadThumbnail(QPointer<MemoNoteListView>(this), id, note.contentDelta, t.token));
}

// The captures of a lambda die with it: a coroutine takes its values as parameters.
QCoro::Task<void> MemoNoteListView::loadThumbnail(QPointer<MemoNoteListView> self, QString id, QString delta, int token) {
    QCoro::Task<std::optional<MemoThumbnailSource>> loading = MemoThumbnail::loadSource(id, delta);
    std::optional<MemoThumbnailSource> source;
    try {
        source = co_await loading;
    } catch (...) {
        // A failed load counts as a note without a picture. It is not tried again until the token
        // or the delta changes.
        source.reset();
    }
    // The view may have been destroyed while the load was pending; the QPointer is null then.
    if (!self) co_return;
    auto it = self->_thumbs.find(id);
    // A newer request may have restamped the entry meanwhile. If a note changes from delta A to B
    // while A is loading, A's result is discarded here and B's own load fills the entry.
    if (it == self->_thumbs.end() || it->token != token || it->delta != delta) co_return;
    it->loaded = true;
    if (source) it->source = source->pictureSource();
    if (it->source) MemoImagePictureCache::instance().request(*it->source);
    // Needed even after the request, since a picture already in the cache can be drawn right away.
    self->_canvas->update();
}

void MemoNoteListView::paintCard(QPainter& p, const Item& item) {
    const MemoNoteEntity& n = item.note;
    const bool current = n.id.value() == _state.currentId;
    const bool selected = _state.batchMode && _state.selectedIds.contains(n.id.value());
    const bool hover = n.id.value() == _hoverId;
    const QRect box = item.rect;
    p.setBrush(current ? memoTint(0.1) : ThemeUtil::pageBgColor());
    if (current || selected) p.setPen(QPen(ThemeUtil::accentColor(), 1.5));
    else if (hover) p.setPen(QPen(memoTint(0.45), 1));
    else p.setPen(Qt::NoPen);
    // The inset of 0.75 is half the widest pen, so the 1.5 px outline stays inside the card's
    // rectangle.
    p.drawRoundedRect(QRectF(box).adjusted(0.75, 0.75, -0.75, -0.75), 10, 10);

    const QRect thumb(box.left() + 8, box.top() + 8, box.width() - 16, thumbnailHeight);
    requestThumbnail(n);
    // Read after requestThumbnail, which has created or refreshed the entry.
    const Thumb& t = _thumbs[n.id.value()];
    QImage picture;
    if (t.source) picture = MemoImagePictureCache::instance().picture(*t.source);
    p.save();
    QPainterPath clip;
    clip.addRoundedRect(thumb, 6, 6);
    p.setClipPath(clip);
    if (!picture.isNull()) {
        // Scales the picture to cover the thumbnail and crops the excess evenly. A 400x300 picture
        // for a 117x112 thumbnail becomes 149x112, and the part shown starts at x 16.
        const QSize s = picture.size().scaled(thumb.size(), Qt::KeepAspectRatioByExpanding);
        const QRect src(QPoint((s.width() - thumb.width()) / 2, (s.height() - thumb.height()) / 2), thumb.size());
        const QImage scaled = picture.scaled(s, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        p.drawImage(thumb, scaled, src);
    } else {
        p.fillRect(thumb, ThemeUtil::containerColor());
        const QImage icon = SvgAssetWidget::render(QStringLiteral("assets/svgs/memo.svg"), QSizeF(32, 32),
                                                   ThemeUtil::subtitleColor(), p.device()->devicePixelRatioF());
        p.drawImage(QRect(thumb.center().x() - 16, thumb.center().y() - 16, 32, 32), icon);
    }
    // Lifts the rounded clip, without which the title and preview below the thumbnail would be cut
    // away.
    p.restore();
    if (n.visibilityHidden) {
        QRect chipLine(thumb.left() + 6, thumb.top() + 6, 60, 18);
        chipLine.setRight(chipLine.left() + 60);
        // memoDrawHiddenChip shortens the rectangle it is given, so it gets a copy. The chip lies
        // over the picture here and takes no room from the title.
        QRect r = chipLine;
        memoDrawHiddenChip(p, r);
    }
    // Measured from the card's top, the thumbnail ends at 119, the title covers 127 to 148 and the
    // preview 152 to 169, within a cardHeight of 188.
    QRect title(box.left() + 10, thumb.bottom() + 8, box.width() - 20, 22);
    if (_state.batchMode) {
        paintCheck(p, QRect(title.left(), title.top(), 24, title.height()), selected);
        title.setLeft(title.left() + 24);
    }
    const QFont tf = memoListFont(14, true);
    p.setFont(tf);
    p.setPen(current ? ThemeUtil::accentColor() : ThemeUtil::titleColor());
    p.drawText(title, Qt::AlignLeft | Qt::AlignVCenter, QFontMetrics(tf).elidedText(n.displayTitle(), Qt::ElideRight, title.width()));
    paintPreviewLine(p, QRect(box.left() + 10, title.bottom() + 4, box.width() - 20, 18), n, current);
}
