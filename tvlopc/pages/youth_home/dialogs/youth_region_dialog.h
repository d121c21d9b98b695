#pragma once
// "选择地区": the whole country or one city of the region catalogue, browsed by province. The
// dialog loads and stores nothing: it closes and reports the choice, the current one included.
#include "entity/youth/youth_home_records.h"

#include <QWidget>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class YouthDesktopAction;
class QVBoxLayout;

class YouthRegionDialog {
public:
    static constexpr const char* tag = "youth_home_region_dialog";
    // Narrower lists show one column with province headings.
    static constexpr int compactBelow = 540;

    YouthRegionCatalogEntity catalog;
    std::optional<YouthCityEntity> currentCity;
    std::function<void(std::optional<YouthCityEntity> city)> onSelected;

    // Completes when the dialog has closed.
    QCoro::Task<void> show() const;
};

class _YouthRegionContent : public QWidget {
    Q_OBJECT
public:
    _YouthRegionContent(YouthRegionCatalogEntity catalog, std::optional<YouthCityEntity> currentCity,
                        std::function<void(std::optional<YouthCityEntity>)> onSelected, QWidget* parent = nullptr);

    const std::optional<YouthProvinceEntity>& browsed() const { return _browsed; }
    void browse(const YouthProvinceEntity& province);
    bool isCompact() const { return _compact; }
    // The rows of the form shown, in order (whole country, provinces, cities).
    QList<YouthDesktopAction*> rows() const { return _rows; }
    YouthDesktopAction* row(const QString& label) const;
    // The headings and state texts shown, in order.
    QStringList texts() const;
    QString currentRegionName() const;
    void _choose(std::optional<YouthCityEntity> city);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    YouthDesktopAction* _item(const QString& label, std::function<void()> onClick, bool browsed, bool selected);
    QWidget* _provinceList();
    QWidget* _cityList();
    QWidget* _compactList();
    bool isCurrent(const YouthCityEntity& city) const;

    YouthRegionCatalogEntity _catalog;
    std::optional<YouthCityEntity> _current;
    std::function<void(std::optional<YouthCityEntity>)> _onSelected;
    std::optional<YouthProvinceEntity> _browsed;
    bool _compact = false;
    bool _built = false;
    QWidget* _lists = nullptr;
    QVBoxLayout* _listsLayout = nullptr;
    QList<YouthDesktopAction*> _rows;
    QStringList _texts;
};
