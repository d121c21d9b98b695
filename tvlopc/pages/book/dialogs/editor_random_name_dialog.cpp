/*
 * Shows a dialog of six tabs that makes up names and copies a clicked one to the clipboard. The
 * first tab works through PersonNameLogic, which keeps its own results and signals changes; the
 * other five read rows from DBRandomName and hand the names back through a callback.
 * RandomNameContent owns the current tab and its panel, starts a generation when it opens, on a
 * tab change and from the button, and brings both kinds of result to the screen in _refresh. Reads
 * are coroutines during which a panel or the whole dialog can be deleted, so they go on through
 * QPointers, and _generate also compares tab and request number.
 */
#include "pages/book/dialogs/editor_random_name_dialog.h"

#include "data/account/account.h"
#include "data/local/mapper/name/db_random_name.h"
#include "pages/book/logics/person_name_logic.h"
#include "pages/book/widgets/random_name_setting_rows.h"
#include "platform/overlay/overlay_manager.h"
#include "services/name/random_name_util.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/dialog_frame.h"
#include "widget/dropdown_dialog.h"
#include "widget/mouse_hover.h"
#include "widget/svg_asset_widget.h"

#include <QAccessible>
#include <QClipboard>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

namespace {

constexpr int rndGridSpacing = 15;
// Width divided by height of a name cell, so 90 px wide gives 32 px high.
constexpr double rndCellAspect = 2.8;
// Despite its name this is the text for a failed read: _generate shows it when preparing or
// reading throws.
const char* const rndLoading = "名字加载失败，请点击生成重试";
// Shown when a read succeeds but brings no names.
const char* const rndEmpty = "暂无可用名字，请点击生成重试";

// Counts the name reads started by open dialogs and not yet back; a read scheduled for the
// next turn of the event loop counts from the moment it is scheduled.
int rndReadsInFlight = 0;

// Counts for as long as it lives. As a local of a coroutine it lasts across the awaits and is also
// released when the coroutine throws. Copying is barred because a copy would lower the count twice
// for one increment. _generate and the panel read inside it hold one each, so the number can be
// above the count of real reads; zero means that none is left.
class RndReadTicket {
public:
    RndReadTicket() { ++rndReadsInFlight; }
    ~RndReadTicket() { --rndReadsInFlight; }
    RndReadTicket(const RndReadTicket&) = delete;
    RndReadTicket& operator=(const RndReadTicket&) = delete;
};

void rndToast(const QString& text) {
    [[maybe_unused]] auto showing = HUDUtil::showToast(text);
}

QLabel* rndText(const QString& text, int px, std::function<QColor()> color, QWidget* parent) {
    return DialogFrame::themedLabel(text, px, parent, std::move(color));
}

// The settings of one of the five table-read tabs: option chips over the row types and, for
// the two-part kinds, a suffix field.
class RandomNameOptionPanel : public QWidget {
public:
    struct Config {
        QString optionLabel;   // empty: no option row
        QStringList options;
        QStringList types;     // one per option (one when there is no option row)
        bool twoPart = false;  // leading parts (location 1) and suffixes (location 2)
        // Called with the label of the chosen option, or with an empty string on a panel without
        // options. Left unset, the hint is empty.
        std::function<QString(const QString& option)> suffixHint;
    };

    // Builds the rows that the config asks for and reads nothing yet; the first generation is
    // started by RandomNameContent.
    RandomNameOptionPanel(Config config, std::function<void(QStringList)> onNames)
        : _config(std::move(config)), _onNames(std::move(onNames)) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(14);
        if (!_config.optionLabel.isEmpty()) {
            _selection = new SettingSingleSelectionWidget(_config.optionLabel, _config.options, 0,
                                                          [this](int index) { _choose(index); }, true, this);
            column->addWidget(_selection);
        }
        if (_config.twoPart) {
            _suffix = new SettingTextFieldWidget(QStringLiteral("后缀"), _hint(), {}, this);
            column->addWidget(_suffix);
        }
        column->addStretch(1);
    }

    int optionIndex() const { return _optionIndex; }
    // Null on panels that have no suffix field.
    QLineEdit* suffixEdit() const { return _suffix ? _suffix->edit() : nullptr; }

    // Reads the names for the current option and passes them to the callback. Option, suffix and
    // kind are copied into locals before the first await, since a tab change deletes the panel
    // while the read goes on; afterwards only self may be used. Exceptions go on to the caller.
    QCoro::Task<void> generateRandomNameList() {
        [[maybe_unused]] const RndReadTicket inFlight;
        QPointer<RandomNameOptionPanel> self(this);
        // Options and types pair up by position. The bound covers the panel without options, whose
        // index stays 0 with a single type; types must hold at least one entry, or the index would
        // be -1.
        const QString type = _config.types.at(std::min<qsizetype>(_optionIndex, _config.types.size() - 1));
        const QString fixedSuffix = _suffix ? _suffix->edit()->text().trimmed() : QString();
        const bool twoPart = _config.twoPart;
        QStringList names;
        if (!twoPart) {
            QCoro::Task<QList<RandomNameEntity>> reading = DBRandomName::findRandomNameList(type);
            const QList<RandomNameEntity> rows = co_await std::move(reading);
            for (const RandomNameEntity& row : rows) {
                // A row without content becomes an empty string and keeps its place in the list.
                names << row.content.slot().value_or(QString());
            }
        } else {
            // The two parts are read one after the other, both under the same type and told apart
            // by location alone. The suffix rows are read even if the user typed a suffix; combine
            // then ignores them.
            const std::optional<QString> leadingLocation = QStringLiteral("1");
            const std::optional<QString> suffixLocation = QStringLiteral("2");
            QCoro::Task<QList<RandomNameEntity>> readingLeading =
                DBRandomName::findRandomNameList(type, leadingLocation);
            const QList<RandomNameEntity> leadingRows = co_await std::move(readingLeading);
            QCoro::Task<QList<RandomNameEntity>> readingSuffixes =
                DBRandomName::findRandomNameList(type, suffixLocation);
            const QList<RandomNameEntity> suffixRows = co_await std::move(readingSuffixes);
            QStringList leading, suffixes;
            for (const RandomNameEntity& row : leadingRows) {
                leading << row.content.slot().value_or(QString());
            }
            for (const RandomNameEntity& row : suffixRows) {
                suffixes << row.content.slot().value_or(QString());
            }
            names = EditorRandomNameDialog::combine(leading, suffixes, fixedSuffix);
        }
        // The callback points at the dialog content, which is an ancestor of this panel, so a
        // panel that is still alive also means a live receiver.
        if (self) {
            self->_onNames(names);
        }
    }

private:
    // QStringList::value returns an empty string when there is no option at that index.
    QString _hint() const {
        return _config.suffixHint ? _config.suffixHint(_config.options.value(_optionIndex)) : QString();
    }
    // The index has to be stored first, as both the hint and the read take it from the member. A
    // choice starts a new read at once, without the generate button.
    void _choose(int index) {
        _optionIndex = index;
        _selection->setSelectedIndex(index);
        if (_suffix) {
            _suffix->setHint(_hint());
        }
        ErrorZone::spawn(generateRandomNameList());
    }

