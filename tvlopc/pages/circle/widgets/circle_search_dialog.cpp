/*
 * Runs a search dialog over posts, topics and users with one shared keyword. Submitting stores the
 * keyword, marks the dialog as searched and calls _search(), which starts the coroutine of the
 * active type. Each coroutine remembers _generation before it waits, and drops its reply when the
 * dialog is gone, the generation has moved on or another type is active. An accepted reply goes
 * into the type's list, and rebuild() then derives the visible state from the fields. So fields
 * are changed first and rebuild() comes after, and a reload that bypasses _search() has to raise
 * _generation itself.
 */
#include "pages/circle/widgets/circle_search_dialog.h"

#include "data/account/account.h"
#include "data/http/http.h"
#include "pages/circle/circle_page_openers.h"
#include "pages/circle/utils/circle_feed_util.h"
#include "pages/circle/utils/circle_post_action_util.h"
#include "pages/circle/widgets/circle_keyed_column.h"
#include "pages/circle/widgets/circle_post_list_item.h"
#include "pages/circle/widgets/circle_search_user_item.h"
#include "pages/circle/widgets/circle_small_views.h"
#include "pages/circle/widgets/circle_style.h"
#include "pages/circle/widgets/circle_topic_dialog.h"
#include "pages/learning/widgets/learning_style.h"
#include "pages/main/login_dialog.h"
#include "platform/overlay/overlay_manager.h"
#include "services/community/circle_feed_preferences.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/account_refresh.h"
#include "widget/app_hud.h"
#include "widget/choice_group.h"
#include "widget/mouse_hover.h"
#include "widget/small_views.h"
#include "widget/svg_asset_widget.h"
#include "widget/text_fields.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The toast is started and not awaited, so the caller goes on while it is showing.
void csdToast(const QString& text) { ErrorZone::spawn(HUDUtil::showToast(text)); }

// Closes by tag, so it works only as long as show() opens the dialog under this same tag.
void csdCloseDialog() { OverlayManager::instance().close(QString::fromLatin1(CircleSearchDialog::tag)); }

// Pixel sizes are whole numbers in QFont, so fractions are rounded: 12.5 becomes 13 and 13 stays
// 13. Code that measures a text and code that paints it must both go through here with the same
// size, or the widths drift apart.
QFont csdFont(const QFont& base, double px, QFont::Weight weight = QFont::Normal) {
    QFont f = base;
    f.setPixelSize(qRound(px));
    f.setWeight(weight);
    return f;
}

// The track gets a fully transparent colour, so only the moving arc is seen.
HudSpinner* csdSpinner(int size, QWidget* parent) {
    HudSpinnerStyle style;
    style.size = size;
    style.track = [] { return QColor(0, 0, 0, 0); };
    style.arc = [] { return CircleStyle::accentColor(); };
    return new HudSpinner(parent, style);
}

// A plain QWidget paints no background of its own. The line shows only because autoFillBackground
// is on and the palette's Window colour is set.
QWidget* csdSeparator(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette pal = line->palette();
    pal.setColor(QPalette::Window, CircleStyle::borderColor());
    line->setPalette(pal);
    return line;
}

// A text button of the bars: filled (title colour) or bordered; inert while it has no use.
class CsdButton : public MouseHover {
public:
    // The width is fixed once from the label: text plus 32 for the sides, plus 22 with an icon (16
    // for the picture, 6 for the gap). A label 40 wide with an icon gives 40 + 32 + 22 = 94. It is
    // measured in DemiBold, the heavier of the two weights painted below, so the text fits either
    // style.
    CsdButton(const QString& label, bool filled, int height, std::function<void()> action, QWidget* parent,
              const QString& icon = QString())
        : MouseHover(parent), _label(label), _icon(icon), _filled(filled) {
        setAccessibleName(label);
        setFixedHeight(height);
        const int text = QFontMetrics(csdFont(font(), 13, QFont::DemiBold)).horizontalAdvance(label);
        setFixedWidth(text + 32 + (icon.isEmpty() ? 0 : 22));
        // The state is read at the time of the tap, so a button disabled after construction does
        // nothing. An empty action is skipped too, since calling an empty std::function throws.
        setOnTap([this, action = std::move(action)](QWidget*, QPoint) {
            if (_enabled && action) {
                action();
            }
        });
        setPainter([this](QPainter& p, const QRect& r, bool hovering) {
            p.setRenderHint(QPainter::Antialiasing);
            // Inset by half a pixel, so that the one pixel border lies on whole pixels and is not
            // cut at the edge.
            const QRectF box = QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5);
            QColor text;
            // The filled style looks the same whatever _enabled says; only the bordered one fades
            // its text and ignores hovering when disabled.
            if (_filled) {
                p.setPen(Qt::NoPen);
                p.setBrush(hovering ? LearningStyle::primaryActionHoverColor() : ThemeUtil::titleColor());
                text = ThemeUtil::containerColor();
            } else {
                p.setPen(QPen(CircleStyle::borderColor(), 1));
                p.setBrush(hovering && _enabled ? LearningStyle::hoverColor() : ThemeUtil::containerColor());
                text = _enabled ? ThemeUtil::titleColor() : ThemeUtil::placeholderColor();
            }
            p.drawRoundedRect(box, 8, 8);
            const QFont f = csdFont(font(), 13, _filled ? QFont::DemiBold : QFont::Medium);
            // Icon and text are centred as one block. With a text of 40 and an icon the block is
            // 62 wide, so in a button of 94 it starts at x = 16 and the text at 38.
            const int w = QFontMetrics(f).horizontalAdvance(_label) + (_icon.isEmpty() ? 0 : 22);
            double x = (r.width() - w) / 2.0;
            if (!_icon.isEmpty()) {
                p.drawImage(QRectF(x, (r.height() - 16) / 2.0, 16, 16),
                            SvgAssetWidget::render(_icon, QSizeF(16, 16), text, devicePixelRatioF()));
                x += 22;
            }
            p.setFont(f);
            p.setPen(text);
            p.drawText(QRectF(x, 0, w, r.height()), Qt::AlignLeft | Qt::AlignVCenter, _label);
        });
    }
    // Keeps the flag that the tap and the painter read, the cursor and the control's action state
    // in step. The painter looks at the flag only when it runs, hence the update().
    void setEnabledLook(bool enabled) {
        _enabled = enabled;
        setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
        setActionDisabled(!enabled);
        update();
    }
    bool isUsable() const { return _enabled; }

private:
    QString _label;
    QString _icon;
    bool _filled;
    bool _enabled = true;
};

