/*
 * Shows the points log as a scrolling list and fetches further pages as the user nears its end. A
 * load raises _loading, rebuilds, awaits the reply, merges the page and rebuilds again, so
 * rebuild() needs only the records, the page counters and that flag. The flag also keeps requests
 * from overlapping. The scroll area survives the rebuilds while there are records; just its
 * content is replaced.
 */
#include "pages/main/dialogs/points_detail_dialog.h"

#include "data/http/http.h"
#include "pages/learning/dialogs/learning_book_dialogs.h"
#include "services/points/points_format.h"
#include "utils/error_zone.h"
#include "utils/theme_util.h"
#include "widget/dialog_frame.h"
#include "widget/small_views.h"
#include "widget/svg_asset_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {
// The record's round badge: the coin on the accent tint for a gain, else a minus sign.
class PddBadge : public QWidget {
public:
    PddBadge(bool gain, QWidget* parent) : QWidget(parent), _gain(gain) {
        setFixedSize(36, 36);
        if (_gain) {
            // The coin is a child widget, while the minus sign is painted below. Both are 20
            // pixels in a 36 pixel circle, hence the offset (36 - 20) / 2 = 8.
            auto* coin = new PointsCoin(20, this);
            coin->move(8, 8);
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        QColor back = ThemeUtil::placeholderColor();
        // Scales the alpha the colour already has, so an opaque placeholder colour ends at 16 %.
        back.setAlphaF(back.alphaF() * 0.16);
        p.setBrush(_gain ? pointsAccentTint() : back);
        p.drawEllipse(rect());
        if (!_gain) {
            p.drawImage(QPointF(8, 8),
                        SvgAssetWidget::render(QStringLiteral("assets/svgs/minus_circle.svg"), QSizeF(20, 20),
                                               ThemeUtil::subtitleColor(), devicePixelRatioF()));
        }
    }

private:
    bool _gain;
};
} // namespace

PointsDetailContent::PointsDetailContent(QWidget* parent)
    : PointsDialogCard(QStringLiteral("积分明细"), pointsCardSize(460, pointsDialogMaxHeight()), {}, parent) {
    setObjectName(QStringLiteral("pointsDetailContent"));
    ThemeUtil::follow(this, [this] { rebuild(); });
    // A QCoro task runs up to its first suspension when called, so the loading state is set up
    // before the constructor goes on.
    ErrorZone::spawn(_loadLogs(true));
}

QStringList PointsDetailContent::headings() const {
    QStringList out;
    // A heading deleted along with replaced content reads as null here and is skipped.
    for (const QPointer<QLabel>& l : _headings) {
        if (l)
            out << l->text();
    }
    return out;
}

