/*
 * Builds the post editor form and keeps it in step with _CirclePostEditorContentState, which holds
 * the values and receives the close and submit requests. The constructor creates the lasting parts
 * once: title, text, images and the button bar. The option panel is thrown away and built again
 * from the state by rebuild(), so an option row writes its new value to the state first and
 * redraws after that. The state can ask for the same redraw through its rebuild hook. The poll and
 * red packet dialogs follow this path too, handing back JSON that is stored in the state and
 * summed up in a row.
 */
#include "pages/circle/editor/circle_post_editor_dialog.h"

#include "extension/json_util.h"
#include "pages/circle/editor/circle_post_editor_kit.h"
#include "pages/circle/editor/circle_post_editor_option_dialogs.h"
#include "pages/circle/widgets/circle_small_views.h"
#include "pages/circle/widgets/circle_style.h"
#include "platform/overlay/overlay_manager.h"
#include "utils/theme_util.h"
#include "widget/custom_switch.h"
#include "widget/desktop_dialog_action_button.h"
#include "widget/mouse_hover.h"
#include "widget/text_input_formatters.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QSlider>
#include <QVBoxLayout>

namespace {

// The framed block that holds the option rows.
class EditorOptionPanel : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // The half pixel taken off each side is the usual way to keep a one-pixel outline on whole
        // pixels and inside the widget: a panel 100 wide is painted from 0.5 to 99.5.
        CircleStyle::paintBox(p, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), ThemeUtil::pageBgColor(), 10);
    }
};

// Notes wrap, so a long text makes its row taller instead of wider. The object name is set only
// when one is given.
QLabel* noteLabel(const QString& text, QWidget* parent, const QString& name = QString()) {
    QLabel* label = circleLabel(text, 12, CircleStyle::mutedTextColor(), QFont::Normal, parent);
    label->setWordWrap(true);
    if (!name.isEmpty()) {
        label->setObjectName(name);
    }
    return label;
}

QWidget* optionDivider(QWidget* parent) { return circleMemberSeparator(parent); }

} // namespace

// ---- CirclePostEditorDialog

void CirclePostEditorDialog::show() const {
    OverlayOptions options;
    options.tag = QString::fromLatin1(_CirclePostEditorContentState::dialogTag);
    options.maskColor = QColor(0, 0, 0, qRound(255 * 0.26));
    // A click beside the dialog does nothing, so a stray click cannot drop the form; the close and
    // cancel buttons go through _requestClose() instead.
    options.maskClickCloses = false;
    // Escape must not bypass the question that protects the uploads.
    options.backCloses = false;
    // Both are copied into the builder, which therefore does not depend on this dialog object
    // still being there when it runs.
    const auto p = post;
    const auto submitted = onSubmitted;
    OverlayManager::instance().show([p, submitted] { return new _CirclePostEditorContent(p, submitted); }, options);
}

// ---- _CirclePostEditorContent