    Config _config;
    std::function<void(QStringList)> _onNames;
    int _optionIndex = 0;
    SettingSingleSelectionWidget* _selection = nullptr;
    SettingTextFieldWidget* _suffix = nullptr;
};

// One-part names: the first option reads type "11", the second type "12".
class PlaceNameSettingWidget : public RandomNameOptionPanel {
public:
    explicit PlaceNameSettingWidget(std::function<void(QStringList)> onNames)
        : RandomNameOptionPanel({QStringLiteral("位置"), {QStringLiteral("东方"), QStringLiteral("西方")},
                                 {QStringLiteral("11"), QStringLiteral("12")}, false, {}},
                                std::move(onNames)) {}
};

// No option row and a single type, so the names differ only by their leading part and suffix.
class PowerNameSettingWidget : public RandomNameOptionPanel {
public:
    explicit PowerNameSettingWidget(std::function<void(QStringList)> onNames)
        : RandomNameOptionPanel({QString(), {}, {QStringLiteral("10")}, true,
                                 [](const QString&) { return QStringLiteral("输入势力后缀（可选）"); }},
                                std::move(onNames)) {}
};

// Three options paired by position with types "2", "3" and "4"; reordering one list without the
// other would show names of the wrong kind.
class TechniqueNameSettingWidget : public RandomNameOptionPanel {
public:
    explicit TechniqueNameSettingWidget(std::function<void(QStringList)> onNames)
        : RandomNameOptionPanel({QStringLiteral("类型"),
                                 {QStringLiteral("武侠"), QStringLiteral("修仙"), QStringLiteral("玄幻")},
                                 {QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4")}, false, {}},
                                std::move(onNames)) {}
};

// Two-part names whose hint follows the option: choosing "武器" reads type "6" and changes the hint
// to "输入武器后缀（可选）".
class ApparelNameSettingWidget : public RandomNameOptionPanel {
public:
    explicit ApparelNameSettingWidget(std::function<void(QStringList)> onNames)
        : RandomNameOptionPanel({QStringLiteral("类型"), {QStringLiteral("穿戴"), QStringLiteral("武器")},
                                 {QStringLiteral("5"), QStringLiteral("6")}, true,
                                 [](const QString& option) {
                                     return QStringLiteral("输入") + option + QStringLiteral("后缀（可选）");
                                 }},
                                std::move(onNames)) {}
};

class MiscellaneousNameSettingWidget : public RandomNameOptionPanel {
public:
    explicit MiscellaneousNameSettingWidget(std::function<void(QStringList)> onNames)
        : RandomNameOptionPanel({QStringLiteral("类型"),
                                 {QStringLiteral("丹药"), QStringLiteral("动物"), QStringLiteral("植物")},
                                 {QStringLiteral("7"), QStringLiteral("8"), QStringLiteral("9")}, false, {}},
                                std::move(onNames)) {}
};

// Reports a line edit's text, caret and input-method preedit into a name field controller.
class RndFieldBinder : public QObject {
public:
    // The edit becomes the parent, which is why callers can create a binder with new and drop the
    // pointer.
    RndFieldBinder(QLineEdit* edit, PersonNameTextController* controller)
        : QObject(edit), _edit(edit), _controller(controller) {
        // The filter is needed for the preedit: QLineEdit keeps it out of text(), so the two
        // signals below aren't enough to follow it.
        edit->installEventFilter(this);
        connect(edit, &QLineEdit::textChanged, this, [this] { sync(); });
        connect(edit, &QLineEdit::cursorPositionChanged, this, [this] { sync(); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == _edit && event->type() == QEvent::InputMethod) {
            // Stored before the edit handles the event, because the edit may emit its signals
            // meanwhile and sync would otherwise report the old length.
            _preedit = static_cast<int>(static_cast<QInputMethodEvent*>(event)->preeditString().size());
            // Let the edit take the event first, so the value reported is the one after it.
            const bool handled = _edit->event(event);
            // Called directly since an event that changes only the preedit need not emit either
            // signal. The event has been delivered by hand, and returning true when it was handled
            // keeps Qt from delivering it again.
            sync();
            return handled;
        }
        return false;
    }

private:
    // Builds the whole value from the edit each time, so the order in which the signals arrive
    // doesn't matter. A selection is reported from its start to its end, without one the caret
    // stands as a collapsed selection.
    void sync() {
        if (!_controller) {
            return;
        }
        TextEditingValue v;
        v.text = _edit->text();
        const int caret = _edit->cursorPosition();
        v.selection = _edit->hasSelectedText()
                          ? TextSelection{_edit->selectionStart(), _edit->selectionEnd(), TextAffinity::downstream,
                                          false}
                          : TextSelection::collapsed(caret);
        // The preedit is reported as a range that begins at the caret: caret 1 with two
        // uncommitted characters gives 1 to 3. Without a preedit the range is the default one.
        v.composing = _preedit > 0 ? TextRange{caret, caret + _preedit} : TextRange{};
        _controller->setValue(v);
    }

    QLineEdit* _edit;
    // Guarded because the controller can go before the edit does; sync then does nothing.
    QPointer<PersonNameTextController> _controller;
    int _preedit = 0;
};

// The settings of the person tab. The rows keep no choice of their own: a click calls the logic,
// its changed signal leads to refresh, and refresh sets the rows from the logic. The two text
// fields report through RndFieldBinder, and their submit callbacks start a generation.
class PersonNameSettingWidget : public QWidget {
public:
    explicit PersonNameSettingWidget(PersonNameLogic* logic) : _logic(logic) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(12);
        _gender = new SettingSingleSelectionWidget(QStringLiteral("性别"), {QStringLiteral("男"), QStringLiteral("女")},
                                                   logic->gender(), [logic](int i) { logic->selectGender(i); }, true,
                                                   this);
        _gender->setObjectName(QStringLiteral("genderRow"));
        column->addWidget(_gender);
        _country = new SettingSingleSelectionWidget(
            QStringLiteral("国家"), {QStringLiteral("中国"), QStringLiteral("日本"), QStringLiteral("欧美")},
            logic->country(), [logic](int i) { logic->selectCountry(i); }, true, this);
        _country->setObjectName(QStringLiteral("countryRow"));
        column->addWidget(_country);
        // The logic counts surname characters from 1 while the row counts from 0, hence the -1
        // here and the +1 on the way back: index 1, "复姓", is stored as 2.
        _surnameLength = new SettingSingleSelectionWidget(
            QStringLiteral("姓数"), {QStringLiteral("单姓"), QStringLiteral("复姓")}, logic->surnameLength() - 1,
            [logic](int i) { logic->selectSurnameLength(i + 1); }, true, this);
        _surnameLength->setObjectName(QStringLiteral("surnameLengthRow"));
        column->addWidget(_surnameLength);
        _surnameHint = randomNameHint(QStringLiteral("使用指定姓氏，按实际长度计算"), this);
        _surnameHint->setObjectName(QStringLiteral("surnameHint"));
        column->addWidget(_surnameHint);

        auto* lengthRow = new QWidget(this);
        auto* lengthLayout = new QHBoxLayout(lengthRow);
        lengthLayout->setContentsMargins(0, 0, 0, 0);
        lengthLayout->setSpacing(8);
        auto* lengthLabel = rndText(QStringLiteral("字数"), 13, [] { return ThemeUtil::subtitleColor(); }, lengthRow);
        lengthLabel->setFixedWidth(randomNameLabelWidth);
        lengthLayout->addWidget(lengthLabel);
        _lengthBox = new MouseHover(lengthRow);
        _lengthBox->setObjectName(QStringLiteral("lengthSelector"));
        _lengthBox->setFixedSize(110, 28);
        _lengthBox->setAccessibleName(QStringLiteral("姓名字数，含姓氏"));
        // The painter asks for text and state on every paint, so a change shows only after
        // update(), which refresh calls.
        _lengthBox->setPainter([this](QPainter& p, const QRect& r, bool) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(ThemeUtil::pageBgColor());
            p.drawRoundedRect(QRectF(r), 4, 4);
            const QColor color = lengthEnabled() ? ThemeUtil::titleColor() : ThemeUtil::disabledTextColor();
            QFont f = p.font();
            f.setPixelSize(13);
            p.setFont(f);
            p.setPen(color);
            p.drawText(r.adjusted(10, 0, -24, 0), Qt::AlignVCenter | Qt::AlignLeft, lengthText());
            // An asset without a usable height falls back to 6 px. In the 28 px box an arrow of
            // that height is drawn at y = 11.
            const double h = SvgAssetWidget::heightFor(QStringLiteral("assets/svgs/arrow_bottom.svg"), 10);
            const QImage arrow = SvgAssetWidget::render(QStringLiteral("assets/svgs/arrow_bottom.svg"),
                                                        QSizeF(10, h > 0 ? h : 6), color,
                                                        p.device()->devicePixelRatioF());
            p.drawImage(QRectF(r.width() - 20, (r.height() - (h > 0 ? h : 6)) / 2.0, 10, h > 0 ? h : 6), arrow);
        });
        _lengthBox->setOnTap([this](QWidget*, QPoint) {
            if (lengthEnabled()) {
                ErrorZone::spawn(_showLengthSelector(_lengthBox));
            }
        });
        lengthLayout->addWidget(_lengthBox);
        lengthLayout->addStretch(1);
        column->addWidget(lengthRow);
        _lengthHint = randomNameHint(QString(), this);
        column->addWidget(_lengthHint);
        _notice = randomNameHint(QString(), this);
        _notice->setObjectName(QStringLiteral("noticeHint"));
        column->addWidget(_notice);

        _surnameField = new SettingTextFieldWidget(QStringLiteral("姓氏"), QStringLiteral("请输入指定姓氏（可选）"),
                                                   [logic] { ErrorZone::spawn(logic->generate()); }, this);
        _surnameField->setObjectName(QStringLiteral("surnameField"));
        new RndFieldBinder(_surnameField->edit(), logic->surnameController());
        column->addWidget(_surnameField);
        _givenField = new SettingTextFieldWidget(QStringLiteral("名字"), QStringLiteral("请输入指定名字（可选）"),
                                                 [logic] { ErrorZone::spawn(logic->generate()); }, this);
        _givenField->setObjectName(QStringLiteral("givenNameField"));
        new RndFieldBinder(_givenField->edit(), logic->givenNameController());
        column->addWidget(_givenField);
        column->addStretch(1);

        connect(logic, &PersonNameLogic::changed, this, [this] { refresh(); });
        // Sets the visibility and enabled states, which the constructor has left at their
        // defaults, without waiting for a first signal.
        refresh();
    }

    // The one place that carries the logic's state to the rows; it must stay free of setters on
    // the logic, which could signal changed again and come back here.
    void refresh() {
        if (!_logic) {
            return;
        }
        _gender->setSelectedIndex(_logic->gender());
        _country->setSelectedIndex(_logic->country());
        // Country numbers follow the order of the options above: 0 is "中国", 1 "日本", 2 "欧美". The
        // choice of surname length is shown for 0 only.
        const bool china = _logic->country() == 0;
        _surnameLength->setVisible(china);
        _surnameLength->setSelectedIndex(_logic->surnameLength() - 1);
        // A surname typed by the user decides the length itself, so the row is disabled and the
        // hint below it explains why.
        _surnameLength->setRowEnabled(!_logic->hasCustomSurname());
        _surnameHint->setVisible(china && _logic->hasCustomSurname());
        // The cast isn't checked and relies on randomNameHint returning a QLabel; if it ever
        // returns another widget, these lines have to change too.
        static_cast<QLabel*>(_lengthHint)
            ->setText(_logic->country() == 2 ? QStringLiteral("含姓氏，间隔点“·”不计入字数")
                                             : QStringLiteral("含姓氏，按完整姓名计算"));
        static_cast<QLabel*>(_notice)->setText(_logic->notice().value_or(QString()));
        _notice->setVisible(_logic->notice().has_value());
        const bool enabled = lengthEnabled();
        _lengthBox->setEnabled(enabled);
        _lengthBox->setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
        _lengthBox->setAccessibleDescription(lengthText());
        _lengthBox->update();
    }

    // No chosen length means random; a length of 3 gives "3 字". The painter and the accessible
    // description share this text.
    QString lengthText() const {
        return _logic && _logic->fullLength() ? QStringLiteral("%1 字").arg(*_logic->fullLength())
                                               : QStringLiteral("随机");
    }
    // Stays true when the logic doesn't allow a length to be chosen, because the tap is then the
    // way to the login step. Once choosing is allowed, a generation must not be running and there
    // must be lengths to offer.
    bool lengthEnabled() const {
        return _logic && !_busy &&
               (!_logic->canSelectLength() || (!_logic->isGenerating() && !_logic->lengths().isEmpty()));
    }

private:
    // Goes through refresh so that the selector is disabled, or enabled again, on screen at the
    // same moment.
    void setBusy(bool busy) {
        _busy = busy;
        refresh();
    }

    // Runs the tap on the length selector: login if needed, then the menu. The login can stay open
    // for long, so panel, logic and anchor are held by QPointers and tested again after the
    // awaits.
    QCoro::Task<void> _showLengthSelector(QWidget* anchor) {
        if (_busy) {
            co_return;
        }
        QPointer<PersonNameSettingWidget> self(this);
        QPointer<QWidget> anchorView(anchor);
        // Blocks a second tap while this one is waiting for the login or the account. The paths
        // that leave a live panel with its logic set it back to false.
        setBusy(true);
        try {
            if (!Account::instance().isLogin()) {
                rndToast(QStringLiteral("请先登录后使用人名字数功能"));
                const auto& hook = EditorRandomNameDialog::loginDialog();
                // Without a registered hook the toast is the only reaction, and the login test
                // further down ends the call.
                if (hook) {
                    QCoro::Task<void> login = hook(QString::fromUtf8(EditorRandomNameDialog::loginTag));
                    co_await std::move(login);
                }
                if (!self || !self->_logic) {
                    co_return;
                }
                // Has to come before canSelectLength and lengths are read below, so that they
                // answer for the account after the login.
                QCoro::Task<void> refreshing = self->_logic->refreshAccount();
                co_await std::move(refreshing);
            }
            // A login that was cancelled ends here: the selector becomes usable again and no menu
            // opens.
            if (!self || !self->_logic || !Account::instance().isLogin()) {
                if (self) {
                    self->setBusy(false);
                }
                co_return;
            }
            PersonNameLogic* logic = self->_logic;
            // Asked afresh, as a generation may have started or the lengths may have changed since
            // the tap.
            if (anchorView && logic->canSelectLength() && !logic->isGenerating() && !logic->lengths().isEmpty()) {
                DropdownDialog dropdown;
                dropdown.tag = QString::fromUtf8(EditorRandomNameDialog::lengthTag);
                dropdown.anchor = anchorView;
                dropdown.width = 150;
                dropdown.itemHeight = 40;
                dropdown.maxVisibleItems = 6;
                // values and items run in parallel, with no length in front as "随机". Lengths 2 and
                // 3 give values none, 2, 3 and items "随机", "2 字", "3 字", so index 2 stands for
                // length 3.
                QList<std::optional<int>> values{std::nullopt};
                dropdown.items << QStringLiteral("随机");
                for (int length : logic->lengths()) {
                    values << length;
                    dropdown.items << QStringLiteral("%1 字").arg(length);
                }
                // indexOf gives -1 for a length that is no longer offered; the maximum turns that
                // into 0, the random entry.
                dropdown.selectedIndex = std::max<qsizetype>(0, values.indexOf(logic->fullLength()));
                QPointer<PersonNameSettingWidget> panel(self);
                // The lambda copies values, so the index is looked up in the list the user saw,
                // even if the logic has other lengths by then. The logic may refuse such a length,
                // which brings the toast.
                dropdown.onSelected = [panel, values](int index) {
                    if (!panel || !panel->_logic || index < 0 || index >= values.size()) {
                        return;
                    }
                    if (!panel->_logic->selectFullLength(values.at(index))) {
                        rndToast(QStringLiteral("当前无法使用该字数，请重新选择"));
                    }
                };
                dropdown.show();
            }
            self->setBusy(false);
        } catch (...) {
            // Without this a failed login or account refresh would leave the selector disabled.
            // The exception is thrown on for the spawner to deal with.
            if (self) {
                self->setBusy(false);
            }
            throw;
        }
    }

    QPointer<PersonNameLogic> _logic;
    // True from a tap on the length selector until its flow ends; lengthEnabled answers false
    // meanwhile.
    bool _busy = false;
    SettingSingleSelectionWidget* _gender;
    SettingSingleSelectionWidget* _country;
    SettingSingleSelectionWidget* _surnameLength;
    QWidget* _surnameHint;
    MouseHover* _lengthBox;
    QWidget* _lengthHint;
    QWidget* _notice;
    SettingTextFieldWidget* _surnameField;
    SettingTextFieldWidget* _givenField;
};

// The name cells, laid out in 1 to 3 columns by width.
class RndNameGrid : public QWidget {
public:
    using QWidget::QWidget;

