/*
 * Runs a filtered, paged venue list from the user's choices to the widgets on screen. A filter
 * click changes the live filter fields and calls _load(), which takes a new number from
 * _requestVersion, awaits the repository and, unless a newer request has begun, stores the page
 * and commits the filters that produced it. _changeRegion() shares that counter but leaves the
 * filters alone until its page has arrived. refresh() carries the state to the widgets, so a
 * change of state has to be followed by it. The coroutines and click callbacks hold a QPointer to
 * the browser and test it, since the browser can be gone by the time they run.
 */
#include "pages/youth_home/widgets/youth_venue_browser.h"

#include "pages/youth_home/dialogs/youth_choice_dialog.h"
#include "pages/youth_home/dialogs/youth_region_dialog.h"
#include "pages/youth_home/widgets/youth_cards.h"
#include "pages/youth_home/widgets/youth_common_widgets.h"
#include "pages/youth_home/widgets/youth_pager.h"
#include "pages/youth_home/widgets/youth_top_bars.h"
#include "pages/youth_home/widgets/youth_venue_type_icon.h"
#include "services/youth/youth_home_repository.h"
#include "services/youth/youth_home_session.h"
#include "pages/learning/widgets/learning_style.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// A strip on a fill colour, with an optional separator line below.
class YvbStrip : public QWidget {
public:
    YvbStrip(bool pageBackground, bool bottomLine, QWidget* parent = nullptr)
        : QWidget(parent), _page(pageBackground), _line(bottomLine) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), _page ? ThemeUtil::pageBgColor() : ThemeUtil::containerColor());
        if (_line) p.fillRect(QRect(0, height() - 1, width(), 1), ThemeUtil::containerSeparatorColor());
    }

private:
    bool _page, _line;
};

// Two empty districts count as the same, an empty and a set one as different; otherwise the code
// alone decides, whatever the names say.
bool yvbSameDistrict(const std::optional<YouthDistrictEntity>& a, const std::optional<YouthDistrictEntity>& b) {
    if (!a || !b) return !a && !b;
    return a->districtCode == b->districtCode;
}

} // namespace

YouthVenueBrowser::YouthVenueBrowser(Inputs inputs, QWidget* parent)
    : QWidget(parent), _inputs(std::move(inputs)), _session(YouthHomeSession::instance()) {
    setObjectName(QStringLiteral("youthVenueBrowser"));
    _venueTypeId = _inputs.initialVenueTypeId;
    _district = _session.district();
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    QPointer<YouthVenueBrowser> self(this);
    // The region name is left empty because refresh() fills it in below.
    _topBar = new YouthVenueTopBar(_inputs.title, QString(), false, [self] {
        if (self && self->_inputs.back) self->_inputs.back();
    }, [self] {
        if (self) self->_showRegion();
    }, this);
    col->addWidget(_topBar);
    // Fills _typeItems as a side effect; the items get their click handlers from refresh().
    col->addWidget(_typeStrip());
    _filterBar = new YvbStrip(true, true, this);
    _filterBar->setFixedHeight(48);
    _filterRow = new QHBoxLayout(_filterBar);
    _filterRow->setContentsMargins(22, 6, 22, 7);
    _filterRow->setSpacing(0);
    col->addWidget(_filterBar);
    auto* bodyHost = new QWidget(this);
    _bodyLayout = new QVBoxLayout(bodyHost);
    _bodyLayout->setContentsMargins(0, 0, 0, 0);
    col->addWidget(bodyHost, 1);
    _pager = new YouthPager(1, 1, 0, true, [self](int page) {
        if (self) self->_load(page);
    }, this);
    col->addWidget(_pager);
    // Makes the starting filters the ones to fall back on, so a filter change that fails before
    // any page has loaded still has something to restore.
    _commitFilters();
    // Touches the top bar, type items, filter row, body layout and pager, so they must all exist
    // by now.
    refresh();
    // The task starts at once and runs on after its handle is dropped; a failed request is caught
    // inside and shown from there.
    _load(1);
}

YouthVenueBrowser::~YouthVenueBrowser() {
    // Outdates any request still waiting. The coroutines test their QPointer before they compare
    // versions, because _requestVersion is a member and must not be read from a destroyed browser.
    ++_requestVersion;
}

bool YouthVenueBrowser::hasFilters() const {
    // Looks at the live filters, not the committed ones, so the control that clears them appears
    // as soon as a filter is picked.
    return _district.has_value() || _openOnly || _venueTypeId.has_value();
}

