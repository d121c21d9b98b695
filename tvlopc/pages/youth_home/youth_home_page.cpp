/*
 * Shows a portal page with two faces, a scrolling home column and a venue browser, and switches
 * between them. The state lives in the logic object and the shared session: a change signal leads
 * to _onChanged, which feeds the top bar and rebuilds the sections from that state, while clicks
 * go the other way through the logic's methods. The first entry to the page's tab starts the
 * initial load. Dialogs are opened by coroutines, and their callbacks hold a guarded pointer to
 * the page because it may be gone when they run.
 */
#include "pages/youth_home/youth_home_page.h"

#include "event/events.h"
#include "pages/learning/widgets/learning_style.h"
#include "pages/youth_home/dialogs/youth_choice_dialog.h"
#include "pages/youth_home/dialogs/youth_content_detail_dialog.h"
#include "pages/youth_home/dialogs/youth_follow_dialog.h"
#include "pages/youth_home/dialogs/youth_notification_dialog.h"
#include "pages/youth_home/dialogs/youth_region_dialog.h"
#include "pages/youth_home/dialogs/youth_registration_result_dialog.h"
#include "pages/youth_home/dialogs/youth_right_detail_dialog.h"
#include "pages/youth_home/dialogs/youth_rights_dialog.h"
#include "pages/youth_home/dialogs/youth_search_dialog.h"
#include "pages/youth_home/dialogs/youth_venue_detail_dialog.h"
#include "pages/youth_home/logics/youth_home_logic.h"
#include "pages/youth_home/widgets/youth_banner_carousel.h"
#include "pages/youth_home/widgets/youth_cards.h"
#include "pages/youth_home/widgets/youth_common_widgets.h"
#include "pages/youth_home/widgets/youth_pager.h"
#include "pages/youth_home/widgets/youth_top_bars.h"
#include "pages/youth_home/widgets/youth_venue_browser.h"
#include "pages/youth_home/widgets/youth_venue_type_icon.h"
#include "platform/overlay/overlay_manager.h"
#include "services/youth/youth_home_session.h"
#include "utils/error_zone.h"
#include "utils/theme_util.h"
#include "widget/account_refresh.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QVBoxLayout>

namespace {

// The content column: at most 980 wide; tells its owner when its width changes.
class YhpColumn : public QWidget {
public:
    // Runs at the end of a resize. It is empty until _homeContent sets it, so earlier resizes pass
    // without a call.
    std::function<void()> onResize;
    using QWidget::QWidget;

protected:
    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        if (onResize) onResize();
    }
};

// A venue type tile: its width follows the column (see placeTypeTiles).
class YhpTile : public YouthDesktopAction {
public:
    using YouthDesktopAction::YouthDesktopAction;
    // Follows tileWidth, which placeTypeTiles sets together with the fixed size. The height of 54
    // is repeated there, so the two have to change together.
    QSize sizeHint() const override { return {tileWidth, 54}; }
    int tileWidth = 142;
};

class YhpProgress : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), ThemeUtil::containerSeparatorColor());
        // An indeterminate bar: a third of the width in the accent.
        p.fillRect(QRect(0, 0, width() / 3, height()), QColor::fromRgba(YouthKit::accent));
    }
};

// Used when the home data is absent or names no tabs. The first of a pair is the code handed to
// selectContentType, the second the text shown.
const QList<QPair<QString, QString>>& yhpDefaultTabs() {
    static const QList<QPair<QString, QString>> tabs = {{QStringLiteral("service"), QStringLiteral("服务项目")},
                                                        {QStringLiteral("voucher"), QStringLiteral("兑换券")},
                                                        {QStringLiteral("activity"), QStringLiteral("精彩活动")}};
    return tabs;
}

// Up to two lines of the text in the font, the second ending with an ellipsis when cut.
void yhpDrawTwoLines(QPainter& p, const QRect& r, const QString& text) {
    const QFontMetrics m(p.font());
    QTextLayout layout(text, p.font());
    layout.beginLayout();
    QStringList lines;
    // A line's length is known only once it has a width, so setLineWidth comes before the text is
    // taken.
    while (lines.size() < 2) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(r.width());
        // The second line takes the rest of the text and is cut to the width.
        lines.append(lines.isEmpty() ? text.mid(line.textStart(), line.textLength())
                                     : m.elidedText(text.mid(line.textStart()), Qt::ElideRight, r.width()));
    }
    layout.endLayout();
    const int h = m.height() * int(lines.size());
    int y = r.top() + (r.height() - h) / 2;
    for (const QString& line : lines) {
        p.drawText(QRect(r.left(), y, r.width(), m.height()), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += m.height();
    }
}

} // namespace

