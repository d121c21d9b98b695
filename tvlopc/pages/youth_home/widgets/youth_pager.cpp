/*
 * Lets the user step through a paged list with back and forward actions or a typed page number.
 * The constructor and setInputs() both end in refresh(), which derives the texts, the visibility
 * and the three tap handlers from the stored values. A tap or jump() only calls _onPage and leaves
 * _currentPage alone; the shown page changes when setInputs() brings the new one.
 */
#include "pages/youth_home/widgets/youth_pager.h"

#include "pages/youth_home/widgets/youth_common_widgets.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/text_fields.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QRegularExpressionValidator>

using namespace YouthKit;

YouthPager::YouthPager(int currentPage, int totalPages, qint64 totalCount, bool busy, OnPage onPage, QWidget* parent)
    : QWidget(parent), _currentPage(currentPage), _totalPages(totalPages), _totalCount(totalCount), _busy(busy),
      _onPage(std::move(onPage)) {
    setObjectName(QStringLiteral("youthPager"));
    auto* row = new QHBoxLayout(this);
    // The 1 pixel on top keeps the children clear of the separator line that paintEvent() draws
    // there.
    row->setContentsMargins(14, 1, 14, 0);
    row->setSpacing(0);
    _total = YouthKit::label(QString(), 12.5, &ThemeUtil::mutedTextColor, QFont::Normal, this);
    row->addWidget(_total);
    row->addStretch(1);
    _previous = new YouthTextAction(QStringLiteral("上一页"), {}, this);
    row->addWidget(_previous);
    row->addSpacing(8);
    row->addWidget(YouthKit::label(QStringLiteral("第"), 12.5, &ThemeUtil::mutedTextColor, QFont::Normal, this));
    row->addSpacing(6);
    CenteredSingleLineTextField::Options o;
    o.height = 30;
    o.fontSize = 13;
    o.cornerRadius = 6;
    o.keyboardType = TextKeyboardType::number;
    o.textColor = ThemeUtil::titleColor();
    o.hintColor = ThemeUtil::placeholderColor();
    o.cursorColor = ThemeUtil::titleColor();
    o.border = TextFieldBorder{ThemeUtil::containerSeparatorColor(), 1};
    o.focusedBorder = TextFieldBorder{YouthKit::accentAt(0.7, 0.7), 1};
    _field = new CenteredSingleLineTextField(o, this);
    _field->setObjectName(QStringLiteral("youthPagerField"));
    _field->setFixedSize(52, 30);
    // Empty text matches too, so Return on a cleared field still reaches jump(), which answers it
    // with the toast.
    _field->edit()->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d*")), _field->edit()));
    connect(_field->edit(), &QLineEdit::returnPressed, this, [this] { jump(); });
    row->addWidget(_field);
    row->addSpacing(6);
    _pages = YouthKit::label(QString(), 12.5, &ThemeUtil::mutedTextColor, QFont::Normal, this);
    row->addWidget(_pages);
    row->addSpacing(8);
    _jump = new YouthTextAction(QStringLiteral("跳转"), {}, this);
    row->addWidget(_jump);
    row->addSpacing(8);
    _next = new YouthTextAction(QStringLiteral("下一页"), {}, this);
    row->addWidget(_next);
    refresh();
    restoreField();
}

void YouthPager::setInputs(int currentPage, int totalPages, qint64 totalCount, bool busy) {
    // Compared before _currentPage is overwritten; afterwards the change could not be seen.
    const bool pageChanged = currentPage != _currentPage;
    _currentPage = currentPage;
    _totalPages = totalPages;
    _totalCount = totalCount;
    _busy = busy;
    refresh();
    // A typed page stays until it is submitted or the shown page changes.
    if (pageChanged) restoreField();
}

QString YouthPager::totalText() const {
    return _total->text();
}

QString YouthPager::pagesText() const {
    return _pages->text();
}

// A total of 0 hides the bar and takes its height to 0. An action that cannot be used gets an
// empty function: on page 1 of 3 previous has none and next asks for page 2, and while busy all
// three have none.
void YouthPager::refresh() {
    const bool shown = _totalCount >= 1;
    setVisible(shown);
    setFixedHeight(shown ? 50 : 0);
    _total->setText(QStringLiteral("共 %1 条").arg(_totalCount));
    _pages->setText(QStringLiteral("/ %1 页").arg(_totalPages));
    _field->edit()->setPlaceholderText(QString::number(_currentPage));
    // The page is captured by value, so the handlers must be set again whenever the current page
    // changes.
    auto ask = [this](int page) {
        return [this, page] {
            if (_onPage) _onPage(page);
        };
    };
    _previous->setTap(!_busy && _currentPage >= 2 ? ask(_currentPage - 1) : std::function<void()>());
    _next->setTap(!_busy && _currentPage < _totalPages ? ask(_currentPage + 1) : std::function<void()>());
    _jump->setTap(!_busy ? std::function<void()>([this] { jump(); }) : std::function<void()>());
}

void YouthPager::restoreField() {
    const QString current = QString::number(_currentPage);
    _field->edit()->setText(current);
    _field->edit()->setCursorPosition(int(current.size()));
}

void YouthPager::jump() {
    bool ok = false;
    // A number such as 9999999999 still parses and then fails the range check, while empty text
    // clears ok. A page that passes is at most _totalPages, so the later cast to int loses
    // nothing.
    const qint64 page = _field->edit()->text().trimmed().toLongLong(&ok);
    if (!ok || page < 1 || page > _totalPages) {
        HUDUtil::showToast(QStringLiteral("请输入 1 到 %1 之间的页码").arg(_totalPages));
        restoreField();
        return;
    }
    // Typing "03" on page 3 asks for nothing and leaves the field as typed.
    if (page == _currentPage) return;
    if (_onPage) _onPage(int(page));
}

void YouthPager::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), ThemeUtil::containerColor());
    p.fillRect(QRect(0, 0, width(), 1), ThemeUtil::containerSeparatorColor());
}