    // Replaces all cells. The old ones are deleted at once, which is why their pointers are
    // cleared before anything can lay them out.
    void setNames(const QStringList& names) {
        qDeleteAll(_cells);
        _cells.clear();
        for (const QString& name : names) {
            auto* cell = new MouseHover(this);
            cell->setObjectName(QStringLiteral("nameCell"));
            cell->setAccessibleName(QStringLiteral("复制姓名 ") + name);
            cell->setCursor(Qt::PointingHandCursor);
            cell->setPainter([name](QPainter& p, const QRect& r, bool hovering) {
                p.setRenderHint(QPainter::Antialiasing);
                p.setPen(Qt::NoPen);
                p.setBrush(ThemeUtil::withAlpha(ThemeUtil::accentColor().rgba(), hovering ? 0.14 : 0.07));
                p.drawRoundedRect(QRectF(r), 6, 6);
                QFont f = p.font();
                // Starts at 15 px and goes down in steps of one until the name fits the cell less
                // 6 px on both sides. The lower limit is 8 px, and a name too wide even then is
                // still drawn at that size.
                f.setPixelSize(15);
                const QRect inner = r.adjusted(6, 0, -6, 0);
                // Shrunk to fit the cell.
                while (f.pixelSize() > 8 && QFontMetrics(f).horizontalAdvance(name) > inner.width()) {
                    f.setPixelSize(f.pixelSize() - 1);
                }
                p.setFont(f);
                p.setPen(ThemeUtil::titleColor());
                p.drawText(inner, Qt::AlignCenter, name);
            });
            cell->setOnTap([name](QWidget*, QPoint) {
                QGuiApplication::clipboard()->setText(name);
                rndToast(QStringLiteral("拷贝成功"));
            });
            // Children added to a widget that is already visible stay hidden until they are shown.
            cell->show();
            _cells.append(cell);
        }
        layoutCells();
        // Tells the layout around the grid that the wanted height has changed with the number of
        // names.
        updateGeometry();
    }
    int columns() const { return EditorRandomNameDialog::columnsFor(width()); }

