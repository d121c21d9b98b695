/*
 * Shows the room chat as a list that measures and paints its rows itself instead of creating a
 * widget for each. SpellingChatMessageList passes messages to the model, which keeps one tile per
 * message; the view asks the delegate for heights and painting, and the delegate forwards both to
 * the tile. Tiles cache their layout by font generation and width, the view caches row offsets in
 * _tops, and the delegate caches avatar pixmaps. Each cache has its own trigger for being dropped,
 * so a change to fonts, padding or row content must reach the right one. Measuring and painting
 * must wrap text at the same width, or text and bubbles stop matching.
 */
#include "pages/spelling/widgets/spelling_chat_message_list.h"
#include "utils/string_util.h"

#include "pages/spelling/logics/room_chat_scroll_controller.h"
#include "utils/theme_util.h"
#include "widget/cached_image.h"
#include "widget/dialog_frame.h"
#include "widget/mouse_hover.h"
#include "widget/user_decoration_views.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QSvgRenderer>
#include <QTextLayout>
#include <QVBoxLayout>
#include <cmath>

namespace {

// The paddings are used twice, in parts() to size a box and in paint() to inset its text, so the
// two places have to keep using the same constants.
constexpr int kBubblePadX = 10;
constexpr int kBubblePadY = 6;
constexpr int kNoticePadX = 8;
constexpr int kNoticePadY = 3;
constexpr int kNearMargin = 15; // the avatar's side of a message row, and both sides of a notice
constexpr int kFarMargin = 70;  // the other side of a message row
constexpr int kGap = 5;
// A line is given two pixels more than it measures, so that rounding never wraps it.
constexpr int kLineSlack = 2;
// A width no message reaches, so that a layout at this width breaks only at explicit line
// separators and yields the natural size.
constexpr double kUnbounded = 1e6;

int chatCeilPx(double v) {
    // The small subtraction absorbs floating-point noise: 40.0000000001 stays 40 instead of
    // growing to 41, while 40.2 still becomes 41.
    return int(std::ceil(v - 1e-9));
}

// Lays the text out in lines no wider than `width`, breaking between words and, where one word
// is longer than a line, inside it. Returns the widest line and the height.
QSizeF chatLayOut(QTextLayout& layout, double width, Qt::Alignment alignment) {
    QTextOption option(alignment);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    double y = 0;
    double widest = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width has to be set first: it decides how much text the line takes, and with that
        // its height, its natural width and where the next line starts.
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
        widest = std::max(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    return {widest, y};
}

double chatWrappedHeight(const QString& text, const QFont& font, double width) {
    QTextLayout layout(text, font);
    return chatLayOut(layout, width, Qt::AlignLeft).height();
}

// A rounded box whose corners may differ: top-left, top-right, bottom-right, bottom-left.
QPainterPath chatRoundedBox(const QRectF& r, std::array<double, 4> radii) {
    const auto [tl, tr, br, bl] = radii;
    QPainterPath path;
    path.moveTo(r.left() + tl, r.top());
    path.lineTo(r.right() - tr, r.top());
    // A negative sweep runs clockwise, so each arc ends where the next straight edge begins and
    // the outline stays one continuous path.
    path.arcTo(QRectF(r.right() - 2 * tr, r.top(), 2 * tr, 2 * tr), 90, -90);
    path.lineTo(r.right(), r.bottom() - br);
    path.arcTo(QRectF(r.right() - 2 * br, r.bottom() - 2 * br, 2 * br, 2 * br), 0, -90);
    path.lineTo(r.left() + bl, r.bottom());
    path.arcTo(QRectF(r.left(), r.bottom() - 2 * bl, 2 * bl, 2 * bl), 270, -90);
    path.lineTo(r.left(), r.top() + tl);
    path.arcTo(QRectF(r.left(), r.top(), 2 * tl, 2 * tl), 180, -90);
    path.closeSubpath();
    return path;
}

void drawChatText(QPainter& p, const QString& text, const QFont& font, const QRect& box, Qt::Alignment alignment,
              const QColor& colour) {
    QTextLayout layout(text, font);
    // Breaks the lines again rather than reusing the measured layout. The box must therefore have
    // the inner width that parts() measured with, or the text may take more lines than its bubble
    // has room for.
    chatLayOut(layout, box.width(), alignment);
    p.setPen(colour);
    layout.draw(&p, box.topLeft());
}

// The application's logo in a circle with a thin outline around it.
void paintChatLogo(QPainter& p, const QRectF& box) {
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF circle = box.adjusted(1, 1, -1, -1);
    p.setPen(QPen(ThemeUtil::containerSeparatorColor(), 1));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(circle.adjusted(-0.5, -0.5, 0.5, 0.5));
    QPainterPath clip;
    clip.addEllipse(circle);
    // Set only after the outline is drawn, because the outline lies just outside the circle and
    // the clip would cut it away.
    p.setClipPath(clip);
    // The logo's own rounded square covers the circle.
    QSvgRenderer logo(QStringLiteral(":/") + SpellingChatMessageTile::logoAsset);
    logo.render(&p, circle.adjusted(-3, -3, 3, 3));
}

const SpellingChatMessageModel* chatModel(const QModelIndex& index) {
    // The cast is unchecked: the index must come straight from a SpellingChatMessageModel, so a
    // proxy model can't be put between the model and the view.
    return static_cast<const SpellingChatMessageModel*>(index.model());
}

QString chatAvatarKey(const SpellingChatMessageTile& tile) {
    if (tile.kind() == SpellingChatMessageTile::Kind::administrator) {
        return QStringLiteral("logo");
    }
    const std::optional<UserEntity>& user = tile.message().fromUser;
    if (!user) {
        return QStringLiteral("none");
    }
    const std::optional<DecorationItemEntity> frame = user->avatarFrame();
    // Everything that alters the avatar's look goes into the key, so messages with the same
    // picture, availability and frame share one pixmap. The control character between the parts
    // keeps two different sets of addresses from joining into the same string.
    return user->avatar.value_or(QString()) + QChar(0x1F) + (user->avatarAvailable != false ? u'1' : u'0') +
           QChar(0x1F) + (frame ? frame->displayUrl() : QString());
}

} // namespace

// ---- fonts ----

SpellingChatFonts SpellingChatFonts::from(const QFont& base) {
    SpellingChatFonts f{base, base, base};
    f.nickname.setPixelSize(11);
    f.nickname.setWeight(QFont::Medium);
    f.bubble.setPixelSize(13);
    f.notice.setPixelSize(11);
    f.notice.setWeight(QFont::DemiBold);
    return f;
}

// ---- the tile ----

SpellingChatMessageTile::Kind SpellingChatMessageTile::kindOf(const RoomMessageEntity& message) {
    // Types other than "1" and "2" fall through to a notice, which shows the text without sender
    // or avatar.
    if (message.type == QLatin1String("1")) {
        return Kind::member;
    }
    if (message.type == QLatin1String("2")) {
        return Kind::administrator;
    }
    return Kind::notice;
}

bool SpellingChatMessageTile::isOwnMessage(const RoomMessageEntity& message, std::optional<qint64> userId) {
    // Both ids must be known. Without the checks a message lacking a sender id would compare equal
    // to a signed-out user and count as their own.
    return message.fromUser && message.fromUser->userId && userId && *message.fromUser->userId == *userId;
}

int SpellingChatMessageTile::avatarSide() {
    return chatCeilPx(avatarSize * avatarFrameScale);
}

// _kind and _own are computed from _message, not from the parameter, which has been moved from by
// then. _message must therefore stay declared before them, since members are initialised in the
// order of declaration.
SpellingChatMessageTile::SpellingChatMessageTile(RoomMessageEntity message, std::optional<qint64> userId)
    : _message(std::move(message)), _kind(kindOf(_message)), _own(isOwnMessage(_message, userId)) {
    // The text layout breaks lines at line separators only; a cluster too long to shape is
    // shown shortened.
    _text = StringUtil::shortenedClusters(content());
    _text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    if (_kind != Kind::notice) {
        const QString nick = _message.fromUser ? _message.fromUser->nick.value_or(QString()) : QString();
        // A sender without a nickname gets the administrator label, whatever the kind. Notices
        // keep an empty nickname, which the model uses to leave the name out of the accessible
        // text.
        _nickname = nick.isEmpty() ? QStringLiteral("房间管理员") : StringUtil::boundedName(nick);
    }
}

const QFont& SpellingChatMessageTile::_textFont(const SpellingChatFonts& fonts) const {
    return _kind == Kind::notice ? fonts.notice : fonts.bubble;
}

// Finds the text's size without wrapping, once per font generation. Most of the cost of a width
// change is saved this way for short messages, because their natural size still fits and needs no
// new layout.
void SpellingChatMessageTile::_measure(const SpellingChatFonts& fonts, int fontGeneration) const {
    if (_measuredFor == fontGeneration) {
        return;
    }
    QTextLayout layout(_text, _textFont(fonts));
    const QSizeF natural = chatLayOut(layout, kUnbounded, Qt::AlignLeft);
    _naturalWidth = natural.width();
    _naturalHeight = natural.height();
    _measuredFor = fontGeneration;
    // The cached parts were built with the old font, so they are invalidated even if the width
    // stays the same.
    _partsWidth = -1;
}

SpellingChatMessageTile::Parts SpellingChatMessageTile::parts(int width, const SpellingChatFonts& fonts,
                                                              int fontGeneration) const {
    // Must run before the width test below, because it is what resets _partsWidth after a font
    // change.
    _measure(fonts, fontGeneration);
    if (_partsWidth == width) {
        return _parts;
    }
    const QFont& font = _textFont(fonts);
    // The text's height in a box of at most `room` pixels, and the box's width.
    auto fit = [&](int room, int pad) {
        // A text 50.3 px wide in a message bubble needs 51 + 20 + 2 = 73 px. If that fits, the
        // bubble is exactly this wide and the text is not laid out again.
        const int natural = chatCeilPx(_naturalWidth) + 2 * pad + kLineSlack;
        if (natural <= room) {
            return std::pair{natural, chatCeilPx(_naturalHeight)};
        }
        // A wrapped text takes the whole room, even when its widest line is shorter. The inner
        // width is kept at 1 or more for very narrow views.
        return std::pair{room, chatCeilPx(chatWrappedHeight(_text, font, std::max(1, room - 2 * pad)))};
    };
    Parts p;
    if (_kind == Kind::notice) {
        const auto [w, textHeight] = fit(std::max(1, width - 2 * kNearMargin), kNoticePadX);
        const int h = textHeight + 2 * kNoticePadY;
        // Notices are centred: in a view 300 px wide, a box of 100 starts at 100. The row gap is
        // part of the row's height and lies below the box.
        p.bubble = QRect((width - w) / 2, 0, w, h);
        p.height = h + rowGap;
    } else {
        const int side = _kind == Kind::administrator ? logoSide : avatarSide();
        // With a width of 300 and an avatar side of 40, an own message has its avatar at 245 and
        // its column from 70 to 240. Another member's avatar is at 15 and the column runs from 60
        // to 230, so both sides have 170 px for the bubble.
        const int avatarX = _own ? width - kNearMargin - side : kNearMargin;
        const int columnLeft = _own ? kFarMargin : kNearMargin + side + kGap;
        const int columnRight = _own ? avatarX - kGap : width - kFarMargin;
        // In a very narrow view the column could shrink to nothing or below; the bubble is then
        // laid out as if it had 40 px.
        const int room = std::max(40, columnRight - columnLeft);
        const int nickHeight = chatCeilPx(QFontMetricsF(fonts.nickname).height());
        const auto [w, textHeight] = fit(room, kBubblePadX);
        const int bubbleHeight = textHeight + 2 * kBubblePadY;
        p.avatar = QRect(avatarX, 0, side, side);
        p.nickname = QRect(columnLeft, 0, std::max(0, columnRight - columnLeft), nickHeight);
        // An own bubble ends at the column's right edge and grows to the left; the others start at
        // the left edge.
        p.bubble = QRect(_own ? columnRight - w : columnLeft, nickHeight + kGap, w, bubbleHeight);
        // A short message can be lower than its avatar, so the taller of the two sets the row's
        // height.
        p.height = std::max(side, nickHeight + kGap + bubbleHeight) + rowGap;
    }
    _partsWidth = width;
    _parts = p;
    return p;
}

void SpellingChatMessageTile::paint(QPainter& painter, const QRect& row, const Parts& parts,
                                    const SpellingChatFonts& fonts, const QPixmap& avatar) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The parts are relative to the row, so the painter is moved to the row's corner; save() and
    // restore() keep this from leaking into the next row.
    painter.translate(row.topLeft());
    painter.setPen(Qt::NoPen);
    if (_kind == Kind::notice) {
        painter.setBrush(QColor(0x9E, 0x9E, 0x9E, qRound(0.35 * 255)));
        painter.drawPath(chatRoundedBox(QRectF(parts.bubble), {5, 5, 5, 5}));
        drawChatText(painter, _text, fonts.notice, parts.bubble.adjusted(kNoticePadX, kNoticePadY, -kNoticePadX, 0),
                 Qt::AlignHCenter, Qt::white);
        painter.restore();
        return;
    }
    painter.setBrush(_own ? ThemeUtil::withAlpha(0xFF0099FF, 0.4) : ThemeUtil::pageBgColor());
    // The top corner next to the avatar is the sharper one: top-right for own messages, top-left
    // for the others.
    painter.drawPath(chatRoundedBox(QRectF(parts.bubble), _own ? std::array<double, 4>{10, 2, 10, 10}
                                                           : std::array<double, 4>{2, 10, 10, 10}));
    drawChatText(painter, _text, fonts.bubble, parts.bubble.adjusted(kBubblePadX, kBubblePadY, -kBubblePadX, 0),
             Qt::AlignLeft, ThemeUtil::titleColor());

