/*
 * Lets the user fill in a poll or a points red packet as a JSON map and returns it through a
 * callback. Both dialogs work alike: show() hands the overlay a factory, the constructor reads the
 * earlier map into members and fields, and user actions write to those members and redraw only the
 * part that depends on them. _save() validates, calls onSaved and closes the overlay by its tag,
 * while a failed check shows a toast and leaves the dialog open. The keys read at opening are
 * those written on saving, so a saved map can be edited again.
 */
#include "pages/circle/editor/circle_post_editor_option_dialogs.h"

#include "data/account/account.h"
#include "extension/json_util.h"
#include "pages/circle/editor/circle_post_editor_kit.h"
#include "pages/circle/editor/circle_post_editor_state.h"
#include "pages/circle/widgets/circle_small_views.h"
#include "pages/circle/widgets/circle_style.h"
#include "platform/overlay/overlay_manager.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/custom_switch.h"
#include "widget/desktop_dialog_action_button.h"
#include "widget/mouse_hover.h"
#include "widget/text_input_formatters.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QSet>
#include <QVBoxLayout>

namespace {

void optionToast(const QString& text) { ErrorZone::spawn(HUDUtil::showToast(text)); }

// Text comes back without JSON quotes, null as an empty string, and other values in their JSON
// form, so a stored number 500 fills a field with "500".
QString optionJsonText(const Json& value) {
    if (value.is_string()) {
        return JsonUtil::q(value.get<std::string>());
    }
    return value.is_null() ? QString() : JsonUtil::q(JsonUtil::dump(value));
}

// An integer one of 3, 7 or 30; anything else (a text too) opens on 3.
int initialDuration(const std::optional<Json>& data, const char* key) {
    if (!data || !data->is_object() || !data->contains(key) || !(*data)[key].is_number_integer()) {
        return 3;
    }
    // Read at 64 bits so that a huge value is compared before it is narrowed: 4294967303 falls
    // back to 3, while cut to 32 bits it would pass as 7.
    const qint64 days = (*data)[key].get<qint64>();
    return days == 3 || days == 7 || days == 30 ? static_cast<int>(days) : 3;
}

OverlayOptions optionDialogOptions(const char* tag) {
    OverlayOptions o;
    o.tag = QString::fromLatin1(tag);
    o.maskColor = QColor(0, 0, 0, qRound(255 * 0.22));
    o.maskClickCloses = true;
    return o;
}

// A scrolling body and the bottom bar with "取消" and the primary action.
QVBoxLayout* optionDialogBody(CircleMemberDialogFrame* frame, const QString& tag, const QString& saveLabel,
                              std::function<void()> onSave) {
    // The returned layout sits inside the scroll area, and callers take its parentWidget() as the
    // parent for their controls. The bar is added to the frame's body instead, so it stays visible
    // while the content scrolls.
    QWidget* content = nullptr;
    QVBoxLayout* layout = nullptr;
    QScrollArea* scroll = circleMemberScrollArea(frame->card(), &content, &layout);
    layout->setContentsMargins(20, 14, 20, 14);
    layout->setSpacing(10);
    frame->body()->addWidget(scroll, 1);
    frame->body()->addWidget(circleMemberSeparator(frame->card()));
    auto* bar = new QHBoxLayout();
    bar->setContentsMargins(20, 12, 20, 14);
    bar->setSpacing(10);
    bar->addStretch(1);
    auto* cancel = new DesktopDialogActionButton(
        QStringLiteral("取消"), [tag] { OverlayManager::instance().close(tag); },
        DesktopDialogActionStyle::secondary, frame->card());
    cancel->setObjectName(QStringLiteral("cancelButton"));
    bar->addWidget(cancel);
    auto* save = new DesktopDialogActionButton(saveLabel, std::move(onSave), DesktopDialogActionStyle::primary,
                                               frame->card());
    save->setObjectName(QStringLiteral("saveButton"));
    bar->addWidget(save);
    frame->body()->addLayout(bar);
    return layout;
}

} // namespace