// The dialogs that _dismissDetailFlowAndShowRights closes, in this order, before it opens the
// rights dialog. The rights dialog's own tag is among them, so one already open is closed and
// opened afresh. A new dialog that can lead to the rights has to be added here, or that method
// passes over it. The list is a function static, so the returned reference stays valid while
// coroutines wait.
const QStringList& YouthHomePage::flowDialogTags() {
    static const QStringList tags = {QString::fromLatin1(YouthContentDetailDialog::tag),
                                     QString::fromLatin1(YouthVenueDetailDialog::tag),
                                     QString::fromLatin1(YouthRightDetailDialog::tag),
                                     QString::fromLatin1(YouthRegistrationResultDialog::tag),
                                     QString::fromLatin1(YouthFollowDialog::tag),
                                     QString::fromLatin1(YouthSearchDialog::tag),
                                     QString::fromLatin1(YouthRightsDialog::tag),
                                     QString::fromLatin1(YouthNotificationDialog::tag)};
    return tags;
}

// Builds both views and the subscriptions, then calls _onChanged for the first picture. That call
// uses the top bar, the body layout and the browser host, so it has to come after they are made.
// The logic is a child of the page and is deleted with it.
YouthHomePage::YouthHomePage(QWidget* parent) : QWidget(parent), _logic(new YouthHomeLogic(this)) {
    setObjectName(QStringLiteral("YouthHomePage"));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    _homeView = new QWidget(this);
    auto* col = new QVBoxLayout(_homeView);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    _topBar = new YouthHomeTopBar({}, _homeView);
    col->addWidget(_topBar);
    auto* bodyHost = new QWidget(_homeView);
    _bodyLayout = new QVBoxLayout(bodyHost);
    _bodyLayout->setContentsMargins(0, 0, 0, 0);
    col->addWidget(bodyHost, 1);
    root->addWidget(_homeView);
    _browserHost = new QWidget(this);
    _browserLayout = new QVBoxLayout(_browserHost);
    _browserLayout->setContentsMargins(0, 0, 0, 0);
    _browserHost->hide();
    root->addWidget(_browserHost);

    // The handlers below may be called at a time when the page is already gone, so they test this
    // guarded pointer before they touch it.
    QPointer<YouthHomePage> self(this);
    connect(_logic, &YouthHomeLogic::changed, this, [self] {
        if (self) self->_onChanged();
    });
    _tabSubscription = eventBus().on<MainPageTabSwitchEvent>([self](const MainPageTabSwitchEvent& e) {
        if (self && e.index == tabIndex) self->_ensureLoaded();
    });
    // Reloads the page number the user is on rather than page 1, so the list does not jump back.
    // Before the first entry there is no list to renew and the event is ignored.
    _contentSubscription = eventBus().on<YouthContentChangedEvent>([self](const YouthContentChangedEvent&) {
        if (self && self->_entered) ErrorZone::spawn(self->_logic->loadPage(self->_logic->currentPage()));
    });
    AccountRefreshMixin::Hooks hooks;
    hooks.onAccountRefresh = [self] {
        if (self) ErrorZone::spawn(self->_logic->loadUnreadState());
    };
    hooks.onAccountInvalidated = [self] {
        if (self) self->_logic->invalidateAccount();
    };
    _mixin = new AccountRefreshMixin(this, hooks);
    ThemeUtil::follow(this, [self] {
        if (self) self->update();
    });
    _onChanged();
}

// A QPointer turns null only when the base destructors run, so during this body the handlers would
// still see a live page. Cancelling the subscriptions and disposing the logic here keeps them from
// working on a page whose members are about to go.
YouthHomePage::~YouthHomePage() {
    _tabSubscription.cancel();
    _contentSubscription.cancel();
    _logic->dispose();
}

void YouthHomePage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), ThemeUtil::pageBgColor());
}

YouthVenueBrowser* YouthHomePage::venueBrowser() const {
    return _browser.data();
}

int YouthHomePage::contentCardCount() const {
    return int(_cards.size());
}

// Does its work once per page. _entered is set before the load starts because _homeBody reads it
// to leave the idle text. A failed first load is not tried again on the next entry; the button of
// the error view calls initialize for that.
void YouthHomePage::_ensureLoaded() {
    if (_entered) return;
    _entered = true;
    ErrorZone::spawn(_logic->initialize());
    _onChanged();
}

// Runs when the logic signals a change and after a view switch. The browser shows only with home
// data present: with _view on venues but no home, the home view appears with its loading or error
// state. In content mode the tiles, tabs, filters and cards are made anew, so a pointer to one of
// them must not be kept across a call.
void YouthHomePage::_onChanged() {
    const bool browsing = _view == View::venues && _logic->home().has_value();
    _homeView->setVisible(!browsing);
    _browserHost->setVisible(browsing);
    _topBarInputs();
    _homeBody();
    update();
}