    painter.setFont(fonts.nickname);
    painter.setPen(ThemeUtil::titleColor());
    const QString nick =
        QFontMetricsF(fonts.nickname).elidedText(_nickname, Qt::ElideRight, parts.nickname.width());
    painter.drawText(parts.nickname, (_own ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter, nick);

    // The pixmap already carries its device pixel ratio, so it is placed by its corner alone and
    // not scaled to the rectangle.
    if (!avatar.isNull()) {
        painter.drawPixmap(parts.avatar.topLeft(), avatar);
    }
    painter.restore();
}

// ---- the model ----

int SpellingChatMessageModel::rowCount(const QModelIndex& parent) const {
    // A flat list: rows have no children, which Qt expects to be reported as 0 for a valid parent.
    return parent.isValid() ? 0 : int(_tiles.size());
}

QVariant SpellingChatMessageModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const SpellingChatMessageTile& tile = tileAt(index.row());
    // Gives the message as received, not the shortened text with replaced line breaks that is
    // painted.
    if (role == Qt::DisplayRole) {
        return tile.content();
    }
    if (role == Qt::AccessibleTextRole) {
        return tile.nickname().isEmpty() ? tile.content() : tile.nickname() + QStringLiteral("：") + tile.content();
    }
    return {};
}

namespace {

// Compares by value, since no message id is consulted: two messages with equal content, type, time
// and sender count as the same one.
bool sameChatMessage(const RoomMessageEntity& a, const RoomMessageEntity& b) {
    const auto sender = [](const RoomMessageEntity& m) { return m.fromUser ? m.fromUser->userId : std::nullopt; };
    return a.content == b.content && a.type == b.type && a.time == b.time && sender(a) == sender(b);
}

} // namespace

