/*
 * Shows help questions and answers for one of four types, picked with a row of chips. Picking a
 * chip stores the index, repaints the chips and spawns a request, whose reply replaces the stored
 * questions and rebuilds the body. Until that reply arrives the earlier questions stay on screen,
 * and they also stay when the reply holds no usable page. A counter raised by each request decides
 * whether a reply may still write.
 */
#include "pages/main/dialogs/faq_center_dialog.h"

#include "data/http/http.h"
#include "pages/learning/dialogs/learning_book_dialogs.h"
#include "utils/error_zone.h"
#include "utils/theme_util.h"
#include "widget/dialog_frame.h"
#include "widget/small_views.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

// The position of a name is its tab index, and the request sends that index plus one, so
// reordering the names alone would put questions under the wrong label.
const QStringList& FaqCenterContent::typeNames() {
    static const QStringList names{QStringLiteral("基础说明"), QStringLiteral("码字功能"),
                                   QStringLiteral("数据备份"), QStringLiteral("拼字房间")};
    return names;
}

FaqCenterContent::FaqCenterContent(int tabIndex, QWidget* parent)
    : PointsDialogCard(QStringLiteral("帮助中心"), pointsCardSize(400, pointsDialogMaxHeight()), {}, parent),
      _index(std::clamp(tabIndex, 0, 3)) {
    setObjectName(QStringLiteral("faqCenterContent"));
    _chips = new QWidget(this);
    auto* row = new QHBoxLayout(_chips);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    for (int i = 0; i < typeNames().size(); ++i) {
        const QString name = typeNames()[i];
        auto* chip = new MouseHover(_chips);
        chip->setObjectName(QStringLiteral("faqChip-%1").arg(i));
        chip->setAccessibleName(name);
        QFont f = font();
        f.setPixelSize(11);
        // Measured at the same 11 px the painter sets, with 20 px to spare around the centred
        // text; change both sizes together or a name may no longer fit.
        chip->setFixedSize(QFontMetrics(f).horizontalAdvance(name) + 20, 24);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setPainter([this, i, name](QPainter& p, const QRect& r, bool) {
            p.setRenderHint(QPainter::Antialiasing);
            const bool selected = _index == i;
            p.setPen(Qt::NoPen);
            p.setBrush(selected ? ThemeUtil::titleColor() : ThemeUtil::pageBgColor());
            p.drawRoundedRect(r, 4, 4);
            QFont font = p.font();
            font.setPixelSize(11);
            p.setFont(font);
            p.setPen(selected ? ThemeUtil::containerColor() : ThemeUtil::subtitleColor());
            p.drawText(r, Qt::AlignCenter, name);
        });
        chip->setOnTap([this, i](QWidget*, QPoint) { selectType(i); });
        row->addWidget(chip);
    }
    row->addStretch(1);
    column()->addWidget(_chips);
    // The cards write the container colour into a style sheet string, so following the theme means
    // building a new body rather than repainting.
    ThemeUtil::follow(this, [this] { rebuild(); });
    ErrorZone::spawn(_getFaqList());
}

void FaqCenterContent::selectType(int index) {
    _index = std::clamp(index, 0, 3);
    // The chips read _index only while painting, so the old one would go on looking selected
    // without this repaint.
    for (QWidget* w : _chips->findChildren<MouseHover*>())
        w->update();
    // This still draws the previous type's questions; the new ones appear when _getFaqList
    // rebuilds.
    rebuild();
    ErrorZone::spawn(_getFaqList());
}

void FaqCenterContent::rebuild() {
    if (_questions.isEmpty()) {
        setBody(new EmptyDataPlaceholder(QStringLiteral("暂无数据"), this));
        return;
    }
    QVBoxLayout* col = nullptr;
    QWidget* content = pointsColumn(&col, 12, nullptr);
    for (const FaqEntity& faq : _questions) {
        auto* card = new QWidget(content);
        card->setObjectName(QStringLiteral("faqCard"));
        card->setStyleSheet(QStringLiteral("QWidget#faqCard{background:%1;border-radius:10px;}")
                                .arg(ThemeUtil::containerColor().name(QColor::HexArgb)));
        auto* cardCol = new QVBoxLayout(card);
        cardCol->setContentsMargins(14, 12, 14, 12);
        cardCol->setSpacing(10);
        QLabel* question = pointsLabel(QStringLiteral("问: ") + faq.title.value_or(QString()), 13,
                                       ThemeUtil::titleColor, QFont::Medium, card);
        question->setObjectName(QStringLiteral("faqQuestion"));
        question->setWordWrap(true);
        cardCol->addWidget(question);
        cardCol->addWidget(new DialogSeparatorLine(card));
        QLabel* answer = pointsLabel(QStringLiteral("答: ") + faq.content.value_or(QString()), 13,
                                     ThemeUtil::subtitleColor, QFont::Normal, card);
        answer->setObjectName(QStringLiteral("faqAnswer"));
        answer->setWordWrap(true);
        cardCol->addWidget(answer);
        col->addWidget(card);
    }
    col->addStretch(1);
    setBody(pointsScroll(content, this));
}

QCoro::Task<void> FaqCenterContent::_getFaqList() {
    // If two quick picks take numbers 5 and 6, reply 5 finds the counter at 6 and is dropped,
    // whichever reply comes first.
    const quint64 generation = ++_generation;
    // Tab indexes 0 to 3 become types 1 to 4.
    const int faqType = _index + 1;
    HttpRequestArgs args;
    args.data = Json{
        {"page", 1}, {"pageSize", 100}, {"order", "ASC"}, {"orderByField", "sort"}, {"faqType", faqType}};
    // The card can be destroyed during the await, so the guard has to be tested before _generation
    // or another member is read.
    QPointer<FaqCenterContent> self(this);
    QCoro::Task<ResponseEntity> requesting = Http::request(API::getFaqList(), args);
    const ResponseEntity reply = co_await std::move(requesting);
    // A reply for a type no longer asked for never replaces the questions shown.
    if (!self || generation != _generation)
        co_return;
    if (std::optional<PageEntity> page = learningDialogReplyPage(reply)) {
        QList<FaqEntity> questions = learningDialogRecords<FaqEntity>(page->list);
        // Holds the list to the page size asked for, even when a reply brings more records.
        if (questions.size() > 100)
            questions = questions.mid(0, 100);
        _questions = questions;
        rebuild();
    }
}

void FaqCenterDialog::show() const {
    // The factory captures a copy of the index, so it does not depend on this launcher object
    // staying alive.
    const int index = _tabIndex;
    showPointsDialog([index] { return new FaqCenterContent(index); }, QString(), 0.25, false);
}