_CirclePostEditorContent::_CirclePostEditorContent(
    std::optional<CirclePostEntity> post, std::function<void(const CirclePostEditorSubmitResult&)> onSubmitted)
    : CircleMemberDialogFrame(QString::fromLatin1(_CirclePostEditorContentState::dialogTag),
                              QStringLiteral("assets/svgs/circle_edit_note.svg"), CircleStyle::accentColor(),
                              QString(), Size{840, 0.88, 860, 0.88}, {}) {
    setObjectName(QStringLiteral("circlePostEditorDialog"));
    // Created before the widgets because the code below reads the mode title, the title text and
    // the submit label from it. That is also why the frame was given an empty title above.
    _state = new _CirclePostEditorContentState(std::move(post), std::move(onSubmitted), this);
    // The callbacks hold this guarded pointer instead of a bare this: it turns null when the
    // widget is destroyed, and a late call then does nothing.
    QPointer<_CirclePostEditorContent> self(this);
    titleLabel()->setText(_state->modeTitle());
    // The frame's own close button is found by its object name and given a new tap action, so that
    // it asks the state just as the cancel button does. If the name in the frame changes, this
    // block is skipped without any error.
    if (auto* close = card()->findChild<MouseHover*>(QStringLiteral("closeButton"))) {
        close->setOnTap([self](QWidget*, QPoint) {
            if (self) {
                self->_state->_requestClose();
            }
        });
    }
    _spinner = circleMemberSpinner(card(), 16);
    _spinner->setObjectName(QStringLiteral("busySpinner"));
    actions()->addWidget(_spinner);

    QWidget* content = nullptr;
    QVBoxLayout* layout = nullptr;
    QScrollArea* scroll = circleMemberScrollArea(card(), &content, &layout);
    layout->setContentsMargins(22, 16, 22, 16);
    layout->setSpacing(10);
    body()->addWidget(scroll, 1);

    layout->addWidget(circleEditorSectionLabel(QStringLiteral("标题"), content));
    QWidget* titleBox = nullptr;
    // The field counts characters, the submit check UTF-16 units: the field's own limit never
    // cuts a character in two, nor a loaded title that is already longer.
    _titleField = circleEditorLineEdit(QStringLiteral("请输入帖子标题"), 32767, content, &titleBox);
    _titleField->setObjectName(QStringLiteral("postTitleField"));
    // Set before the signals below are connected. textEdited does not fire for setText() either,
    // so a loaded title over the limit stays whole until the writer first edits it.
    _titleField->setText(_state->titleController->text());
    // textEdited reports only changes made by the user. The setText() calls in this handler and in
    // the one below therefore cannot start it again.
    connect(_titleField, &QLineEdit::textEdited, this, [self](const QString& typed) {
        if (!self) {
            return;
        }
        // One entry per code point, so a character outside the basic plane counts once although it
        // takes two UTF-16 units: ten such emoji are 20 units in the QString but 10 here. Cutting
        // this list can never leave half a surrogate pair.
        const QList<uint> points = typed.toUcs4();
        if (points.size() > _CirclePostEditorContentState::titleMaxLength) {
            // setText() moves the cursor to the end, so its place is saved first and put back
            // after the cut. The min keeps it inside the text, which may now be shorter than the
            // saved position.
            const int cursor = self->_titleField->cursorPosition();
            self->_titleField->setText(QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()),
                                                         _CirclePostEditorContentState::titleMaxLength));
            self->_titleField->setCursorPosition(std::min(cursor, static_cast<int>(self->_titleField->text().size())));
        }
        // The controller gets the field's text, not the typed argument, because the field may just
        // have been cut.
        self->_state->titleController->setText(self->_titleField->text());
    });
    // The way back, for titles changed through the controller. The comparison skips the echo of
    // the writer's own typing; without it each key press would set the text again and throw the
    // cursor to the end.
    connect(_state->titleController, &CircleEditorTextController::changed, this, [self] {
        if (self && self->_titleField->text() != self->_state->titleController->text()) {
            self->_titleField->setText(self->_state->titleController->text());
        }
    });
    layout->addWidget(titleBox);
    layout->addWidget(circleEditorSectionLabel(QStringLiteral("正文"), content));
    layout->addWidget(_contentFieldWidget(content));
    layout->addWidget(_imageSectionWidget(content));
    // The option panel has a layout of its own so that rebuild() can empty it without touching the
    // title, text and image widgets above, which live as long as the dialog.
    _optionLayout = new QVBoxLayout();
    _optionLayout->setContentsMargins(0, 6, 0, 0);
    layout->addLayout(_optionLayout);
    layout->addStretch(1);

    body()->addWidget(circleMemberSeparator(card()));
    auto* bar = new QHBoxLayout();
    bar->setContentsMargins(22, 12, 22, 14);
    bar->setSpacing(10);
    bar->addWidget(new CircleSvgIcon(QStringLiteral("assets/svgs/info.svg"), 16, CircleStyle::mutedTextColor(), card()));
    QLabel* notice = circleLabel(QStringLiteral("图片最多9张，发布后会按社区规则展示或进入审核。"), 12.5,
                                 CircleStyle::mutedTextColor(), QFont::Normal, card());
    notice->setObjectName(QStringLiteral("editorNotice"));
    bar->addWidget(notice, 1);
    // Both start with their actions so that an idle form does not fade them in on opening.
    const auto requestClose = [self] {
        if (self) {
            self->_state->_requestClose();
        }
    };
    const auto requestSubmit = [self] {
        if (self) {
            self->_state->_requestSubmit();
        }
    };
    _cancelButton = new DesktopDialogActionButton(QStringLiteral("取消"), requestClose, DesktopDialogActionStyle::secondary,
                                                  card());
    _cancelButton->setObjectName(QStringLiteral("cancelButton"));
    bar->addWidget(_cancelButton);
    _submitSpinner = circleMemberSpinner(card(), 14);
    _submitSpinner->setObjectName(QStringLiteral("submitSpinner"));
    bar->addWidget(_submitSpinner);
    _submitButton = new DesktopDialogActionButton(_state->submitLabel(), requestSubmit, DesktopDialogActionStyle::primary,
                                                  card());
    _submitButton->setObjectName(QStringLiteral("submitButton"));
    bar->addWidget(_submitButton);
    body()->addLayout(bar);

    // Hooked up only now that the spinners, the buttons and the option layout exist, because
    // rebuild() uses them without null checks. The direct call below then draws the option panel
    // for the first time.
    _state->rebuild = [self] {
        if (self) {
            self->rebuild();
        }
    };
    rebuild();
}