void PointsDetailContent::rebuild() {
    _headings.clear();
    _loadingMore = nullptr;
    if (_logs.isEmpty()) {
        // setBody() deletes the old scroll area only later, through the event loop. Until then the
        // guarded pointer would still be set, and a following rebuild would fill an area about to
        // vanish.
        _scroll = nullptr;
        // An empty list means a spinner while a request runs and the placeholder afterwards, also
        // when that request failed.
        setBody(_loading ? pointsSpinner(this) : new EmptyDataPlaceholder(QStringLiteral("暂无明细"), this));
        return;
    }
    QVBoxLayout* col = nullptr;
    QWidget* content = pointsColumn(&col, 8, nullptr);
    // An item is either a month heading or an index into _logs, so the records must not change
    // during this loop.
    for (const PointsLogDisplayItem& item : pointsLogDisplayItems(_logs)) {
        if (item.heading) {
            QLabel* heading = pointsLabel(item.month, 13, ThemeUtil::subtitleColor, QFont::Medium, content);
            heading->setObjectName(QStringLiteral("monthHeading"));
            col->addWidget(heading);
            _headings << heading;
            continue;
        }
        const PointsLogEntity& log = _logs[item.record];
        // A missing change counts as zero for the badge and the colour, while the text below is
        // made from the optional itself. Zero gets the minus badge and the title colour, like a
        // loss.
        const qint64 change = log.changeValue.value_or(0);
        auto* row = new QWidget(content);
        row->setObjectName(QStringLiteral("logRow"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 4, 0, 4);
        line->setSpacing(10);
        line->addWidget(new PddBadge(change > 0, row));
        QVBoxLayout* texts = nullptr;
        QWidget* textBox = pointsColumn(&texts, 2, row);
        const QString reason = log.reason.value_or(QString());
        texts->addWidget(pointsLabel(reason.isEmpty() ? QStringLiteral("-") : reason, 14,
                                     ThemeUtil::titleColor, QFont::Normal, textBox));
        QLabel* time = pointsLabel(pointsTimeText(log.createdAt, QStringLiteral("MM月dd日 HH:mm:ss")), 12,
                                   ThemeUtil::subtitleColor, QFont::Normal, textBox);
        time->setObjectName(QStringLiteral("logTime"));
        texts->addWidget(time);
        line->addWidget(textBox, 1);
        QLabel* value =
            pointsLabel(pointsChangeText(log.changeValue), 15,
                        change > 0 ? std::function<QColor()>([] { return QColor::fromRgba(pointsGreen); })
                                   : std::function<QColor()>(ThemeUtil::titleColor),
                        QFont::DemiBold, row);
        value->setObjectName(QStringLiteral("logChange"));
        line->addWidget(value);
        col->addWidget(row);
    }
    // The last row appears only while pages remain: on page 1 of 3, but not on 3 of 3. It is a
    // spinner during a request and a hint otherwise.
    if (_currentPage < _totalPages) {
        QWidget* more = _loading ? pointsSpinner(content)
                                 : pointsLabel(QStringLiteral("继续滚动加载"), 12, ThemeUtil::subtitleColor,
                                               QFont::Normal, content);
        more->setObjectName(QStringLiteral("loadingMore"));
        if (auto* label = qobject_cast<QLabel*>(more))
            label->setAlignment(Qt::AlignCenter);
        col->addWidget(more);
        _loadingMore = more;
    }
    col->addStretch(1);
    // Keeps the existing area with its scroll bar connection. A new area would start at the top
    // after each loaded page.
    if (_scroll) {
        DialogFrame::setScrollContent(_scroll, content);
        return;
    }
    QScrollArea* scroll = pointsScroll(content, this);
    setBody(scroll);
    _scroll = scroll;
    connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { _onScroll(); });
}

void PointsDetailContent::_onScroll() {
    if (_loading || _currentPage >= _totalPages || !_scroll)
        return;
    const QScrollBar* bar = _scroll->verticalScrollBar();
    // Loads ahead, before the end is reached: with a maximum of 1000, any value from 881 on asks
    // for the next page.
    if (bar->value() > bar->maximum() - 120)
        ErrorZone::spawn(_loadLogs(false));
}

QCoro::Task<void> PointsDetailContent::_loadLogs(bool refresh) {
    if (_loading)
        co_return;
    // Raised before the first suspension, so a second call made meanwhile returns at once instead
    // of fetching the same page twice.
    _loading = true;
    rebuild();
    // _currentPage moves only with a successful reply. If page 3 fails, it stays at 2 and the next
    // scroll asks for 3 again.
    const qint64 page = refresh ? 1 : _currentPage + 1;
    HttpRequestArgs args;
    args.data = Json{{"page", page}, {"pageSize", 20}};
    QPointer<PointsDetailContent> self(this);
    QCoro::Task<ResponseEntity> requesting = Http::request(API::getGoldLogList(), args);
    const ResponseEntity reply = co_await std::move(requesting);
    // The dialog may have been closed during the request; no member may be touched then.
    if (!self)
        co_return;
    _loading = false;
    if (std::optional<PageEntity> p = learningDialogReplyPage(reply)) {
        // Cleared only now, so a refresh keeps the old records on show until their replacement has
        // arrived.
        if (refresh)
            _logs.clear();
        _logs << learningDialogRecords<PointsLogEntity>(p->list);
        _currentPage = p->currentPage;
        _totalPages = p->totalPage;
    }
    // Also needed after a failure, to take the spinner away.
    rebuild();
}

void PointsDetailDialog::show() {
    // A click on the mask does not close this dialog. Its close button uses the card's default
    // handler.
    showPointsDialog([] { return new PointsDetailContent(); }, QString(), 0.25, false);
}