// The committed fields are the fallback for a failed filter change; all three are copied together
// so that they describe one request.
void YouthVenueBrowser::_commitFilters() {
    _committedVenueTypeId = _venueTypeId;
    _committedDistrict = _district;
    _committedOpenOnly = _openOnly;
}

void YouthVenueBrowser::_restoreFilters() {
    _venueTypeId = _committedVenueTypeId;
    _district = _committedDistrict;
    _openOnly = _committedOpenOnly;
}

// Returns true when this call's page was stored, false when the request failed, was overtaken or
// outlived the browser. Filter changes pass restoreFiltersOnError; the pager and the retry button
// do not, as they change no filter.
QCoro::Task<bool> YouthVenueBrowser::_load(int page, bool restoreFiltersOnError) {
    QPointer<YouthVenueBrowser> self(this);
    // If one load takes number 5 and a second takes 6 before the first answers, the first finds 5
    // != 6 and leaves without touching the list, the error or _loading, which now belong to the
    // second.
    const qint64 version = ++_requestVersion;
    // The fields can change during the wait, so the request and the later commit both use these
    // copies; the committed filters then match the list that was really asked for.
    const std::optional<qint64> typeId = _venueTypeId;
    const std::optional<YouthDistrictEntity> district = _district;
    const bool openOnly = _openOnly;
    _loading = true;
    _error.reset();
    refresh();
    std::optional<QString> districtCode;
    if (district) districtCode = district->districtCode;
    const QString regionCode = _session.regionCode();
    std::exception_ptr error;
    std::optional<YouthPage<YouthVenueSummaryEntity>> result;
    try {
        QCoro::Task<YouthPage<YouthVenueSummaryEntity>> asking =
            YouthHomeRepository::instance().getVenues(openOnly, page, regionCode, typeId, districtCode);
        result = co_await std::move(asking);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self || version != _requestVersion) co_return false;
    if (result) {
        _venues = result->list;
        _page = int(result->currentPage);
        // A result without pages still counts as one page, so the pager is never given a total of
        // 0.
        _totalPages = result->totalPage > 0 ? int(result->totalPage) : 1;
        _totalCount = result->totalCount;
        _committedVenueTypeId = typeId;
        _committedDistrict = district;
        _committedOpenOnly = openOnly;
    } else {
        // For example, picking type 3 after a list of type 1 and failing puts type 1 back, and the
        // refresh() below moves the selection back with it.
        if (restoreFiltersOnError) _restoreFilters();
        // With venues still on screen a toast is enough and the old list stays; with none, the
        // error text is kept for _body() to show with a retry button.
        if (!_venues.isEmpty()) {
            HUDUtil::showToast(youthFailureText(error));
        } else {
            _error = youthFailureText(error);
        }
    }
    _loading = false;
    refresh();
    co_return result.has_value();
}

void YouthVenueBrowser::selectType(std::optional<qint64> typeId) {
    // Picking the selected type again sends no request. During a region change the choice is
    // refused, as that change sets the type itself when it ends.
    if (_changingRegion || typeId == _venueTypeId) return;
    _venueTypeId = typeId;
    _load(1, true);
}

void YouthVenueBrowser::toggleOpenOnly() {
    if (_changingRegion) return;
    _openOnly = !_openOnly;
    _load(1, true);
}

// Looks the code up among the current city's districts; no code, an unknown code or no city all
// end as an empty choice, which means no district filter.
void YouthVenueBrowser::selectDistrict(std::optional<QString> districtCode) {
    std::optional<YouthDistrictEntity> chosen;
    if (districtCode && _session.city()) {
        for (const YouthDistrictEntity& d : _session.city()->districts) {
            if (d.districtCode == *districtCode) {
                chosen = d;
                break;
            }
        }
    }
    // Saves a request when the choice in the dialog is the one already in force.
    if (yvbSameDistrict(chosen, _district)) return;
    _district = chosen;
    _load(1, true);
}

void YouthVenueBrowser::_clearFilters() {
    if (_changingRegion || !hasFilters()) return;
    _district.reset();
    _openOnly = false;
    _venueTypeId.reset();
    // One load covers all three resets, and if it fails all three filters come back together.
    _load(1, true);
}

