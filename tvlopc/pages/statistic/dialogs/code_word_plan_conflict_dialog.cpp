/*
 * Lays two competing word-count plans side by side in an overlay and makes a coroutine wait until
 * the user has picked one and confirmed it; the result is true for the local plan and false for
 * the cloud one. show() creates a shared state, hands it to the widget builder and awaits the
 * completion inside it. A tap on a card writes the choice into that state and runs its refresh,
 * which brings the texts, accessibility data and painting in line. The confirm button then closes
 * the overlay and completes the wait. Neither plan is changed here: the bool is the whole outcome.
 */
#include "pages/statistic/dialogs/code_word_plan_conflict_dialog.h"

#include "data/local/sqlite/async_primitives.h"
#include "platform/overlay/overlay_manager.h"
#include "services/plan/code_word_plan_util.h"
#include "utils/pc_screen_util.h"
#include "utils/theme_util.h"
#include "utils/time_util.h"
#include "widget/dialog_frame.h"
#include "widget/mouse_hover.h"
#include "widget/svg_asset_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

namespace {

// none is only the starting value: a tap can switch between local and cloud, but nothing goes back
// to none.
enum class PlanConflictChoice { none, local, cloud };

// The none case breaks out to the neutral text after the switch. With no default label, a compiler
// can warn when a new choice is added without a text.
QString planConflictResultText(PlanConflictChoice choice) {
    switch (choice) {
    case PlanConflictChoice::local:
        return QStringLiteral("确认后，本机计划将上传并继续生效；云端计划会结束并保留在历史记录中。");
    case PlanConflictChoice::cloud:
        return QStringLiteral("确认后，云端计划将同步到本机并继续生效；本机计划会结束并保留在历史记录中。");
    case PlanConflictChoice::none:
        break;
    }
    return QStringLiteral("未被选择的计划只会结束，不会删除。已有的码字统计和计划历史都会完整保留。");
}

// Serves both as the painted caption of the confirm button and as its accessible name, so the two
// can't drift apart.
QString planConflictConfirmText(PlanConflictChoice choice) {
    switch (choice) {
    case PlanConflictChoice::local:
        return QStringLiteral("确认使用本机计划");
    case PlanConflictChoice::cloud:
        return QStringLiteral("确认使用云端计划");
    case PlanConflictChoice::none:
        break;
    }
    return QStringLiteral("请先选择一份计划");
}

// The six label-value rows of a plan card.
QList<QPair<QString, QString>> planConflictRows(const CodeWordPlanEntity& plan) {
    // Any cycle type other than the weekly one is labelled as monthly, here and in the target row
    // below.
    const bool weekly = plan.cycleType == CodeWordPlanUtil::weeklyCycle;
    // The cycle target is resolved for the moment the card is built. The card keeps the finished
    // strings, so an open dialog doesn't recompute them.
    QString target = QString::number(CodeWordPlanUtil::resolvedCycleTarget(plan, CodeWordPlanUtil::now())) +
                     QStringLiteral(" 字");
    if (plan.isAutoTarget()) {
        target += QStringLiteral("（自动）");
    }
    return {
        {QStringLiteral("计划周期"), weekly ? QStringLiteral("周计划") : QStringLiteral("月计划")},
        {QStringLiteral("每日目标"), QString::number(plan.dailyTarget) + QStringLiteral(" 字")},
        {weekly ? QStringLiteral("每周目标") : QStringLiteral("每月目标"), target},
        {QStringLiteral("生效日期"), plan.effectiveDate},
        {QStringLiteral("目标方式"), plan.isAutoTarget() ? QStringLiteral("自动计算") : QStringLiteral("自定义")},
        {QStringLiteral("最近更新"),
         plan.updatedAt < 1 ? QStringLiteral("暂无记录") : TimeUtil::dateTimeStr(plan.updatedAt)},
    };
}

// Shared by the waiting coroutine, which owns it, and the widget callbacks, which hold it weakly.
// The callbacks must therefore cope with the state being gone.
struct PlanConflictState {
    PlanConflictChoice choice = PlanConflictChoice::none;
    // Completed once, by the confirm button: true keeps the local plan, false the cloud one. Once
    // it is done, further taps are ignored.
    tvlo::db::AsyncCompletion<bool> done;
    // Set by planConflictContent after the widgets exist; run it after each change of choice,
    // since the widgets don't watch the state.
    std::function<void()> refresh;
};

// One plan as a selectable card, painted whole.
MouseHover* planConflictCard(const CodeWordPlanEntity& plan, bool local, std::shared_ptr<PlanConflictState> state) {
    auto* card = new MouseHover();
    card->setObjectName(local ? QStringLiteral("localPlanCard") : QStringLiteral("cloudPlanCard"));
    card->setAccessibleName(QStringLiteral("选择") + (local ? QStringLiteral("本机") : QStringLiteral("云端")) +
                            QStringLiteral("计划"));
    card->setFixedHeight(CodeWordPlanConflictDialog::cardHeight);
    card->setCursor(Qt::PointingHandCursor);
    const PlanConflictChoice mine = local ? PlanConflictChoice::local : PlanConflictChoice::cloud;
    const QString title = local ? QStringLiteral("本机计划") : QStringLiteral("云端计划");
    const QString tagText = local ? QStringLiteral("当前设备") : QStringLiteral("账号云端");
    const auto rows = planConflictRows(plan);
    // Weak, because the card's callbacks should not keep the state alive; if it has gone, the card
    // paints as unselected and taps do nothing.
    std::weak_ptr<PlanConflictState> weak = state;
    // Rows and titles are captured by value, as the plan reference need not outlive this function.
    // The theme colours are instead read inside the painter, so each repaint uses the current
    // ones.
    card->setPainter([weak, mine, title, tagText, rows, card](QPainter& p, const QRect& rect, bool hovering) {
        const auto s = weak.lock();
        const bool selected = s && s->choice == mine;
        const QColor accent = ThemeUtil::accentColor();
        p.setRenderHint(QPainter::Antialiasing);
        // The border is centred on the box's edge, so a 1.5 px pen reaches 0.75 px outwards; the 1
        // px inset keeps it from being cut off at the widget's edge.
        const QRectF box = QRectF(rect).adjusted(1, 1, -1, -1);
        QColor fill = ThemeUtil::containerColor();
        // Selection wins over hovering, so a selected card looks the same with the pointer on it.
        if (selected) {
            fill = ThemeUtil::withAlpha(accent.rgba(), 0.06);
        } else if (hovering) {
            fill = ThemeUtil::pageBgColor();
        }
        p.setBrush(fill);
        p.setPen(selected ? QPen(accent, 1.5) : QPen(ThemeUtil::containerSeparatorColor(), 1));
        p.drawRoundedRect(box, 8, 8);

        // Title row: radio mark, title, tag.
        const QRectF radio(box.left() + 16, box.top() + 18, 18, 18);
        if (selected) {
            p.setPen(Qt::NoPen);
            p.setBrush(accent);
            p.drawEllipse(radio);
            QPainterPath check;
            check.moveTo(radio.left() + 4.5, radio.center().y());
            check.lineTo(radio.left() + 7.8, radio.bottom() - 5);
            check.lineTo(radio.right() - 4.2, radio.top() + 5.5);
            p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.setBrush(Qt::NoBrush);
            p.drawPath(check);
        } else {
            p.setPen(QPen(ThemeUtil::placeholderColor(), 1.4));
            p.setBrush(Qt::NoBrush);
            // Half of the 1.4 px pen is taken off each side, so the ring's outer edge matches the
            // 18 px disc of the selected state and the mark doesn't change size.
            p.drawEllipse(radio.adjusted(0.7, 0.7, -0.7, -0.7));
        }
        QFont titleFont = card->font();
        titleFont.setPixelSize(15);
        titleFont.setWeight(QFont::Medium);
        p.setFont(titleFont);
        p.setPen(ThemeUtil::titleColor());
        const QFontMetrics tfm(titleFont);
        const QRectF titleBox(radio.right() + 10, radio.top() - 3, tfm.horizontalAdvance(title) + 2, 24);
        p.drawText(titleBox, Qt::AlignVCenter | Qt::AlignLeft, title);
        QFont tagFont = card->font();
        tagFont.setPixelSize(11);
        const QFontMetrics gfm(tagFont);
        // Sized from its text with 6 px on either side, and placed after the measured title, so a
        // longer title pushes the tag to the right.
        const QRectF tagBox(titleBox.right() + 8, radio.top(), gfm.horizontalAdvance(tagText) + 12, 18);
        const QColor tagColor = selected ? accent : ThemeUtil::subtitleColor();
        p.setPen(Qt::NoPen);
        p.setBrush(ThemeUtil::withAlpha(tagColor.rgba(), 0.12));
        p.drawRoundedRect(tagBox, 4, 4);
        p.setFont(tagFont);
        p.setPen(tagColor);
        p.drawText(tagBox, Qt::AlignCenter, tagText);

        // Separator, then the rows.
        const double top = box.top() + 52;
        p.setPen(QPen(ThemeUtil::containerSeparatorColor(), 1));
        p.drawLine(QPointF(box.left() + 16, top), QPointF(box.right() - 16, top));
        QFont rowFont = card->font();
        rowFont.setPixelSize(13);
        p.setFont(rowFont);
        const QFontMetrics rfm(rowFont);
        const double rowHeight = 30;
        const double labelWidth = 72;
        for (int i = 0; i < rows.size(); ++i) {
            // Rows begin 12 px under the separator. With six rows the last ends at 52 + 12 + 6 *
            // 30 = 244 px below the box's top, which the card's fixed height has to cover: the
            // painter neither measures nor scrolls.
            const QRectF line(box.left() + 16, top + 12 + i * rowHeight, box.width() - 32, rowHeight);
            p.setPen(ThemeUtil::subtitleColor());
            p.drawText(QRectF(line.left(), line.top(), labelWidth, line.height()), Qt::AlignVCenter | Qt::AlignLeft,
                       rows[i].first);
            // The value gets what the label column leaves and is elided to it. In a box 300 px
            // wide the line has 268 px and the value 196.
            const double valueWidth = line.width() - labelWidth;
            p.setPen(ThemeUtil::titleColor());
            p.drawText(QRectF(line.left() + labelWidth, line.top(), valueWidth, line.height()),
                       Qt::AlignVCenter | Qt::AlignRight,
                       rfm.elidedText(rows[i].second, Qt::ElideRight, int(valueWidth)));
        }
    });
    card->setOnTap([weak, mine](QWidget*, QPoint) {
        // A choice can't change once the result is delivered. Tapping the selected card again
        // keeps it selected rather than clearing it.
        if (auto s = weak.lock(); s && !s->done.isDone()) {
            // The choice must be stored before refresh runs, because refresh reads it back from
            // the state.
            s->choice = mine;
            if (s->refresh) {
                s->refresh();
            }
        }
    });
    return card;
}

// Builds the whole dialog around the given state. The header and footer stay fixed while the body
// between them scrolls. The refresh function is installed last, as it needs the finished cards,
// result text and confirm button.
QWidget* planConflictContent(const CodeWordPlanEntity& local, const CodeWordPlanEntity& cloud,
                             std::shared_ptr<PlanConflictState> state) {
    auto* frame = new DialogCard(CodeWordPlanConflictDialog::contentWidth);
    frame->setObjectName(QStringLiteral("CodeWordPlanConflictDialog"));
    auto* content = new QWidget();
    const int height = std::min(CodeWordPlanConflictDialog::contentMaxHeight,
                                int(PcScreenUtil::instance().dialogMaxHeight()));
    // 320 px is a floor that wins over the screen's limit: if dialogMaxHeight() gives 250, the
    // content is still 320 high and the body takes up the difference.
    content->setFixedSize(CodeWordPlanConflictDialog::contentWidth, std::max(height, 320));
    frame->column()->addWidget(content);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header.
    auto* header = new QWidget();
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(24, 20, 24, 14);
    headerRow->setSpacing(12);
    auto* icon = new SvgAssetWidget(QStringLiteral("assets/svgs/sync_problem.svg"), 28, ThemeUtil::warningColor());
    headerRow->addWidget(icon, 0, Qt::AlignTop);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(4);
    titles->addWidget(DialogFrame::themedLabel(QStringLiteral("解决码字计划冲突"), 17, nullptr,
                                               &ThemeUtil::titleColor, true));
    titles->addWidget(DialogFrame::themedLabel(QStringLiteral("请核对两份计划，并明确选择登录后继续使用的一份"), 13,
                                               nullptr, &ThemeUtil::subtitleColor));
    headerRow->addLayout(titles, 1);
    column->addWidget(header);
    column->addWidget(new DialogSeparatorLine());

    // Body.
    auto* body = new QWidget();
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(24, 16, 24, 16);
    bodyColumn->setSpacing(14);
    auto* notice = DialogFrame::themedLabel(
        QStringLiteral("检测到本机与云端各有一份不同的全局码字计划。同一账号同时只能有一份计划生效，本次选择会同步到账号的"
                       "其他设备。"),
        13, nullptr, &ThemeUtil::titleColor);
    notice->setWordWrap(true);
    bodyColumn->addWidget(notice);
    auto* cards = new QHBoxLayout();
    cards->setSpacing(12);
    auto* localCard = planConflictCard(local, true, state);
    auto* cloudCard = planConflictCard(cloud, false, state);
    cards->addWidget(localCard, 1);
    cards->addWidget(cloudCard, 1);
    bodyColumn->addLayout(cards);
    auto* result = new QWidget();
    result->setObjectName(QStringLiteral("resultBox"));
    auto* resultRow = new QHBoxLayout(result);
    resultRow->setContentsMargins(12, 10, 12, 10);
    resultRow->setSpacing(8);
    resultRow->addWidget(new SvgAssetWidget(QStringLiteral("assets/svgs/info.svg"), 16, ThemeUtil::accentColor()), 0,
                         Qt::AlignTop);
    auto* resultText = DialogFrame::themedLabel(planConflictResultText(PlanConflictChoice::none), 12, nullptr,
                                                &ThemeUtil::subtitleColor);
    resultText->setObjectName(QStringLiteral("resultText"));
    resultText->setWordWrap(true);
    resultRow->addWidget(resultText, 1);
    // A plain child widget doesn't paint its palette's window colour by default; without this the
    // colour set below would not show.
    result->setAutoFillBackground(true);
    ThemeUtil::follow(result, [result] {
        QPalette pal = result->palette();
        pal.setColor(QPalette::Window, ThemeUtil::pageBgColor());
        result->setPalette(pal);
    });
    bodyColumn->addWidget(result);
    // Takes up spare height, so that the cards and the result box stay at the top when the body is
    // shorter than the viewport.
    bodyColumn->addStretch(1);
    auto* scroll = DialogFrame::transparentScroll(body);
    // Lets the body follow the viewport's width, which the wrapped labels and the two equally
    // stretched cards rely on.
    scroll->setWidgetResizable(true);
    // The only stretching entry in the column: the scroll area absorbs the height left by the
    // header, separators and footer.
    column->addWidget(scroll, 1);
    column->addWidget(new DialogSeparatorLine());

    // Footer.
    auto* footer = new QWidget();
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(24, 12, 24, 14);
    footerRow->addWidget(DialogFrame::themedLabel(QStringLiteral("此选择用于解决同步冲突"), 12, nullptr,
                                                  &ThemeUtil::mutedTextColor));
    footerRow->addStretch(1);
    auto* confirm = new MouseHover();
    confirm->setObjectName(QStringLiteral("confirmButton"));
    confirm->setFixedContentSize(QSize(150, 32));
    std::weak_ptr<PlanConflictState> weak = state;
    confirm->setPainter([weak, confirm](QPainter& p, const QRect& rect, bool hovering) {
        const auto s = weak.lock();
        const PlanConflictChoice choice = s ? s->choice : PlanConflictChoice::none;
        // Derived from the choice, not from the widget's enabled flag, so the painted look depends
        // on the state alone.
        const bool enabled = choice != PlanConflictChoice::none;
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(enabled ? (hovering ? 0.84 : 1.0) : 0.45);
        p.setPen(Qt::NoPen);
        p.setBrush(enabled ? ThemeUtil::titleColor() : QColor(0x9E, 0x9E, 0x9E));
        p.drawRoundedRect(QRectF(rect), 6, 6);
        QFont f = confirm->font();
        f.setPixelSize(13);
        p.setFont(f);
        p.setPen(enabled ? ThemeUtil::containerColor() : ThemeUtil::disabledTextColor());
        p.drawText(rect, Qt::AlignCenter, planConflictConfirmText(choice));
    });
    confirm->setOnTap([weak](QWidget*, QPoint) {
        const auto s = weak.lock();
        // Checks the choice itself and doesn't rely on the button being disabled; the isDone()
        // test makes a second tap harmless to an already delivered result.
        if (!s || s->choice == PlanConflictChoice::none || s->done.isDone()) {
            return;
        }
        const bool keepLocal = s->choice == PlanConflictChoice::local;
        // The answer and the completion are taken before the overlay is closed, so the steps after
        // close() need nothing from the dialog's widgets. This relies on copies of a completion
        // sharing one result, as show() awaits a copy too.
        auto completion = s->done;
        OverlayManager::instance().close(QString::fromLatin1(CodeWordPlanConflictDialog::tag));
        // Completing comes after close(), so the waiting code can't be resumed by it before the
        // closing has been requested. The state is tested again because close() ran in between.
        if (!completion.isDone()) {
            completion.complete(keepLocal);
        }
    });
    footerRow->addWidget(confirm);
    column->addWidget(footer);

    // Guarded pointers, because the state that holds refresh belongs to the coroutine as well and
    // can outlast the widgets; a deleted widget is then simply skipped.
    QPointer<QLabel> resultPtr = resultText;
    QPointer<MouseHover> confirmPtr = confirm;
    QPointer<MouseHover> localPtr = localCard;
    QPointer<MouseHover> cloudPtr = cloudCard;
    // The function is stored in the state it uses. Capturing that state strongly would form a
    // cycle and it would never be freed.
    state->refresh = [weak, resultPtr, confirmPtr, localPtr, cloudPtr] {
        const auto s = weak.lock();
        if (!s) {
            return;
        }
        const PlanConflictChoice choice = s->choice;
        if (resultPtr) {
            resultPtr->setText(planConflictResultText(choice));
        }
        if (confirmPtr) {
            confirmPtr->setEnabled(choice != PlanConflictChoice::none);
            confirmPtr->setAccessibleName(planConflictConfirmText(choice));
            confirmPtr->update();
        }
        for (const auto& [card, mine] : {std::pair{localPtr, PlanConflictChoice::local},
                                         std::pair{cloudPtr, PlanConflictChoice::cloud}}) {
            if (card) {
                card->setProperty("selected", choice == mine);
                card->setAccessibleDescription(choice == mine ? QStringLiteral("已选中") : QString());
                // The card's painter looks at the choice only while painting, so both cards need a
                // repaint: the newly chosen one and the one that lost the mark.
                card->update();
            }
        }
    };
    // Applies the initial none choice, which leaves the confirm button disabled until a card is
    // tapped.
    state->refresh();
    return frame;
}

} // namespace

