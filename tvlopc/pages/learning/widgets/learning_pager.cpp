/*
 * Shows a page position and turns arrow taps and typed page numbers into requests through one
 * callback. The constructor builds the whole row once, and refresh() then derives texts, usable
 * states and visibility from the stored page and loading flag. A request does not change the
 * stored page: the owner answers it by calling setInputs(), which refreshes the row. Both Enter in
 * the number box and the jump button end in jump().
 */
#include "pages/learning/widgets/learning_pager.h"

#include "pages/learning/utils/learning_display_util.h"
#include "pages/learning/widgets/learning_motion.h"
#include "pages/learning/widgets/learning_style.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/mouse_hover.h"
#include "widget/text_fields.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>

namespace {
QLabel* lpText(QWidget* parent) {
    auto* label = new QLabel(parent);
    QFont f = label->font();
    f.setPixelSize(13);
    label->setFont(f);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, LearningStyle::secondaryTextColor());
    label->setPalette(pal);
    return label;
}
} // namespace

LearningPager::LearningPager(std::optional<PageEntity> page, bool loading, OnPage onPage, QWidget* parent)
    : QWidget(parent), _page(std::move(page)), _loading(loading), _onPage(std::move(onPage)) {
    setObjectName(QStringLiteral("learningPager"));
    auto* row = new QHBoxLayout(this);
    // The top margin of 1 keeps the children off the separator line drawn in paintEvent.
    row->setContentsMargins(12, 1, 12, 0);
    row->setSpacing(0);
    _total = lpText(this);
    row->addWidget(_total);
    row->addStretch(1);
    _previous = new LearningArrowButton(false, QStringLiteral("上一页"), [] { return ThemeUtil::placeholderColor(); },
                                        [this] {
                                            // Reads _page at tap time, so the request counts from
                                            // the latest setInputs(). refresh() makes this arrow
                                            // usable only above page 1, so the result does not
                                            // drop below 1.
                                            if (_page && _onPage) _onPage(int(_page->currentPage - 1));
                                        },
                                        this);
    row->addWidget(_previous);
    row->addSpacing(8);
    QLabel* di = lpText(this);
    di->setText(QStringLiteral("第"));
    row->addWidget(di);
    row->addSpacing(6);
    CenteredSingleLineTextField::Options options;
    options.height = 30;
    options.fontSize = 13;
    options.cornerRadius = 6;
    options.keyboardType = TextKeyboardType::number;
    options.textColor = ThemeUtil::titleColor();
    options.hintColor = ThemeUtil::placeholderColor();
    options.border = TextFieldBorder{LearningStyle::borderColor(), 1};
    _box = new CenteredSingleLineTextField(options, this);
    _box->setObjectName(QStringLiteral("learningPagerBox"));
    _box->setFixedSize(58, 30);
    connect(_box->edit(), &QLineEdit::returnPressed, this, [this] { jump(); });
    row->addWidget(_box);
    row->addSpacing(6);
    _pages = lpText(this);
    row->addWidget(_pages);
    row->addSpacing(8);
    _jump = new MouseHover(this);
    _jump->setObjectName(QStringLiteral("learningPagerJump"));
    _jump->setAccessibleName(QStringLiteral("跳转"));
    {
        QFont f = font();
        f.setPixelSize(13);
        f.setWeight(QFont::Medium);
        // Measured with the same 13 px Medium settings the painter applies; the extra 24 leaves 12
        // on each side of the centred label.
        _jump->setFixedSize(QFontMetrics(f).horizontalAdvance(QStringLiteral("跳转")) + 24, 30);
    }
    _jump->setPainter([this](QPainter& p, const QRect& r, bool hovering) {
        QColor bg = ThemeUtil::titleColor();
        // The unusable look wins over hovering. This state is read while painting, so refresh()
        // has to request a repaint of the button.
        if (!jumpUsable()) {
            bg.setAlphaF(0.45);
        } else if (hovering) {
            bg = LearningStyle::primaryActionHoverColor();
        }
        p.setPen(Qt::NoPen);
        p.setBrush(bg);
        p.drawRoundedRect(QRectF(r), 6, 6);
        QFont f = _jump->font();
        f.setPixelSize(13);
        f.setWeight(QFont::Medium);
        p.setFont(f);
        p.setPen(ThemeUtil::containerColor());
        p.drawText(r, Qt::AlignCenter, QStringLiteral("跳转"));
    });
    _jump->setOnTap([this](QWidget*, QPoint) { jump(); });
    row->addWidget(_jump);
    row->addSpacing(8);
    _next = new LearningArrowButton(true, QStringLiteral("下一页"), [] { return ThemeUtil::placeholderColor(); },
                                    [this] {
                                        if (_page && _onPage) _onPage(int(_page->currentPage + 1));
                                    },
                                    this);
    row->addWidget(_next);
    // Has to come last, since it writes to the labels, arrows, box and jump button created above.
    refresh();
}

void LearningPager::setInputs(std::optional<PageEntity> page, bool loading) {
    _page = std::move(page);
    _loading = loading;
    refresh();
}

QString LearningPager::totalText() const { return _total->text(); }

QString LearningPager::pagesText() const { return _pages->text(); }

// Without a page or with a total of zero the pager hides and its height drops to 0, and the early
// return leaves the old texts in place. Otherwise the arrows follow the page range: on page 5 of 5
// only the previous one is usable, and while loading neither is.
void LearningPager::refresh() {
    const bool shown = _page && _page->totalCount > 0;
    setVisible(shown);
    setFixedHeight(shown ? 48 : 0);
    if (!shown) return;
    const PageEntity& page = *_page;
    _total->setText(QStringLiteral("共 %1 条").arg(page.totalCount));
    _pages->setText(QStringLiteral("/ %1 页").arg(page.totalPage));
    _previous->setUsable(!_loading && page.currentPage > 1);
    _next->setUsable(!_loading && page.currentPage < page.totalPage);
    _jump->setCursor(_loading ? Qt::ArrowCursor : Qt::PointingHandCursor);
    _jump->update();
    _box->setEnabled(!_loading);
    _box->edit()->setPlaceholderText(QString::number(page.currentPage));
    const QString current = QString::number(page.currentPage);
    // Text that already matches is left alone, so a refresh does not move the cursor needlessly.
    if (_box->edit()->text() != current) {
        // Digits typed but not submitted give way to the page shown.
        _box->edit()->setText(current);
        _box->edit()->setCursorPosition(int(current.size()));
    }
}

void LearningPager::jump() {
    // The tap handler calls in here whatever the loading state, so the check is made again before
    // _page is used.
    if (_loading || !_page) return;
    // An empty result means the typed text gives no page to jump to; the user gets a toast and the
    // text stays for correction.
    const std::optional<int> target = learningPagerJumpTarget(_box->edit()->text(), _page->totalPage);
    if (!target) {
        HUDUtil::showToast(QStringLiteral("请输入正确页码"));
        return;
    }
    // The page already shown is not requested again.
    if (*target == _page->currentPage) return;
    if (_onPage) _onPage(*target);
}

void LearningPager::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), ThemeUtil::containerColor());
    // Drawn after the background fill, which would otherwise cover it.
    p.fillRect(QRect(0, 0, width(), 1), ThemeUtil::containerSeparatorColor());
}
