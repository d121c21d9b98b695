/*
 * Shows the decorations the account holds, one type at a time, and lets the user wear one or take
 * it off. A load fills _items with every type at once and rebuild() draws those of _selectedType,
 * so changing the tab needs no request. Wearing and taking off share _equipDecoration, which asks
 * the server, refreshes the account, stores the local slot, announces the change and loads again.
 * _loading and _equipping decide what rebuild() draws, so a change of either must be followed by a
 * rebuild.
 */
#include "pages/main/dialogs/decoration_dialog.h"

#include "data/account/account.h"
#include "data/http/http.h"
#include "event/event_bus.h"
#include "event/events.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/cached_image.h"
#include "widget/small_views.h"
#include "widget/svg_asset_widget.h"
#include "widget/user_decoration_views.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace {
// Stands in for a missing picture: a 24 pixel icon centred in a square of the given size. The
// widget has no parent yet, so it must be given to a layout or another owner.
QWidget* ddSparkle(int box) {
    auto* w = new QWidget;
    w->setFixedSize(box, box);
    auto* l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    auto* icon =
        new SvgAssetWidget(QStringLiteral("assets/svgs/sparkle.svg"), 24, ThemeUtil::titleColor(), w);
    icon->setObjectName(QStringLiteral("decorationSparkle"));
    l->addWidget(icon, 0, Qt::AlignCenter);
    return w;
}

// The #AARRGGBB form keeps the alpha, which plain name() would drop: half-transparent black gives
// #80000000.
QString ddHex(const QColor& c) {
    return c.name(QColor::HexArgb);
}

// Scales the title colour's own alpha instead of setting it. With an opaque title colour,
// ddTint(0.10, 0.06) gives an alpha of 0.10 in dark mode and 0.06 in light mode.
QColor ddTint(double dark, double light) {
    QColor c = ThemeUtil::titleColor();
    c.setAlphaF(c.alphaF() * (ThemeUtil::isDarkMode() ? dark : light));
    return c;
}
} // namespace

// The order here is the order of the tabs, and the list also decides which types the constructor
// and selectType accept. A type added here needs its own branch in typeLabel, or it is labelled as
// an avatar frame.
const QStringList& DecorationContent::types() {
    static const QStringList list{QStringLiteral("avatar_frame"), QStringLiteral("badge"),
                                  QStringLiteral("danmaku_bubble")};
    return list;
}

QString DecorationContent::typeLabel(const QString& type) {
    if (type == QLatin1String("badge"))
        return QStringLiteral("徽章");
    if (type == QLatin1String("danmaku_bubble"))
        return QStringLiteral("弹幕气泡");
    return QStringLiteral("头像框");
}

// An expiry wins over the description, and its text is shown as it came. An item with neither is
// shown as valid for good.
QString DecorationContent::decorationDesc(const DecorationItemEntity& item) {
    const QString expire = item.expireAt.value_or(QString());
    if (!expire.isEmpty())
        return QStringLiteral("有效期至 ") + expire;
    const QString description = item.description.value_or(QString());
    if (!description.isEmpty())
        return description;
    return QStringLiteral("永久有效");
}

// An unlisted itemType opens on the avatar frames, so the first rebuild has a type with a tab and
// a label.
DecorationContent::DecorationContent(const QString& itemType, QWidget* parent)
    : PointsDialogCard(QStringLiteral("我的装饰"), pointsCardSize(520, pointsDialogMaxHeight()), {}, parent),
      _selectedType(types().contains(itemType) ? itemType : QStringLiteral("avatar_frame")) {
    setObjectName(QStringLiteral("decorationContent"));
    _typeBar = new QWidget(this);
    _typeBar->setObjectName(QStringLiteral("decorationTypeBar"));
    _typeBar->setFixedHeight(38);
    auto* row = new QHBoxLayout(_typeBar);
    row->setContentsMargins(3, 3, 3, 3);
    row->setSpacing(3);
    for (const QString& type : types()) {
        auto* segment = new MouseHover(_typeBar);
        segment->setObjectName(QStringLiteral("decorationTab-") + type);
        segment->setAccessibleName(typeLabel(type));
        segment->setCursor(Qt::PointingHandCursor);
        // The painter reads _selectedType each time it runs, so a new choice needs only a repaint
        // of the segments, not new ones. Selection wins over hovering.
        segment->setPainter([this, type](QPainter& p, const QRect& r, bool hovering) {
            p.setRenderHint(QPainter::Antialiasing);
            const bool selected = _selectedType == type;
            p.setPen(Qt::NoPen);
            p.setBrush(selected   ? ThemeUtil::titleColor()
                       : hovering ? ThemeUtil::containerColor()
                                  : QColor(Qt::transparent));
            p.drawRoundedRect(r, 6, 6);
            QFont f = p.font();
            f.setPixelSize(13);
            p.setFont(f);
            // The chosen segment is filled with the title colour, so its text changes to the
            // container colour to stay readable.
            p.setPen(selected ? ThemeUtil::containerColor() : ThemeUtil::titleColor());
            p.drawText(r, Qt::AlignCenter, typeLabel(type));
        });
        segment->setOnTap([this, type](QWidget*, QPoint) { selectType(type); });
        row->addWidget(segment, 1);
    }
    column()->addWidget(_typeBar);
    // The bar must exist by now, since this callback styles it. Its colours are written into the
    // sheet as text and must be set again for a new theme, while the segments fetch theirs when
    // painting.
    ThemeUtil::follow(this, [this] {
        _typeBar->setStyleSheet(
            QStringLiteral("QWidget#decorationTypeBar{background:%1;border:1px solid %2;border-radius:8px;}")
                .arg(ddHex(ThemeUtil::pageBgColor()), ddHex(ThemeUtil::containerSeparatorColor())));
        rebuild();
    });
    ErrorZone::spawn(_loadDecorations());
}