// A chip does not select itself on a tap: it only runs its action, and rebuild() then marks the
// chip that matches the active type. The highlight therefore can't differ from the type being
// searched.
class CsdChip : public MouseHover {
public:
    CsdChip(const QString& label, std::function<void()> action, QWidget* parent) : MouseHover(parent), _label(label) {
        setObjectName(QStringLiteral("searchTypeChip"));
        setAccessibleName(label + QStringLiteral("搜索"));
        setCursor(Qt::PointingHandCursor);
        // Measured in DemiBold, the weight of the selected state, so selecting a chip neither
        // changes its size nor moves its neighbours. The height of 32 with the corner radius of 16
        // gives round ends.
        setFixedSize(QFontMetrics(csdFont(font(), 13, QFont::DemiBold)).horizontalAdvance(label) + 32, 32);
        // The action is called without a test, so the caller must pass a non-empty one.
        setOnTap([action = std::move(action)](QWidget*, QPoint) { action(); });
        setPainter([this](QPainter& p, const QRect& r, bool hovering) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(_selected ? ThemeUtil::titleColor() : hovering ? LearningStyle::hoverColor() : ThemeUtil::pageBgColor());
            p.drawRoundedRect(QRectF(r), 16, 16);
            p.setFont(csdFont(font(), 13, _selected ? QFont::DemiBold : QFont::Normal));
            p.setPen(_selected ? ThemeUtil::containerColor() : ThemeUtil::titleColor());
            p.drawText(r, Qt::AlignCenter, _label);
        });
    }
    // Only sets state and repaints; it does not run the chip's action, so rebuild() can call it
    // without starting a search.
    void setSelected(bool selected) {
        _selected = selected;
        setAccessibleChecked(selected);
        update();
    }
    bool isSelected() const { return _selected; }

private:
    QString _label;
    bool _selected = false;
};

// The bytes stand for all that a post card is built from. The mode is not part of the post's JSON,
// so a suffix adds it: the same post gives different bytes in simple and in normal mode.
QByteArray csdPostSnapshot(const CirclePostEntity& post, bool simpleMode) {
    return JsonUtil::dumpQ(post.toJson()).toUtf8() + (simpleMode ? "|s" : "|i");
}

} // namespace

void CircleSearchDialog::show() const {
    OverlayOptions options;
    options.tag = QString::fromLatin1(tag);
    options.maskColor = QColor(0, 0, 0, qRound(255 * 0.26));
    options.maskClickCloses = true;
    // The builder closure holds its own copy, so it doesn't depend on how long the object that
    // show() was called on lives.
    const CircleSearchDialog copy = *this;
    OverlayManager::instance().show([copy] { return new CircleSearchDialogContent(copy); }, options);
}