void YouthVenueBrowser::_showDistricts() {
    // Districts exist only within a city; for the whole country there is nothing to choose from.
    if (!_session.city()) return;
    // The first entry carries no code, which selectDistrict() takes as all districts.
    QList<YouthChoice<QString>> choices = {{std::nullopt, QStringLiteral("全部区县")}};
    for (const YouthDistrictEntity& d : _session.city()->districts) choices.append({d.districtCode, d.districtName});
    std::optional<QString> current;
    if (_district) current = _district->districtCode;
    QPointer<YouthVenueBrowser> self(this);
    YouthChoiceDialog::show<QString>(choices, [self](std::optional<QString> code) {
        if (self) self->selectDistrict(std::move(code));
    }, current, QStringLiteral("youth_venue_district_choice"), QStringLiteral("筛选区县"));
}

QCoro::Task<void> YouthVenueBrowser::_showRegion() {
    // Refuses a second click while the catalog is loading or a region change is running, so no two
    // dialogs come from this wait.
    if (_changingRegion || _loadingRegions) co_return;
    QPointer<YouthVenueBrowser> self(this);
    _loadingRegions = true;
    refresh();
    std::exception_ptr error;
    std::optional<YouthRegionCatalogEntity> catalog;
    try {
        QCoro::Task<YouthRegionCatalogEntity> loading = _session.ensureRegionCatalog();
        catalog = co_await std::move(loading);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self) co_return;
    // Cleared before the outcome is looked at, so the region button stops being busy after a
    // failure as well.
    _loadingRegions = false;
    refresh();
    if (!catalog) {
        HUDUtil::showToast(QStringLiteral("地区加载失败：") + youthFailureText(error));
        co_return;
    }
    YouthRegionDialog dialog;
    dialog.catalog = *catalog;
    // An empty city stands for the whole country, as it does in refresh().
    dialog.currentCity = _session.city();
    dialog.onSelected = [self](std::optional<YouthCityEntity> city) {
        if (self) self->_changeRegion(std::move(city));
    };
    dialog.show();
}

QCoro::Task<void> YouthVenueBrowser::_changeRegion(std::optional<YouthCityEntity> city) {
    if (_changingRegion) co_return;
    QPointer<YouthVenueBrowser> self(this);
    QString regionCode;
    if (city) {
        regionCode = city->cityCode;
    } else if (_session.regionCatalog()) {
        regionCode = _session.regionCatalog()->nationalCode;
    }
    // The code comes from the city, else from the catalog's national entry; if that leaves it
    // empty, the country code is used.
    if (regionCode.isEmpty()) regionCode = QStringLiteral("CN");
    // The type survives the change only if it is among the types offered in the strip; an initial
    // id that is not in the list is dropped. The district is never carried over, since it belongs
    // to the old city.
    std::optional<qint64> keptType;
    for (const YouthVenueTypeEntity& t : _inputs.venueTypes) {
        if (_venueTypeId && t.id == *_venueTypeId) keptType = _venueTypeId;
    }
    const bool openOnly = _openOnly;
    // Taking a number from the same counter as _load() makes a page load still on its way give up
    // when it answers.
    const qint64 version = ++_requestVersion;
    // Through refresh() this marks the region button busy and takes the handlers off the type
    // items and filter controls.
    _changingRegion = true;
    _loading = true;
    _error.reset();
    refresh();
    std::exception_ptr error;
    std::optional<YouthPage<YouthVenueSummaryEntity>> result;
    try {
        QCoro::Task<YouthPage<YouthVenueSummaryEntity>> asking =
            YouthHomeRepository::instance().getVenues(openOnly, 1, regionCode, keptType, std::nullopt);
        result = co_await std::move(asking);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self) co_return;
    if (version != _requestVersion) {
        // Overtaken by a page load: that load owns the list now, but only one region change
        // runs at a time, so this one's flag goes with it.
        _changingRegion = false;
        refresh();
        co_return;
    }
    if (result) {
        // The home page owns the shared region and takes the new city over first.
        if (_inputs.regionChanged) _inputs.regionChanged(city);
        // The callback runs the owner's code, which can destroy this browser, so the pointer is
        // tested again before a member is written.
        if (!self || version != _requestVersion) co_return;
        _venueTypeId = keptType;
        _district.reset();
        _venues = result->list;
        _page = int(result->currentPage);
        _totalPages = result->totalPage > 0 ? int(result->totalPage) : 1;
        _totalCount = result->totalCount;
        _error.reset();
        _commitFilters();
    } else if (!_venues.isEmpty()) {
        // Nothing needs restoring after a failure: region, type and district were not touched
        // before the answer, and the old list stays on screen.
        HUDUtil::showToast(youthFailureText(error));
    } else {
        _error = youthFailureText(error);
    }
    _changingRegion = false;
    _loading = false;
    refresh();
}

