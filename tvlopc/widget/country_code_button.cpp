/*
 * Draws the calling-code button and builds the searchable list it opens through the overlay
 * manager. A left click inside the enabled button leads to CountryCodePicker::show, which lets the
 * overlay build the picker; each change of the search text then runs the filter again and replaces
 * the whole list of rows. A picked row first closes the overlay by its tag, and the choice travels
 * back through the close callback to the button's onChanged. The button does not store the choice
 * itself: the new code shows once the owner calls setOption.
 */
#include "widget/country_code_button.h"

#include "platform/overlay/overlay_manager.h"
#include "utils/theme_util.h"
#include "widget/dialog_frame.h"
#include "widget/mouse_hover.h"
#include "widget/svg_asset_widget.h"
#include "widget/text_fields.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace {
const QString arrowAsset = QStringLiteral("assets/svgs/arrow_down.svg");
const QString checkAsset = QStringLiteral("assets/svgs/check.svg");
const QString closeAsset = QStringLiteral("assets/svgs/close.svg");

// Rasterises the icon at the painter device's pixel ratio, so it stays sharp on scaled screens.
// The image may then hold more pixels than its logical size, which is why the centring uses
// deviceIndependentSize and not the pixel size.
void drawIcon(QPainter& p, const QString& asset, double width, const QColor& color, QPointF centre) {
    const QImage icon = SvgAssetWidget::render(asset, QSizeF(width, SvgAssetWidget::heightFor(asset, width)),
                                               color, p.device()->devicePixelRatioF());
    const QSizeF s = icon.deviceIndependentSize();
    p.drawImage(QPointF(centre.x() - s.width() / 2, centre.y() - s.height() / 2), icon);
}

QFont pixelFont(const QFont& base, int px, QFont::Weight weight = QFont::Normal) {
    QFont f = base;
    f.setPixelSize(px);
    f.setWeight(weight);
    return f;
}

// One row of the list: name, "+code" and the check mark of the current choice.
MouseHover* optionRow(const CountryCodeOption& option, bool current, std::function<void()> onTap) {
    auto* row = new MouseHover;
    row->setObjectName(QStringLiteral("countryRow_") + option.name);
    row->setAccessibleName(option.name);
    row->setFixedHeight(42);
    // The painter keeps its own copy of the option, so it does not depend on the list that filter
    // returned, which is gone once the rows are built.
    row->setPainter([option, current, row](QPainter& p, const QRect& r, bool hovering) {
        if (current) {
            p.fillRect(r, ThemeUtil::withAlpha(0xFF0099FF, 0.08));
        } else if (hovering) {
            p.fillRect(r, ThemeUtil::pageBgColor());
        }
        const QFont codeFont = pixelFont(row->font(), 13);
        const QString code = QStringLiteral("+") + option.code;
        const int codeWidth = QFontMetrics(codeFont).horizontalAdvance(code);
        // Columns are laid out from the right edge. In a row 360 wide the check column starts at
        // 320; a code 25 wide starts at 295, and the name gets 295 - 12 - 16 = 267, from 16 to
        // 283, which leaves a gap of 12 before the code. The check column is reserved in
        // unselected rows too, so the codes end at the same x in every row.
        const int checkLeft = r.width() - 16 - 24;
        const int codeLeft = checkLeft - codeWidth;
        // A very wide code or a narrow row would make the width negative; it stops at 0.
        const QRect nameRect(16, 0, std::max(0, codeLeft - 12 - 16), r.height());
        const QFont nameFont = pixelFont(row->font(), 14);
        p.setFont(nameFont);
        p.setPen(ThemeUtil::titleColor());
        p.drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(nameFont).elidedText(option.name, Qt::ElideRight, nameRect.width()));
        p.setFont(codeFont);
        p.setPen(ThemeUtil::placeholderColor());
        p.drawText(QRect(codeLeft, 0, codeWidth, r.height()), Qt::AlignLeft | Qt::AlignVCenter, code);
        if (current) {
            // The middle of the 24 wide check column, so the 16 wide icon has 4 free on either
            // side.
            drawIcon(p, checkAsset, 16, ThemeUtil::accentColor(), QPointF(checkLeft + 12, r.height() / 2.0));
        }
    });
    row->setOnTap([onTap = std::move(onTap)](QWidget*, QPoint) { onTap(); });
    return row;
}