// Builds every widget once; later changes only go through rebuild(). The callbacks are moved out
// of options, but options.keyword is left alone because the end of the constructor still reads it.
// rebuild() uses nearly all widget fields, so it must not be called before the last of them is
// set.
CircleSearchDialogContent::CircleSearchDialogContent(CircleSearchDialog options)
    : _onApplyKeyword(std::move(options.onApplyKeyword)), _onTopicSelected(std::move(options.onTopicSelected)),
      _onChanged(std::move(options.onChanged)) {
    setObjectName(QStringLiteral("circleSearchDialog"));
    // Working copies of the preferences. _handleFeedPreferenceChanged() compares against them to
    // find out what has changed.
    _sortType = CircleFeedPreferences::sortType();
    _simpleMode = CircleFeedPreferences::simpleMode();
    QPointer<CircleSearchDialogContent> self(this);

    auto* outer = new QVBoxLayout(this);
    // The margin is where the card's shadow is drawn; without it the shadow would be cut at the
    // widget's edge. sizeHint() adds the same room again, so the card keeps its intended size.
    outer->setContentsMargins(shadowRoom, shadowRoom, shadowRoom, shadowRoom);
    auto* card = new ContainerPanel(8, this);
    auto* shadow = new QGraphicsDropShadowEffect(card);
    shadow->setColor(QColor(0, 0, 0, qRound(255 * 0.18)));
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 0);
    card->setGraphicsEffect(shadow);
    outer->addWidget(card);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // top bar
    auto* top = new QWidget(card);
    top->setFixedHeight(54);
    auto* topRow = new QHBoxLayout(top);
    topRow->setContentsMargins(18, 0, 12, 0);
    topRow->setSpacing(8);
    topRow->addWidget(new CircleSvgIcon(QStringLiteral("assets/svgs/search.svg"), 18, CircleStyle::accentColor(), top));
    topRow->addWidget(circleLabel(QStringLiteral("搜索网文社区"), 17, ThemeUtil::titleColor(), QFont::DemiBold, top), 1);
    auto* close = new MouseHover(top);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setAccessibleName(QStringLiteral("关闭"));
    close->setCursor(Qt::PointingHandCursor);
    close->setFixedContentSize(QSize(34, 34));
    close->setIcon(QStringLiteral("assets/svgs/close.svg"), QSizeF(18, 18), [] { return ThemeUtil::titleColor(); });
    close->setPainter(circleHoverPainter(8));
    close->setOnTap([](QWidget*, QPoint) { csdCloseDialog(); });
    topRow->addWidget(close);
    column->addWidget(top);
    column->addWidget(csdSeparator(card));

    // search bar
    auto* bar = new QWidget(card);
    bar->setFixedHeight(58);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(18, 10, 18, 10);
    barRow->setSpacing(10);
    auto* box = new QWidget(bar);
    box->setObjectName(QStringLiteral("searchBox"));
    box->setFixedHeight(38);
    // Makes the plain widget paint the background and border of its style sheet. The sheet selects
    // by object name, so the field and the button inside don't get the border as well.
    box->setAttribute(Qt::WA_StyledBackground);
    box->setStyleSheet(QStringLiteral("QWidget#searchBox { background: %1; border: 1px solid %2; border-radius: 8px; }")
                           .arg(ThemeUtil::pageBgColor().name(QColor::HexArgb), CircleStyle::borderColor().name(QColor::HexArgb)));
    auto* boxRow = new QHBoxLayout(box);
    boxRow->setContentsMargins(10, 0, 4, 0);
    boxRow->setSpacing(4);
    boxRow->addWidget(new CircleSvgIcon(QStringLiteral("assets/svgs/search.svg"), 17, ThemeUtil::placeholderColor(), box));
    CenteredSingleLineTextField::Options fieldOptions;
    fieldOptions.hintText = QStringLiteral("搜索帖子、话题或用户");
    // Two less than the box's 38, which leaves one pixel at the top and bottom for the border.
    fieldOptions.height = 36;
    fieldOptions.fontSize = 14;
    fieldOptions.textColor = ThemeUtil::titleColor();
    fieldOptions.hintColor = ThemeUtil::placeholderColor();
    fieldOptions.cursorColor = CircleStyle::accentColor();
    auto* fieldBox = new CenteredSingleLineTextField(fieldOptions, box);
    _field = fieldBox->edit();
    _field->setObjectName(QStringLiteral("searchField"));
    _field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    QFont fieldFont = _field->font();
    fieldFont.setPixelSize(14); // 13.5 rounds to the nearest pixel
    _field->setFont(fieldFont);
    // _clearButton is assigned only further down, so the field's text must not be changed before
    // that. The starting keyword is set at the end of the constructor for this reason.
    connect(_field, &QLineEdit::textChanged, this, [this] { _clearButton->setVisible(!_field->text().isEmpty()); });
    connect(_field, &QLineEdit::returnPressed, this, [this] { _submitSearch(); });
    boxRow->addWidget(fieldBox, 1);
    auto* clear = new MouseHover(box);
    clear->setObjectName(QStringLiteral("clearSearchButton"));
    clear->setAccessibleName(QStringLiteral("清空搜索"));
    clear->setCursor(Qt::PointingHandCursor);
    clear->setFixedContentSize(QSize(30, 30));
    clear->setIcon(QStringLiteral("assets/svgs/close.svg"), QSizeF(14, 14), [] { return CircleStyle::mutedTextColor(); });
    clear->setPainter(circleHoverPainter(8));
    // The tap holds a QPointer and tests it, so a call that arrives after the dialog has been
    // destroyed does nothing.
    clear->setOnTap([self](QWidget*, QPoint) {
        if (self) {
            self->_clearSearch();
        }
    });
    clear->hide();
    _clearButton = clear;
    boxRow->addWidget(clear);
    barRow->addWidget(box, 1);
    // This button stays usable even with an empty field: _submitSearch() answers that case with a
    // toast.
    auto* submit = new CsdButton(QStringLiteral("搜索"), true, 38, [self] {
        if (self) {
            self->_submitSearch();
        }
    }, bar);
    submit->setObjectName(QStringLiteral("searchButton"));
    barRow->addWidget(submit);
    // Works on the keyword last submitted, not on text still being typed. rebuild() disables it
    // while there is no such keyword.
    auto* apply = new CsdButton(QStringLiteral("筛选帖子流"), false, 38, [self] {
        if (self) {
            self->_applyKeywordToFeed();
        }
    }, bar);
    apply->setObjectName(QStringLiteral("applyKeywordButton"));
    _applyButton = apply;
    barRow->addWidget(apply);
    column->addWidget(bar);
    column->addWidget(csdSeparator(card));

    // tab bar
    auto* tabs = new QWidget(card);
    tabs->setFixedHeight(48);
    auto* tabRow = new QHBoxLayout(tabs);
    tabRow->setContentsMargins(18, 0, 18, 0);
    tabRow->setSpacing(8);
    // The order must match the order array in rebuild(), which finds a chip's type by its position
    // alone. A type added or moved here has to be added or moved there too.
    const QList<std::pair<QString, SearchType>> types = {
        {QStringLiteral("帖子"), SearchType::posts}, {QStringLiteral("话题"), SearchType::topics}, {QStringLiteral("用户"), SearchType::users}};
    auto* chipGroup = new ChoiceGroup(tabs, ChoiceGroup::Kind::choices);
    for (const auto& [label, t] : types) {
        // A plain copy for the closure to capture, because lambdas could not capture structured
        // bindings before C++20.
        const SearchType chosen = t;
        auto* chip = new CsdChip(label, [self, chosen] {
            if (self) {
                self->_selectType(chosen);
            }
        }, tabs);
        _typeChips << chip;
        chipGroup->add(chip);
        tabRow->addWidget(chip);
    }
    tabRow->addStretch(1);
    _keywordLabel = new OverflowTooltipText(QString(), tabs);
    _keywordLabel->setFont(csdFont(_keywordLabel->font(), 12.5));
    QPalette keywordPalette = _keywordLabel->palette();
    keywordPalette.setColor(QPalette::WindowText, CircleStyle::mutedTextColor());
    _keywordLabel->setPalette(keywordPalette);
    _keywordLabel->setObjectName(QStringLiteral("searchKeywordLabel"));
    // Ignored takes the text's width out of the layout's reckoning, so a long keyword can't widen
    // the dialog. The label gets its share of the free space and has to make do with it.
    _keywordLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    _keywordLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    tabRow->addWidget(_keywordLabel, 1);
    // The action is left empty because a CsdButton action gets no position. The handler set below
    // receives the pointer's position, which the menu needs.
    auto* filter = new CsdButton(QStringLiteral("筛选"), false, 32, {}, tabs, QStringLiteral("assets/svgs/circle_tune.svg"));
    filter->setObjectName(QStringLiteral("searchFilterButton"));
    filter->setOnTap([self](QWidget*, QPoint position) {
        if (self) {
            self->_showFilterMenu(position);
        }
    });
    _filterButton = filter;
    tabRow->addWidget(filter);
    column->addWidget(tabs);
    column->addWidget(csdSeparator(card));

    // result area: intro, spinner, results
    _area = new QStackedWidget(card);
    auto* intro = new QWidget();
    intro->setObjectName(QStringLiteral("searchIntro"));
    auto* introColumn = new QVBoxLayout(intro);
    introColumn->addStretch(1);
    introColumn->addWidget(new CircleSvgIcon(QStringLiteral("assets/svgs/search.svg"), 38, CircleStyle::accentColor(), intro), 0,
                           Qt::AlignCenter);
    introColumn->addWidget(circleLabel(QStringLiteral("搜索帖子、话题或用户"), 16, ThemeUtil::titleColor(), QFont::DemiBold, intro),
                           0, Qt::AlignCenter);
    introColumn->addWidget(circleLabel(QStringLiteral("输入关键词后按 Enter"), 13, CircleStyle::secondaryTextColor(), QFont::Normal, intro),
                           0, Qt::AlignCenter);
    introColumn->addStretch(1);
    // The order in which the pages are added gives their indexes: intro 0, spinner 1, results 2.
    // rebuildResults() switches by these numbers.
    _area->addWidget(intro);
    auto* spinnerPage = new QWidget();
    spinnerPage->setObjectName(QStringLiteral("searchSpinner"));
    auto* spinnerColumn = new QVBoxLayout(spinnerPage);
    spinnerColumn->addWidget(csdSpinner(26, spinnerPage), 0, Qt::AlignCenter);
    _area->addWidget(spinnerPage);
    auto* results = new QWidget();
    auto* resultColumn = new QVBoxLayout(results);
    resultColumn->setContentsMargins(0, 0, 0, 0);
    resultColumn->setSpacing(0);
    // Shown while the first page is loaded again and older rows are still on view; with no rows
    // the spinner page takes its place.
    _updatingRow = new QWidget(results);
    _updatingRow->setObjectName(QStringLiteral("searchUpdatingRow"));
    _updatingRow->setFixedHeight(30);
    auto* updatingLayout = new QHBoxLayout(_updatingRow);
    updatingLayout->addStretch(1);
    updatingLayout->addWidget(csdSpinner(14, _updatingRow));
    updatingLayout->addWidget(circleLabel(QStringLiteral("正在更新搜索结果"), 12, CircleStyle::secondaryTextColor(), QFont::Normal, _updatingRow));
    updatingLayout->addStretch(1);
    resultColumn->addWidget(_updatingRow);
    _empty = new QWidget(results);
    _empty->setObjectName(QStringLiteral("searchEmpty"));
    // The layout stays empty here but must exist: rebuildResults() fetches it through
    // _empty->layout() and puts the placeholder of the active type into it.
    new QVBoxLayout(_empty);
    resultColumn->addWidget(_empty, 1);
    _scroll = new QScrollArea(results);
    _scroll->setObjectName(QStringLiteral("searchResults"));
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    _scroll->viewport()->setAutoFillBackground(false);
    auto* lists = new QWidget();
    auto* listsColumn = new QVBoxLayout(lists);
    listsColumn->setContentsMargins(18, 12, 18, 12);
    listsColumn->setSpacing(0);
    _postColumn = new CircleKeyedColumn(10, lists);
    _postColumn->setObjectName(QStringLiteral("circle_search_posts"));
    listsColumn->addWidget(_postColumn);
    _userColumn = new CircleKeyedColumn(8, lists);
    _userColumn->setObjectName(QStringLiteral("circle_search_users"));
    listsColumn->addWidget(_userColumn);
    _topicList = new QWidget(lists);
    _topicList->setObjectName(QStringLiteral("circle_search_topics"));
    _topicLayout = new QVBoxLayout(_topicList);
    _topicLayout->setContentsMargins(0, 0, 0, 0);
    _topicLayout->setSpacing(8);
    listsColumn->addWidget(_topicList);
    // Takes up the spare height, so a short list stays at the top and its rows aren't stretched.
    listsColumn->addStretch(1);
    _scroll->setWidget(lists);
    // Must follow setWidget(), which turns the widget's autoFillBackground on. Set earlier it
    // would be undone, and the lists would cover the card's background.
    lists->setAutoFillBackground(false);
    resultColumn->addWidget(_scroll, 1);
    _area->addWidget(results);
    column->addWidget(_area, 1);

    connect(_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { _handleScroll(); });
    // The connection is kept so that the destructor can cut it before the members that the handler
    // uses are gone.
    _preferenceConnection = connect(&CircleFeedPreferences::instance(), &CircleFeedPreferences::versionChanged, this,
                                    [this] { _handleFeedPreferenceChanged(); });
    AccountRefreshMixin::Hooks hooks;
    hooks.onAccountInvalidated = [this] { onAccountInvalidated(); };
    hooks.onAccountRefresh = [this] { onAccountRefresh(); };
    hooks.rebuild = [this] { rebuild(); };
    _mixin = new AccountRefreshMixin(this, hooks);

    // Trimmed like a submitted keyword, so a later submit of the same words compares equal in
    // _submitSearch(). A keyword of blanks alone counts as none.
    _keyword = options.keyword.trimmed();
    _field->setText(_keyword);
    rebuild();
    // With a keyword given the first search starts at once; otherwise the intro stays. _searched
    // is set first because rebuildResults() shows the intro as long as it is false, even while a
    // search is running.
    if (!_keyword.isEmpty()) {
        _searched = true;
        _search(true);
    }
}

