/*
 * Shows a scrolling list of a member's badges in an overlay and fills it one page at a time.
 * show() gives the overlay a builder for the content widget, whose constructor draws the spinner
 * and starts the first load. _loadList sets the loading flags, awaits the shared loader, merges
 * the page into _badges and calls rebuild, which draws the whole list again from the fields.
 * Reaching the end of the scroll area or using the footer asks for the next page. The fields must
 * be set before rebuild runs, since it reads nothing else.
 */
#include "pages/circle/members/circle_badge_list_dialog.h"

#include "pages/circle/widgets/circle_small_views.h"
#include "pages/circle/widgets/circle_style.h"
#include "platform/overlay/overlay_manager.h"
#include "utils/error_zone.h"
#include "utils/theme_util.h"
#include "widget/small_views.h"
#include "widget/user_decoration_views.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

// The user id is part of the tag, so user 42 gets "circle_badge_list_dialog_42" and another user
// gets a different tag. show() and the frame both build it here, which keeps the two equal.
QString CircleBadgeListDialog::tagFor(qint64 userId) {
    return QString::fromLatin1(tagPrefix) + QString::number(userId);
}

// The description is trimmed before the empty test, so one made of spaces counts as none and
// leaves no dangling separator. " 老读者 " with expireAt "2030-01-01" gives "老读者 · 有效期至 2030-01-01".
// The date text is shown as received, without parsing.
QString CircleBadgeListDialog::_badgeDesc(const DecorationItemEntity& badge) {
    const QString description = badge.description.value_or(QString()).trimmed();
    const QString expireAt = badge.expireAt.value_or(QString());
    const QString validity =
        expireAt.isEmpty() ? QStringLiteral("永久有效") : QStringLiteral("有效期至 ") + expireAt;
    return description.isEmpty() ? validity : description + QStringLiteral(" · ") + validity;
}

void CircleBadgeListDialog::show() const {
    OverlayOptions options;
    options.tag = tagFor(userId);
    // Black at 24 percent: 255 * 0.24 is 61.2, rounded to an alpha of 61.
    options.maskColor = QColor(0, 0, 0, qRound(255 * 0.24));
    options.maskClickCloses = true;
    // The builder captures this copy and not the dialog object, so it does not depend on how long
    // that object lives.
    const qint64 id = userId;
    OverlayManager::instance().show([id] { return new CircleBadgeListDialogContent(id); }, options);
}

// _loading starts as true, so the rebuild at the end draws the spinner before any reply exists.
// The callback given to the frame repeats the load from the first page.
CircleBadgeListDialogContent::CircleBadgeListDialogContent(qint64 userId)
    : CircleMemberDialogFrame(CircleBadgeListDialog::tagFor(userId),
                              QStringLiteral("assets/svgs/circle_medal.svg"), CircleStyle::accentColor(),
                              QStringLiteral("徽章"), Size{500, 0.82, std::nullopt, 0.72},
                              [this] { ErrorZone::spawn(_loadList(true)); }),
      _userId(userId) {
    setObjectName(QStringLiteral("circleBadgeListDialog"));
    _scroll = circleMemberScrollArea(card(), &_list, &_listLayout);
    _listLayout->setSpacing(8);
    body()->addWidget(_scroll, 1);
    // Both page fields start at 1, so the test 1 < 1 is false and scrolling cannot ask for more
    // until a reply has reported further pages. The flags keep repeated scroll events from
    // starting another load.
    circleMemberWatchEnd(_scroll, 160, [this] {
        if (!_loading && !_loadingMore && _currentPage < _totalPage) {
            ErrorZone::spawn(_loadList(false));
        }
    });
    rebuild();
    ErrorZone::spawn(_loadList(true));
}

CircleBadgeListDialogContent::~CircleBadgeListDialogContent() {
    _listLoader.dispose();
}

// With reset the list starts over; without it the next page is added. The fields change only after
// the reply has passed the checks below, so a failed page leaves the badges already held in place.
QCoro::Task<void> CircleBadgeListDialogContent::_loadList(bool reset) {
    // A request for more gives way to a running load and stops at the last page: at page 3 of 3
    // nothing is sent. A reset skips this test and is passed on to the loader.
    if (!reset && (_listLoader.isLoading() || _listLoader.currentPage() >= _listLoader.totalPage())) {
        co_return;
    }
    // The two flags are kept exclusive: a reset shows the full spinner, a further page only
    // changes the footer.
    if (reset) {
        _loading = true;
        _loadingMore = false;
    } else {
        _loadingMore = true;
    }
    rebuild();
    // The dialog can be closed during the wait. The guarded pointer turns null then, and it is
    // tested before any member is touched.
    QPointer<CircleBadgeListDialogContent> self(this);
    const API api = API::getCircleUserBadges(_userId);
    const std::optional<Json> query = Json{{"pageSize", 20}};
    QCoro::Task<std::optional<ResponseEntity>> loading = _listLoader.load(api, reset, std::nullopt, query);
    const std::optional<ResponseEntity> reply = co_await loading;
    if (!self || !reply) {
        co_return;
    }
    if (const std::optional<PageEntity> page = circleMemberPage(*reply)) {
        _currentPage = page->currentPage;
        _totalPage = page->totalPage;
        QList<DecorationItemEntity> incoming;
        for (const Json& item : page->list) {
            if (item.is_object()) {
                incoming << DecorationItemEntity::fromJson(item);
            }
        }
        // Badges are matched by id. The last argument is true only when the reply is page 1, which
        // marks the start of a fresh list.
        mergeCircleItems(
            _badges, incoming, [](const DecorationItemEntity& b) { return b.id; }, page->currentPage == 1);
    } else {
        circleMemberToast(reply->message);
    }
    // Reached after a usable page and after a failed one alike, so an error message also ends the
    // spinner.
    _loading = false;
    _loadingMore = false;
    rebuild();
}