// ---- _CirclePollDialog

void _CirclePollDialog::show(std::optional<Json> initialData, std::function<void(const Json&)> onSaved) {
    OverlayManager::instance().show([initialData, onSaved] { return new _CirclePollDialog(initialData, onSaved); },
                                    optionDialogOptions(_CirclePostEditorContentState::pollDialogTag));
}

_CirclePollDialog::_CirclePollDialog(std::optional<Json> initialData, std::function<void(const Json&)> onSaved)
    : CircleMemberDialogFrame(QString::fromLatin1(_CirclePostEditorContentState::pollDialogTag),
                              QStringLiteral("assets/svgs/statistic.svg"), CircleStyle::accentColor(),
                              QStringLiteral("设置投票"), Size{520, 0.82, 620, 0.82}, {}),
      _onSaved(std::move(onSaved)) {
    setObjectName(QStringLiteral("circlePollDialog"));
    // Missing or non-object input becomes an empty object, so the lookups below need no null
    // check. They still test contains() first, because operator[] on a const Json must not be
    // given an absent key.
    const Json data = initialData && initialData->is_object() ? *initialData : Json::object();
    if (data.contains("optionList") && data["optionList"].is_array()) {
        for (const Json& option : data["optionList"]) {
            _options << optionJsonText(option);
        }
    } else {
        _options = {QString(), QString()};
    }
    // At least two rows are shown: a stored list holding only "A" opens as "A" and an empty row.
    while (_options.size() < 2) {
        _options << QString();
    }
    _multipleChoice = data.contains("multipleChoice") && data["multipleChoice"].is_boolean() &&
                      data["multipleChoice"].get<bool>();
    _durationDays = initialDuration(initialData, "durationDays");

    // The guard turns null once the dialog is destroyed, so a late button callback does nothing.
    QPointer<_CirclePollDialog> self(this);
    QVBoxLayout* layout =
        optionDialogBody(this, tag(), QStringLiteral("保存投票"), [self] {
            if (self) {
                self->_save();
            }
        });
    QWidget* content = layout->parentWidget();
    layout->addWidget(circleEditorSectionLabel(QStringLiteral("投票标题"), content));
    QWidget* box = nullptr;
    _titleController = circleEditorLineEdit(QStringLiteral("请输入投票标题"), 120, content, &box);
    _titleController->setObjectName(QStringLiteral("pollTitleField"));
    _titleController->setText(data.contains("title") ? optionJsonText(data["title"]) : QString());
    layout->addWidget(box);
    layout->addWidget(circleEditorSectionLabel(QStringLiteral("投票选项"), content));
    // Option rows and footer get layouts of their own, so either can be cleared and rebuilt while
    // the title field keeps its text and focus.
    _optionLayout = new QVBoxLayout();
    _optionLayout->setSpacing(8);
    layout->addLayout(_optionLayout);
    _choiceLayout = new QVBoxLayout();
    _choiceLayout->setSpacing(10);
    layout->addLayout(_choiceLayout);
    layout->addStretch(1);
    rebuildOptions();
    rebuildFooter();
}