    bool hasHeightForWidth() const override { return true; }
    // Rows are rounded up. For 21 names at width 300: 3 columns, 7 rows, cells 90 by 32, so 7 * 32
    // + 6 * 15 = 314. The early return matters, since zero rows would give a height of -15.
    int heightForWidth(int width) const override {
        if (_cells.isEmpty()) {
            return 0;
        }
        const int cols = EditorRandomNameDialog::columnsFor(width);
        const int rows = static_cast<int>((_cells.size() + cols - 1) / cols);
        return rows * cellHeight(width) + (rows - 1) * rndGridSpacing;
    }
    QSize sizeHint() const override { return {width(), heightForWidth(width())}; }

protected:
    void resizeEvent(QResizeEvent*) override { layoutCells(); }

private:
    // Shares out what is left after the gaps: (300 - 2 * 15) / 3 = 90. The minimum of 1 keeps a
    // very narrow grid from getting empty or negative cells.
    static int cellWidth(int width) {
        const int cols = EditorRandomNameDialog::columnsFor(width);
        return std::max(1, (width - (cols - 1) * rndGridSpacing) / cols);
    }
    static int cellHeight(int width) { return static_cast<int>(cellWidth(width) / rndCellAspect); }
    // Fills row by row. With 3 columns of 90 by 32, cell 4 lies in column 1 of row 1, at x = 105
    // and y = 47.
    void layoutCells() {
        const int cols = columns();
        const int w = cellWidth(width());
        const int h = cellHeight(width());
        for (int i = 0; i < _cells.size(); ++i) {
            _cells.at(i)->setGeometry((i % cols) * (w + rndGridSpacing), (i / cols) * (h + rndGridSpacing), w, h);
        }
        // The fixed minimum makes the scroll area scroll a long list instead of squeezing the
        // grid.
        setMinimumHeight(heightForWidth(width()));
    }
    // The cells are children of the grid; the list gives their order and lets setNames delete them
    // early.
    QList<MouseHover*> _cells;
};

// The dialog itself. The person logic lives as long as the dialog, so its results outlast a tab
// change, while the names and status of the other tabs are cleared on every change.
class RandomNameContent : public QWidget {
public:
    RandomNameContent() : _logic(new PersonNameLogic(this)) {
        setObjectName(QStringLiteral("editorRandomNameDialog"));
        // Measured once on opening and then fixed; the columns below are worked out from the same
        // size.
        const QSize size = EditorRandomNameDialog::sizeFor(OverlayManager::instance().windowSize());
        setFixedSize(size);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addWidget(_header());

        auto* body = new QWidget(this);
        auto* row = new QHBoxLayout(body);
        row->setContentsMargins(20, 16, 20, 20);
        row->setSpacing(20);
        auto* settings = new QWidget(body);
        settings->setObjectName(QStringLiteral("settingsColumn"));
        // 40 is the sum of the left and right margins. A dialog 700 wide leaves 660, of which the
        // settings take 48 percent, 316 px.
        const int bodyWidth = size.width() - 40;
        settings->setFixedWidth(std::min(330, static_cast<int>(bodyWidth * 0.48)));
        auto* settingsColumn = new QVBoxLayout(settings);
        settingsColumn->setContentsMargins(0, 0, 0, 0);
        settingsColumn->setSpacing(12);
        _panelHost = new QWidget();
        _panelLayout = new QVBoxLayout(_panelHost);
        _panelLayout->setContentsMargins(0, 0, 0, 0);
        auto* settingsScroll = DialogFrame::transparentScroll(_panelHost, settings);
        settingsScroll->setWidgetResizable(true);
        settingsColumn->addWidget(settingsScroll, 1);
        settingsColumn->addWidget(_generateButton(settings));
        row->addWidget(settings);

        auto* resultsContent = new QWidget();
        auto* resultsColumn = new QVBoxLayout(resultsContent);
        resultsColumn->setContentsMargins(0, 0, 6, 0);
        resultsColumn->setSpacing(12);
        _status = rndText(QString(), 12, [] { return ThemeUtil::mutedTextColor(); }, resultsContent);
        _status->setObjectName(QStringLiteral("statusLine"));
        _status->setAlignment(Qt::AlignCenter);
        _status->setWordWrap(true);
        resultsColumn->addWidget(_status);
        _grid = new RndNameGrid(resultsContent);
        _grid->setObjectName(QStringLiteral("nameGrid"));
        resultsColumn->addWidget(_grid);
        resultsColumn->addStretch(1);
        _results = DialogFrame::transparentScroll(resultsContent, body);
        _results->setObjectName(QStringLiteral("resultsArea"));
        _results->setWidgetResizable(true);
        row->addWidget(_results, 1);
        column->addWidget(body, 1);

        connect(_logic, &PersonNameLogic::changed, this, [this] { _onPersonChanged(); });
        // These calls must come last: _showPanel needs the panel layout, and _refresh writes to
        // the status line, the grid and the button.
        _showPanel();
        _refresh();
        _scheduleGenerate();
    }
    // The logic is a child and is deleted later by the base class, so _dispose can still call it
    // here.
    ~RandomNameContent() override { _dispose(); }