QStringList DecorationContent::shownItemNames() const {
    return _shownNames;
}

// An item without a type compares as empty text, which is not in types(), so it appears under no
// tab.
QList<DecorationItemEntity> DecorationContent::itemsOfType() const {
    QList<DecorationItemEntity> out;
    for (const DecorationItemEntity& item : _items) {
        if (item.itemType.value_or(QString()) == _selectedType)
            out << item;
    }
    return out;
}

void DecorationContent::selectType(const QString& type) {
    if (!types().contains(type))
        return;
    _selectedType = type;
    _typeBar->update();
    // All segments are repainted, because the one left and the one chosen both change their look.
    for (QWidget* w : _typeBar->findChildren<MouseHover*>())
        w->update();
    rebuild();
}

void DecorationContent::rebuild() {
    // Both lists describe the body on display, so they are emptied before the early return as
    // well; otherwise an empty tab would keep the names and buttons of the previous one.
    _buttons.clear();
    _shownNames.clear();
    const QList<DecorationItemEntity> shown = itemsOfType();
    const QString label = typeLabel(_selectedType);
    if (shown.isEmpty()) {
        // The spinner is only for a load with nothing held yet. During a reload with two badges in
        // _items, the badge tab keeps its rows and an empty avatar frame tab shows the
        // placeholder.
        setBody(_loading && _items.isEmpty()
                    ? pointsSpinner(this)
                    : new EmptyDataPlaceholder(QStringLiteral("暂未获得") + label, this));
        return;
    }
    QPointer<DecorationContent> self(this);
    QVBoxLayout* col = nullptr;
    QWidget* content = pointsColumn(&col, 10, nullptr);
    // the take-off row
    auto* none = new QWidget(content);
    none->setFixedHeight(76);
    auto* noneRow = new QHBoxLayout(none);
    noneRow->setContentsMargins(12, 0, 12, 0);
    noneRow->setSpacing(12);
    auto* noneBox = new QWidget(none);
    noneBox->setObjectName(QStringLiteral("decorationNoneBox"));
    noneBox->setFixedSize(46, 46);
    QColor placeholder = ThemeUtil::placeholderColor();
    placeholder.setAlphaF(placeholder.alphaF() * 0.10);
    noneBox->setStyleSheet(QStringLiteral("QWidget#decorationNoneBox{background:%1;border-radius:8px;}")
                               .arg(ddHex(placeholder)));
    auto* noneLayout = new QVBoxLayout(noneBox);
    noneLayout->setContentsMargins(0, 0, 0, 0);
    noneLayout->addWidget(new SvgAssetWidget(QStringLiteral("assets/svgs/prohibit.svg"), 22,
                                             ThemeUtil::subtitleColor(), noneBox),
                          0, Qt::AlignCenter);
    noneRow->addWidget(noneBox);
    noneRow->addWidget(
        pointsLabel(QStringLiteral("不佩戴") + label, 14, ThemeUtil::titleColor, QFont::Medium, none), 1);
    const bool anyWorn =
        std::any_of(shown.begin(), shown.end(), [](const DecorationItemEntity& i) { return i.equipped; });
    std::function<void()> takeOff;
    // Taking off is offered only when an item of this type is worn and no wear request is running.
    // Otherwise the function stays empty and the button has nothing to call. The id 0 stands for
    // wearing nothing.
    if (anyWorn && !_equipping) {
        takeOff = [self] {
            if (self)
                ErrorZone::spawn(self->_equipDecoration(0));
        };
    }
    auto* cancel =
        new PointsButton(QStringLiteral("取消"), PointsButtonLook::filled, takeOff, QSize(66, 30), none);
    cancel->setObjectName(QStringLiteral("decorationTakeOff"));
    noneRow->addWidget(cancel);
    _buttons << cancel;
    col->addWidget(none);
    for (const DecorationItemEntity& item : shown) {
        auto* row = new QWidget(content);
        row->setObjectName(QStringLiteral("decorationRow"));
        row->setFixedHeight(82);
        row->setStyleSheet(
            QStringLiteral("QWidget#decorationRow{background:%1;border:1px solid %2;border-radius:8px;}")
                .arg(ddHex(ThemeUtil::pageBgColor()), ddHex(ThemeUtil::containerSeparatorColor())));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(12, 0, 12, 0);
        line->setSpacing(12);
        auto* preview = new QWidget(row);
        preview->setObjectName(QStringLiteral("decorationPreview"));
        preview->setFixedSize(52, 52);
        preview->setStyleSheet(
            QStringLiteral("QWidget#decorationPreview{background:%1;border:1px solid %2;border-radius:8px;}")
                .arg(ddHex(ddTint(0.10, 0.06)), ddHex(ddTint(0.18, 0.12))));
        auto* previewLayout = new QVBoxLayout(preview);
        previewLayout->setContentsMargins(0, 0, 0, 0);
        // The preview box is 52 by 52 in every case, so the texts of all rows line up. Without a
        // picture address the sparkle fills the box; badges are drawn at 40 and the other types at
        // 44.
        const QString url = item.displayUrl();
        if (url.isEmpty()) {
            previewLayout->addWidget(ddSparkle(52));
        } else if (item.itemType == QStringLiteral("badge")) {
            previewLayout->addWidget(new DecorationAssetImage(
                                         url, 40, 40, [] { return ddSparkle(40); }, preview),
                                     0, Qt::AlignCenter);
        } else {
            CachedImageOptions o;
            o.url = url;
            o.width = 44;
            o.height = 44;
            o.fit = ImageFit::contain;
            o.placeholder = [] { return ddSparkle(44); };
            o.errorView = [] { return ddSparkle(44); };
            previewLayout->addWidget(new CachedImage(o, preview), 0, Qt::AlignCenter);
        }
        line->addWidget(preview);
        QVBoxLayout* texts = nullptr;
        QWidget* textBox = pointsColumn(&texts, 4, row);
        auto* nameRow = new QHBoxLayout;
        nameRow->setSpacing(6);
        const QString name = item.itemName.value_or(QString());
        nameRow->addWidget(pointsLabel(name.isEmpty() ? QStringLiteral("-") : name, 14, ThemeUtil::titleColor,
                                       QFont::Medium, textBox));
        // Records the text as drawn, with the dash for a nameless item, in row order;
        // shownItemNames() returns it.
        _shownNames << (name.isEmpty() ? QStringLiteral("-") : name);
        if (item.equipped) {
            QLabel* tag =
                pointsLabel(QStringLiteral("使用中"), 11, ThemeUtil::titleColor, QFont::Medium, textBox);
            tag->setObjectName(QStringLiteral("decorationInUse"));
            tag->setContentsMargins(6, 1, 6, 1);
            tag->setStyleSheet(
                QStringLiteral("QLabel#decorationInUse{background:%1;border:1px solid %2;border-radius:4px;}")
                    .arg(ddHex(ddTint(0.10, 0.06)), ddHex(ddTint(0.18, 0.12))));
            nameRow->addWidget(tag);
        }
        nameRow->addStretch(1);
        texts->addLayout(nameRow);
        texts->addWidget(
            pointsLabel(decorationDesc(item), 12, ThemeUtil::subtitleColor, QFont::Normal, textBox));
        line->addWidget(textBox, 1);
        const qint64 id = item.id.value_or(0);
        std::function<void()> wear;
        // A running request takes the action from every row, not just the one tapped. The handler
        // copies the id rather than the item, because a reload replaces _items.
        if (!item.equipped && !_equipping) {
            wear = [self, id] {
                if (self)
                    ErrorZone::spawn(self->_equipDecoration(id));
            };
        }
        auto* button = new PointsButton(item.equipped ? QStringLiteral("已佩戴") : QStringLiteral("佩戴"),
                                        PointsButtonLook::filled, wear, QSize(66, 30), row);
        button->setObjectName(QStringLiteral("decorationWear"));
        line->addWidget(button);
        _buttons << button;
        col->addWidget(row);
    }
    // The stretch takes the spare height, so a few rows stay at the top instead of spreading out.
    col->addStretch(1);
    setBody(pointsScroll(content, this));
}