// Discards all rows and builds them again from _options, which loses no typing because each field
// writes its changes back there. The rebuild is also what renumbers the rows: after removing index
// 1 from A, B, C, the row for C is created anew with index 1 and the hint "选项 2".
void _CirclePollDialog::rebuildOptions() {
    circleMemberClear(_optionLayout);
    QWidget* content = _optionLayout->parentWidget();
    // With two rows left no remove button is built, which keeps the minimum a poll needs.
    const bool removable = _options.size() > 2;
    QPointer<_CirclePollDialog> self(this);
    for (int i = 0; i < _options.size(); ++i) {
        auto* row = new QHBoxLayout();
        row->setSpacing(6);
        QWidget* box = nullptr;
        QLineEdit* field = circleEditorLineEdit(QStringLiteral("选项 ") + QString::number(i + 1), 80, content, &box);
        field->setObjectName(QStringLiteral("pollOptionField"));
        field->setText(_options[i]);
        // Connected after setText, so filling the row does not count as an edit. The bounds check
        // covers a change signal from a field whose index no longer exists.
        connect(field, &QLineEdit::textChanged, this, [this, i](const QString& text) {
            if (i < _options.size()) {
                _options[i] = text;
            }
        });
        row->addWidget(box, 1);
        if (removable) {
            MouseHover* remove = circleMemberIconButton(QStringLiteral("removeOptionButton"), QStringLiteral("删除选项"),
                                                        QStringLiteral("assets/svgs/minus_circle.svg"), content);
            remove->setOnTap([self, i](QWidget*, QPoint) {
                if (self) {
                    self->_removeOption(i);
                }
            });
            row->addWidget(remove);
        }
        _optionLayout->addLayout(row);
    }
    const bool canAdd = _options.size() < maxRows;
    auto* add = new CircleMemberButton(QStringLiteral("添加选项"), CircleMemberButton::Look::outlined,
                                       canAdd ? std::function<void()>([self] {
                                           if (self) {
                                               self->_addOption();
                                           }
                                       })
                                              : std::function<void()>(),
                                       content);
    add->setObjectName(QStringLiteral("addOptionButton"));
    add->setEnabledAction(canAdd);
    auto* addRow = new QHBoxLayout();
    addRow->addWidget(add);
    addRow->addStretch(1);
    _optionLayout->addLayout(addRow);
}

// Switch and chips are drawn from _multipleChoice and _durationDays, so their callbacks store the
// new value before calling this again; in the other order the old choice would be shown.
void _CirclePollDialog::rebuildFooter() {
    circleMemberClear(_choiceLayout);
    QWidget* content = _choiceLayout->parentWidget();
    QPointer<_CirclePollDialog> self(this);
    auto* multiple = new QHBoxLayout();
    multiple->addWidget(circleLabel(QStringLiteral("允许多选"), 13.5, ThemeUtil::titleColor(), QFont::Normal, content), 1);
    auto* toggle = new CustomSwitch(_multipleChoice, [self](bool on) {
        if (self) {
            self->_multipleChoice = on;
            self->rebuildFooter();
        }
    }, content);
    toggle->setObjectName(QStringLiteral("multipleChoiceSwitch"));
    multiple->addWidget(toggle);
    _choiceLayout->addLayout(multiple);
    _choiceLayout->addWidget(circleEditorSectionLabel(QStringLiteral("有效期"), content));
    _choiceLayout->addWidget(circleEditorDurationChips(
        _durationDays,
        [self](int days) {
            if (self) {
                self->_durationDays = days;
                self->rebuildFooter();
            }
        },
        content, QStringLiteral("durationChip")));
}

void _CirclePollDialog::_addOption() {
    if (_options.size() >= maxRows) {
        return;
    }
    _options << QString();
    rebuildOptions();
}

void _CirclePollDialog::_removeOption(int index) {
    // Refuses to go below two rows and ignores an index outside the list, so removeAt gets a valid
    // position.
    if (_options.size() <= 2 || index < 0 || index >= _options.size()) {
        return;
    }
    _options.removeAt(index);
    rebuildOptions();
}

// Works on trimmed copies and leaves _options as typed, so after a refusal the rows still show the
// user's text. Blank rows are skipped rather than refused: "A", " ", "B" counts as two options.
void _CirclePollDialog::_save() {
    const QString title = _titleController->text().trimmed();
    QStringList options;
    for (const QString& text : _options) {
        if (!text.trimmed().isEmpty()) {
            options << text.trimmed();
        }
    }
    if (title.isEmpty()) {
        optionToast(QStringLiteral("请输入投票标题"));
        return;
    }
    if (options.size() < 2) {
        optionToast(QStringLiteral("至少需要2个投票选项"));
        return;
    }
    // Options are compared without regard to case, after trimming: "Yes" and " yes" clash. What
    // gets saved keeps the case as typed.
    QSet<QString> seen;
    for (const QString& option : options) {
        if (seen.contains(option.toLower())) {
            optionToast(QStringLiteral("投票选项不能重复"));
            return;
        }
        seen.insert(option.toLower());
    }
    Json list = Json::array();
    for (const QString& option : options) {
        list.push_back(JsonUtil::s(option));
    }
    const Json saved{{"title", JsonUtil::s(title)},
                     {"multipleChoice", _multipleChoice},
                     {"durationDays", _durationDays},
                     {"optionList", std::move(list)}};
    // Closing comes last, so the callback and tag() are used while the dialog still exists.
    if (_onSaved) {
        _onSaved(saved);
    }
    OverlayManager::instance().close(tag());
}