// The loaders are disposed of and the signal is disconnected while the members still exist. Qt's
// own disconnect comes only in the QObject destructor, after this class's members have been
// destroyed.
CircleSearchDialogContent::~CircleSearchDialogContent() {
    _postLoader.dispose();
    _userLoader.dispose();
    disconnect(_preferenceConnection);
}

// The focus is taken on the first show only, so a later show leaves it where it is.
void CircleSearchDialogContent::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (_focused) {
        return;
    }
    _focused = true;
    // The overlay gives its entry the focus after showing it: the keys typed next go to the field.
    QTimer::singleShot(0, _field, [field = _field] { field->setFocus(Qt::OtherFocusReason); });
}

// The card takes a share of the window up to a limit, and the shadow's room is added on each side.
// A window of 1000 x 800 gives a card of 860 x 680, both at the limit (880 and 688 are cut); 800 x
// 600 gives 704 x 516.
QSize CircleSearchDialogContent::sizeHint() const {
    const QSize window = OverlayManager::instance().windowSize();
    const int w = std::min(860, qRound(window.width() * 0.88));
    return {w + 2 * shadowRoom, std::min(680, qRound(window.height() * 0.86)) + 2 * shadowRoom};
}

// ---- searching ---------------------------------------------------------------------------------

void CircleSearchDialogContent::_submitSearch() {
    const QString kw = _field->text().trimmed();
    if (kw.isEmpty()) {
        csdToast(QStringLiteral("请输入搜索关键词"));
        return;
    }
    // Rows of another keyword are dropped, which brings up the spinner page. When the same keyword
    // is submitted again, post and user rows stay visible under the updating row until the reply
    // comes.
    if (kw != _keyword) {
        _clearResults();
    }
    // Keyword and flag must be set before _search(): it returns at once on an empty keyword, and
    // the rebuild() it leads to would still show the intro.
    _keyword = kw;
    _searched = true;
    _search(true);
}

// Page 1 of 1 means that nothing more can be loaded, so activeHasMore() is false until a reply
// brings real counts. Requests under way are not touched here; raising _generation is what turns
// their replies away.
void CircleSearchDialogContent::_clearResults() {
    _postPage = _postTotalPage = _userPage = _userTotalPage = 1;
    _posts.clear();
    _topics.clear();
    _users.clear();
}

// With reset the active type is searched from the first page; without it the next page is added.
// Topics have no pages, so reset isn't passed on to them.
void CircleSearchDialogContent::_search(bool reset) {
    if (_keyword.isEmpty()) {
        return;
    }
    // Replies to earlier requests now carry an old number and will be dropped. Loading a next page
    // keeps the number, because it belongs to the same result list.
    if (reset) {
        ++_generation;
    }
    switch (_type) {
    case SearchType::users:
        ErrorZone::spawn(_searchUsers(reset));
        break;
    case SearchType::topics:
        ErrorZone::spawn(_searchTopics());
        break;
    case SearchType::posts:
        ErrorZone::spawn(_searchPosts(reset));
        break;
    }
}