void SpellingChatMessageModel::setMessages(const QList<RoomMessageEntity>& messages, std::optional<qint64> userId) {
    const qsizetype shown = qsizetype(_tiles.size());
    // The room's list only grows at its end or is replaced whole, so its two ends tell the cases
    // apart without comparing every message on every arrival.
    const bool grew = userId == _userId && messages.size() >= shown &&
                      (shown == 0 || (sameChatMessage(messages[0], _tiles.front().message()) &&
                                      sameChatMessage(messages[shown - 1], _tiles.back().message())));
    // Another user id forces a rebuild even with the same messages, because each tile fixes at
    // construction whether it is the user's own.
    if (!grew) {
        beginResetModel();
        _userId = userId;
        _tiles.clear();
        _tiles.reserve(size_t(messages.size()));
        for (const RoomMessageEntity& m : messages) {
            _tiles.emplace_back(m, userId);
        }
        endResetModel();
        return;
    }
    // Nothing was added, and an insertion with an empty range must not be announced to the views.
    if (messages.size() == shown) {
        return;
    }
    // With 3 rows shown and 5 messages given, this announces rows 3 to 4. The existing tiles keep
    // their measurements, so an arrival costs only the layout of the new rows.
    beginInsertRows({}, int(shown), int(messages.size() - 1));
    for (qsizetype i = shown; i < messages.size(); ++i) {
        _tiles.emplace_back(messages[i], userId);
    }
    endInsertRows();
}