// Hands the bar a complete set of inputs rather than single changes, so a field not filled here
// goes back to its default.
void YouthHomePage::_topBarInputs() {
    QPointer<YouthHomePage> self(this);
    const YouthHomeLogic& l = *_logic;
    YouthHomeTopBar::Inputs in;
    const std::optional<YouthHomeEntity>& home = l.home();
    in.slogan = home && !home->slogan.isEmpty() ? home->slogan : QStringLiteral("凝聚青年 服务青年");
    in.regionName = l.regionName();
    in.regionBusy = l.changingRegion() || l.loadingRegions();
    in.refreshing = l.contentLoading();
    in.hasUnread = l.hasUnread();
    in.onRegion = [self] {
        if (self) ErrorZone::spawn(self->_showRegion());
    };
    in.onSearch = [self] {
        if (self) ErrorZone::spawn(self->_showSearch());
    };
    in.onFollows = [self] {
        if (self) ErrorZone::spawn(self->_showFollows());
    };
    in.onRights = [self] {
        if (self) ErrorZone::spawn(self->_showRights());
    };
    in.onNotifications = [self] {
        if (self) ErrorZone::spawn(self->_showNotifications());
    };
    // The refresh handler stays empty while the home data loads or the region changes. Loading of
    // the list alone does not take it away.
    if (!l.loading() && !l.changingRegion()) {
        in.onRefresh = [self] {
            if (self) ErrorZone::spawn(self->_logic->refresh());
        };
    }
    _topBar->setInputs(std::move(in));
}

// Picks one of four modes, tested in this order: idle, loading, error, content. Loading and error
// count only while there is no home data, so a reload, even a failed one, leaves the existing
// content on screen.
void YouthHomePage::_homeBody() {
    QPointer<YouthHomePage> self(this);
    const YouthHomeLogic& l = *_logic;
    QString mode;
    QString message;
    if (!_entered) {
        mode = QStringLiteral("idle");
    } else if (l.loading() && !l.home()) {
        mode = QStringLiteral("loading");
    } else if (l.homeError() && !l.home()) {
        mode = QStringLiteral("error");
        message = *l.homeError();
    } else {
        mode = QStringLiteral("content");
    }
    // The content frame is built once on entering that mode and updated afterwards, which keeps
    // the scroll area and the carousel. The other modes build their view on each call, so a new
    // error message replaces the old one.
    if (mode != QLatin1String("content") || _bodyMode != mode) {
        _bodyMode = mode;
        // The pointers are dropped before the layout is cleared, since the widgets behind them are
        // on their way out. placeTypeTiles relies on the emptied tile list to return early, as
        // _typesLayout itself is not reset here.
        _scroll = nullptr;
        _carousel = nullptr;
        _typeTiles.clear();
        _tabItems.clear();
        _filterControls.clear();
        _cards.clear();
        _listState = nullptr;
        _typeHint = nullptr;
        _pager = nullptr;
        YouthKit::clearLayoutLater(_bodyLayout);
        if (mode == QLatin1String("idle")) {
            _bodyView = new YouthStateView(QStringLiteral("进入青年之家后加载内容"));
        } else if (mode == QLatin1String("loading")) {
            _bodyView = new YouthStateView(QStringLiteral("正在加载青年之家"), {}, {}, true);
        } else if (mode == QLatin1String("error")) {
            _bodyView = new YouthStateView(message, QStringLiteral("重新加载"), [self] {
                if (self) ErrorZone::spawn(self->_logic->initialize());
            });
        } else {
            _bodyView = _homeContent();
        }
        _bodyLayout->addWidget(_bodyView);
        if (mode != QLatin1String("content")) return;
    }
    // Content mode is also reached without home data, when nothing is loading and no error is set.
    // An entity made from an empty object then supplies the banners.
    const YouthHomeEntity home = l.home().value_or(YouthHomeEntity::fromJson(Json::object()));
    if (home.banners.isEmpty()) {
        _carousel->hide();
        // The gap of 22 goes with the carousel, or an empty strip would stay above the section
        // title.
        _bannerGap->hide();
    } else {
        _carousel->setBanners(home.banners);
        _carousel->show();
        _bannerGap->show();
    }
    _venueTypes();
    _contentTabs();
    _filters();
    // The thin bar marks a load running over cards already shown; with no cards it stays hidden.
    _progress->setVisible(l.contentLoading() && !l.contents().isEmpty());
    _list();
    _pager->setInputs(l.currentPage(), l.totalPages(), l.totalCount(), l.contentLoading() || l.changingRegion());
}