void _CirclePostEditorContent::rebuild() {
    QPointer<_CirclePostEditorContent> self(this);
    const bool busy = _state->isBusy();
    _spinner->setVisible(busy);
    refreshMediaViews();
    // Equal values mean that the button is in the wrong state: busy but enabled, or idle but
    // disabled. Only then is the action taken away or given back; in the other two cases the
    // button is left alone, so a redraw caused by, say, a switch does not touch it.
    if (busy == _cancelButton->isActionEnabled()) {
        _cancelButton->setOnPressed(busy ? std::function<void()>() : [self] {
            if (self) {
                self->_state->_requestClose();
            }
        });
    }
    _submitButton->setLabel(_state->submitLabel());
    // This spinner and the submit button follow media->submitting, while the header spinner and
    // the cancel button follow isBusy(). Keep the two conditions apart when changing either.
    _submitSpinner->setVisible(_state->media->submitting);
    // The same flip test as for the cancel button: submitting and still enabled drops the action,
    // not submitting and disabled restores it.
    if (_state->media->submitting == _submitButton->isActionEnabled()) {
        _submitButton->setOnPressed(_state->media->submitting ? std::function<void()>() : [self] {
            if (self) {
                self->_state->_requestSubmit();
            }
        });
    }

    // Keep the typing going when the panel is drawn anew under the unlock field.
    const bool unlockFocused = _unlockField && _unlockField->hasFocus();
    const int unlockCursor = _unlockField ? _unlockField->cursorPosition() : 0;
    // Reset before the panel is rebuilt, because _postTypeWidget() sets it again only for a points
    // post. Null afterwards means that there is no unlock field, and the focus step below is
    // skipped. Focus and cursor have to be read before this line.
    _unlockField = nullptr;
    circleMemberClear(_optionLayout);
    _optionPanel = _optionPanelWidget(_optionLayout->parentWidget());
    _optionLayout->addWidget(_optionPanel);
    _optionPanel->show(); // in place now, not on the next turn of the loop
    if (unlockFocused && _unlockField) {
        _unlockField->setFocus();
        _unlockField->setCursorPosition(unlockCursor);
    }
}

// ---- option panel