// The flags are set and drawn before the request, and they are cleared only by the request that is
// still current when its reply arrives. Callers that pass reset directly raise _generation first.
QCoro::Task<void> CircleSearchDialogContent::_searchPosts(bool reset) {
    // A next page is asked for only when no load is running and one is left: at page 3 of 3 this
    // returns without a request. A reset skips the test, so it goes ahead even during another
    // load.
    if (!reset && (_postLoader.isLoading() || _postLoader.currentPage() >= _postLoader.totalPage())) {
        co_return;
    }
    const int g = _generation;
    _loadingFirstPage = reset;
    _loadingMore = !reset;
    rebuild();
    Json body = Json::object();
    body["pageSize"] = postPageSize;
    body["keyword"] = JsonUtil::s(_keyword);
    body["sortType"] = JsonUtil::s(_sortType);
    // A named local lives in the coroutine's frame, so the data stays valid while the load is
    // awaited.
    const std::optional<Json> data = body;
    QPointer<CircleSearchDialogContent> self(this);
    QCoro::Task<std::optional<ResponseEntity>> loading = _postLoader.load(API::getCirclePostList(), reset, data);
    const std::optional<ResponseEntity> reply = co_await loading;
    // self is tested first because the other tests read through it. A dropped reply leaves the
    // loading flags as they are: they belong by now to whatever raised the generation or changed
    // the type.
    if (!self || !reply || g != self->_generation || self->_type != SearchType::posts) {
        co_return;
    }
    if (reply->isSuccess() && reply->data.is_object()) {
        const PageEntity page = PageEntity::fromJson(reply->data);
        QList<CirclePostEntity> incoming;
        for (const Json& item : page.list) {
            if (item.is_object()) {
                incoming << CirclePostEntity::fromJson(item);
            }
        }
        // Items are matched by post id. Whether this counts as a first page is taken from the page
        // number in the reply, not from reset.
        mergeCircleItems(
            _posts, CircleFeedUtil::recordsOf(incoming), [](const CirclePostRecord& r) { return r->id; },
            page.currentPage == 1);
        // These copies decide whether the footer offers more and whether scrolling loads. The test
        // at the top of this method asks the loader's own counters instead.
        _postPage = page.currentPage;
        _postTotalPage = page.totalPage;
    } else {
        csdToast(reply->message);
    }
    _loadingFirstPage = false;
    _loadingMore = false;
    rebuild();
}

// Follows the same steps as _searchPosts(), with its own loader and page counts. The keyword
// travels as a query parameter instead of in a body, and no sort type is sent, so a changed sort
// order needs no new user search.
QCoro::Task<void> CircleSearchDialogContent::_searchUsers(bool reset) {
    if (!reset && (_userLoader.isLoading() || _userLoader.currentPage() >= _userLoader.totalPage())) {
        co_return;
    }
    const int g = _generation;
    _loadingFirstPage = reset;
    _loadingMore = !reset;
    rebuild();
    Json query = Json::object();
    query["pageSize"] = userPageSize;
    query["keyword"] = JsonUtil::s(_keyword);
    const std::optional<Json> queryParameters = query;
    QPointer<CircleSearchDialogContent> self(this);
    QCoro::Task<std::optional<ResponseEntity>> loading =
        _userLoader.load(API::searchCircleUser(), reset, std::nullopt, queryParameters);
    const std::optional<ResponseEntity> reply = co_await loading;
    // Same test as for posts. Without the type check, a late user reply would clear the loading
    // flags of a search for another type.
    if (!self || !reply || g != self->_generation || self->_type != SearchType::users) {
        co_return;
    }
    if (reply->isSuccess() && reply->data.is_object()) {
        const PageEntity page = PageEntity::fromJson(reply->data);
        QList<CircleAuthorEntity> incoming;
        for (const Json& item : page.list) {
            if (item.is_object()) {
                incoming << CircleAuthorEntity::fromJson(item);
            }
        }
        mergeCircleItems(_users, incoming, [](const CircleAuthorEntity& u) { return u.id; }, page.currentPage == 1);
        _userPage = page.currentPage;
        _userTotalPage = page.totalPage;
    } else {
        csdToast(reply->message);
    }
    _loadingFirstPage = false;
    _loadingMore = false;
    rebuild();
}

// Gets all topics with a single request, without a loader or pages. The list is emptied before the
// wait, so the spinner page shows each time, and the append further down adds to an empty list.
QCoro::Task<void> CircleSearchDialogContent::_searchTopics() {
    const int g = _generation;
    // Copied so that the reply can be compared with the keyword current at that time.
    const QString kw = _keyword;
    _loadingFirstPage = true;
    _loadingMore = false;
    _topics.clear();
    rebuild();
    HttpRequestArgs args;
    args.queryParameters = Json{{"keyword", JsonUtil::s(kw)}};
    QPointer<CircleSearchDialogContent> self(this);
    QCoro::Task<ResponseEntity> asking = Http::request(API::searchCircleTopic(), std::move(args));
    const ResponseEntity reply = co_await asking;
    if (!self || g != self->_generation || kw != self->_keyword || self->_type != SearchType::topics) {
        co_return;
    }
    if (reply.isSuccess()) {
        _topics.append(CircleFeedUtil::topicsOf(reply.data));
    } else {
        csdToast(reply.message);
    }
    _loadingFirstPage = false;
    rebuild();
}

// Page 1 of 3 is true, 3 of 3 is false, and so is the starting state of 1 of 1. Topics end in the
// last return, as they come in one piece.
bool CircleSearchDialogContent::activeHasMore() const {
    if (_type == SearchType::posts) {
        return _postPage < _postTotalPage;
    }
    if (_type == SearchType::users) {
        return _userPage < _userTotalPage;
    }
    return false;
}

// Runs on each move of the scroll bar. The two loading flags stop it from asking again while a
// page is on its way.
void CircleSearchDialogContent::_handleScroll() {
    if (_type == SearchType::topics || _loadingFirstPage || _loadingMore || !_scroll->widget() || !activeHasMore()) {
        return;
    }
    QScrollBar* bar = _scroll->verticalScrollBar();
    // Loads before the very end is reached. If the distance were 200 and the maximum 1000,
    // position 801 would load and 800 would not.
    if (bar->value() > bar->maximum() - loadMoreDistance) {
        _search(false);
    }
}

void CircleSearchDialogContent::_selectType(SearchType type) {
    if (type == _type) {
        return;
    }
    // The type is set before rebuild() and _search(), since both read it to choose what to show
    // and what to ask for.
    _type = type;
    // The flag belonged to the type just left, and the reply that would have cleared it is now
    // dropped by the type check.
    _loadingMore = false;
    rebuild();
    // Each change of type searches again, even if rows from an earlier visit exist. Post and user
    // rows stay on view meanwhile.
    if (_searched) {
        _search(true);
    }
}

// Returns to the state before the first search. Raising _generation matters as much as emptying
// the lists: otherwise a reply still on its way would fill them again behind the intro.
void CircleSearchDialogContent::_clearSearch() {
    _field->clear();
    _keyword.clear();
    _searched = false;
    ++_generation;
    _postPage = _postTotalPage = _userPage = _userTotalPage = 1;
    _loadingFirstPage = false;
    _loadingMore = false;
    _postLoader.invalidate();
    _userLoader.invalidate();
    _posts.clear();
    _topics.clear();
    _users.clear();
    rebuild();
}

// ---- preferences and account -------------------------------------------------------------------