    int currentTab() const { return _tab; }
    PersonNameLogic* logic() const { return _logic; }

    void selectTab(int index) { _onTabChanged(index); }

    // Starts a generation for the current tab. Person names go through the logic; the others first
    // wait for RandomNameUtil, then have the current panel read, whose names arrive through
    // _onOtherNames and not as a result of this task.
    QCoro::Task<void> _generate() {
        [[maybe_unused]] const RndReadTicket inFlight;
        QPointer<RandomNameContent> self(this);
        if (_disposed) {
            co_return;
        }
        if (_tab == 0) {
            QCoro::Task<void> running = _logic->generate();
            // Nothing of the dialog is touched after this await, so no test of self is needed; the
            // result comes in with the changed signal.
            co_await std::move(running);
            co_return;
        }
        // A newer generation or a tab change raises the number and so retires this run. If it took
        // 2 and the user then changes the tab, _request becomes 3 and the run stops after its
        // wait.
        const int request = ++_request;
        const int tab = _tab;
        try {
            QCoro::Task<void> waiting = RandomNameUtil::ensureInitialized();
            co_await std::move(waiting);
            if (!self || self->_disposed || self->_request != request || self->_tab != tab) {
                co_return;
            }
            // The panel is fetched after the wait and not before, since only the member is sure to
            // be the one on screen.
            if (auto* panel = dynamic_cast<RandomNameOptionPanel*>(self->_panel.data())) {
                QCoro::Task<void> reading = panel->generateRandomNameList();
                co_await std::move(reading);
            }
        } catch (...) {
            // A failure of an outdated run is dropped, otherwise its message would replace the
            // names of the tab now shown.
            if (!self || self->_disposed || self->_request != request || self->_tab != tab) {
                co_return;
            }
            self->_otherNames.clear();
            self->_otherStatus = QString::fromUtf8(rndLoading);
            self->_refresh();
        }
    }

private:
    QWidget* _header() {
        auto* header = new QWidget(this);
        header->setObjectName(QStringLiteral("randomNameHeader"));
        header->setFixedHeight(48);
        auto* row = new QHBoxLayout(header);
        row->setContentsMargins(12, 0, 10, 0);
        row->setSpacing(0);
        const QStringList& labels = EditorRandomNameDialog::tabLabels();
        for (int i = 0; i < labels.size(); ++i) {
            auto* tab = new MouseHover(header);
            tab->setObjectName(QStringLiteral("tab%1").arg(i));
            tab->setAccessibleName(labels.at(i));
            tab->setCursor(Qt::PointingHandCursor);
            tab->setFixedSize(56, 48);
            const QString label = labels.at(i);
            // Compares with _tab on every paint, so the tabs hold no selected state of their own
            // and have to be repainted after a change.
            tab->setPainter([this, i, label](QPainter& p, const QRect& r, bool) {
                const bool selected = _tab == i;
                QFont f = p.font();
                const QString family = ThemeUtil::qtFontFamily(ThemeUtil::customFontFamily());
                if (!family.isEmpty()) {
                    f.setFamily(family);
                }
                f.setPixelSize(15);
                f.setWeight(selected ? QFont::DemiBold : QFont::Normal);
                p.setFont(f);
                p.setPen(selected ? ThemeUtil::titleColor() : ThemeUtil::mutedTextColor());
                p.drawText(r, Qt::AlignCenter, label);
                if (selected) {
                    // The underline is as wide as the label and not as the tab; in the 48 px
                    // header it covers y = 40 to 42.
                    const int w = QFontMetrics(f).horizontalAdvance(label);
                    p.fillRect(QRect((r.width() - w) / 2, r.height() - 8, w, 2), ThemeUtil::accentColor());
                }
            });
            tab->setOnTap([this, i](QWidget*, QPoint) { _onTabChanged(i); });
            _tabs.append(tab);
            row->addWidget(tab);
        }
        row->addStretch(1);
        // Disposing comes first, so that results arriving while the overlay closes are already
        // ignored.
        MouseHover* close = DialogFrame::closeButton([this] {
            _dispose();
            EditorRandomNameDialog::close();
        }, header);
        close->setAccessibleName(QStringLiteral("关闭随机取名"));
        close->setCursor(Qt::PointingHandCursor);
        row->addWidget(close);
        return header;
    }