QWidget* _CirclePostEditorContent::_optionPanelWidget(QWidget* parent) {
    auto* panel = new EditorOptionPanel(parent);
    panel->setObjectName(QStringLiteral("optionPanel"));
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(16, 8, 16, 8);
    column->setSpacing(0);
    const _CirclePostEditorContentState& s = *_state;
    QPointer<_CirclePostEditorContent> self(this);
    // The rows depend on the post. A new normal post by an ordinary user gets six: type, AI
    // statement, support, topic, poll and red packet. A points post that is not yet published
    // keeps only type and AI statement. A published normal post under edit keeps AI statement and
    // topic.
    QList<QWidget*> rows;
    if (!s.isEditPublished) {
        rows << _postTypeWidget(panel);
    }
    rows << _switchRowWidget(panel, QStringLiteral("含AI合成内容声明"), QStringLiteral("aiSwitchRow"), s.aiGenerated,
                             [self](bool on) {
                                 if (self) {
                                     // The state is written before the redraw, since the new panel
                                     // takes the switch position from it. In the opposite order
                                     // the old position would be drawn again.
                                     self->_state->aiGenerated = on;
                                     self->rebuild();
                                 }
                             });
    if (!s.isEditPublished && !s.media->pointsUnlock) {
        rows << _switchRowWidget(panel, QStringLiteral("开启支持作者"), QStringLiteral("supportSwitchRow"),
                                 s.supportEnabled, [self](bool on) {
                                     if (self) {
                                         self->_state->supportEnabled = on;
                                         self->rebuild();
                                     }
                                 });
        // Added inside the support branch, so a community manager sees this row only for a normal
        // post that is not yet published.
        if (_CirclePostEditorContentState::isCommunityManager()) {
            rows << _officialTypeWidget(panel);
        }
    }
    if (!s.media->pointsUnlock) {
        rows << _topicRowWidget(panel);
    }
    if (!s.isEditPublished && !s.media->pointsUnlock) {
        rows << _pollRowWidget(panel) << _redPacketRowWidget(panel);
    }
    // The dividers are placed after the rows have been chosen, so they stand only between
    // neighbours: six rows get five, and none comes first or last whichever rows were left out.
    for (int i = 0; i < rows.size(); ++i) {
        if (i > 0) {
            column->addWidget(optionDivider(panel));
        }
        column->addWidget(rows[i]);
    }
    return panel;
}

QWidget* _CirclePostEditorContent::_switchRowWidget(QWidget* parent, const QString& label, const QString& name,
                                                    bool value, std::function<void(bool)> onChanged) {
    auto* row = new QWidget(parent);
    row->setObjectName(name);
    row->setAccessibleName(label);
    row->setFixedHeight(42);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(circleLabel(label, 13.5, ThemeUtil::titleColor(), QFont::Normal, row), 1);
    // While the state is busy the switch gets an empty callback, so flipping it cannot change the
    // state. The callback comes back only when the panel is built again, so a change of the busy
    // state must be followed by rebuild().
    auto* toggle = new CustomSwitch(value, _state->isBusy() ? std::function<void(bool)>() : std::move(onChanged), row);
    toggle->setObjectName(QStringLiteral("optionSwitch"));
    layout->addWidget(toggle);
    return row;
}

// Shared by the topic, poll and red packet rows. Each button is a pair of caption and action,
// drawn in list order at the right end; highlighted only decides whether the icon takes the
// highlight colour or the muted one.
QWidget* _CirclePostEditorContent::_actionRow(QWidget* parent, const QString& name, const QString& icon,
                                              bool highlighted, const QColor& highlight, const QString& title,
                                              const QString& note,
                                              const QList<QPair<QString, std::function<void()>>>& buttons) {
    auto* row = new QWidget(parent);
    row->setObjectName(name);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 10, 0, 10);
    layout->setSpacing(10);
    layout->addWidget(new CircleSvgIcon(icon, 18, highlighted ? highlight : CircleStyle::mutedTextColor(), row));
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    QLabel* titleLabel = circleLabel(title, 13.5, ThemeUtil::titleColor(), QFont::DemiBold, row);
    titleLabel->setObjectName(QStringLiteral("rowTitle"));
    texts->addWidget(titleLabel);
    texts->addWidget(noteLabel(note, row, QStringLiteral("rowNote")));
    layout->addLayout(texts, 1);
    // Read once for all the buttons of the row. A busy row both loses its actions and has its
    // buttons marked as disabled, and it stays so until the next rebuild().
    const bool busy = _state->isBusy();
    for (const auto& button : buttons) {
        auto* b = new CircleMemberButton(button.first, CircleMemberButton::Look::outlined,
                                         busy ? std::function<void()>() : button.second, row);
        b->setObjectName(QStringLiteral("rowButton"));
        b->setEnabledAction(!busy);
        layout->addWidget(b);
    }
    return row;
}