// Builds the frame of the content mode: banner, section title, then empty hosts for the types, the
// tabs, the filters and the list. Each host has a layout of its own, so the matching method can
// clear and refill its section without touching the others. _homeBody fills them right after this
// returns.
QWidget* YouthHomePage::_homeContent() {
    QPointer<YouthHomePage> self(this);
    auto* container = new QWidget();
    auto* outer = new QVBoxLayout(container);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* content = new QWidget();
    auto* centre = new QHBoxLayout(content);
    centre->setContentsMargins(24, 20, 24, 24);
    centre->setSpacing(0);
    auto* column = new YhpColumn(content);
    column->setMaximumWidth(980);
    column->onResize = [self] {
        if (self) self->placeTypeTiles();
    };
    // The column takes the width up to 980 and the stretches share the rest. Content 1228 wide,
    // less the two margins of 24, leaves 1180, so 100 stays free on each side.
    centre->addStretch(0);
    centre->addWidget(column, 1);
    centre->addStretch(0);
    auto* col = new QVBoxLayout(column);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    _carousel = new YouthBannerCarousel({}, [self](const YouthHomeBannerEntity& banner) {
        if (self) self->_openBanner(banner);
    }, column);
    _carousel->setMaximumWidth(820);
    auto* bannerRow = new QHBoxLayout();
    bannerRow->setContentsMargins(0, 0, 0, 0);
    bannerRow->addStretch(0);
    bannerRow->addWidget(_carousel, 1);
    bannerRow->addStretch(0);
    col->addLayout(bannerRow);
    _bannerGap = new QWidget(column);
    _bannerGap->setFixedHeight(22);
    col->addWidget(_bannerGap);
    auto* all = new YouthTextAction(QStringLiteral("查看全部"), [self] {
        if (self) self->_openVenues();
    });
    col->addWidget(new YouthSectionTitle(QStringLiteral("寻找适合你的场所"), all, column));
    col->addSpacing(10);
    auto* types = new QWidget(column);
    _typesLayout = new QVBoxLayout(types);
    _typesLayout->setContentsMargins(0, 0, 0, 0);
    col->addWidget(types);
    col->addSpacing(26);
    auto* tabs = new QWidget(column);
    _tabsLayout = new QVBoxLayout(tabs);
    _tabsLayout->setContentsMargins(0, 0, 0, 0);
    col->addWidget(tabs);
    col->addSpacing(10);
    auto* filters = new QWidget(column);
    _filtersLayout = new QVBoxLayout(filters);
    _filtersLayout->setContentsMargins(0, 0, 0, 0);
    col->addWidget(filters);
    col->addSpacing(10);
    _progress = new YhpProgress(column);
    _progress->setFixedHeight(2);
    col->addWidget(_progress);
    auto* list = new QWidget(column);
    _listLayout = new QVBoxLayout(list);
    _listLayout->setContentsMargins(0, 0, 0, 0);
    _listLayout->setSpacing(10);
    col->addWidget(list);
    col->addStretch(1);
    _scroll = YouthKit::scrollColumn(content, Qt::ScrollBarAlwaysOn);
    _scroll->setObjectName(QStringLiteral("youthHomeScroll"));
    outer->addWidget(_scroll, 1);
    // Placed in the outer layout and not in the scrolled column, so it stays in view wherever the
    // user has scrolled. _homeBody gives it the real numbers through setInputs.
    _pager = new YouthPager(1, 1, 0, false, [self](int page) {
        if (self) ErrorZone::spawn(self->_logic->loadPage(page));
    }, container);
    outer->addWidget(_pager);
    return container;
}

// Sizes the tiles from the width of their host: from 760 up a tile is 142 wide, below that 128. It
// runs after the tiles are built and again when the column is resized. The cast holds because
// _venueTypes puts nothing but YhpTile into _typeTiles; another kind of action there would break
// it.
void YouthHomePage::placeTypeTiles() {
    if (!_typesLayout || _typeTiles.isEmpty()) return;
    const int available = _typesLayout->parentWidget() ? _typesLayout->parentWidget()->width() : width();
    const int tileWidth = available >= 760 ? 142 : 128;
    for (YouthDesktopAction* tile : _typeTiles) {
        static_cast<YhpTile*>(tile)->tileWidth = tileWidth;
        tile->setFixedSize(tileWidth, 54);
    }
    // New tile sizes may change the number of rows, so the grid's height is worked out again for
    // its present width.
    if (_typeGrid) {
        _typeGrid->updateGeometry();
        _typeGrid->resize(_typeGrid->width(), _typeGrid->heightForWidth(_typeGrid->width()));
    }
}