// ---- the delegate ----

SpellingChatMessageDelegate::SpellingChatMessageDelegate(QObject* parent) : QAbstractItemDelegate(parent) {}

SpellingChatMessageDelegate::~SpellingChatMessageDelegate() {
    // The host has no parent widget, so nothing else would delete it. The avatar views are its
    // children and go with it.
    delete _avatarHost.data();
}

const SpellingChatFonts& SpellingChatMessageDelegate::_fonts(const QFont& base) const {
    if (!_haveFonts || base != _base) {
        _base = base;
        _derived = SpellingChatFonts::from(base);
        _haveFonts = true;
        // Tiles compare this number instead of whole fonts. Raising it makes every tile measure
        // itself again the next time its parts are asked for, without a pass over all of them.
        ++_fontGeneration;
    }
    return _derived;
}

SpellingChatMessageTile::Parts SpellingChatMessageDelegate::partsOf(const QModelIndex& index, int width,
                                                                   const QFont& base) const {
    // Kept as its own statement before the call below, because _fonts() may raise _fontGeneration
    // and the tile has to receive the new number.
    const SpellingChatFonts& fonts = _fonts(base);
    return chatModel(index)->tileAt(index.row()).parts(width, fonts, _fontGeneration);
}

QSize SpellingChatMessageDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The width comes from the option's rectangle, so the caller must fill it in; wrapping, and
    // thus the height, depends on it.
    const int width = option.rect.width();
    return {width, partsOf(index, width, option.font).height};
}

void SpellingChatMessageDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) const {
    const SpellingChatMessageTile& tile = chatModel(index)->tileAt(index.row());
    const SpellingChatMessageTile::Parts parts = partsOf(index, option.rect.width(), option.font);
    const QPixmap avatar = tile.kind() == SpellingChatMessageTile::Kind::notice
                               ? QPixmap()
                               : _avatarPixmap(tile, painter->device()->devicePixelRatioF());
    tile.paint(*painter, option.rect, parts, _fonts(option.font), avatar);
}

void SpellingChatMessageDelegate::clearAvatarCache() {
    // Drops only the painted pixmaps. The avatar views stay with their loaded pictures and are
    // rendered again at the next paint.
    _avatarPixmaps.clear();
}

QPixmap SpellingChatMessageDelegate::_avatarPixmap(const SpellingChatMessageTile& tile, qreal dpr) const {
    const QString key = chatAvatarKey(tile);
    // A pixmap made for another device pixel ratio, as after a move to a different screen, is not
    // reused; the insert at the end replaces it.
    if (const auto it = _avatarPixmaps.constFind(key);
        it != _avatarPixmaps.cend() && qFuzzyCompare(it->devicePixelRatio(), dpr)) {
        return *it;
    }
    const bool logo = tile.kind() == SpellingChatMessageTile::Kind::administrator;
    const int side = logo ? SpellingChatMessageTile::logoSide : SpellingChatMessageTile::avatarSide();
    // Allocated in device pixels: a side of 40 at a ratio of 1.5 gives 60 x 60. With the ratio set
    // on the pixmap, painting goes on in logical pixels.
    QPixmap pixmap(QSize(side, side) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    if (logo) {
        QPainter p(&pixmap);
        paintChatLogo(p, QRectF(0, 0, side, side));
    } else {
        QPointer<AvatarWithFrame>& view = _avatarViews[key];
        if (!view) {
            // The host is never shown: its avatars only load and paint into the pixmaps.
            if (!_avatarHost) {
                _avatarHost = new QWidget;
                _avatarHost->setAttribute(Qt::WA_DontShowOnScreen);
            }
            AvatarWithFrameOptions o;
            o.size = SpellingChatMessageTile::avatarSize;
            o.frameScale = SpellingChatMessageTile::avatarFrameScale;
            if (const std::optional<UserEntity>& user = tile.message().fromUser) {
                o.avatarUrl = user->avatar;
                o.avatarDisplayable = user->avatarAvailable != false;
                o.avatarFrame = user->avatarFrame();
            }
            view = new AvatarWithFrame(o, _avatarHost);
            // Painting is const, but the callback below changes the cache later, outside any paint
            // call, and emits a signal.
            auto* self = const_cast<SpellingChatMessageDelegate*>(this);
            for (CachedImage* image : view->findChildren<CachedImage*>()) {
                connect(image, &CachedImage::stateChanged, self, [self, key] {
                    // The stored pixmap shows the previous state of the picture. Removing it
                    // before the signal makes the repaint that follows render the view again.
                    self->_avatarPixmaps.remove(key);
                    Q_EMIT self->avatarsChanged();
                });
            }
        }
        // Only the children are drawn, without a window background, so the area around the avatar
        // stays transparent.
        view->render(&pixmap, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    // The pixmap is stored even if the picture is still loading; the state change handler above
    // removes it once there is something new to show.
    _avatarPixmaps.insert(key, pixmap);
    return pixmap;
}

// ---- the view ----

SpellingChatMessageView::SpellingChatMessageView(QWidget* parent) : QAbstractItemView(parent) {
    setObjectName(QStringLiteral("chatScroll"));
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(NoSelection);
    setEditTriggers(NoEditTriggers);
    setAutoScroll(false);
    // Rows have nothing to select or edit: a press on the list only scrolls it.
    setFocusPolicy(Qt::NoFocus);
    setVerticalScrollMode(ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    DialogFrame::styleThinScrollBar(verticalScrollBar());
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
}

QStyleOptionViewItem SpellingChatMessageView::_rowOption(int row) const {
    QStyleOptionViewItem option;
    option.initFrom(viewport());
    option.font = font();
    // Rectangles are in viewport coordinates, hence the scroll offset. A row of 0 or more must
    // already be measured, as its height is the difference of two neighbouring entries in _tops.
    option.rect = QRect(0, row < 0 ? 0 : _rowTop(row) - verticalOffset(), viewport()->width(),
                        row < 0 ? 0 : _tops[size_t(row) + 1] - _tops[size_t(row)]);
    return option;
}

// Brings _tops up to date. It holds the running sum of row heights and so has one entry more than
// there are measured rows: heights 40 and 52 give 0, 40, 92. Callers cut the vector back to the
// first doubtful row, and only the rows from there on are measured here.
void SpellingChatMessageView::_ensureMeasured() const {
    QAbstractItemModel* m = model();
    const int rows = m ? m->rowCount(rootIndex()) : 0;
    const int width = viewport()->width();
    // Rows are measured at the width they show at: not before the view is shown.
    if (!isVisible()) {
        return;
    }
    // Either change can alter the wrapping of every row, so all heights are dropped. The leading 0
    // stays, because other methods read the last entry without checking for an empty vector.
    if (width != _measuredWidth || font() != _measuredFont) {
        _tops.assign(1, 0);
        _measuredWidth = width;
        _measuredFont = font();
    }
    if (int(_tops.size()) - 1 > rows) {
        _tops.resize(size_t(rows) + 1);
    }
    if (int(_tops.size()) - 1 == rows) {
        return;
    }
    QAbstractItemDelegate* delegate = itemDelegate();
    QStyleOptionViewItem option;
    option.initFrom(viewport());
    option.font = font();
    option.rect = QRect(0, 0, width, 0);
    _tops.reserve(size_t(rows) + 1);
    for (int row = int(_tops.size()) - 1; row < rows; ++row) {
        const int h = delegate ? delegate->sizeHint(option, m->index(row, 0, rootIndex())).height() : 0;
        _tops.push_back(_tops.back() + h);
    }
}

int SpellingChatMessageView::contentHeight() const {
    _ensureMeasured();
    return topPadding + _tops.back();
}

int SpellingChatMessageView::verticalOffset() const {
    return verticalScrollBar()->value();
}

int SpellingChatMessageView::_rowAt(int contentY) const {
    // The last row whose top is at or above the point.
    const int y = contentY - topPadding;
    // The final total is left out of the search. With 0, 40, 92 a y of 45 gives row 1; a point
    // inside the top padding gives -1, and one below the content gives the last row, so callers
    // check both ends.
    const auto it = std::upper_bound(_tops.begin(), _tops.end() - 1, y);
    return int(it - _tops.begin()) - 1;
}

QRect SpellingChatMessageView::visualRect(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != model()) {
        return {};
    }
    _ensureMeasured();
    // Rows stay unmeasured while the view is hidden, and then have no rectangle.
    if (index.row() >= int(_tops.size()) - 1) {
        return {};
    }
    return _rowOption(index.row()).rect;
}

SpellingChatMessageTile::Parts SpellingChatMessageView::rowParts(int row) const {
    auto* delegate = qobject_cast<SpellingChatMessageDelegate*>(itemDelegate());
    if (!model() || !delegate || row < 0 || row >= model()->rowCount(rootIndex())) {
        return {};
    }
    // The tile's parts start at the row's corner; the translations below turn them into viewport
    // coordinates.
    const QRect rowRect = visualRect(model()->index(row, 0, rootIndex()));
    SpellingChatMessageTile::Parts p = delegate->partsOf(model()->index(row, 0, rootIndex()), rowRect.width(), font());
    p.avatar.translate(rowRect.topLeft());
    p.nickname.translate(rowRect.topLeft());
    p.bubble.translate(rowRect.topLeft());
    return p;
}

QModelIndex SpellingChatMessageView::indexAt(const QPoint& point) const {
    if (!model()) {
        return {};
    }
    _ensureMeasured();
    const int y = point.y() + verticalOffset();
    const int row = _rowAt(y);
    // _rowAt() settles on the last row for anything below it, so the space under the content is
    // ruled out here.
    if (row < 0 || row >= int(_tops.size()) - 1 || y >= _rowTop(row + 1)) {
        return {};
    }
    return model()->index(row, 0, rootIndex());
}

void SpellingChatMessageView::scrollTo(const QModelIndex& index, ScrollHint hint) {
    const QRect r = visualRect(index);
    // Also leaves when the row is not measured yet, since the rectangle is then empty.
    if (!r.isValid()) {
        return;
    }
    QScrollBar* bar = verticalScrollBar();
    // Back from viewport to content coordinates, in which the scroll bar counts. The bar limits
    // the values set below to its range.
    const int top = r.top() + verticalOffset();
    switch (hint) {
    case PositionAtTop:
        bar->setValue(top);
        break;
    case PositionAtBottom:
        bar->setValue(top + r.height() - viewport()->height());
        break;
    case PositionAtCenter:
        bar->setValue(top + r.height() / 2 - viewport()->height() / 2);
        break;
    case EnsureVisible:
        // A row cut off at the top is aligned with the top edge, one cut off at the bottom with
        // the bottom edge; a fully visible row does not move.
        if (r.top() < 0) {
            bar->setValue(top);
        } else if (r.bottom() >= viewport()->height()) {
            bar->setValue(top + r.height() - viewport()->height());
        }
        break;
    }
}

void SpellingChatMessageView::updateGeometries() {
    _ensureMeasured();
    QScrollBar* bar = verticalScrollBar();
    const int viewportHeight = viewport()->height();
    bar->setSingleStep(20);
    bar->setPageStep(std::max(1, viewportHeight));
    // At the maximum the last row touches the bottom edge: content of 500 in a viewport of 300
    // scrolls from 0 to 200. Shorter content gives 0 to 0 and no scrolling.
    bar->setRange(0, std::max(0, contentHeight() - viewportHeight));
    QAbstractItemView::updateGeometries();
}

void SpellingChatMessageView::rowsInserted(const QModelIndex& parent, int start, int end) {
    QAbstractItemView::rowsInserted(parent, start, end);
    if (parent != rootIndex()) {
        return;
    }
    if (start < int(_tops.size()) - 1) {
        _tops.resize(size_t(start) + 1); // rows moved down: measure them again
    }
    // Taken before updateGeometries(), which measures the new rows and moves the end of the
    // content. The difference between the two ends is the strip to repaint.
    const int oldEnd = topPadding + _tops.back();
    updateGeometries();
    // Only the new rows need painting, and only where they show.
    const QRect added(0, oldEnd - verticalOffset(), viewport()->width(), contentHeight() - oldEnd);
    if (added.intersects(viewport()->rect())) {
        viewport()->update(added);
    }
}

void SpellingChatMessageView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
    QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
    if (parent == rootIndex() && start < int(_tops.size()) - 1) {
        _tops.resize(size_t(start) + 1);
    }
    // This runs while the rows are still in the model, so measuring now would count them again.
    // The queued call comes after the removal, and is dropped if the view is destroyed before
    // that.
    QMetaObject::invokeMethod(
        this, [this] { updateGeometries(); viewport()->update(); }, Qt::QueuedConnection);
}

void SpellingChatMessageView::reset() {
    // The old offsets belong to rows that may no longer exist, so they go before anything can ask
    // for a position.
    _tops.assign(1, 0);
    QAbstractItemView::reset();
    updateGeometries();
    viewport()->update();
}

void SpellingChatMessageView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                          const QList<int>& roles) {
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
    if (topLeft.isValid() && topLeft.row() < int(_tops.size()) - 1) {
        // A changed row may have a new height, which shifts all rows after it; those before it
        // keep their offsets.
        _tops.resize(size_t(topLeft.row()) + 1);
        updateGeometries();
    }
    viewport()->update();
}

bool SpellingChatMessageView::viewportEvent(QEvent* event) {
    // Hovering changes nothing in a row: no repaint for it.
    switch (event->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
    case QEvent::HoverLeave:
        return false;
    default:
        return QAbstractItemView::viewportEvent(event);
    }
}

void SpellingChatMessageView::showEvent(QShowEvent* event) {
    QAbstractItemView::showEvent(event);
    // Measuring is skipped while hidden, so the rows get their heights and the scroll bar its
    // range here.
    updateGeometries();
}

void SpellingChatMessageView::changeEvent(QEvent* event) {
    QAbstractItemView::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        updateGeometries();
        viewport()->update();
    }
}