// Draws exactly one of three states: spinner, placeholder or rows. Loading is tested first, so a
// reload hides the old rows although _badges still holds them.
void CircleBadgeListDialogContent::rebuild() {
    circleMemberClear(_listLayout);
    if (_loading) {
        _listLayout->addStretch(1);
        _listLayout->addWidget(circleMemberSpinner(_list), 0, Qt::AlignCenter);
        _listLayout->addStretch(1);
        return;
    }
    if (_badges.isEmpty()) {
        auto* empty = new EmptyDataPlaceholder(QStringLiteral("暂无徽章"), _list);
        empty->setObjectName(QStringLiteral("listEmpty"));
        _listLayout->addStretch(1);
        _listLayout->addWidget(empty, 0, Qt::AlignCenter);
        _listLayout->addStretch(1);
        return;
    }
    for (const DecorationItemEntity& b : _badges) {
        _listLayout->addWidget(rowView(b));
    }
    // The footer's callback goes through a guarded pointer, so it does nothing once the dialog is
    // gone.
    QPointer<CircleBadgeListDialogContent> self(this);
    _listLayout->addWidget(circleMemberFooter(_list, _loadingMore, _currentPage < _totalPage, [self] {
        if (self) {
            ErrorZone::spawn(self->_loadList(false));
        }
    }));
    _listLayout->addStretch(1);
}

QWidget* CircleBadgeListDialogContent::rowView(const DecorationItemEntity& badge) {
    auto* row = new QWidget(_list);
    row->setObjectName(QStringLiteral("badgeRow"));
    row->setAttribute(Qt::WA_StyledBackground);
    // The selector names the row's object, so the border is not inherited by the widgets inside
    // it. HexArgb keeps the alpha channel in the colour text.
    row->setStyleSheet(QStringLiteral("QWidget#badgeRow { border: 1px solid %1; border-radius: 8px; }")
                           .arg(CircleStyle::borderColor().name(QColor::HexArgb)));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(12);
    auto* box = new QWidget(row);
    box->setObjectName(QStringLiteral("badgePictureBox"));
    box->setFixedSize(48, 48);
    box->setAttribute(Qt::WA_StyledBackground);
    box->setStyleSheet(
        QStringLiteral("QWidget#badgePictureBox { background: %1; border-radius: 8px; border: none; }")
            .arg(CircleStyle::withOpacity(CircleStyle::accentColor(), 0.08).name(QColor::HexArgb)));
    auto* boxLayout = new QHBoxLayout(box);
    boxLayout->setContentsMargins(5, 5, 5, 5);
    // One factory serves two cases: it is called at once when there is no picture URL, and
    // otherwise handed to the image widget.
    const ViewFactory fallback = [] {
        return new CircleSvgIcon(QStringLiteral("assets/svgs/circle_medal.svg"), 24,
                                 CircleStyle::accentColor());
    };
    if (badge.displayUrl().isEmpty()) {
        QWidget* medal = fallback();
        // The factory creates the icon without a parent, so it is given one here.
        medal->setParent(box);
        medal->setObjectName(QStringLiteral("badgeFallback"));
        boxLayout->addWidget(medal, 0, Qt::AlignCenter);
    } else {
        // The 38 pixel picture fills the box exactly: 48 less a margin of 5 on both sides.
        boxLayout->addWidget(new DecorationAssetImage(badge.displayUrl(), 38, std::nullopt, fallback, box), 0,
                             Qt::AlignCenter);
    }
    layout->addWidget(box);
    auto* text = new QVBoxLayout();
    text->setSpacing(4);
    auto* nameRow = new QHBoxLayout();
    nameRow->setSpacing(6);
    auto* name = new CircleElidedText(badge.itemName.value_or(QStringLiteral("徽章")), 14, QFont::DemiBold,
                                      ThemeUtil::titleColor(), 1, row);
    name->setObjectName(QStringLiteral("badgeName"));
    // The name takes the spare width, which pushes the worn mark to the right edge.
    nameRow->addWidget(name, 1);
    if (badge.equipped) {
        QLabel* worn =
            circleLabel(QStringLiteral("佩戴中"), 11, CircleStyle::accentColor(), QFont::Medium, row);
        worn->setObjectName(QStringLiteral("badgeEquipped"));
        worn->setContentsMargins(6, 1, 6, 1);
        worn->setStyleSheet(
            QStringLiteral("QLabel#badgeEquipped { background: %1; border-radius: 5px; border: none; }")
                .arg(CircleStyle::withOpacity(CircleStyle::accentColor(), 0.12).name(QColor::HexArgb)));
        nameRow->addWidget(worn);
    }
    text->addLayout(nameRow);
    auto* desc = new CircleElidedText(CircleBadgeListDialog::_badgeDesc(badge), 12.5, QFont::Normal,
                                      CircleStyle::secondaryTextColor(), 2, row);
    desc->setObjectName(QStringLiteral("badgeDesc"));
    text->addWidget(desc);
    layout->addLayout(text, 1);
    return row;
}