QWidget* _CirclePostEditorContent::_postTypeWidget(QWidget* parent) {
    const _CirclePostEditorContentState& s = *_state;
    QPointer<_CirclePostEditorContent> self(this);
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("postTypeRow"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 10, 0, 10);
    column->setSpacing(8);
    auto* head = new QHBoxLayout();
    head->setSpacing(10);
    head->addWidget(new CircleSvgIcon(QStringLiteral("assets/svgs/circle_lock_open.svg"), 18,
                                      s.media->pointsUnlock ? CircleStyle::accentColor() : CircleStyle::mutedTextColor(), box));
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    texts->addWidget(circleLabel(QStringLiteral("帖子类型"), 13.5, ThemeUtil::titleColor(), QFont::DemiBold, box));
    texts->addWidget(noteLabel(s.media->pointsUnlock ? QStringLiteral("发布后不能修改") : QStringLiteral("所有用户均可发布"),
                               box, QStringLiteral("postTypeNote")));
    head->addLayout(texts, 1);
    const bool busy = s.isBusy();
    // false is the normal post and true the points post, so the chip whose value equals
    // pointsUnlock is drawn as selected.
    for (const bool points : {false, true}) {
        auto* chip = new CircleMemberButton(
            points ? QStringLiteral("积分解锁") : QStringLiteral("普通帖子"),
            points == s.media->pointsUnlock ? CircleMemberButton::Look::chipSelected : CircleMemberButton::Look::chip,
            busy ? std::function<void()>() : [self, points] {
                if (self) {
                    // Unlike the switches, a chip does not write the value or redraw by itself; it
                    // leaves the whole change of type to the state.
                    self->_state->_setPointsUnlock(points);
                }
            },
            box);
        chip->setObjectName(QStringLiteral("postTypeChip"));
        chip->setEnabledAction(!busy);
        head->addWidget(chip);
    }
    column->addLayout(head);
    // A normal post ends here with _unlockField still null, as rebuild() left it. The unlock price
    // and the preview share below exist only for a points post.
    if (!s.media->pointsUnlock) {
        return box;
    }
    column->addWidget(optionDivider(box));
    auto* unlockRow = new QHBoxLayout();
    auto* unlockTexts = new QVBoxLayout();
    unlockTexts->setSpacing(2);
    unlockTexts->addWidget(circleLabel(QStringLiteral("解锁积分"), 13.5, ThemeUtil::titleColor(), QFont::Normal, box));
    unlockTexts->addWidget(noteLabel(QStringLiteral("用户解锁后，积分将转给作者"), box));
    unlockRow->addLayout(unlockTexts, 1);
    QWidget* fieldBox = nullptr;
    // Five characters are just enough for the upper bound 10000. The filters below look at
    // characters and length, not at the value of the number.
    _unlockField = circleEditorLineEdit(QStringLiteral("1-10000"), 5, box, &fieldBox);
    _unlockField->setObjectName(QStringLiteral("unlockGoldField"));
    circleEditorDigitsOnly(_unlockField, 5);
    TextInputFilters::takeNumbersOnly(_unlockField);
    // Filled before the signals are connected, so drawing the panel does not write the same price
    // back to the controller.
    _unlockField->setText(s.unlockGoldController->text());
    fieldBox->setFixedWidth(140);
    CircleEditorTextController* unlock = s.unlockGoldController;
    QLineEdit* unlockField = _unlockField;
    // Read back from the field: the digit filter may have rewritten what the signal carries.
    connect(_unlockField, &QLineEdit::textChanged, unlock, [unlock, unlockField] { unlock->setText(unlockField->text()); });
    // The field is the context of this connection, so it ends when the field is destroyed. The
    // controller outlives every redraw and would otherwise collect one stale handler each time.
    // The comparison stops the two from answering each other: a typed digit reaches the
    // controller, its signal comes back, the texts match and nothing more happens.
    connect(unlock, &CircleEditorTextController::changed, unlockField, [unlock, unlockField] {
        if (unlockField->text() != unlock->text()) {
            unlockField->setText(unlock->text());
        }
    });
    unlockRow->addWidget(fieldBox);
    column->addLayout(unlockRow);

    auto* previewRow = new QHBoxLayout();
    previewRow->setSpacing(10);
    previewRow->addWidget(circleLabel(QStringLiteral("正文预览"), 13.5, ThemeUtil::titleColor(), QFont::Normal, box));
    auto* slider = new QSlider(Qt::Horizontal, box);
    slider->setObjectName(QStringLiteral("previewSlider"));
    slider->setRange(5, 50);
    slider->setSingleStep(1);
    slider->setPageStep(1);
    // Set after the range, which would otherwise clamp it to the slider's default limits, and
    // before valueChanged is connected, so building the panel does not write to the state.
    slider->setValue(s.previewPercent);
    slider->setEnabled(!busy);
    QLabel* percent = circleLabel(QString::number(s.previewPercent) + QStringLiteral("%"), 13, ThemeUtil::titleColor(),
                                  QFont::DemiBold, box);
    percent->setObjectName(QStringLiteral("previewPercentLabel"));
    percent->setMinimumWidth(40);
    connect(slider, &QSlider::valueChanged, box, [self, percent](int value) {
        if (!self) {
            return;
        }
        // The label follows at once; the panel itself is not drawn anew under the dragged knob.
        self->_state->previewPercent = std::clamp(value, 5, 50);
        // The label shows the value just stored in the state, so text and state agree on every
        // step of the drag.
        percent->setText(QString::number(self->_state->previewPercent) + QStringLiteral("%"));
    });
    previewRow->addWidget(slider, 1);
    previewRow->addWidget(percent);
    column->addLayout(previewRow);
    column->addWidget(noteLabel(QStringLiteral("未解锁用户可查看所选比例的正文，解锁后可查看全部内容。"), box));
    column->addWidget(noteLabel(QStringLiteral("积分解锁帖不支持话题、@好友、投票、积分红包和支持作者。"), box));
    return box;
}