// Builds the row once; refresh() later updates the same items in place. The strip is wrapped in a
// scroll area because the items have fixed widths and can exceed the window.
QWidget* YouthVenueBrowser::_typeStrip() {
    auto* strip = new YvbStrip(false, false, this);
    strip->setFixedHeight(72);
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(22, 10, 22, 10);
    row->setSpacing(8);
    QPointer<YouthVenueBrowser> self(this);
    struct Item {
        std::optional<qint64> id;
        QString label, name, icon;
    };
    QList<Item> items = {{std::nullopt, QStringLiteral("全部场所类型"), QStringLiteral("全部"), QString()}};
    for (const YouthVenueTypeEntity& t : _inputs.venueTypes) {
        items.append({t.id, t.typeDisplayName, t.typeDisplayName, t.appIconSvg.trimmed()});
    }
    for (int i = 0; i < items.size(); ++i) {
        const Item item = items[i];
        auto* action = new YouthDesktopAction(item.label, {}, strip);
        action->setObjectName(QStringLiteral("youthVenueTypeItem"));
        // An invalid value marks the item for all types; refresh() turns it back into an empty id.
        action->setProperty("youthTypeId", item.id ? QVariant(*item.id) : QVariant());
        const bool icon = YouthVenueTypeIcon::shows(item.icon);
        const QFontMetrics m(YouthKit::font(12.5, QFont::DemiBold));
        // Measured in the bolder weight used for a selected item, so that selecting it does not
        // outgrow the width. The 20 is padding, the 24 an 18 px icon and a 6 px gap.
        const int natural = m.horizontalAdvance(item.name) + 20 + (icon ? 24 : 0);
        // A 50 px name with an icon needs 94 and gets 104; a 130 px name needs 174, is held at
        // 148, and is elided to the 104 left beside the icon.
        action->setFixedSize(std::clamp(natural, i == 0 ? 92 : 104, 148), 52);
        action->setProperty("youthHasIcon", icon);
        action->setPainter([action, item, icon](QPainter& p, const QRect& r, YouthDesktopActionState state) {
            const bool selected = action->isSelected();
            QPainterPath path;
            path.addRoundedRect(QRectF(r), 7, 7);
            if (selected) {
                p.fillPath(path, YouthKit::accentAt(0.12, 0.055));
            } else if (state.hovered) {
                p.fillPath(path, LearningStyle::hoverColor());
            }
            const QColor color = selected ? QColor::fromRgba(YouthKit::accent) : ThemeUtil::titleColor();
            p.setFont(YouthKit::font(12.5, selected ? QFont::DemiBold : QFont::Medium));
            const int avail = r.width() - 20 - (icon ? 24 : 0);
            const QString text = p.fontMetrics().elidedText(item.name, Qt::ElideRight, std::max(0, avail));
            const int textWidth = p.fontMetrics().horizontalAdvance(text);
            const int total = textWidth + (icon ? 24 : 0);
            // Centres icon and text as one group: in a 148 px item with an icon and 60 px of text
            // the total is 84, so the icon starts 32 px in and the text at 56.
            int x = r.left() + (r.width() - total) / 2;
            if (icon) {
                const QImage img = YouthVenueTypeIcon::render(item.icon, QSizeF(18, 18), color, p.device()->devicePixelRatioF());
                p.drawImage(QPointF(x, r.top() + (r.height() - 18) / 2.0), img);
                x += 24;
            }
            p.setPen(color);
            p.drawText(QRect(x, r.top(), textWidth + 1, r.height()), Qt::AlignVCenter | Qt::AlignLeft, text);
        });
        row->addWidget(action);
        _typeItems.append(action);
    }
    row->addStretch(1);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setFixedHeight(72);
    scroll->setWidget(strip);
    return scroll;
}

// Returns the first control with that label, or null. _filters() replaces the controls on each
// refresh(), so the pointer should not be kept beyond one.
YouthDesktopAction* YouthVenueBrowser::filterControl(const QString& text) const {
    for (YouthDesktopAction* a : _filterControls) {
        if (a->label() == text) return a;
    }
    return nullptr;
}

