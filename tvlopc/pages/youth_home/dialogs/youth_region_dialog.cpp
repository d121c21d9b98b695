/*
 * Shows a region catalogue as clickable rows and hands the picked city, or no value for the whole
 * country, to a callback. The content widget keeps the current city and the browsed province
 * apart: a click on a province only changes what is browsed, a click on a city or on the country
 * row closes the dialog. rebuild() draws either two columns or one compact column, and runs again
 * when the province changes or the width crosses the limit. Each run refills _rows and _texts, so
 * these describe the form on screen.
 */
#include "pages/youth_home/dialogs/youth_region_dialog.h"

#include "pages/youth_home/widgets/youth_common_widgets.h"
#include "platform/overlay/overlay_manager.h"
#include "utils/theme_util.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

class YrgBar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The colour is asked for at each paint, so a repaint after a theme change needs no stored
    // value to be updated.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), ThemeUtil::pageBgColor());
    }
};

class YrgLine : public QWidget {
public:
    explicit YrgLine(QWidget* parent = nullptr) : QWidget(parent) { setFixedWidth(1); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), ThemeUtil::containerSeparatorColor());
    }
};

// Used by both forms: the city column passes 14 and 11 for top and bottom, the compact column 14
// and 5. The 18 at the sides lines the text up with the inset used by the row painter.
QLabel* yrgHeading(const QString& text, QWidget* parent, int top, int bottom) {
    QLabel* l = YouthKit::label(text, 12, &ThemeUtil::mutedTextColor, QFont::Normal, parent);
    l->setObjectName(QStringLiteral("youthRegionHeading"));
    l->setContentsMargins(18, top, 18, bottom);
    return l;
}

} // namespace

QCoro::Task<void> YouthRegionDialog::show() const {
    // Copied into the coroutine frame before the wait, so neither the builder nor the rest of the
    // task depends on this object living until the dialog closes.
    const YouthRegionCatalogEntity c = catalog;
    const std::optional<YouthCityEntity> city = currentCity;
    const auto selected = onSelected;
    QCoro::Task<void> shown = YouthKit::showDialog(
        QString::fromLatin1(tag), [c, city, selected] { return new _YouthRegionContent(c, city, selected); }, true);
    co_await std::move(shown);
}

_YouthRegionContent::_YouthRegionContent(YouthRegionCatalogEntity catalog, std::optional<YouthCityEntity> currentCity,
                                         std::function<void(std::optional<YouthCityEntity>)> onSelected,
                                         QWidget* parent)
    : QWidget(parent), _catalog(std::move(catalog)), _current(std::move(currentCity)),
      _onSelected(std::move(onSelected)) {
    // Starts at the province that holds the current city. With provinces A (cities 1, 2) and B
    // (city 3) and current city 3, the loops stop at B.
    if (_current) {
        for (const YouthProvinceEntity& p : _catalog.provinces) {
            for (const YouthCityEntity& c : p.cities) {
                if (c.cityCode == _current->cityCode) {
                    _browsed = p;
                    break;
                }
            }
            if (_browsed) break;
        }
    }
    // Reached with no current city, or with one the catalogue does not contain. An empty catalogue
    // leaves _browsed unset, which _cityList() has to handle.
    if (!_browsed && !_catalog.provinces.isEmpty()) _browsed = _catalog.provinces.first();

    auto* body = new QWidget();
    body->setFixedHeight(500);
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    auto* bar = new YrgBar(body);
    bar->setFixedHeight(52);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(18, 0, 18, 0);
    row->setSpacing(0);
    row->addWidget(YouthKit::label(QStringLiteral("当前地区"), 12.5, &ThemeUtil::mutedTextColor, QFont::Normal, bar));
    row->addSpacing(12);
    QLabel* name = YouthKit::label(currentRegionName(), 13.5, &ThemeUtil::titleColor, QFont::DemiBold, bar);
    name->setObjectName(QStringLiteral("youthRegionCurrent"));
    // Together with the Ignored policy this lets a long region name shrink to the space left over
    // instead of pushing the row wider than the dialog.
    name->setMinimumWidth(0);
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(name, 1);
    row->addWidget(YouthKit::label(QStringLiteral("选择后立即生效"), 11.5, &ThemeUtil::mutedTextColor, QFont::Normal, bar));
    col->addWidget(bar);
    col->addWidget(new YouthDivider(body));
    _lists = new QWidget(body);
    _listsLayout = new QVBoxLayout(_lists);
    _listsLayout->setContentsMargins(0, 0, 0, 0);
    col->addWidget(_lists, 1);
    // Needs _listsLayout to exist already, since a resize seen by the filter can lead straight to
    // rebuild().
    _lists->installEventFilter(this);

    YouthDialogFrame::Options o;
    o.tag = QString::fromLatin1(YouthRegionDialog::tag);
    o.title = QStringLiteral("选择地区");
    o.body = body;
    o.width = 680;
    o.minHeight = 260;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new YouthDialogFrame(o, this));
    rebuild();
}