void CircleSearchDialogContent::_showFilterMenu(QPoint position) {
    QPointer<CircleSearchDialogContent> self(this);
    // The lambda captures nothing and takes its values as parameters. Parameters are copied into
    // the coroutine's frame, while captures would die with this closure as soon as the method
    // returns, with the menu still open.
    const auto run = [](QPointer<CircleSearchDialogContent> dialog, QPoint at) -> QCoro::Task<void> {
        QCoro::Task<std::optional<QString>> showing =
            CircleFeedUtil::showFilterMenu(dialog->_filterButton, dialog->_sortType, dialog->_simpleMode, at);
        const std::optional<QString> picked = co_await showing;
        // The dialog may have been closed while the menu was open, and no value means that nothing
        // was picked.
        if (dialog && picked) {
            dialog->_onFilterMenuSelected(*picked);
        }
    };
    ErrorZone::spawn(run(self, position));
}

// Neither searches nor redraws. That happens in _handleFeedPreferenceChanged() when the
// preferences signal a change.
void CircleSearchDialogContent::_onFilterMenuSelected(const QString& value) {
    CircleFeedUtil::applyFilterValue(value, _sortType, _simpleMode);
}

void CircleSearchDialogContent::_handleFeedPreferenceChanged() {
    const QString sort = CircleFeedPreferences::sortType();
    const bool simple = CircleFeedPreferences::simpleMode();
    // The signal carries no detail, so both values are compared, and nothing is reloaded or
    // redrawn when neither differs.
    if (sort == _sortType && simple == _simpleMode) {
        return;
    }
    const bool sortChanged = sort != _sortType;
    _sortType = sort;
    _simpleMode = simple;
    // Only a new sort order needs another request, and only while posts are on view: for the other
    // types the new value is used by the next post search. A change of mode is settled by the
    // rebuild() below, as it alters each post's snapshot.
    if (sortChanged && _type == SearchType::posts && _searched) {
        ++_generation;
        ErrorZone::spawn(_searchPosts(true));
    }
    rebuild();
}

// Drops posts and users, whose like and follow states depend on the account, and turns away
// replies still on their way. The keyword, _searched and the topics stay, so onAccountRefresh()
// can repeat the search. It doesn't redraw; that is a separate hook of the mixin.
void CircleSearchDialogContent::onAccountInvalidated() {
    ++_generation;
    _postLoader.invalidate();
    _userLoader.invalidate();
    _posts.clear();
    _users.clear();
    // The like and follow coroutines return without removing their ids when their account check
    // fails. Left in the sets, these ids would block the same post or user from then on.
    _pendingLikePostIds.clear();
    _pendingFollowUserIds.clear();
    _postPage = _postTotalPage = _userPage = _userTotalPage = 1;
    _loadingFirstPage = false;
    _loadingMore = false;
}

// Repeats the search of the active type with the kept keyword. Before the first search there is
// nothing to repeat.
void CircleSearchDialogContent::onAccountRefresh() {
    if (_searched) {
        _search(true);
    }
}

// ---- actions on results ------------------------------------------------------------------------

QCoro::Task<void> CircleSearchDialogContent::_togglePostLike(CirclePostRecord post) {
    // Taken before the request and asked again after the wait, so a reply is used only while the
    // check still holds.
    const std::function<bool()> check = _mixin->accountRequest();
    if (!check() || !post) {
        co_return;
    }
    const std::optional<qint64> id = CircleFeedUtil::likeTarget(*post, _pendingLikePostIds);
    if (!id) {
        co_return;
    }
    // Marks the post as busy until its reply is handled; likeTarget() is given this set for the
    // next tap on the same post.
    _pendingLikePostIds.insert(*id);
    QPointer<CircleSearchDialogContent> self(this);
    QCoro::Task<ResponseEntity> asking = Http::request(API::toggleCirclePostLike(*id));
    const ResponseEntity reply = co_await asking;
    if (!self || !check()) {
        co_return;
    }
    if (reply.isSuccess()) {
        // The reply is written through the record that was passed in. The rebuild() below then
        // takes new snapshots of the posts.
        CircleFeedUtil::applyLikeReply(*post, reply.data);
        if (_onChanged) {
            _onChanged();
        }
        rebuild();
    } else {
        csdToast(reply.message);
    }
    // Reached after success and after failure, so a failed like can be tried again.
    _pendingLikePostIds.remove(*id);
}

QCoro::Task<void> CircleSearchDialogContent::_toggleUserFollow(CircleAuthorEntity user) {
    const std::function<bool()> check = _mixin->accountRequest();
    if (!check()) {
        co_return;
    }
    // Without a login no request is sent; the login dialog is opened and the tap is not repeated
    // afterwards.
    if (!Account::instance().isLogin()) {
        ErrorZone::spawn(LoginDialog::show());
        co_return;
    }
    // Nothing happens for a user without an id, for the user's own entry, or while a request for
    // the same user is still running.
    if (!user.id || user.self == true || _pendingFollowUserIds.contains(*user.id)) {
        co_return;
    }
    const qint64 id = *user.id;
    // The id goes in before rebuild(), so the row is drawn in its pending state during the
    // request.
    _pendingFollowUserIds.insert(id);
    rebuild();
    QPointer<CircleSearchDialogContent> self(this);
    QCoro::Task<ResponseEntity> asking = Http::request(API::toggleCircleUserFollow(id));
    const ResponseEntity reply = co_await asking;
    if (!self || !check()) {
        co_return;
    }
    _pendingFollowUserIds.remove(id);
    if (reply.isSuccess()) {
        // Anything but a JSON true counts as not followed.
        const bool followed = reply.data.is_boolean() && reply.data.get<bool>();
        // The user passed in is a copy, and the list may have changed during the wait, so the
        // entry is looked up by id. If it is no longer there, nothing is updated.
        for (CircleAuthorEntity& u : _users) {
            if (u.id == id) {
                u.followedByMe = followed;
                // A friend is one where both sides follow: followed with followsMe true gives
                // true, and unfollowing makes it false at once without a new search.
                u.friend_ = followed && u.followsMe == true;
            }
        }
        if (_onChanged) {
            _onChanged();
        }
    } else {
        csdToast(reply.message);
    }
    // Needed after a failure too, because the pending mark has just been removed and the row still
    // shows it.
    rebuild();
}

// A post without an id can't be opened. The callbacks that change this dialog test self first, as
// the detail page may call them after the dialog has closed.
void CircleSearchDialogContent::_openDetail(const CirclePostRecord& post, bool scrollToComments) {
    if (!post || !post->id) {
        return;
    }
    QPointer<CircleSearchDialogContent> self(this);
    CirclePageOpeners::PostDetailArgs args;
    args.postId = *post->id;
    args.initialPost = post;
    args.onChanged = _onChanged;
    args.onPostChanged = [self](CirclePostRecord changed) {
        if (self) {
            self->_syncPostFromDetail(std::move(changed));
        }
    };
    // Raises the generation itself because it starts the post search directly and not through
    // _search().
    args.onListChanged = [self] {
        if (self) {
            ++self->_generation;
            ErrorZone::spawn(self->_searchPosts(true));
        }
    };
    args.onTopicSelected = [self](const CircleTopicEntity& topic) {
        if (self) {
            self->_handleTopicSelected(topic);
        }
    };
    args.scrollToComments = scrollToComments;
    CirclePageOpeners::showPostDetail(std::move(args));
}