QWidget* _CirclePostEditorContent::_officialTypeWidget(QWidget* parent) {
    const _CirclePostEditorContentState& s = *_state;
    QPointer<_CirclePostEditorContent> self(this);
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("officialTypeRow"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 10, 0, 10);
    layout->setSpacing(10);
    layout->addWidget(new CircleSvgIcon(QStringLiteral("assets/svgs/circle_loudspeaker.svg"), 18,
                                        s.officialType != QStringLiteral("normal") ? CircleStyle::accentColor()
                                                                                   : CircleStyle::mutedTextColor(),
                                        row));
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    texts->addWidget(circleLabel(QStringLiteral("社区发布类型"), 13.5, ThemeUtil::titleColor(), QFont::DemiBold, row));
    texts->addWidget(noteLabel(QStringLiteral("审核通过后生效"), row));
    layout->addLayout(texts, 1);
    const bool busy = s.isBusy();
    // Each pair holds the caption shown and the value stored in officialType. A value outside
    // these three leaves every chip unselected, while the icon above is still highlighted because
    // it only tests for "normal".
    const QList<QPair<QString, QString>> types = {{QStringLiteral("普通"), QStringLiteral("normal")},
                                                  {QStringLiteral("公告"), QStringLiteral("announcement")},
                                                  {QStringLiteral("活动"), QStringLiteral("activity")}};
    for (const auto& type : types) {
        // A copy of its own for the callback, because the list is gone once this method returns.
        const QString value = type.second;
        auto* chip = new CircleMemberButton(
            type.first, value == s.officialType ? CircleMemberButton::Look::chipSelected : CircleMemberButton::Look::chip,
            busy ? std::function<void()>() : [self, value] {
                if (self) {
                    self->_state->officialType = value;
                    self->rebuild();
                }
            },
            row);
        chip->setObjectName(QStringLiteral("officialTypeChip"));
        chip->setEnabledAction(!busy);
        layout->addWidget(chip);
    }
    return row;
}