    QWidget* _generateButton(QWidget* parent) {
        _button = new MouseHover(parent);
        _button->setObjectName(QStringLiteral("generateButton"));
        _button->setAccessibleName(QStringLiteral("生成"));
        _button->setFixedHeight(34);
        _button->setPainter([this](QPainter& p, const QRect& r, bool hovering) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            const bool enabled = generateEnabled();
            QColor bg = enabled ? ThemeUtil::accentColor() : ThemeUtil::placeholderColor();
            if (enabled && hovering) {
                bg = bg.darker(108);
            }
            p.setBrush(bg);
            p.drawRoundedRect(QRectF(r), 6, 6);
            QFont f = p.font();
            f.setPixelSize(14);
            p.setFont(f);
            p.setPen(enabled ? QColor(Qt::white) : ThemeUtil::disabledTextColor());
            p.drawText(r, Qt::AlignCenter, QStringLiteral("生成"));
        });
        _button->setOnTap([this](QWidget*, QPoint) {
            // The tap asks the same function as the painter and _refresh, so look and behaviour
            // can't drift apart.
            if (generateEnabled()) {
                ErrorZone::spawn(_generate());
            }
        });
        return _button;
    }

public:
    // Only the person tab blocks the button while it is generating; on the other tabs a further
    // click starts a new run.
    bool generateEnabled() const { return !(_tab == 0 && _logic->isGenerating()); }

private:
    // Swaps the settings panel for the one of _tab. The old panel is deleted at once and not
    // later, which clears the QPointer in its unfinished read, so that read delivers nothing.
    void _showPanel() {
        if (_panel) {
            delete _panel.data();
        }
        const int tab = _tab;
        // The tab number is fixed in the callback, so _onOtherNames can tell which tab the names
        // were made for.
        auto onNames = [this, tab](QStringList names) { _onOtherNames(tab, std::move(names)); };
        QWidget* panel = nullptr;
        // The numbers follow the order of tabLabels; a new tab has to be added in both places. The
        // last label, 5, falls to the default branch.
        switch (_tab) {
        case 0: panel = new PersonNameSettingWidget(_logic); break;
        case 1: panel = new PlaceNameSettingWidget(onNames); break;
        case 2: panel = new PowerNameSettingWidget(onNames); break;
        case 3: panel = new TechniqueNameSettingWidget(onNames); break;
        case 4: panel = new ApparelNameSettingWidget(onNames); break;
        default: panel = new MiscellaneousNameSettingWidget(onNames); break;
        }
        panel->setObjectName(QStringLiteral("settingPanel%1").arg(_tab));
        _panelLayout->addWidget(panel);
        _panel = panel;
    }