// A post stays if it has no status or the status is "2"; any other status takes it out of the
// results.
bool CircleSearchDialogContent::_shouldKeepInSearchResult(const CirclePostEntity& post) {
    return !post.status || *post.status == QLatin1String("2");
}

// Brings a post changed elsewhere, on the detail page or from a card, back into the list. A
// changed post that may no longer be shown is removed instead of replaced.
void CircleSearchDialogContent::_syncPostFromDetail(CirclePostRecord post) {
    if (!post || !post->id) {
        return;
    }
    for (qsizetype i = 0; i < _posts.size(); ++i) {
        if (_posts[i]->id != post->id) {
            continue;
        }
        if (_shouldKeepInSearchResult(*post)) {
            _posts[i] = post;
        } else {
            _posts.removeAt(i);
            // Removing the last row while pages remain would show the empty text although there is
            // more to find, so the next page is loaded. With page 1 of 3 that happens; with 1 of 1
            // the empty text is right.
            if (_posts.isEmpty() && _postPage < _postTotalPage) {
                ErrorZone::spawn(_searchPosts(false));
            }
        }
        // Only the first match is handled. Stopping here also means that the loop doesn't go on
        // with indexes shifted by removeAt().
        break;
    }
    rebuild();
}

void CircleSearchDialogContent::_openUserProfile(const CircleAuthorEntity& user) {
    if (!user.id) {
        return;
    }
    QPointer<CircleSearchDialogContent> self(this);
    CirclePageOpeners::showUserProfile(
        *user.id,
        [self] {
            if (self) {
                self->_refreshUsersAfterProfileChanged();
            }
        },
        [self](const CircleTopicEntity& topic) {
            if (self) {
                self->_handleTopicSelected(topic);
            }
        });
}

// The owner is told in any case, but users are searched again only while they are on view. For
// another type, choosing the user chip later starts a search anyway.
void CircleSearchDialogContent::_refreshUsersAfterProfileChanged() {
    if (_onChanged) {
        _onChanged();
    }
    if (_type == SearchType::users && _searched) {
        ++_generation;
        ErrorZone::spawn(_searchUsers(true));
    }
}

void CircleSearchDialogContent::_handleTopicSelected(const CircleTopicEntity& topic) {
    // Copied to a local because closing may destroy the dialog, and its members must not be read
    // after that.
    const auto selected = _onTopicSelected;
    csdCloseDialog();
    if (selected) {
        selected(topic);
    }
}

void CircleSearchDialogContent::_applyKeywordToFeed() {
    const QString kw = _keyword.trimmed();
    if (kw.isEmpty()) {
        return;
    }
    const auto apply = _onApplyKeyword;
    // Unlike a chosen topic, the keyword is handed over before the dialog closes. Without a
    // callback the dialog just closes.
    if (apply) {
        apply(kw);
    }
    csdCloseDialog();
}

// ---- views -------------------------------------------------------------------------------------

void CircleSearchDialogContent::rebuild() {
    // Everything here is computed afresh from the fields, so calling it more often than needed
    // changes nothing on screen.
    _clearButton->setVisible(!_field->text().isEmpty());
    // The cast holds because the constructor stores a CsdButton in _applyButton, and only CsdChip
    // objects in _typeChips. Putting another kind of widget there would break it without a compile
    // error.
    static_cast<CsdButton*>(_applyButton)->setEnabledLook(!_keyword.trimmed().isEmpty());
    const SearchType order[] = {SearchType::posts, SearchType::topics, SearchType::users};
    for (int i = 0; i < _typeChips.size(); ++i) {
        static_cast<CsdChip*>(_typeChips[i])->setSelected(order[i] == _type);
    }
    // Shows the submitted keyword, which may differ from what is in the field by now.
    _keywordLabel->setFullText(_searched ? QStringLiteral("关键词：") + _keyword : QString());
    _keywordLabel->setAccessibleName(_searched ? QStringLiteral("关键词：") + _keyword : QString());
    // The sort type is sent with the post search alone, and the simple mode affects only post
    // cards.
    _filterButton->setVisible(_type == SearchType::posts);
    rebuildResults();
}

// Returns one of three rows: a spinner while a page is loading, a button when more is left, or the
// closing line. It has no parent yet; the caller hands it to a column's sync().
QWidget* CircleSearchDialogContent::footer(bool more) {
    auto* box = new QWidget();
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    // Comes first, so the button is gone while a page is loading and can't ask for it twice.
    if (_loadingMore) {
        box->setObjectName(QStringLiteral("searchFooterSpinner"));
        box->setFixedHeight(46);
        layout->addWidget(csdSpinner(18, box), 0, Qt::AlignCenter);
    } else if (more) {
        box->setFixedHeight(46);
        QPointer<CircleSearchDialogContent> self(this);
        auto* button = new CircleLoadMoreButton(QStringLiteral("加载更多"), [self] {
            if (self) {
                self->_search(false);
            }
        }, box);
        button->setObjectName(QStringLiteral("searchLoadMore"));
        layout->addWidget(button, 0, Qt::AlignCenter);
    } else {
        box->setFixedHeight(44);
        QLabel* end = circleLabel(QStringLiteral("没有更多了"), 12, CircleStyle::mutedTextColor(), QFont::Normal, box);
        end->setObjectName(QStringLiteral("searchEnd"));
        layout->addWidget(end, 0, Qt::AlignCenter);
    }
    return box;
}