QWidget* _CirclePostEditorContent::_topicRowWidget(QWidget* parent) {
    QPointer<_CirclePostEditorContent> self(this);
    // Trimmed before the test, so a topic made only of spaces counts as none and the row offers to
    // add one. The "#" is put in front for display only and is not stored in the controller.
    const QString topic = _state->topicController->text().trimmed();
    const auto choose = [self] {
        if (self) {
            self->_showTopicSelectDialog();
        }
    };
    if (topic.isEmpty()) {
        return _actionRow(parent, QStringLiteral("topicRow"), QStringLiteral("assets/svgs/circle_tag.svg"), false,
                          CircleStyle::accentColor(), QStringLiteral("添加话题"),
                          QStringLiteral("每篇帖子最多关联 1 个话题"), {{QStringLiteral("选择"), choose}});
    }
    return _actionRow(parent, QStringLiteral("topicRow"), QStringLiteral("assets/svgs/circle_tag.svg"), true,
                      CircleStyle::accentColor(), QStringLiteral("#") + topic, QStringLiteral("帖子将展示在该话题下"),
                      {{QStringLiteral("更换"), choose},
                       {QStringLiteral("移除"), [self] {
                            if (self) {
                                // The controller is emptied first; the redraw then finds no topic
                                // and returns to the row with a single button.
                                self->_state->topicController->clear();
                                self->rebuild();
                            }
                        }}});
}

QWidget* _CirclePostEditorContent::_pollRowWidget(QWidget* parent) {
    QPointer<_CirclePostEditorContent> self(this);
    const auto edit = [self] {
        if (self) {
            self->_showPollDialog();
        }
    };
    const QString icon = QStringLiteral("assets/svgs/statistic.svg");
    // Without poll data the row only offers to set one up. Removing the poll resets the optional,
    // which leads back here on the next redraw.
    if (!_state->pollData) {
        return _actionRow(parent, QStringLiteral("pollRow"), icon, false, CircleStyle::accentColor(),
                          QStringLiteral("添加投票"), QStringLiteral("可添加单选或多选投票"),
                          {{QStringLiteral("设置"), edit}});
    }
    const Json& poll = *_state->pollData;
    // A string title is shown as it is, a value of another type as its JSON text (the number 5
    // reads "5"), and a missing or null one as "投票". Each read comes after contains(), because a
    // const JSON object must not be indexed with a missing key.
    const QString title = poll.contains("title") && poll["title"].is_string() ? JsonUtil::q(poll["title"].get<std::string>())
                          : poll.contains("title") && !poll["title"].is_null() ? JsonUtil::q(JsonUtil::dump(poll["title"]))
                                                                               : QStringLiteral("投票");
    // Only a real boolean true counts as multiple choice; a number 1 or the text "true" is shown
    // as single choice.
    const bool multiple = poll.contains("multipleChoice") && poll["multipleChoice"].is_boolean() &&
                          poll["multipleChoice"].get<bool>();
    const qint64 options = poll.contains("optionList") && poll["optionList"].is_array()
                               ? static_cast<qint64>(poll["optionList"].size())
                               : 0;
    // A missing or unreadable duration is shown as 3 days. A multiple choice poll with four
    // options and no duration thus reads "多选 · 4个选项 · " followed by the text for 3 days.
    const qint64 days = _CirclePostEditorContentState::readLenientInt(poll, "durationDays").value_or(3);
    const QString note = (multiple ? QStringLiteral("多选") : QStringLiteral("单选")) + QStringLiteral(" · ") +
                         QString::number(options) + QStringLiteral("个选项 · ") +
                         _CirclePostEditorContentState::_durationText(days);
    return _actionRow(parent, QStringLiteral("pollRow"), icon, true, CircleStyle::accentColor(), title, note,
                      {{QStringLiteral("编辑"), edit},
                       {QStringLiteral("移除"), [self] {
                            if (self) {
                                self->_state->pollData.reset();
                                self->rebuild();
                            }
                        }}});
}