// Rebuilds the tiles from the home data. Through _openVenues and _onChanged this also runs inside
// a tile's own click handler, so the old tiles must outlive the call: deleting them on the spot
// would destroy the handler that is still running. With no types a hint takes the grid's place and
// _typeGrid stays null.
void YouthHomePage::_venueTypes() {
    QPointer<YouthHomePage> self(this);
    YouthKit::clearLayoutLater(_typesLayout);
    _typeTiles.clear();
    _typeGrid = nullptr;
    _typeHint = nullptr;
    const QList<YouthVenueTypeEntity> types = _logic->home() ? _logic->home()->venueTypes : QList<YouthVenueTypeEntity>();
    if (types.isEmpty()) {
        QLabel* hint = YouthKit::label(QStringLiteral("暂无启用的场所类型，可从全部场所继续浏览"), 13,
                                       &ThemeUtil::mutedTextColor);
        hint->setObjectName(QStringLiteral("youthVenueTypesEmpty"));
        _typeHint = hint;
        _typesLayout->addWidget(hint);
        return;
    }
    _typeGrid = new YouthWrapRow(9, 9);
    // The row passes the pointer by default; these tiles take clicks.
    _typeGrid->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    for (const YouthVenueTypeEntity& type : types) {
        const qint64 id = type.id;
        const QString name = type.typeDisplayName;
        const QString icon = type.appIconSvg.trimmed();
        // The length limit is tested on the source as sent, outer blanks included, while the
        // picture is drawn from the trimmed text.
        const bool showsIcon = YouthVenueTypeIcon::shows(type.appIconSvg);
        auto* tile = new YhpTile(QStringLiteral("查看") + name + QStringLiteral("场所"), [self, id, name] {
            if (self) self->_openVenues(id, name);
        }, _typeGrid);
        tile->setObjectName(QStringLiteral("youthVenueTypeTile"));
        tile->setProperty("youthHasIcon", showsIcon);
        // Colours and pixel ratio are read at paint time and not captured, so a theme change or a
        // move to another screen shows on the next paint without rebuilding the tile.
        tile->setPainter([name, icon, showsIcon](QPainter& p, const QRect& r, YouthDesktopActionState state) {
            QPainterPath path;
            path.addRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
            p.fillPath(path, state.hovered ? LearningStyle::hoverColor() : ThemeUtil::containerColor());
            p.setPen(QPen(ThemeUtil::containerSeparatorColor(), 1));
            p.drawPath(path);
            // In a tile 142 wide that starts at 0, the name begins at 12 and has 117 to use; an
            // icon moves it to 40 and leaves 89.
            int x = r.left() + 12;
            if (showsIcon) {
                const QImage img =
                    YouthVenueTypeIcon::render(icon, QSizeF(20, 20), ThemeUtil::titleColor(), p.device()->devicePixelRatioF());
                p.drawImage(QPointF(x, r.top() + (r.height() - 20) / 2.0), img);
                x += 28;
            }
            p.setFont(YouthKit::font(12.5, QFont::Medium));
            p.setPen(ThemeUtil::titleColor());
            yhpDrawTwoLines(p, QRect(x, r.top() + 4, r.right() - 12 - x, r.height() - 8), name);
        });
        _typeGrid->add(tile);
        _typeTiles.append(tile);
    }
    _typesLayout->addWidget(_typeGrid);
    // Called directly because a rebuild need not change the column's width, and without a resize
    // nothing else would size the new tiles.
    placeTypeTiles();
}

// Rebuilds the tab row. The tab whose code equals the logic's content type is the selected one;
// when no code matches, no tab is marked. During a region change the tabs get an empty handler, so
// the content type cannot be switched from here midway.
void YouthHomePage::_contentTabs() {
    QPointer<YouthHomePage> self(this);
    YouthKit::clearLayoutLater(_tabsLayout);
    _tabItems.clear();
    QList<QPair<QString, QString>> tabs;
    if (_logic->home() && !_logic->home()->contentTabs.isEmpty()) {
        for (const YouthContentTabEntity& t : _logic->home()->contentTabs) tabs.append({t.contentType, t.title});
    } else {
        tabs = yhpDefaultTabs();
    }
    auto* rowHost = new QWidget();
    auto* row = new QHBoxLayout(rowHost);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    const bool enabled = !_logic->changingRegion();
    for (const auto& [type, title] : tabs) {
        const QString code = type;
        auto* tab = new YouthDesktopAction(title, enabled ? std::function<void()>([self, code] {
            if (self) self->_logic->selectContentType(code);
        })
                                                          : std::function<void()>(),
                                           rowHost);
        tab->setObjectName(QStringLiteral("youthContentTab"));
        const bool selected = type == _logic->contentType();
        tab->setSelected(selected);
        // Measured in the heavier weight whatever the state, so a tab has the same width selected
        // or not and its neighbours do not shift. The height is 8 above the text, the text, 7
        // below it and 2 for the underline.
        const QFontMetrics m(YouthKit::font(14, QFont::DemiBold));
        tab->setFixedSize(m.horizontalAdvance(title) + 8, 8 + m.height() + 7 + 2);
        const QString label = title;
        tab->setPainter([label, selected](QPainter& p, const QRect& r, YouthDesktopActionState) {
            p.setFont(YouthKit::font(14, selected ? QFont::DemiBold : QFont::Medium));
            p.setPen(selected ? ThemeUtil::titleColor() : ThemeUtil::mutedTextColor());
            // The 9 taken off the bottom are the gap of 7 and the underline of 2, which leaves the
            // text exactly its font height.
            p.drawText(r.adjusted(4, 8, -4, -9), Qt::AlignCenter, label);
            // The bottom of a QRect is the last row inside it, so the underline starts one row
            // higher: in a tab 34 high it fills rows 32 and 33.
            if (selected) p.fillRect(QRect(r.left(), r.bottom() - 1, r.width(), 2), QColor::fromRgba(YouthKit::accent));
        });
        row->addWidget(tab);
        _tabItems.append(tab);
    }
    row->addStretch(1);
    _tabsLayout->addWidget(rowHost);
}