QWidget* buildPicker(const CountryCodeOption& current,
                     std::function<void(const CountryCodeOption&)> onPicked) {
    auto* card = new QWidget;
    card->setObjectName(QStringLiteral("countryCodePicker"));
    card->setFixedSize(360, 500);
    card->setAutoFillBackground(false);
    card->setAttribute(Qt::WA_StyledBackground, false);
    auto* col = new QVBoxLayout(card);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    auto* header = new QWidget(card);
    header->setFixedHeight(50);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(0);
    // As wide as the close button at the other end, so the title is centred on the card and not
    // just on the space left beside the button.
    headerRow->addSpacing(42);
    auto* title =
        DialogFrame::themedLabel(QStringLiteral("选择国家和地区"), 16, header, ThemeUtil::titleColor, true);
    title->setObjectName(QStringLiteral("countryPickerTitle"));
    QFont tf = title->font();
    tf.setWeight(QFont::DemiBold);
    title->setFont(tf);
    title->setAlignment(Qt::AlignCenter);
    headerRow->addWidget(title, 1);
    auto* close = new MouseHover(header);
    close->setObjectName(QStringLiteral("countryPickerClose"));
    close->setAccessibleName(QStringLiteral("关闭"));
    close->setFixedSize(42, 42);
    close->setPainter([](QPainter& p, const QRect& r, bool hovering) {
        if (hovering) {
            p.fillRect(r, ThemeUtil::pageBgColor());
        }
        // QRect::center rounds down to whole pixels: for a 42 wide rect it gives 20. The added
        // half brings the icon closer to the true middle of 21.
        drawIcon(p, closeAsset, 18 * 0.6, ThemeUtil::titleColor(), QPointF(r.center()) + QPointF(0.5, 0.5));
    });
    // Closing here does not go through pick, so onPicked is not called and the current choice
    // stays.
    close->setOnTap([](QWidget*, QPoint) { OverlayManager::instance().close(CountryCodeButton::pickerTag); });
    headerRow->addWidget(close, 0, Qt::AlignVCenter);
    col->addWidget(header);

    CenteredSingleLineTextField::Options o;
    o.hintText = QStringLiteral("搜索国家/地区或区号");
    o.height = 40;
    o.fontSize = 13;
    o.horizontalPadding = 12;
    o.cornerRadius = 6;
    o.background = ThemeUtil::pageBgColor();
    auto* search = new CenteredSingleLineTextField(o, card);
    search->setObjectName(QStringLiteral("countrySearchField"));
    search->edit()->setObjectName(QStringLiteral("countrySearchInput"));
    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(16, 0, 16, 0);
    searchRow->addWidget(search);
    col->addLayout(searchRow);
    col->addSpacing(8);

    auto* scroll = new QScrollArea(card);
    scroll->setObjectName(QStringLiteral("countryList"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    col->addWidget(scroll, 1);

    // The choice is reported from the close callback, not at the tap. Callback and option are
    // captured by value because the row that was tapped belongs to the picker being closed.
    auto pick = [onPicked](const CountryCodeOption& option) {
        OverlayManager::instance().close(CountryCodeButton::pickerTag, [onPicked, option] {
            if (onPicked) {
                onPicked(option);
            }
        });
    };
    // The guard lets refill return early when the list view has been destroyed, as the lambda
    // itself does not keep it alive.
    QPointer<QScrollArea> scrollGuard(scroll);
    auto refill = [scrollGuard, current, pick](const QString& query) {
        if (!scrollGuard) {
            return;
        }
        auto* list = new QWidget;
        list->setObjectName(QStringLiteral("countryRows"));
        list->setAutoFillBackground(false);
        auto* rows = new QVBoxLayout(list);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(0);
        for (const CountryCodeOption& option : CountryCodePicker::filter(query)) {
            rows->addWidget(optionRow(option, option == current, [pick, option] { pick(option); }));
        }
        // The scroll area stretches the list to the height of the viewport. Without this stretch a
        // short result would be spread over that height instead of staying at the top.
        rows->addStretch(1);
        scrollGuard->setWidget(list);       // deletes the previous list
        list->setAutoFillBackground(false); // setWidget fills it; the card shows through
    };
    // An empty query gives the full list, so the picker opens with its rows filled in before any
    // typing.
    refill(QString());
    // With scroll as the context object, the connection ends when the list view is destroyed, even
    // if the field outlives it for a moment.
    QObject::connect(search->edit(), &QLineEdit::textChanged, scroll, refill);

    // The card's look (container colour, radius 8, shadow) is the dialog card's.
    auto* frame = new DialogCard(360);
    frame->setObjectName(QStringLiteral("countryCodePickerFrame"));
    frame->column()->addWidget(card);
    // The shadow is painted in the margin round the card, so the frame is larger than the 360 x
    // 500 content by that margin on each side.
    frame->setFixedSize(360 + 2 * DialogCard::shadowMargin, 500 + 2 * DialogCard::shadowMargin);

    QPointer<QLineEdit> edit(search->edit());
    // At this point the frame has not yet been returned to the overlay and is in no window. The
    // focus request therefore waits for the next turn of the event loop, and is dropped if the
    // field is gone by then.
    QTimer::singleShot(0, edit, [edit] {
        if (edit) {
            edit->setFocus(Qt::OtherFocusReason);
        }
    });
    return frame;
}
} // namespace

CountryCodeButton::CountryCodeButton(CountryCodeOption option,
                                     std::function<void(const CountryCodeOption&)> onChanged, QWidget* parent)
    : PressableWidget(parent), _option(std::move(option)), _onChanged(std::move(onChanged)) {
    setObjectName(QStringLiteral("countryCodeButton"));
    setFixedSize(74, 50);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(QStringLiteral("国家/地区区号"));
    setAccessibleRole(QAccessible::ComboBox);
    // Reads the member, because the parameter was moved from in the initialiser list.
    setAccessibleValue(QStringLiteral("+") + _option.code);
    PressControl::updateFocusPolicy(this, true);
}

// Updates what is shown and what a reader announces, without calling onChanged, so an owner can
// call it from inside that callback without a loop.
void CountryCodeButton::setOption(const CountryCodeOption& option) {
    _option = option;
    setAccessibleValue(QStringLiteral("+") + _option.code);
    update();
}

void CountryCodeButton::setButtonEnabled(bool enabled) {
    _enabled = enabled;
    setActionDisabled(!enabled);
    setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

// The picker can outlive the button, so the callback goes through a guarded pointer. _onChanged is
// looked up at the time of the pick, so a handler set while the picker is open is the one that
// runs.
void CountryCodeButton::selectCountry() {
    QPointer<CountryCodeButton> self(this);
    CountryCodePicker::show(_option, [self](const CountryCodeOption& picked) {
        if (self && self->_onChanged) {
            self->_onChanged(picked);
        }
    });
}

void CountryCodeButton::mouseReleaseEvent(QMouseEvent* e) {
    e->accept();
    // The release point is tested, so pressing and then dragging off the button cancels the click.
    if (_enabled && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) {
        selectCountry();
    }
}

void CountryCodeButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFont f = pixelFont(font(), 14);
    const QString text = QStringLiteral("+") + _option.code;
    const int textWidth = QFontMetrics(f).horizontalAdvance(text);
    p.setFont(f);
    p.setPen(_enabled ? ThemeUtil::titleColor() : ThemeUtil::placeholderColor());
    p.drawText(QRect(0, 0, textWidth, height()), Qt::AlignLeft | Qt::AlignVCenter, text);
    // The arrow follows the text, so it shifts with the length of the code: for a text 28 wide its
    // centre is at 28 + 4 + 8 = 40.
    drawIcon(p, arrowAsset, 12, _enabled ? ThemeUtil::placeholderColor() : QColor::fromRgba(0xFFD4DAE0),
             QPointF(textWidth + 4 + 8, height() / 2.0));
}

// Matches by substring. The query is lower-cased, and so is the name for the comparison, but
// keywords are compared as stored. If the list holds 86 and 886, the search "86" finds both and
// adds no custom row; "8" finds both too, but neither code equals 8, so a custom row for 8 goes on
// top.
QList<CountryCodeOption> CountryCodePicker::filter(const QString& query) {
    const QString q = query.trimmed().toLower();
    const QList<CountryCodeOption>& all = PhoneNumberUtil::countryCodeOptions();
    if (q.isEmpty()) {
        return all;
    }
    QList<CountryCodeOption> shown;
    for (const CountryCodeOption& option : all) {
        if (option.name.toLower().contains(q) || option.code.contains(q) || option.keywords.contains(q)) {
            shown.append(option);
        }
    }
    // Compiled once and kept for later calls. It accepts ASCII digits only, so five digits or a
    // mix of digits and letters offers no custom code.
    static const QRegularExpression customCode(QStringLiteral("^\\+?[0-9]{1,4}$"));
    if (customCode.match(q).hasMatch()) {
        const QString digits = q.startsWith(u'+') ? q.mid(1) : q;
        const bool known = std::any_of(shown.cbegin(), shown.cend(),
                                       [&digits](const CountryCodeOption& o) { return o.code == digits; });
        if (!known) {
            shown.prepend(CountryCodeOption{QStringLiteral("自定义区号"), digits, digits});
        }
    }
    return shown;
}

void CountryCodePicker::show(const CountryCodeOption& current,
                             std::function<void(const CountryCodeOption&)> onPicked) {
    OverlayOptions o;
    o.maskColor = ThemeUtil::dialogMaskColor();
    // The close button and the rows close the picker by this same tag, so it has to stay the one
    // they use.
    o.tag = QString::fromLatin1(CountryCodeButton::pickerTag);
    o.maskClickCloses = true;
    o.backCloses = true;
    // The current choice and the callback are copied into the builder, so it does not rely on the
    // caller's reference. Closing by the mask or by back ends the picker without calling onPicked.
    OverlayManager::instance().show([current, onPicked] { return buildPicker(current, onPicked); },
                                    std::move(o));
}
