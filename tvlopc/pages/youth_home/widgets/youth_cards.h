#pragma once
// The three list cards of the portal: a content (service, voucher or activity), a right of
// the user and a venue. They only show the record they are given.
#include "entity/youth/youth_right_records.h"
#include "entity/youth/youth_venue_records.h"
#include "pages/youth_home/widgets/youth_desktop_action.h"

#include <QStringList>
#include <functional>

class QLabel;
class YouthTag;
class YouthWrapRow;

// A card box: radius 8, a one-pixel border, the hover fill.
class YouthCardBox : public YouthDesktopAction {
public:
    YouthCardBox(const QString& label, std::function<void()> onTap, QWidget* parent);
};

class YouthContentCard : public YouthCardBox {
public:
    YouthContentCard(const YouthContentSummaryEntity& content, std::function<void()> onTap, bool compact = false,
                     QWidget* parent = nullptr);
    // The tags in their order, by text.
    QStringList tagTexts() const;
    QList<YouthTag*> tags() const;
    // The points text beside the title; empty when there is none.
    QString pointsText() const;
    QString placeText() const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

    // The availability tag of a content, none when it is available.
    static std::optional<QString> availabilityText(const YouthContentSummaryEntity& content);

private:
    YouthWrapRow* _tags;
    QLabel* _points = nullptr;
    QLabel* _place = nullptr;
};

class YouthRightCard : public YouthCardBox {
public:
    YouthRightCard(const YouthRightItemEntity& right, std::function<void()> onTap, QWidget* parent = nullptr);
    bool hasBottomRow() const { return _bottom != nullptr; }
    QString statusText() const;
    YouthTag* statusTag() const { return _status; }

private:
    YouthTag* _status;
    QWidget* _bottom = nullptr;
};

class YouthVenueCard : public YouthCardBox {
public:
    YouthVenueCard(const YouthVenueSummaryEntity& venue, std::function<void()> onTap, QWidget* parent = nullptr);
    QStringList tagTexts() const;
    QString countsText() const;

    static QString locationText(const YouthVenueSummaryEntity& venue);

private:
    YouthWrapRow* _tags;
    QLabel* _counts;
};

// " · " between the texts that are not blank.
QString youthJoinedText(const QStringList& parts);