    // A click on the open tab does nothing, so it neither clears the names nor resets the
    // settings.
    void _onTabChanged(int index) {
        if (index == _tab || _disposed) {
            return;
        }
        // Retires a run still waiting in _generate; the new run scheduled below takes a further
        // number.
        ++_request;
        _tab = index;
        _otherNames.clear();
        _otherStatus.reset();
        // Must follow the change of _tab, from which it picks the panel, and the clearing above
        // keeps _refresh from showing old names under the new tab.
        _showPanel();
        _refresh();
        for (MouseHover* t : _tabs) {
            t->update();
        }
        _scheduleGenerate();
    }

    // Puts the generation off to the next turn of the event loop, so that the constructor or the
    // tab change is finished before any result or error can come in.
    void _scheduleGenerate() {
        // The ticket goes with the queued call, so a dialog closed before it runs releases it.
        auto scheduled = std::make_shared<RndReadTicket>();
        QPointer<RandomNameContent> self(this);
        QTimer::singleShot(0, this, [self, scheduled] {
            if (self) {
                ErrorZone::spawn(self->_generate());
            }
        });
    }

    // Takes the names of the table-read panels. Names for a tab that has been left are dropped; an
    // empty list sets the message, and a filled one removes an earlier message.
    void _onOtherNames(int tab, QStringList names) {
        if (_disposed || tab != _tab) {
            return;
        }
        _otherNames = std::move(names);
        _otherStatus = _otherNames.isEmpty() ? std::optional<QString>(QString::fromUtf8(rndEmpty)) : std::nullopt;
        _refresh();
    }