// ---- _CircleRedPacketDialog

void _CircleRedPacketDialog::show(std::optional<Json> initialData, std::function<void(const Json&)> onSaved) {
    OverlayManager::instance().show(
        [initialData, onSaved] { return new _CircleRedPacketDialog(initialData, onSaved); },
        optionDialogOptions(_CirclePostEditorContentState::redPacketDialogTag));
}

// Read from the account on each call, so _save() checks the current value, which may differ from
// the one the label showed at opening.
qint64 _CircleRedPacketDialog::balance() {
    const auto& user = Account::instance().user();
    return user && user->gold ? *user->gold : 0;
}

// Whole points per share, with the remainder named separately: 100 points in 3 shares gives 33
// each and 1 left over, 100 in 4 gives 25 and no remainder text. Amounts under one point per share
// yield no hint, and the check on shares also keeps the division away from zero.
QString _CircleRedPacketDialog::shareHint(qint64 points, qint64 shares) {
    if (points < 1 || shares < 1 || points < shares) {
        return {};
    }
    const qint64 per = points / shares;
    const qint64 rest = points % shares;
    if (rest == 0) {
        return QStringLiteral("每人回复可领") + QString::number(per) + QStringLiteral("积分。");
    }
    return QStringLiteral("每人回复可领") + QString::number(per) + QStringLiteral("积分，剩余") +
           QString::number(rest) + QStringLiteral("积分结束时退回。");
}

namespace {
// An empty field does not parse and counts as 0, which the hint and _save() both treat as not
// filled in. The nine-digit limit keeps values at 999999999 or less, well inside qint64.
qint64 fieldNumber(const QLineEdit* field) {
    bool ok = false;
    const qint64 v = field->text().trimmed().toLongLong(&ok, 10);
    return ok ? v : 0;
}
} // namespace

qint64 _CircleRedPacketDialog::points() const { return fieldNumber(_totalController); }
qint64 _CircleRedPacketDialog::shares() const { return fieldNumber(_countController); }