QCoro::Task<void> DecorationContent::_loadDecorations() {
    // Set before the rebuild, so that a first load draws the spinner instead of the empty
    // placeholder.
    _loading = true;
    rebuild();
    QPointer<DecorationContent> self(this);
    QCoro::Task<ResponseEntity> requesting = Http::request(API::getMyDecorations());
    const ResponseEntity reply = co_await std::move(requesting);
    // The card may have closed during the request, so this check comes before any member is
    // touched.
    if (!self)
        co_return;
    _loading = false;
    // A failed load leaves _items alone: the rows from the last good load stay, and only the
    // message is shown.
    if (!reply.isSuccess()) {
        HUDUtil::showToast(reply.message);
    } else {
        QList<DecorationItemEntity> held;
        // A successful reply without a usable itemList counts as holding nothing, and entries that
        // are not objects are skipped, so neither stops the load.
        const Json list = reply.data.is_object() && reply.data.contains("itemList") ? reply.data["itemList"]
                                                                                    : Json::array();
        if (list.is_array()) {
            for (const Json& item : list) {
                if (!item.is_object())
                    continue;
                const DecorationItemEntity d = DecorationItemEntity::fromJson(item);
                if (d.owned && !d.expired)
                    held << d;
            }
        }
        // The whole list is replaced rather than merged, so an item that has expired since the
        // last load disappears.
        _items = held;
    }
    rebuild();
}