// Rebuilds the filter row from two sources: sort and venue type come from the logic, city and
// district from the shared session. _filterControls follows the order of the add calls. The
// district and clear controls are present only at times, so a position in that list does not name
// a fixed control.
void YouthHomePage::_filters() {
    QPointer<YouthHomePage> self(this);
    YouthKit::clearLayoutLater(_filtersLayout);
    _filterControls.clear();
    const YouthHomeLogic& l = *_logic;
    const bool enabled = !l.changingRegion();
    // Gives back an empty handler during a region change, so a filter cannot be altered from this
    // row while the region it applies to is being replaced.
    auto tap = [enabled](std::function<void()> f) { return enabled ? f : std::function<void()>(); };
    auto* row = new YouthWrapRow(6, 6);
    row->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    const QString sort = l.sortType();
    const QString sortLabel = sort == QLatin1String("latest") ? QStringLiteral("最新发布")
                              : sort == QLatin1String("hot")  ? QStringLiteral("热度最高")
                                                              : QStringLiteral("综合排序");
    auto add = [&](YouthDesktopAction* a) {
        row->add(a);
        _filterControls.append(a);
    };
    add(new YouthFilterAction(sortLabel, tap([self] {
        if (self) self->_showSort();
    }), sort != QLatin1String("comprehensive"), row));
    const YouthHomeSession& session = YouthHomeSession::instance();
    // Districts belong to a city, so without a city there is nothing to choose from and the
    // control is left out.
    if (session.city()) {
        add(new YouthFilterAction(session.district() ? session.district()->districtName : QStringLiteral("全部区县"),
                                  tap([self] {
                                      if (self) self->_showDistrict();
                                  }),
                                  session.district().has_value(), row));
    }
    add(new YouthFilterAction(l.venueTypeLabel(), tap([self] {
        if (self) self->_showVenueType();
    }), l.venueTypeId().has_value(), row));
    if (l.hasFilters()) {
        add(new YouthTextAction(QStringLiteral("清除筛选"), tap([self] {
            if (self) self->_logic->clearFilters();
        }), row));
    }
    _filtersLayout->addWidget(row);
}

// Shows cards if there are contents, nothing while an empty list loads, and otherwise one state
// view: the error first, then the filter hint, then plain emptiness. Cards win over an error, so a
// failed load that leaves the contents in place does not take them off the screen.
void YouthHomePage::_list() {
    QPointer<YouthHomePage> self(this);
    YouthKit::clearLayoutLater(_listLayout);
    _cards.clear();
    _listState = nullptr;
    const YouthHomeLogic& l = *_logic;
    if (!l.contents().isEmpty()) {
        for (const YouthContentSummaryEntity& c : l.contents()) {
            // The handler gets a copy of the id, as c refers to an element of the logic's list,
            // which may be replaced before the click.
            const qint64 id = c.id;
            auto* card = new YouthContentCard(c, [self, id] {
                if (self) ErrorZone::spawn(self->_openContent(id));
            });
            _listLayout->addWidget(card);
            _cards.append(card);
        }
        return;
    }
    if (l.contentLoading()) return;
    YouthStateView* state;
    if (l.contentError()) {
        state = new YouthStateView(*l.contentError(), QStringLiteral("重新加载"), [self] {
            if (self) ErrorZone::spawn(self->_logic->loadPage(1));
        });
    } else if (l.hasFilters()) {
        // The filters may be the reason for the empty list, so this view offers to clear them
        // where the plain one below has no button.
        state = new YouthStateView(QStringLiteral("当前条件下暂无内容"), QStringLiteral("清除筛选"), [self] {
            if (self) self->_logic->clearFilters();
        });
    } else {
        state = new YouthStateView(QStringLiteral("当前条件下暂无内容"));
    }
    state->setFixedHeight(260);
    _listState = state;
    _listLayout->addWidget(state);
}

// Each choice here has a code, so an empty result names no order and is ignored. The district and
// venue type dialogs differ: there an empty value means no filter and is passed on.
void YouthHomePage::_showSort() {
    QPointer<YouthHomePage> self(this);
    const QList<YouthChoice<QString>> choices = {{QStringLiteral("comprehensive"), QStringLiteral("综合排序")},
                                                 {QStringLiteral("latest"), QStringLiteral("最新发布")},
                                                 {QStringLiteral("hot"), QStringLiteral("热度最高")}};
    YouthChoiceDialog::show<QString>(choices, [self](std::optional<QString> v) {
        if (self && v) self->_logic->selectSort(*v);
    }, _logic->sortType(), QStringLiteral("youth_home_sort_choice"), QStringLiteral("内容排序"));
}

void YouthHomePage::_showDistrict() {
    const YouthHomeSession& session = YouthHomeSession::instance();
    if (!session.city()) return;
    QPointer<YouthHomePage> self(this);
    QList<YouthChoice<QString>> choices = {{std::nullopt, QStringLiteral("全部区县")}};
    for (const YouthDistrictEntity& d : session.city()->districts) choices.append({d.districtCode, d.districtName});
    YouthChoiceDialog::show<QString>(choices, [self](std::optional<QString> code) {
        if (!self) return;
        std::optional<YouthDistrictEntity> chosen;
        // The city is read again when the choice arrives, as it may have changed while the dialog
        // was open. A code the present city does not have leaves chosen empty, which selects all
        // districts.
        const YouthHomeSession& s = YouthHomeSession::instance();
        if (code && s.city()) {
            for (const YouthDistrictEntity& d : s.city()->districts) {
                if (d.districtCode == *code) {
                    chosen = d;
                    break;
                }
            }
        }
        self->_logic->selectDistrict(chosen);
    }, _logic->districtCode(), QStringLiteral("youth_home_district_choice"), QStringLiteral("筛选区县"));
}