QWidget* CircleSearchDialogContent::topicRow(const CircleTopicEntity& topic, QWidget* parent) {
    auto* row = new MouseHover(parent);
    row->setObjectName(QStringLiteral("searchTopicRow"));
    row->setCursor(Qt::PointingHandCursor);
    row->setPainter([](QPainter& p, const QRect& r, bool hovering) {
        p.setRenderHint(QPainter::Antialiasing);
        CircleStyle::paintBox(p, QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5),
                              hovering ? LearningStyle::hoverColor() : ThemeUtil::pageBgColor(), 8);
    });
    QPointer<CircleSearchDialogContent> self(this);
    // The topic is captured by value, since _topics can be emptied while this row still exists.
    row->setOnTap([self, topic](QWidget*, QPoint) {
        if (self) {
            self->_handleTopicSelected(topic);
        }
    });
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(10);
    layout->addWidget(new CircleSvgIcon(QStringLiteral("assets/svgs/circle_tag.svg"), 18, CircleStyle::accentColor(), row));
    auto* text = new QVBoxLayout();
    text->setSpacing(3);
    auto* name = new CircleElidedText(QStringLiteral("#") + topic.name.value_or(QString()), 14.5, QFont::DemiBold,
                                      ThemeUtil::titleColor(), 1, row);
    name->setObjectName(QStringLiteral("searchTopicName"));
    text->addWidget(name);
    // A missing description and one of blanks alone are treated alike: the row gets no second
    // line.
    const QString description = topic.description.value_or(QString()).trimmed();
    if (!description.isEmpty()) {
        text->addWidget(new CircleElidedText(description, 12.5, QFont::Normal, CircleStyle::secondaryTextColor(), 1, row));
    }
    layout->addLayout(text, 1);
    QLabel* heat = circleLabel(CircleTopicDialog::heatText(topic), 12, CircleStyle::mutedTextColor(), QFont::Normal, row);
    heat->setObjectName(QStringLiteral("searchTopicHeat"));
    layout->addWidget(heat);
    layout->addWidget(new CircleSvgIcon(QStringLiteral("assets/svgs/chevron_right.svg"), 14, CircleStyle::mutedTextColor(), row));
    return row;
}

// Picks the page, then fills the active list. Not searched gives the intro, a first load without
// rows the spinner, and all else the results: with 20 posts and a reload running, the rows stay
// and the updating row appears above them.
void CircleSearchDialogContent::rebuildResults() {
    if (!_searched) {
        _area->setCurrentIndex(0);
        // Empties both columns, so no cards of the last search are kept behind the intro.
        _postColumn->sync({}, nullptr);
        _userColumn->sync({}, nullptr);
        return;
    }
    const qsizetype count = _type == SearchType::posts    ? _posts.size()
                            : _type == SearchType::topics ? _topics.size()
                                                          : _users.size();
    if (_loadingFirstPage && count == 0) {
        _area->setCurrentIndex(1);
        return;
    }
    _area->setCurrentIndex(2);
    _updatingRow->setVisible(_loadingFirstPage);

    // the empty text of the active type
    QLayout* emptyLayout = _empty->layout();
    // takeAt() hands the layout item to the caller, so it is deleted here. The widget is deleted
    // later, as one of its own handlers could still be running, and hidden now because it would
    // otherwise stay visible until then.
    while (QLayoutItem* item = emptyLayout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    if (count == 0) {
        const QString text = _type == SearchType::posts    ? QStringLiteral("没有找到相关帖子")
                             : _type == SearchType::topics ? QStringLiteral("没有找到相关话题")
                                                           : QStringLiteral("没有找到相关用户");
        auto* placeholder = new EmptyDataPlaceholder(text, _empty);
        placeholder->setObjectName(QStringLiteral("searchEmptyPlaceholder"));
        emptyLayout->addWidget(placeholder);
        emptyLayout->setAlignment(placeholder, Qt::AlignCenter);
    }
    // Both share the same space, and exactly one of them is visible.
    _empty->setVisible(count == 0);
    _scroll->setVisible(count > 0);

    QPointer<CircleSearchDialogContent> self(this);
    // The lists sit in one scroll area, so the inactive ones are only hidden and keep their rows.
    _postColumn->setVisible(_type == SearchType::posts);
    _userColumn->setVisible(_type == SearchType::users);
    _topicList->setVisible(_type == SearchType::topics);
    if (_type == SearchType::posts) {
        CirclePostCardHooks hooks;
        hooks.owner = this;
        hooks.openDetail = [this](const CirclePostRecord& p, bool scrollToComments) {
            _openDetail(p, scrollToComments);
        };
        hooks.toggleLike = [this](CirclePostRecord p) { return _togglePostLike(std::move(p)); };
        // Changes made from a card take the same path as those from the detail page, including the
        // removal by status.
        hooks.changed = [this](const CirclePostRecord& p) { _syncPostFromDetail(p); };
        hooks.listChanged = [this] {
            ++_generation;
            ErrorZone::spawn(_searchPosts(true));
        };
        hooks.topicPicked = [this](const CircleTopicEntity& topic) { _handleTopicSelected(topic); };
        QList<CircleKeyedColumn::Row> rows;
        for (const CirclePostRecord& post : std::as_const(_posts)) {
            CircleKeyedColumn::Row row;
            row.key = post->id.value_or(0);
            row.snapshot = csdPostSnapshot(*post, _simpleMode);
            // Copied to a local so that the closure keeps the mode this snapshot was made with,
            // even if it runs after _simpleMode has changed.
            const bool simple = _simpleMode;
            row.build = [hooks, post, simple](QWidget* parent) -> QWidget* {
                auto* card = new CirclePostListItem(*post, simple, CircleFeedUtil::cardActions(hooks, post), parent);
                card->setObjectName(QStringLiteral("circle_search_post_") + QString::number(post->id.value_or(0)));
                return card;
            };
            rows << row;
        }
        // With no rows the empty text is shown instead, so no footer is made.
        _postColumn->sync(rows, count > 0 ? footer(_postPage < _postTotalPage) : nullptr);
    } else if (_type == SearchType::users) {
        QList<CircleKeyedColumn::Row> rows;
        for (const CircleAuthorEntity& user : std::as_const(_users)) {
            CircleKeyedColumn::Row row;
            row.key = user.id.value_or(0);
            // Whether a request is running is not part of the user's JSON, so it is added to the
            // snapshot. Otherwise the row's bytes would be the same before and during a follow
            // request.
            const bool pending = user.id && _pendingFollowUserIds.contains(*user.id);
            row.snapshot = JsonUtil::dumpQ(user.toJson()).toUtf8() + (pending ? "|p" : "|-");
            row.build = [self, user, pending](QWidget* parent) -> QWidget* {
                auto* item = new CircleSearchUserItem(
                    user, pending,
                    [self, user] {
                        if (self) {
                            self->_openUserProfile(user);
                        }
                    },
                    [self, user] {
                        if (self) {
                            ErrorZone::spawn(self->_toggleUserFollow(user));
                        }
                    },
                    parent);
                item->setObjectName(QStringLiteral("circle_search_user_") + QString::number(user.id.value_or(0)));
                return item;
            };
            rows << row;
        }
        _userColumn->sync(rows, count > 0 ? footer(_userPage < _userTotalPage) : nullptr);
    } else {
        // Topic rows have no keys or snapshots: they are all removed and made again on every
        // rebuild while topics are the active type.
        while (QLayoutItem* item = _topicLayout->takeAt(0)) {
            if (QWidget* w = item->widget()) {
                w->hide();
                w->deleteLater();
            }
            delete item;
        }
        for (const CircleTopicEntity& topic : std::as_const(_topics)) {
            _topicLayout->addWidget(topicRow(topic, _topicList));
        }
    }
}