// An id of 1 or more wears that item; 0 takes off what is worn of the selected type.
QCoro::Task<void> DecorationContent::_equipDecoration(qint64 id) {
    // One wear request at a time: the local slot then follows what the server kept.
    if (_equipping)
        co_return;
    _equipping = true;
    // Draws the buttons again without their actions for as long as the request runs.
    rebuild();
    // Copied before the first await, because the user can change the tab meanwhile. If a badge was
    // sent and the bubble tab is open when the reply comes, the badge slot must still be the one
    // updated.
    const QString type = _selectedType;
    HttpRequestArgs args;
    args.data = Json{{"itemType", JsonUtil::s(type)}, {"itemId", id}};
    QPointer<DecorationContent> self(this);
    QCoro::Task<ResponseEntity> requesting = Http::request(API::equipDecoration(), args);
    const ResponseEntity reply = co_await std::move(requesting);
    // A refusal leaves the account and its local slot untouched; clearing the flag and rebuilding
    // gives the buttons their actions back.
    if (!reply.isSuccess()) {
        HUDUtil::showToast(reply.message);
        if (self) {
            _equipping = false;
            rebuild();
        }
        co_return;
    }
    // This goes on even when the card has closed, since the server has already made the change and
    // the account must follow it.
    QCoro::Task<std::optional<QString>> updating = Account::instance().updateUserInfo();
    co_await std::move(updating);
    std::optional<DecorationItemEntity> worn;
    // The item is looked up before the reload below replaces _items. Taking off skips the search
    // and passes an empty value on.
    if (self && id >= 1) {
        for (const DecorationItemEntity& item : _items) {
            if (item.id == id)
                worn = item;
        }
    }
    QCoro::Task<void> storing = Account::instance().updateLocalEquippedDecoration(type, worn);
    co_await std::move(storing);
    // Fired after the slot is stored, so that a listener reading the account finds the new state.
    eventBus().fire(UserInfoUpdatedEvent{});
    if (self) {
        // Cleared before the reload, whose first step is a rebuild; with the flag still set, that
        // rebuild would draw the buttons without actions.
        _equipping = false;
        QCoro::Task<void> reloading = _loadDecorations();
        co_await std::move(reloading);
    }
    HUDUtil::showToast(id < 1 ? QStringLiteral("已取消佩戴") : QStringLiteral("已佩戴"));
}

void DecorationDialog::show() const {
    // The lambda carries its own copy of the type and so does not depend on how long this object
    // lives.
    const QString type = _itemType;
    showPointsDialog([type] { return new DecorationContent(type); }, QString(), 0.25, false);
}