// The entry without an id stands for all types; with no home data it is the only one offered.
void YouthHomePage::_showVenueType() {
    QPointer<YouthHomePage> self(this);
    QList<YouthChoice<qint64>> choices = {{std::nullopt, QStringLiteral("全部类型")}};
    if (_logic->home()) {
        for (const YouthVenueTypeEntity& t : _logic->home()->venueTypes) choices.append({t.id, t.typeDisplayName});
    }
    YouthChoiceDialog::show<qint64>(choices, [self](std::optional<qint64> id) {
        if (self) self->_logic->selectVenueType(id);
    }, _logic->venueTypeId(), QStringLiteral("youth_home_venue_type_choice"), QStringLiteral("筛选场所类型"));
}

// Makes sure of the region catalogue first and opens the dialog only if that worked. A region
// change or catalogue load in progress ends the call at once, so a second click during the wait
// starts nothing.
QCoro::Task<void> YouthHomePage::_showRegion() {
    if (_logic->changingRegion() || _logic->loadingRegions()) co_return;
    QPointer<YouthHomePage> self(this);
    QCoro::Task<bool> ensuring = _logic->ensureRegionCatalog();
    const bool ok = co_await std::move(ensuring);
    const YouthHomeSession& session = YouthHomeSession::instance();
    // The page may have gone during the wait, so self is tested before the dialog is set up for
    // it. The session is a singleton and can be read without the page; its catalogue is tested
    // because it is dereferenced below.
    if (!ok || !self || !session.regionCatalog()) co_return;
    // The dialog object lives in the coroutine's frame and so lasts until the awaited show has
    // finished.
    YouthRegionDialog dialog;
    dialog.catalog = *session.regionCatalog();
    dialog.currentCity = session.city();
    dialog.onSelected = [self](std::optional<YouthCityEntity> city) {
        if (self) ErrorZone::spawn(self->_changeRegion(std::move(city)));
    };
    QCoro::Task<void> shown = dialog.show();
    co_await std::move(shown);
}

// Moves to the home view after the region has really changed. On failure the view and the scroll
// position stay as they were.
QCoro::Task<void> YouthHomePage::_changeRegion(std::optional<YouthCityEntity> city) {
    QPointer<YouthHomePage> self(this);
    QCoro::Task<bool> changing = _logic->changeRegion(std::move(city));
    const bool ok = co_await std::move(changing);
    if (!ok || !self) co_return;
    _view = View::home;
    _onChanged();
    // Comes after _onChanged, because that call may replace the body, and with it the scroll area.
    // Outside content mode _scroll is null.
    if (_scroll) _scroll->verticalScrollBar()->setValue(0);
}

// Makes a new browser each time instead of reusing one, so it starts with the given type and title
// and none of the last visit's filters. Without arguments it opens on all venues. The key counts
// the openings and is put on the widget, which tells one instance from the next. The views are
// swapped by _onChanged at the end, once the browser is in its layout.
void YouthHomePage::_openVenues(std::optional<qint64> typeId, std::optional<QString> title) {
    _browserTypeId = typeId;
    _browserTitle = title.value_or(QStringLiteral("全部场所"));
    ++_browserKey;
    _view = View::venues;
    QPointer<YouthHomePage> self(this);
    YouthKit::clearLayoutLater(_browserLayout);
    YouthVenueBrowser::Inputs in;
    if (_logic->home()) in.venueTypes = _logic->home()->venueTypes;
    in.initialVenueTypeId = _browserTypeId;
    in.title = _browserTitle;
    in.back = [self] {
        if (self) self->_closeVenueBrowser();
    };
    in.regionChanged = [self](std::optional<YouthCityEntity> city) {
        if (self) self->_handleVenueBrowserRegionChanged(std::move(city));
    };
    in.openVenue = [self](qint64 id) {
        if (self) ErrorZone::spawn(self->_openVenue(id));
    };
    _browser = new YouthVenueBrowser(std::move(in));
    _browser->setProperty("youthBrowserKey", _browserKey);
    _browserLayout->addWidget(_browser);
    _onChanged();
}

// _browser is reset along with the layout, so venueBrowser returns null from here on, even if the
// widget itself is deleted later.
void YouthHomePage::_closeVenueBrowser() {
    _view = View::home;
    YouthKit::clearLayoutLater(_browserLayout);
    _browser = nullptr;
    _onChanged();
    // A region chosen in the browser leaves the home list out of date. It is loaded now, from page
    // 1, as the old page number belongs to another region's results. The flag is cleared first, so
    // one closing starts one load.
    if (_contentStale) {
        _contentStale = false;
        ErrorZone::spawn(_logic->loadPage(1));
    }
}