QString _YouthRegionContent::currentRegionName() const {
    return _current ? _current->cityName : _catalog.nationalName;
}

// Compares codes, not names, so a namesake in another province is not marked. False for each city
// while the whole country is the current choice.
bool _YouthRegionContent::isCurrent(const YouthCityEntity& city) const {
    return _current && city.cityCode == _current->cityCode;
}

bool _YouthRegionContent::eventFilter(QObject* watched, QEvent* e) {
    // The form follows the width the lists really get.
    if (watched == _lists && e->type() == QEvent::Resize) {
        // With the limit at 540, a width of 539 gives one column and 540 gives two.
        const bool compact = _lists->width() < YouthRegionDialog::compactBelow;
        // Rebuilds only when the form changes, not on each pixel of a resize. _compact is stored
        // first because rebuild() reads it to pick the form.
        if (compact != _compact || !_built) {
            _compact = compact;
            rebuild();
        }
    }
    // The resize is watched, not consumed, so _lists still handles it itself.
    return QWidget::eventFilter(watched, e);
}

void _YouthRegionContent::browse(const YouthProvinceEntity& province) {
    _browsed = province;
    rebuild();
}

// The callback is copied out first because closing the dialog may destroy this widget; after
// close() no member is touched. The callback therefore runs when the close has already been
// requested.
void _YouthRegionContent::_choose(std::optional<YouthCityEntity> city) {
    const auto selected = _onSelected;
    OverlayManager::instance().close(QString::fromLatin1(YouthRegionDialog::tag));
    if (selected) selected(std::move(city));
}

// Searches the stored label, since the accessible text may carry a suffix. The first match wins:
// in two columns, a province and a city of the same name yield the province row. In the compact
// form provinces are headings, so their names find a row only if a city shares them.
YouthDesktopAction* _YouthRegionContent::row(const QString& label) const {
    for (YouthDesktopAction* r : _rows) {
        if (r->property("youthRowLabel").toString() == label) return r;
    }
    return nullptr;
}

QStringList _YouthRegionContent::texts() const {
    return _texts;
}

YouthDesktopAction* _YouthRegionContent::_item(const QString& label, std::function<void()> onClick, bool browsed,
                                              bool selected) {
    QString accessible = label;
    // Selected outranks browsed here and in the painter, so a row never announces one state and
    // shows another.
    if (selected) {
        accessible += QStringLiteral("，当前地区");
    } else if (browsed) {
        accessible += QStringLiteral("，正在浏览");
    }
    auto* item = new YouthDesktopAction(accessible, std::move(onClick));
    item->setProperty("youthRowLabel", label);
    item->setProperty("youthRowBrowsed", browsed);
    item->setSelected(selected);
    item->setFixedHeight(40);
    item->setPainter([label, browsed, selected](QPainter& p, const QRect& r, YouthDesktopActionState state) {
        // A default QColor is invalid, so a plain row that is not hovered paints no background.
        QColor fill;
        if (selected) {
            fill = YouthKit::accentAt(0.14, 0.07);
        } else if (state.hovered) {
            fill = YouthKit::accentAt(0.10, 0.045);
        } else if (browsed) {
            fill = ThemeUtil::pageBgColor();
        }
        if (fill.isValid()) p.fillRect(r, fill);
        const QRect inner = r.adjusted(18, 0, -18, 0);
        QString trailing;
        QColor trailingColor;
        if (selected) {
            trailing = QStringLiteral("当前");
            trailingColor = QColor::fromRgba(YouthKit::accent);
        } else if (browsed) {
            trailing = QStringLiteral("浏览中");
            trailingColor = ThemeUtil::mutedTextColor();
        }
        int trailingWidth = 0;
        if (!trailing.isEmpty()) {
            // The marker is measured in its own font before the label's font is set; the width
            // would be wrong the other way round.
            p.setFont(YouthKit::font(11));
            trailingWidth = p.fontMetrics().horizontalAdvance(trailing);
            p.setPen(trailingColor);
            p.drawText(inner, Qt::AlignRight | Qt::AlignVCenter, trailing);
        }
        p.setFont(YouthKit::font(13, browsed ? QFont::DemiBold : QFont::Normal));
        p.setPen(selected ? QColor::fromRgba(YouthKit::accent) : ThemeUtil::titleColor());
        // Keeps the label clear of the marker. In a row 220 wide, inner is 184; a marker 33 wide
        // plus the gap of 8 leaves 143, and a longer label is cut with an ellipsis.
        const QRect text = inner.adjusted(0, 0, trailingWidth ? -(trailingWidth + 8) : 0, 0);
        p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, p.fontMetrics().elidedText(label, Qt::ElideRight, text.width()));
    });
    // Rows are recorded as they are created, so the order in which the list builders call this is
    // the order of rows().
    _rows.append(item);
    return item;
}