QWidget* _CirclePostEditorContent::_redPacketRowWidget(QWidget* parent) {
    QPointer<_CirclePostEditorContent> self(this);
    const auto edit = [self] {
        if (self) {
            self->_showRedPacketDialog();
        }
    };
    const QString icon = QStringLiteral("assets/svgs/circle_red_packet.svg");
    if (!_state->redPacketData) {
        return _actionRow(parent, QStringLiteral("redPacketRow"), icon, false, CircleStyle::redAccent(),
                          QStringLiteral("添加积分红包"), QStringLiteral("可给前若干位回复者发放积分奖励"),
                          {{QStringLiteral("设置"), edit}});
    }
    const Json& packet = *_state->redPacketData;
    // Amount and count fall back to 0 and the expiry to 3 days, so incomplete data still gives a
    // readable row. With totalGold 100 and totalCount 10 the title is "100积分红包" and the note
    // starts with "10份"; the share for each person comes from the state's helper.
    const qint64 gold = _CirclePostEditorContentState::readLenientInt(packet, "totalGold").value_or(0);
    const qint64 count = _CirclePostEditorContentState::readLenientInt(packet, "totalCount").value_or(0);
    const qint64 days = _CirclePostEditorContentState::readLenientInt(packet, "expireDays").value_or(3);
    const QString note = QString::number(count) + QStringLiteral("份 · 每人") +
                         QString::number(_CirclePostEditorContentState::_redPacketPerUserGold(packet)) +
                         QStringLiteral("积分 · ") + _CirclePostEditorContentState::_durationText(days);
    return _actionRow(parent, QStringLiteral("redPacketRow"), icon, true, CircleStyle::redAccent(),
                      QString::number(gold) + QStringLiteral("积分红包"), note,
                      {{QStringLiteral("编辑"), edit},
                       {QStringLiteral("移除"), [self] {
                            if (self) {
                                self->_state->redPacketData.reset();
                                self->rebuild();
                            }
                        }}});
}

void _CirclePostEditorContent::_showPollDialog() {
    // The panel hides the poll row for a points post; this check keeps the rule even if the method
    // is reached in another way.
    if (_state->media->pointsUnlock) {
        return;
    }
    QPointer<_CirclePostEditorContent> self(this);
    // The dialog starts from the current poll, or from an empty optional when there is none. Its
    // answer replaces the stored JSON as a whole, so fields the dialog does not hand back are
    // lost.
    _CirclePollDialog::show(_state->pollData, [self](const Json& poll) {
        if (self) {
            self->_state->pollData = poll;
            self->rebuild();
        }
    });
}

void _CirclePostEditorContent::_showRedPacketDialog() {
    // The same rule as for polls: a points post carries no red packet, so the dialog is not
    // opened.
    if (_state->media->pointsUnlock) {
        return;
    }
    QPointer<_CirclePostEditorContent> self(this);
    // The stored packet changes only when the dialog calls back. If it never does, the state and
    // the row stay as they were.
    _CircleRedPacketDialog::show(_state->redPacketData, [self](const Json& packet) {
        if (self) {
            self->_state->redPacketData = packet;
            self->rebuild();
        }
    });
}