// Hands the city to the logic and leaves the list to _closeVenueBrowser, so several region changes
// during one visit lead to a single reload there.
void YouthHomePage::_handleVenueBrowserRegionChanged(std::optional<YouthCityEntity> city) {
    _logic->commitRegion(std::move(city));
    _contentStale = true;
}

void YouthHomePage::_openBanner(const YouthHomeBannerEntity& banner) {
    ErrorZone::spawn(_openContent(banner.contentId));
}

// Shows one content item and completes when its dialog's show does. With fromVenue the content's
// venue link just closes the content; otherwise the venue is opened after it. This keeps a venue,
// its content and the same venue again from piling up on one another.
QCoro::Task<void> YouthHomePage::_openContent(qint64 contentId, bool fromVenue) {
    QPointer<YouthHomePage> self(this);
    YouthContentDetailDialog d;
    d.contentId = contentId;
    d.openVenue = [self, fromVenue](qint64 venueId) {
        OverlayManager::instance().close(QString::fromLatin1(YouthContentDetailDialog::tag));
        // From a venue, closing the content is the way back to that venue beneath.
        if (!fromVenue && self) ErrorZone::spawn(self->_openVenue(venueId));
    };
    d.openRights = [self] {
        if (self) self->_openRightsFromFlow();
    };
    QCoro::Task<void> shown = d.show();
    co_await std::move(shown);
}

// Content opened from here passes true for fromVenue, since this dialog lies beneath and is what
// the content's venue link returns to.
QCoro::Task<void> YouthHomePage::_openVenue(qint64 venueId) {
    QPointer<YouthHomePage> self(this);
    YouthVenueDetailDialog d;
    d.venueId = venueId;
    d.openContent = [self](qint64 contentId) {
        if (self) ErrorZone::spawn(self->_openContent(contentId, true));
    };
    QCoro::Task<void> shown = d.show();
    co_await std::move(shown);
}

// Neither handler closes the search dialog. Content is opened without fromVenue, so its venue link
// leads on to a venue dialog.
QCoro::Task<void> YouthHomePage::_showSearch() {
    QPointer<YouthHomePage> self(this);
    YouthSearchDialog d;
    d.openVenue = [self](qint64 id) {
        if (self) ErrorZone::spawn(self->_openVenue(id));
    };
    d.openContent = [self](qint64 id) {
        if (self) ErrorZone::spawn(self->_openContent(id));
    };
    QCoro::Task<void> shown = d.show();
    co_await std::move(shown);
}

// Content opened from here passes true, so its venue link closes the content and uncovers what lay
// beneath.
QCoro::Task<void> YouthHomePage::_showFollows() {
    QPointer<YouthHomePage> self(this);
    YouthFollowDialog d;
    d.openContent = [self](qint64 id) {
        if (self) ErrorZone::spawn(self->_openContent(id, true));
    };
    QCoro::Task<void> shown = d.show();
    co_await std::move(shown);
}

// Reached from the top bar and, through _dismissDetailFlowAndShowRights, from the content and
// notification dialogs.
QCoro::Task<void> YouthHomePage::_showRights() {
    QPointer<YouthHomePage> self(this);
    YouthRightsDialog d;
    d.openContent = [self](qint64 id) {
        if (self) ErrorZone::spawn(self->_openContent(id));
    };
    d.openVenue = [self](qint64 id) {
        if (self) ErrorZone::spawn(self->_openVenue(id));
    };
    QCoro::Task<void> shown = d.show();
    co_await std::move(shown);
}

// The unread state is loaded when the dialog reports a change and once more after show has
// finished, which also covers a change it did not report.
QCoro::Task<void> YouthHomePage::_showNotifications() {
    QPointer<YouthHomePage> self(this);
    YouthNotificationDialog d;
    d.unreadChanged = [self] {
        if (self) ErrorZone::spawn(self->_logic->loadUnreadState());
    };
    d.openRights = [self] {
        if (self) self->_openRightsFromFlow();
    };
    QCoro::Task<void> shown = d.show();
    co_await std::move(shown);
    if (self) ErrorZone::spawn(self->_logic->loadUnreadState());
}

// The dialogs take plain functions as callbacks, so the task is started here and not awaited.
void YouthHomePage::_openRightsFromFlow() {
    ErrorZone::spawn(_dismissDetailFlowAndShowRights());
}

// Closes the open dialogs of the flow one after another, then shows the rights dialog. The loop
// works with the static tag list and the overlay manager, not with the page's members, so it can
// run on if the page goes in the meantime; self is tested after it because _showRights belongs to
// the page.
QCoro::Task<void> YouthHomePage::_dismissDetailFlowAndShowRights() {
    QPointer<YouthHomePage> self(this);
    for (const QString& tag : flowDialogTags()) {
        // Read at each tag's turn and not up front, so a dialog that closed during an earlier wait
        // is skipped.
        if (!YouthKit::isDialogOpen(tag)) continue;
        QCoro::Task<void> closing = OverlayManager::instance().dismiss(tag);
        co_await std::move(closing);
    }
    if (!self) co_return;
    QCoro::Task<void> shown = _showRights();
    co_await std::move(shown);
}