QWidget* _YouthRegionContent::_provinceList() {
    // The click handlers hold a QPointer, so one that fires after this widget is gone does
    // nothing.
    QPointer<_YouthRegionContent> self(this);
    auto* column = new QWidget();
    auto* col = new QVBoxLayout(column);
    col->setContentsMargins(0, 8, 0, 8);
    col->setSpacing(0);
    col->addWidget(_item(_catalog.nationalName, [self] {
        if (self) self->_choose(std::nullopt);
    }, false, !_current));
    col->addWidget(new YouthDivider(column));
    for (const YouthProvinceEntity& province : _catalog.provinces) {
        const bool browsed = _browsed && _browsed->provinceCode == province.provinceCode;
        // The province is captured by value: browse() replaces _browsed and the rows, so the
        // handler needs its own copy.
        col->addWidget(_item(province.provinceName, [self, province] {
            if (self) self->browse(province);
        }, browsed, false));
    }
    col->addStretch(1);
    return YouthKit::scrollColumn(column);
}

QWidget* _YouthRegionContent::_cityList() {
    QPointer<_YouthRegionContent> self(this);
    auto* host = new QWidget();
    auto* col = new QVBoxLayout(host);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    const QString heading = (_browsed ? _browsed->provinceName : QStringLiteral("当前省份")) + QStringLiteral("下辖地区");
    _texts.append(heading);
    col->addWidget(yrgHeading(heading, host, 14, 11));
    col->addWidget(new YouthDivider(host));
    // Covers both an empty catalogue and a province without cities. The state text also goes into
    // _texts, and no city row is created.
    if (!_browsed || _browsed->cities.isEmpty()) {
        _texts.append(QStringLiteral("该省份暂无可选城市"));
        col->addWidget(new YouthStateView(QStringLiteral("该省份暂无可选城市")), 1);
        return host;
    }
    auto* column = new QWidget();
    auto* list = new QVBoxLayout(column);
    list->setContentsMargins(0, 8, 0, 8);
    list->setSpacing(0);
    for (const YouthCityEntity& city : _browsed->cities) {
        list->addWidget(_item(city.cityName, [self, city] {
            if (self) self->_choose(city);
        }, false, isCurrent(city)));
    }
    list->addStretch(1);
    col->addWidget(YouthKit::scrollColumn(column), 1);
    return host;
}

// Lists the cities of each province at once, so there is nothing to browse. _browsed is left
// alone, and widening the dialog again returns to the province looked at before.
QWidget* _YouthRegionContent::_compactList() {
    QPointer<_YouthRegionContent> self(this);
    auto* column = new QWidget();
    auto* col = new QVBoxLayout(column);
    col->setContentsMargins(0, 8, 0, 8);
    col->setSpacing(0);
    col->addWidget(_item(_catalog.nationalName, [self] {
        if (self) self->_choose(std::nullopt);
    }, false, !_current));
    for (const YouthProvinceEntity& province : _catalog.provinces) {
        _texts.append(province.provinceName);
        col->addWidget(yrgHeading(province.provinceName, column, 14, 5));
        for (const YouthCityEntity& city : province.cities) {
            col->addWidget(_item(city.cityName, [self, city] {
                if (self) self->_choose(city);
            }, false, isCurrent(city)));
        }
    }
    col->addStretch(1);
    return YouthKit::scrollColumn(column);
}

void _YouthRegionContent::rebuild() {
    _built = true;
    // These pointers refer to widgets about to be removed, so the list is emptied before new rows
    // are added.
    _rows.clear();
    _texts.clear();
    // browse() can bring us here from the click handler of a row in this very layout, so that row
    // and its closure must outlive the running call.
    YouthKit::clearLayoutLater(_listsLayout);
    if (_compact) {
        _listsLayout->addWidget(_compactList());
        return;
    }
    auto* two = new QWidget();
    auto* row = new QHBoxLayout(two);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Must be built before the city list, because both append to _rows and provinces are expected
    // first.
    QWidget* provinces = _provinceList();
    provinces->setFixedWidth(220);
    row->addWidget(provinces);
    row->addWidget(new YrgLine(two));
    row->addWidget(_cityList(), 1);
    _listsLayout->addWidget(two);
}