    // The logic may finish while another tab is open. Its results needn't be shown then, as going
    // back to the first tab runs _refresh anyway.
    void _onPersonChanged() {
        if (!_disposed && _tab == 0) {
            _refresh();
        }
    }

    // Brings the state of the current tab to the status line, the grid and the button. Whoever
    // changes that state has to call it, since nothing else updates these three.
    void _refresh() {
        std::optional<QString> status;
        QStringList names;
        if (_tab == 0) {
            // During a generation the progress text takes the place of the logic's own message,
            // while the names are still whatever the logic holds.
            status = _logic->isGenerating() ? std::optional<QString>(QStringLiteral("正在生成…"))
                                            : _logic->statusMessage();
            names = _logic->names();
        } else {
            status = _otherStatus;
            names = _otherNames;
        }
        _status->setText(status.value_or(QString()));
        _status->setVisible(status.has_value());
        // The cells are rebuilt only when the names differ, so a mere change of status keeps them
        // and their hover state.
        if (names != _shownNames) {
            _shownNames = names;
            _grid->setNames(names);
        }
        _button->setEnabled(generateEnabled());
        _button->setCursor(generateEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
        _button->update();
    }

    // Runs once, though both the close button and the destructor call it. The flag stops later
    // callbacks, and the raised number retires a waiting run.
    void _dispose() {
        if (_disposed) {
            return;
        }
        _disposed = true;
        ++_request;
        _logic->dispose();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(ThemeUtil::containerColor());
        p.drawRoundedRect(QRectF(rect()), 10, 10);
        p.setPen(ThemeUtil::containerSeparatorColor());
        // The separator under the 48 px header; the half pixel puts the line in the middle of a
        // pixel row, so antialiasing doesn't smear it over two.
        p.drawLine(QPointF(0, 48.5), QPointF(width(), 48.5));
    }

private:
    PersonNameLogic* _logic;
    int _tab = 0;
    // Raised by every table-read run, tab change and disposal; a run goes on only while it still
    // holds the latest number.
    int _request = 0;
    bool _disposed = false;
    QStringList _otherNames;
    std::optional<QString> _otherStatus;
    // What the grid holds now, kept apart from the source lists so that _refresh can tell whether
    // it needs rebuilding.
    QStringList _shownNames;
    QList<MouseHover*> _tabs;
    QWidget* _panelHost = nullptr;
    QVBoxLayout* _panelLayout = nullptr;
    QPointer<QWidget> _panel;
    MouseHover* _button = nullptr;
    QScrollArea* _results = nullptr;
    QLabel* _status = nullptr;
    RndNameGrid* _grid = nullptr;
};

} // namespace

// The position of a label is the tab number used throughout the dialog, so the order can't be
// changed here alone.
const QStringList& EditorRandomNameDialog::tabLabels() {
    static const QStringList labels{QStringLiteral("人名"), QStringLiteral("地名"), QStringLiteral("势力"),
                                    QStringLiteral("功法"), QStringLiteral("装备"), QStringLiteral("杂项")};
    return labels;
}

// The overlay is given a function that creates the content, and the tag by which close() finds it
// again. The mask is black at 64 of 255, about a quarter.
void EditorRandomNameDialog::show() {
    OverlayOptions o;
    o.tag = QString::fromUtf8(tag);
    o.maskColor = QColor(0, 0, 0, 0x40);
    OverlayManager::instance().show([] { return new RandomNameContent(); }, std::move(o));
}

void EditorRandomNameDialog::close() {
    OverlayManager::instance().close(QString::fromUtf8(tag));
}

// A window of 1280 by 800 gives the full 700 by 555, one of 500 by 400 gives 468 by 340. The lower
// bound of 0 keeps tiny windows from giving a negative size.
QSize EditorRandomNameDialog::sizeFor(QSize window) {
    return {std::clamp(window.width() - 32, 0, 700), std::clamp(window.height() - 60, 0, 555)};
}

// Both limits leave cells of 80 px with gaps of 15: (270 - 30) / 3 and (175 - 15) / 2.
int EditorRandomNameDialog::columnsFor(int width) {
    return width >= 270 ? 3 : width >= 175 ? 2 : 1;
}

// Pairs the parts by walking both lists in step and starting over at the end of each. Leading A, B
// with suffixes x, y, z gives Ax, By, Az, Bx, Ay, Bz and then repeats from Ax, so short lists
// bring duplicates among the 21 names. A fixed suffix replaces the list altogether.
QStringList EditorRandomNameDialog::combine(const QStringList& leading, const QStringList& suffixes,
                                            const QString& fixedSuffix) {
    const QString fixed = fixedSuffix.trimmed();
    // Besides giving no names when a part is lacking, this keeps the remainders below from
    // dividing by zero.
    if (leading.isEmpty() || (fixed.isEmpty() && suffixes.isEmpty())) {
        return {};
    }
    QStringList names;
    for (int i = 0; i < 21; ++i) {
        names << leading.at(i % leading.size()) + (fixed.isEmpty() ? suffixes.at(i % suffixes.size()) : fixed);
    }
    return names;
}

// Reports tickets, of which one generation can hold several, so compare it with zero and don't
// read it as a number of reads.
int EditorRandomNameDialog::readsInFlightForTesting() {
    return rndReadsInFlight;
}

// Returns a reference to the one shared hook, so a caller can assign it. Until then it is empty,
// and _showLengthSelector tests for that before calling it.
EditorRandomNameDialog::LoginDialogHook& EditorRandomNameDialog::loginDialog() {
    static LoginDialogHook hook;
    return hook;
}