void SpellingChatMessageView::paintEvent(QPaintEvent* event) {
    if (!model() || !itemDelegate()) {
        return;
    }
    _ensureMeasured();
    const int rows = int(_tops.size()) - 1;
    if (rows == 0) {
        return;
    }
    QPainter painter(viewport());
    const QRect dirty = event->rect();
    const int offset = verticalOffset();
    // A repaint that starts in the top padding gives -1, which becomes the first row.
    const int first = std::max(0, _rowAt(dirty.top() + offset));
    // Stops at the first row that begins below the area to repaint, so the cost depends on what is
    // visible and not on the length of the chat.
    for (int row = first; row < rows && _rowTop(row) - offset <= dirty.bottom(); ++row) {
        const QStyleOptionViewItem option = _rowOption(row);
        itemDelegate()->paint(&painter, option, model()->index(row, 0, rootIndex()));
    }
}

// ---- the list ----

SpellingChatMessageList::SpellingChatMessageList(RoomChatScrollController* controller,
                                                 QList<RoomMessageEntity> messages,
                                                 std::optional<qint64> userId, QWidget* parent)
    : QWidget(parent), _controller(controller) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    _model = new SpellingChatMessageModel(this);
    // Filled before the view is connected to the model, so the view meets the finished rows at
    // once.
    _model->setMessages(messages, userId);
    _delegate = new SpellingChatMessageDelegate(this);
    _view = new SpellingChatMessageView(this);
    _view->setItemDelegate(_delegate);
    _view->setModel(_model);
    connect(_delegate, &SpellingChatMessageDelegate::avatarsChanged, _view->viewport(), [this] {
        _view->viewport()->update();
    });
    ThemeUtil::follow(this, [this] {
        // The pixmaps contain theme colours, such as the outline around the logo, so repainting
        // the rows alone would show the old ones.
        _delegate->clearAvatarCache();
        _view->viewport()->update();
    });
    outer->addWidget(_view, 1);

    auto* bar = new MouseHover(this);
    bar->setObjectName(QStringLiteral("chatLatestBar"));
    bar->setAccessibleName(QStringLiteral("回到最新消息"));
    bar->setMinimumHeight(30);
    bar->setPainter([bar](QPainter& p, const QRect& r, bool) {
        p.fillRect(r, ThemeUtil::containerColor());
        p.fillRect(QRect(r.left(), r.top(), r.width(), 1), ThemeUtil::containerSeparatorColor());
        QFont f = bar->font();
        f.setPixelSize(12);
        p.setFont(f);
        p.setPen(ThemeUtil::accentColor());
        p.drawText(r, Qt::AlignCenter, QStringLiteral("回到最新消息"));
    });
    bar->setOnTap([this](QWidget*, QPoint) {
        // The list can be built without a controller; a tap then does nothing.
        if (_controller) {
            _controller->scrollToLatest();
        }
    });
    // Sets the starting state; later ones arrive through latestButtonChanged.
    bar->setVisible(controller && controller->showsLatestButton());
    _bar = bar;
    outer->addWidget(bar);
    if (controller) {
        controller->attach(_view);
        connect(controller, &RoomChatScrollController::latestButtonChanged, this,
                [this](bool shown) { _bar->setVisible(shown); });
    }
}

void SpellingChatMessageList::setMessages(const QList<RoomMessageEntity>& messages, std::optional<qint64> userId) {
    _model->setMessages(messages, userId);
}

SpellingChatMessageTile::Parts SpellingChatMessageList::rowParts(int row) const {
    SpellingChatMessageTile::Parts p = _view->rowParts(row);
    // The view returns viewport coordinates, and this offset turns them into coordinates of the
    // list widget.
    const QPoint at = _view->viewport()->mapTo(this, QPoint(0, 0));
    p.avatar.translate(at);
    p.nickname.translate(at);
    p.bubble.translate(at);
    return p;
}
