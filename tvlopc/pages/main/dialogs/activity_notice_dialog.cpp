/*
 * Draws the server's notices as a scrolling list of cards and records which ones were listed. The
 * constructor starts one request; from its reply come both the records to show and the ids stored
 * under seenIdsKey, and the card is filled after the storing. Drawing reads _notices alone, so a
 * theme change needs no new request. A tap either reports that the activity has ended or hands the
 * link to the browser.
 */
#include "pages/main/dialogs/activity_notice_dialog.h"

#include "data/http/http.h"
#include "pages/learning/dialogs/learning_book_dialogs.h"
#include "services/points/points_format.h"
#include "utils/error_zone.h"
#include "utils/hive/hive_util.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "utils/url_launch_util.h"
#include "widget/cached_image.h"
#include "widget/small_views.h"

#include <QDateTime>
#include <QLabel>
#include <QPointer>
#include <QStringList>
#include <QVBoxLayout>

ActivityNoticeContent::ActivityNoticeContent(QWidget* parent)
    : PointsDialogCard(QStringLiteral("活动通知"), pointsCardSize(400, pointsDialogMaxHeight()), {}, parent) {
    setObjectName(QStringLiteral("activityNoticeContent"));
    ThemeUtil::follow(this, [this] { rebuild(); });
    ErrorZone::spawn(_getNoticeList());
}

QString ActivityNoticeContent::dateText(const std::optional<QString>& createdAt) {
    return pointsTimeText(createdAt, QStringLiteral("yyyy年MM月dd日 HH:mm"));
}

// A missing or empty end, or one that gives no time, counts as not ended, so such a notice can
// still be opened. The comparison is strict: with an end of 10:00:00, a tap at exactly 10:00:00
// still opens the link.
bool ActivityNoticeContent::hasEnded(const NoticeEntity& notice, const QDateTime& now) {
    const QString end = notice.endAt.value_or(QString());
    if (end.isEmpty())
        return false;
    const std::optional<QDateTime> at = pointsParseTime(end);
    return at && *at < now;
}

void ActivityNoticeContent::rebuild() {
    if (_notices.isEmpty()) {
        setBody(new EmptyDataPlaceholder(QStringLiteral("暂无数据"), this));
        return;
    }
    // The tap handlers hold this guarded pointer, so a tap handled after the card is gone does
    // nothing.
    QPointer<ActivityNoticeContent> self(this);
    QVBoxLayout* col = nullptr;
    QWidget* content = pointsColumn(&col, 14, nullptr);
    for (const NoticeEntity& notice : _notices) {
        auto* entry = new MouseHover(content);
        entry->setObjectName(QStringLiteral("noticeEntry"));
        entry->setCursor(Qt::PointingHandCursor);
        auto* entryCol = new QVBoxLayout(entry);
        entryCol->setContentsMargins(0, 0, 0, 0);
        entryCol->setSpacing(6);
        QLabel* date =
            pointsLabel(dateText(notice.createdAt), 12, ThemeUtil::subtitleColor, QFont::Normal, entry);
        date->setObjectName(QStringLiteral("noticeDate"));
        entryCol->addWidget(date);
        auto* card = new QWidget(entry);
        card->setObjectName(QStringLiteral("noticeCard"));
        // The id selector keeps the background and the rounding off the labels inside the card.
        // The colour is written in as text, so a theme change has to build the entries again.
        card->setStyleSheet(QStringLiteral("QWidget#noticeCard{background:%1;border-radius:10px;}")
                                .arg(ThemeUtil::containerColor().name(QColor::HexArgb)));
        auto* cardCol = new QVBoxLayout(card);
        cardCol->setContentsMargins(0, 0, 0, 10);
        cardCol->setSpacing(8);
        CachedImageOptions o;
        o.url = notice.imgUrl.value_or(QString());
        o.height = 250;
        o.fit = ImageFit::cover;
        auto* picture = new CachedImage(o, card);
        picture->setFixedHeight(250);
        cardCol->addWidget(picture);
        QLabel* title =
            pointsLabel(notice.title.value_or(QString()), 14, ThemeUtil::titleColor, QFont::Medium, card);
        title->setContentsMargins(10, 0, 10, 0);
        title->setWordWrap(true);
        cardCol->addWidget(title);
        entryCol->addWidget(card);
        // The notice is captured by value because the loop's reference points into _notices, which
        // _getNoticeList assigns anew.
        entry->setOnTap([self, notice](QWidget*, QPoint) {
            if (self)
                self->_tapNotice(notice);
        });
        col->addWidget(entry);
    }
    col->addStretch(1);
    setBody(pointsScroll(content, this));
}

QCoro::Task<void> ActivityNoticeContent::_getNoticeList() {
    HttpRequestArgs args;
    args.data = Json{{"page", 1}, {"pageSize", 100}, {"order", "DESC"}};
    QPointer<ActivityNoticeContent> self(this);
    QCoro::Task<ResponseEntity> requesting = Http::request(API::getNoticeList(), args);
    const ResponseEntity reply = co_await std::move(requesting);
    std::optional<PageEntity> page = learningDialogReplyPage(reply);
    // Without a page nothing is stored, so the ids seen before stay as they were.
    if (!page)
        co_return;
    QList<NoticeEntity> notices = learningDialogRecords<NoticeEntity>(page->list);
    // The cut matches the page size asked for and limits only what is drawn: the ids below are
    // read from the uncut page->list.
    if (notices.size() > 100)
        notices = notices.mid(0, 100);
    // Written from the listed items as the main page's red dot reads them, also for ids that
    // are no plain whole number.
    const QStringList ids = NoticeEntity::seenIds(page->list);
    // Stored also when the dialog has closed meanwhile: the main page's dot compares with it.
    QCoro::Task<void> storing =
        HiveUtil().setBool(QString::fromLatin1(seenIdsKey), ids.join(QLatin1Char(',')));
    co_await std::move(storing);
    // The card may have closed during either await; nothing between them and this check touches a
    // member of the object.
    if (!self)
        co_return;
    _notices = notices;
    rebuild();
}

void ActivityNoticeContent::_tapNotice(const NoticeEntity& notice) {
    // The end is tested at the tap rather than when drawing, so an activity that ends while the
    // dialog is open is refused too.
    if (hasEnded(notice, QDateTime::currentDateTime())) {
        HUDUtil::showToast(QStringLiteral("活动已结束"));
        return;
    }
    const QString url = notice.url.value_or(QString()).trimmed();
    if (url.isEmpty())
        return;
    // Only web pages: a notice must not start local files or other handlers.
    if (!UrlLaunchUtil::openQuietly(url))
        HUDUtil::showToast(QStringLiteral("无法打开浏览器"));
}

void ActivityNoticeDialog::show() {
    showPointsDialog([] { return new ActivityNoticeContent(); }, QString(), 0.25, false);
}