// Both plans are copied out of the object before the first suspension and this is not touched
// afterwards, so the wait itself doesn't depend on the dialog object.
QCoro::Task<bool> CodeWordPlanConflictDialog::show() const {
    auto state = std::make_shared<PlanConflictState>();
    const CodeWordPlanEntity local = _local;
    const CodeWordPlanEntity cloud = _cloud;
    OverlayOptions options;
    options.tag = QString::fromLatin1(tag);
    options.maskColor = QColor(0, 0, 0, 0x40);
    // The wait ends only when the completion is fulfilled, which neither a click on the mask nor
    // going back would do. Both are therefore kept from closing the dialog, and the user has to
    // decide.
    options.maskClickCloses = false;
    options.backCloses = false;
    // The state lives with the dialog's widgets and with this wait.
    OverlayManager::instance().show([local, cloud, state]() { return planConflictContent(local, cloud, state); },
                                    options);
    tvlo::db::AsyncCompletion<bool> done = state->done;
    const bool keepLocal = co_await done;
    co_return keepLocal;
}

// Takes the plans by value and keeps the dialog object in its own coroutine frame, so the caller's
// arguments may go away while the user is still choosing.
QCoro::Task<bool> CodeWordPlanConflictDialog::show(CodeWordPlanEntity local, CodeWordPlanEntity cloud) {
    const CodeWordPlanConflictDialog dialog(std::move(local), std::move(cloud));
    QCoro::Task<bool> shown = dialog.show();
    const bool keepLocal = co_await shown;
    co_return keepLocal;
}