void YouthVenueBrowser::_filters() {
    YouthKit::clearLayoutLater(_filterRow);
    // The old controls are leaving the layout, so their pointers must go before the new ones are
    // listed.
    _filterControls.clear();
    QPointer<YouthVenueBrowser> self(this);
    // The controls stay visible during a region change but get empty handlers; loading the catalog
    // alone does not disable them.
    const bool enabled = !_changingRegion;
    if (_session.city()) {
        auto* district = new YouthFilterAction(_district ? _district->districtName : QStringLiteral("全部区县"),
                                               enabled ? std::function<void()>([self] {
                                                   if (self) self->_showDistricts();
                                               })
                                                       : std::function<void()>(),
                                               _district.has_value(), _filterBar);
        _filterRow->addWidget(district);
        _filterRow->addSpacing(6);
        _filterControls.append(district);
    }
    auto* open = new YouthTextAction(QStringLiteral("仅看营业中"), enabled ? std::function<void()>([self] {
        if (self) self->toggleOpenOnly();
    })
                                                                     : std::function<void()>(),
                                     _filterBar);
    open->setSelected(_openOnly);
    _filterRow->addWidget(open);
    _filterControls.append(open);
    _filterRow->addStretch(1);
    if (hasFilters()) {
        auto* clear = new YouthTextAction(QStringLiteral("清除筛选"), enabled ? std::function<void()>([self] {
            if (self) self->_clearFilters();
        })
                                                                      : std::function<void()>(),
                                          _filterBar);
        _filterRow->addWidget(clear);
        _filterControls.append(clear);
    }
}

// Returns a new widget for the current state. The empty-list checks come first, so while another
// page loads over an existing list the old cards stay.
QWidget* YouthVenueBrowser::_body() {
    QPointer<YouthVenueBrowser> self(this);
    if (_loading && _venues.isEmpty()) return new YouthStateView(QStringLiteral("正在加载场所"), {}, {}, true);
    if (_error && _venues.isEmpty()) {
        return new YouthStateView(*_error, QStringLiteral("重新加载"), [self] {
            // Asks for the same page again: _page moves only when a page arrives, so it still
            // holds the last good number, or the first page.
            if (self) self->_load(self->_page);
        });
    }
    if (_venues.isEmpty()) {
        // An empty list offers a way out when filters may be the cause; without filters the region
        // simply has none to show.
        if (hasFilters()) {
            return new YouthStateView(QStringLiteral("当前条件下暂无场所\n可以清除筛选或切换地区后再试"),
                                      QStringLiteral("清除筛选"), [self] {
                                          if (self) self->_clearFilters();
                                      });
        }
        return new YouthStateView(QStringLiteral("当前地区暂无可展示的场所"));
    }
    auto* column = new QWidget();
    auto* col = new QVBoxLayout(column);
    col->setContentsMargins(22, 16, 22, 20);
    col->setSpacing(10);
    for (const YouthVenueSummaryEntity& venue : _venues) {
        // The callback takes a copy of the id, as _venues may have been replaced by the time the
        // card is clicked.
        const qint64 id = venue.id;
        col->addWidget(new YouthVenueCard(venue, [self, id] {
            if (self && self->_inputs.openVenue) self->_inputs.openVenue(id);
        }));
    }
    col->addStretch(1);
    QScrollArea* scroll = YouthKit::scrollColumn(column, Qt::ScrollBarAlwaysOn);
    scroll->setObjectName(QStringLiteral("youthVenueList"));
    return scroll;
}

void YouthVenueBrowser::refresh() {
    _topBar->setRegion(_session.city() ? _session.city()->cityName : QStringLiteral("全国"),
                       _changingRegion || _loadingRegions);
    QPointer<YouthVenueBrowser> self(this);
    for (YouthDesktopAction* item : _typeItems) {
        const QVariant v = item->property("youthTypeId");
        const std::optional<qint64> id = v.isValid() ? std::optional<qint64>(v.toLongLong()) : std::nullopt;
        // Two empty ids compare equal, so the item for all types is selected when no type filter
        // is set.
        item->setSelected(id == _venueTypeId);
        if (_changingRegion) {
            item->setOnClick({});
        } else {
            item->setOnClick([self, id] {
                if (self) self->selectType(id);
            });
        }
        item->update();
    }
    _filters();
    // The body is rebuilt rather than updated: the old view leaves the layout first, then _body()
    // picks the view for the current state.
    YouthKit::clearLayoutLater(_bodyLayout);
    _bodyView = _body();
    _bodyLayout->addWidget(_bodyView);
    _pager->setInputs(_page, _totalPages, _totalCount, _loading);
}