_CircleRedPacketDialog::_CircleRedPacketDialog(std::optional<Json> initialData,
                                               std::function<void(const Json&)> onSaved)
    : CircleMemberDialogFrame(QString::fromLatin1(_CirclePostEditorContentState::redPacketDialogTag),
                              QStringLiteral("assets/svgs/circle_red_packet.svg"), CircleStyle::redAccent(),
                              QStringLiteral("设置积分红包"), Size{500, 0.82, 560, 0.78}, {}),
      _onSaved(std::move(onSaved)) {
    setObjectName(QStringLiteral("circleRedPacketDialog"));
    const Json data = initialData && initialData->is_object() ? *initialData : Json::object();
    _expireDays = initialDuration(initialData, "expireDays");
    QPointer<_CircleRedPacketDialog> self(this);
    QVBoxLayout* layout = optionDialogBody(this, tag(), QStringLiteral("保存红包"), [self] {
        if (self) {
            self->_save();
        }
    });
    QWidget* content = layout->parentWidget();
    auto* balanceRow = new QHBoxLayout();
    balanceRow->setSpacing(6);
    balanceRow->addWidget(new CircleSvgIcon(QStringLiteral("assets/svgs/points_coin.svg"), 18,
                                            CircleStyle::accentColor(), content));
    balanceRow->addWidget(
        circleLabel(QStringLiteral("当前可用积分"), 13.5, CircleStyle::secondaryTextColor(), QFont::Normal, content));
    QLabel* balanceLabel = circleLabel(QString::number(balance()), 15, ThemeUtil::titleColor(), QFont::DemiBold, content);
    balanceLabel->setObjectName(QStringLiteral("balanceValue"));
    balanceRow->addWidget(balanceLabel);
    balanceRow->addStretch(1);
    layout->addLayout(balanceRow);

    // Order matters inside: the digit filter is connected before the prefill, so a stored value
    // passes through it too, and the rebuild handler after it. Were that handler connected
    // earlier, the prefill would call rebuild() while _dynamicLayout was still null.
    const auto numberField = [&](const char* key, const QString& label, const QString& hint, const char* name) {
        layout->addWidget(circleEditorSectionLabel(label, content));
        QWidget* box = nullptr;
        QLineEdit* field = circleEditorLineEdit(hint, 9, content, &box);
        field->setObjectName(QString::fromLatin1(name));
        circleEditorDigitsOnly(field, 9);
        TextInputFilters::takeNumbersOnly(field);
        if (data.contains(key) && !data[key].is_null()) {
            field->setText(optionJsonText(data[key]));
        }
        connect(field, &QLineEdit::textChanged, this, [self] {
            if (self) {
                self->rebuild();
            }
        });
        layout->addWidget(box);
        return field;
    };
    _totalController = numberField("totalGold", QStringLiteral("红包总积分"), QStringLiteral("请输入总积分"), "pointsField");
    _countController = numberField("totalCount", QStringLiteral("红包份数"), QStringLiteral("请输入份数"), "sharesField");
    _dynamicLayout = new QVBoxLayout();
    _dynamicLayout->setSpacing(10);
    layout->addLayout(_dynamicLayout);
    layout->addStretch(1);
    rebuild();
}

// Replaces just the hint and the chips. The number fields stay outside this layout, so a redraw on
// each keystroke does not take away the one being typed in.
void _CircleRedPacketDialog::rebuild() {
    circleMemberClear(_dynamicLayout);
    QWidget* content = _dynamicLayout->parentWidget();
    const QString hint = shareHint(points(), shares());
    if (!hint.isEmpty()) {
        QLabel* label = circleLabel(hint, 12.5, CircleStyle::mutedTextColor(), QFont::Normal, content);
        label->setObjectName(QStringLiteral("shareHint"));
        _dynamicLayout->addWidget(label);
    }
    _dynamicLayout->addWidget(circleEditorSectionLabel(QStringLiteral("有效期"), content));
    QPointer<_CircleRedPacketDialog> self(this);
    _dynamicLayout->addWidget(circleEditorDurationChips(
        _expireDays,
        [self](int days) {
            if (self) {
                self->_expireDays = days;
                self->rebuild();
            }
        },
        content, QStringLiteral("durationChip")));
}

// The checks go from missing input to amount per share to balance, and the first failure ends the
// save. Requiring at least as many points as shares gives each share one point or more: 5 points
// for 5 shares pass this check, 4 do not.
void _CircleRedPacketDialog::_save() {
    const qint64 gold = points();
    const qint64 count = shares();
    if (gold < 1 || count < 1) {
        optionToast(QStringLiteral("请输入红包积分和份数"));
        return;
    }
    if (gold < count) {
        optionToast(QStringLiteral("红包总积分不能小于份数"));
        return;
    }
    // Spending the whole balance is allowed: with 100 points, 100 passes and 101 is refused.
    // Without a user the balance is 0, so every amount is refused.
    if (gold > balance()) {
        optionToast(QStringLiteral("红包总积分不能超过当前积分"));
        return;
    }
    if (_onSaved) {
        _onSaved(Json{{"totalGold", gold}, {"totalCount", count}, {"expireDays", _expireDays}});
    }
    OverlayManager::instance().close(tag());
}
