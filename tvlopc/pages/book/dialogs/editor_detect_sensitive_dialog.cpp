/*
 * Builds the sensitive-word dialog of the editor and the bulk-import dialog opened from it.
 * EditorDetectSensitiveDialog::show puts an EdsContent card into an overlay; the card finds the
 * shared EditorConfigLogic through ServiceLocator and keeps no word list of its own. Edits go to
 * that config, whose changed signal runs _rebuild, and _rebuild feeds switches, rows and both word
 * panels from it. The refresh callback is separate: edit paths call it after changing the config,
 * so the opener can update its highlighting. Cloud edits go to the server first and reach the
 * config only after a good reply within the same session. The import dialog closes itself and then
 * hands its text to a callback supplied by the card.
 */
#include "pages/book/dialogs/editor_detect_sensitive_dialog.h"

#include "data/account/account_session_state.h"
#include "data/http/api.h"
#include "data/http/http.h"
#include "entity/editor/editor_sensitive_word_import_result_entity.h"
#include "entity/editor/editor_sensitive_word_list_entity.h"
#include "pages/book/characters/widgets/character_wrap_row.h"
#include "pages/book/logics/editor_config_logic.h"
#include "platform/overlay/overlay_manager.h"
#include "platform/router/service_locator.h"
#include "services/sensitive/sensitive_word_file_import_util.h"
#include "services/sensitive/sensitive_word_input_util.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/custom_alert_dialog.h"
#include "widget/custom_switch.h"
#include "widget/desktop_dialog_action_button.h"
#include "widget/dialog_frame.h"
#include "widget/mouse_hover.h"
#include "widget/svg_asset_widget.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QTextCursor>
#include <QVBoxLayout>

#include <algorithm>

namespace {

void edsToast(const QString& text) {
    [[maybe_unused]] auto showing = HUDUtil::showToast(text);
}

// Renders the SVG at the device pixel ratio of the painter's target, so the image holds more
// pixels than its logical size on a scaled screen: a 16 px icon at ratio 2 is 32 pixels wide.
// Callers therefore have to centre it with deviceIndependentSize(), not with the raw pixel size.
QImage edsIcon(const QString& asset, double width, const QColor& color, const QPainter& p) {
    return SvgAssetWidget::render(asset, QSizeF(width, SvgAssetWidget::heightFor(asset, width)), color,
                                  p.device()->devicePixelRatioF());
}

// One clickable line with a box icon and a label.
MouseHover* edsCheckRow(const QString& label, std::function<bool()> value, std::function<void()> onTap,
                        QWidget* parent) {
    // The row stores no checked state: value() is asked again at every paint. A change of the
    // value shows only after a repaint, which EdsContent::_rebuild requests for every row named
    // checkRow, so the object name is part of how the row works.
    auto* row = new MouseHover(parent);
    row->setObjectName(QStringLiteral("checkRow"));
    row->setAccessibleName(label);
    row->setCursor(Qt::PointingHandCursor);
    row->setFixedHeight(36);
    row->setPainter([label, value](QPainter& p, const QRect& r, bool hovering) {
        p.setRenderHint(QPainter::Antialiasing);
        if (hovering) {
            p.setPen(Qt::NoPen);
            p.setBrush(ThemeUtil::pageBgColor());
            p.drawRoundedRect(QRectF(r), 6, 6);
        }
        const bool on = value();
        const QColor color = on ? ThemeUtil::accentColor() : ThemeUtil::subtitleColor();
        const QImage icon =
            edsIcon(on ? QStringLiteral("assets/svgs/checkbox_fill.svg") : QStringLiteral("assets/svgs/checkbox_stroke.svg"),
                    16, color, p);
        const QSizeF s = icon.deviceIndependentSize();
        p.drawImage(QPointF(8, (r.height() - s.height()) / 2), icon);
        QFont f = p.font();
        f.setPixelSize(14);
        p.setFont(f);
        p.setPen(ThemeUtil::titleColor());
        // The icon takes x 8 to 24, and the label starts 8 px after it and stops 8 px before the
        // right edge. In a 276 px row that leaves 276 - 32 - 8 = 236 px, and a longer label is
        // elided.
        const QRect text = r.adjusted(32, 0, -8, 0);
        p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetrics(f).elidedText(label, Qt::ElideRight, text.width()));
    });
    row->setOnTap([onTap](QWidget*, QPoint) { onTap(); });
    return row;
}

// A small text button sized to its label: the text width at 13 px plus 12, by 24. The colour comes
// in as a function and is called while painting, so a theme change needs just a repaint and no new
// widget.
MouseHover* edsTextAction(const QString& label, std::function<QColor()> color, std::function<void()> onTap,
                          QWidget* parent) {
    auto* action = new MouseHover(parent);
    // The object name follows from the label: the clear label gives clearAction, and any other
    // label gives importAction. A third kind of action would need its own case here.
    action->setObjectName(label == QStringLiteral("清空") ? QStringLiteral("clearAction")
                                                          : QStringLiteral("importAction"));
    action->setAccessibleName(label);
    action->setCursor(Qt::PointingHandCursor);
    QFont f = action->font();
    f.setPixelSize(13);
    action->setFixedSize(QFontMetrics(f).horizontalAdvance(label) + 12, 24);
    action->setPainter([label, color, f](QPainter& p, const QRect& r, bool) {
        p.setFont(f);
        p.setPen(color());
        p.drawText(r, Qt::AlignCenter, label);
    });
    action->setOnTap([onTap](QWidget*, QPoint) { onTap(); });
    return action;
}

// A word with its delete badge on the top-left corner.
class EdsChip : public QWidget {
public:
    EdsChip(const QString& word, std::function<void()> onDelete, QWidget* parent = nullptr)
        : QWidget(parent), _word(word) {
        setObjectName(QStringLiteral("wordChip"));
        setAccessibleName(word);
        QFont f = font();
        f.setPixelSize(13);
        setFont(f);
        // The 24 px beyond the text are 5 for the strip left of the box, 7 of padding on each side
        // and 5 spare. A 40 px word gives a chip 64 wide with a box of 59, leaving 45 px for the
        // text. At the cap of 240 the box is 235 and the word is elided to 221.
        setFixedSize(std::min(QFontMetrics(f).horizontalAdvance(word) + 24, 240), 34);
        _badge = new MouseHover(this);
        _badge->setObjectName(QStringLiteral("chipDelete"));
        _badge->setAccessibleName(QStringLiteral("删除 ") + word);
        _badge->setCursor(Qt::PointingHandCursor);
        // The badge covers the corner where the box begins at (5, 5), so it sits half outside the
        // box. Being a child widget, it is drawn over the chip and takes the clicks in its 14 by
        // 14 area.
        _badge->setGeometry(0, 0, 14, 14);
        _badge->setPainter([](QPainter& p, const QRect& r, bool hovering) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(hovering ? ThemeUtil::errorColor() : ThemeUtil::subtitleColor());
            p.drawEllipse(QRectF(r).adjusted(1, 1, -1, -1));
            const QImage icon = edsIcon(QStringLiteral("assets/svgs/close.svg"), 6, Qt::white, p);
            const QSizeF s = icon.deviceIndependentSize();
            p.drawImage(QPointF((r.width() - s.width()) / 2, (r.height() - s.height()) / 2), icon);
        });
        _badge->setOnTap([onDelete](QWidget*, QPoint) { onDelete(); });
    }
    QString word() const { return _word; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(ThemeUtil::pageBgColor());
        // The left and top 5 px stay unpainted to give the badge room to stick out. The inset has
        // to agree with the width computed in the constructor, or short words would begin to be
        // elided.
        const QRectF box = QRectF(rect()).adjusted(5, 5, 0, 0);
        p.drawRoundedRect(box, 5, 5);
        p.setPen(ThemeUtil::titleColor());
        p.drawText(box.adjusted(7, 0, -7, 0), Qt::AlignCenter,
                   QFontMetrics(font()).elidedText(_word, Qt::ElideRight, int(box.width()) - 14));
    }

private:
    QString _word;
    MouseHover* _badge;
};

// Heading, one-word field and chips of one list.
class EdsWordPanel : public QWidget {
public:
    // What showWords needs for one chip: the word to draw and the action of its badge. An empty
    // onDelete is allowed and makes the badge do nothing.
    struct Chip {
        QString word;
        std::function<void()> onDelete;
    };

    // The panel never changes a list itself. It passes the field's text, the clear tap and the
    // import tap to the three callbacks, and gets the result back through showWords. The field is
    // not cleared on submit either; the owner does that once it has accepted the word.
    EdsWordPanel(const QString& objectName, const QString& hint, std::function<void(QString)> onSubmit,
                 std::function<void()> onClear, std::function<void()> onImport, QWidget* parent)
        : QWidget(parent) {
        setObjectName(objectName);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(16, 12, 16, 12);
        column->setSpacing(8);
        auto* heading = new QHBoxLayout;
        heading->setSpacing(4);
        _title = DialogFrame::themedLabel(QString(), 14, this, [] { return ThemeUtil::titleColor(); }, true);
        _title->setObjectName(QStringLiteral("panelTitle"));
        heading->addWidget(_title, 1);
        heading->addWidget(edsTextAction(QStringLiteral("清空"), [] { return ThemeUtil::subtitleColor(); },
                                         std::move(onClear), this));
        heading->addWidget(edsTextAction(QStringLiteral("批量导入"), [] { return ThemeUtil::accentColor(); },
                                         std::move(onImport), this));
        column->addLayout(heading);
        _field = new QLineEdit(this);
        _field->setObjectName(QStringLiteral("wordField"));
        _field->setFrame(false);
        _field->setPlaceholderText(hint);
        // The line edit cuts typed or pasted text at this length, so an overlong single word
        // cannot be entered here. The import field has no such limit.
        _field->setMaxLength(SensitiveWordInputUtil::maxWordLength);
        _field->setFixedHeight(32);
        QObject::connect(_field, &QLineEdit::returnPressed, this, [this, onSubmit] { onSubmit(_field->text()); });
        column->addWidget(_field);
        column->addWidget(new DialogSeparatorLine(this));
        // The empty widget is a placeholder until the first showWords call replaces it. The scroll
        // area and the empty-list label have the same stretch, and showWords shows just one of
        // them, so either fills the space under the field.
        _scroll = DialogFrame::transparentScroll(new QWidget, this);
        _scroll->setWidgetResizable(true);
        _scroll->setObjectName(QStringLiteral("chipArea"));
        column->addWidget(_scroll, 1);
        _empty = DialogFrame::themedLabel(QStringLiteral("暂无敏感词"), 13, this, [] { return ThemeUtil::mutedTextColor(); });
        _empty->setObjectName(QStringLiteral("emptyWords"));
        _empty->setAlignment(Qt::AlignCenter);
        column->addWidget(_empty, 1);
    }

    QLineEdit* field() const { return _field; }

    // Takes the full current list on each call. The title and the callbacks are replaced every
    // time, but the chip widgets are rebuilt only when the words or their order differ. A refresh
    // with the same words thus keeps the scroll position and the existing widgets.
    void showWords(const QString& title, const QList<Chip>& chips) {
        _title->setText(title);
        QStringList words;
        for (const Chip& c : chips) {
            words << c.word;
        }
        // Stored even when no chip is rebuilt. Existing chips look their action up by index in
        // _chips, so if a reload brings the same words with other ids, the old badges already
        // delete by the new ids.
        _chips = chips;
        // _built is needed for the first call: an empty list equals the initial empty _shown, and
        // without the flag the placeholder would stay in the scroll area.
        if (words != _shown || !_built) {
            _shown = words;
            _built = true;
            auto* holder = new QWidget;
            auto* v = new QVBoxLayout(holder);
            v->setContentsMargins(0, 4, 0, 4);
            auto* wrap = new CharacterWrapRow(6, holder);
            for (int i = 0; i < chips.size(); ++i) {
                wrap->addWidget(new EdsChip(chips.at(i).word, [this, i] {
                    // The chip captures its position and not its callback, so it uses whatever
                    // _chips holds at the time of the tap. The bounds test covers a chip that is
                    // tapped after the list has become shorter, for example an old one still
                    // waiting for deletion.
                    if (i < _chips.size() && _chips.at(i).onDelete) {
                        // Copied before the call, because the removal may come back into
                        // showWords, which assigns _chips and would destroy the function object
                        // while it is still running.
                        const auto del = _chips.at(i).onDelete;
                        del();
                    }
                }));
            }
            v->addWidget(wrap);
            v->addStretch(1);
            // A chip's badge may be running the removal that rebuilds it: the old chips go later.
            if (QWidget* old = _scroll->takeWidget()) {
                old->hide();
                old->deleteLater();
            }
            DialogFrame::setScrollContent(_scroll, holder);
        }
        _scroll->setVisible(!chips.isEmpty());
        _empty->setVisible(chips.isEmpty());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(ThemeUtil::containerSeparatorColor());
        p.setBrush(Qt::NoBrush);
        // The half-pixel inset puts the centre of the 1 px pen on pixel centres, which keeps the
        // straight edges sharp and the whole outline inside the widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }

private:
    QLabel* _title;
    QLineEdit* _field;
    QScrollArea* _scroll;
    QLabel* _empty;
    QList<Chip> _chips;
    QStringList _shown;
    bool _built = false;
};

// A clearing confirmation that only its buttons close.
void edsConfirmClear(const QString& title, const QString& content, std::function<void()> onConfirm) {
    CustomAlertDialog alert;
    alert.title = title;
    alert.content = content;
    alert.cancelText = QStringLiteral("取消");
    alert.confirmText = QStringLiteral("清空");
    alert.dismissible = false;
    alert.onConfirm = std::move(onConfirm);
    alert.show();
}

// The common part of the result message for own and cloud imports. Counts of 3, 1 and 0 give
// "新增3个，重复1个，无效0个". The chained arg() calls are sound here because numbers cannot contain a %
// marker that a later call would replace.
QString edsCounts(qint64 inserted, qint64 duplicate, qint64 invalid) {
    return QStringLiteral("新增%1个，重复%2个，无效%3个").arg(inserted).arg(duplicate).arg(invalid);
}

// The rounded card both dialogs are drawn on.
class EdsCard : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(ThemeUtil::containerColor());
        p.drawRoundedRect(QRectF(rect()), 10, 10);
    }
};

class EdsContent : public EdsCard {
public:
    // Order matters: _config is set before the rows are built, because the highlight switch reads
    // its first value from it, and the rows and panels exist before _rebuild, which uses their
    // pointers. _rebuild runs before the cloud request, so the list already held is visible while
    // the reply is on its way.
    explicit EdsContent(std::function<void()> refresh) : _refresh(std::move(refresh)) {
        setObjectName(QStringLiteral("editorDetectSensitiveDialog"));
        _config = ServiceLocator::instance().find<EditorConfigLogic>();
        setFixedSize(EditorDetectSensitiveDialog::sizeFor(OverlayManager::instance().windowSize()));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addWidget(_header());

        auto* body = new QHBoxLayout;
        body->setContentsMargins(20, 12, 20, 20);
        body->setSpacing(20);
        auto* left = new QWidget(this);
        left->setObjectName(QStringLiteral("leftColumn"));
        // The left column keeps this width and the panels take the rest. At a dialog width of 980
        // that is 980 - 40 of margins - 20 of spacing - 276 = 644 px, and at the minimum of 760 it
        // is 424 px.
        left->setFixedWidth(276);
        auto* leftColumn = new QVBoxLayout(left);
        leftColumn->setContentsMargins(0, 0, 0, 0);
        leftColumn->setSpacing(4);
        leftColumn->addWidget(_highlightRow(left));
        leftColumn->addWidget(new DialogSeparatorLine(left));
        leftColumn->addWidget(_switchRow(QStringLiteral("本地默认词库"), &EditorConfigLogic::isUseLocalSensitive, &EditorConfigLogic::setIsUseLocalSensitive, left));
        leftColumn->addWidget(new EditorNovelPlatformSensitiveOption([this] { _notifySensitiveHighlightChanged(); }, left));
        leftColumn->addWidget(_switchRow(QStringLiteral("本地自定义词库"), &EditorConfigLogic::isUseDiySensitive, &EditorConfigLogic::setIsUseDiySensitive, left));
        _cloudRow = _switchRow(QStringLiteral("云端自定义词库"), &EditorConfigLogic::isUseCloudSensitive,
                               &EditorConfigLogic::setIsUseCloudSensitive, left);
        leftColumn->addWidget(_cloudRow);
        leftColumn->addStretch(1);
        body->addWidget(left);

        auto* right = new QVBoxLayout;
        right->setSpacing(12);
        _own = new EdsWordPanel(
            QStringLiteral("ownPanel"), QStringLiteral("输入单个敏感词，按回车添加"),
            [this](QString text) { _addSingleDiyWord(text); }, [this] { _confirmClearDiySensitiveWord(); },
            [this] { _showImportDiyWordDialog(); }, this);
        _cloud = new EdsWordPanel(
            QStringLiteral("cloudPanel"), QStringLiteral("输入单个敏感词，按回车同步"),
            [this](QString text) { ErrorZone::spawn(_addSingleCloudWord(text)); },
            [this] { _confirmClearCloudSensitiveWord(); }, [this] { _showImportCloudWordDialog(); }, this);
        // Equal stretch halves the height between the panels. At the minimum height of 560, 48 go
        // to the header, 32 to margins and 12 to spacing, which leaves 234 px each. When the cloud
        // panel is hidden, the own panel gets the full 480.
        right->addWidget(_own, 1);
        right->addWidget(_cloud, 1);
        body->addLayout(right, 1);
        column->addLayout(body, 1);

        if (_config) {
            // With this as the context object, Qt drops the connection when the dialog is
            // destroyed, so a later change of the longer-lived config cannot run _rebuild on a
            // dead widget. The session connection below relies on the same rule.
            QObject::connect(_config, &EditorConfigLogic::changed, this, [this] { _rebuild(); });
        }
        QObject::connect(&AccountSessionState::instance(), &AccountSessionState::sessionChanged, this,
                         [this](int) { _rebuild(); });
        ThemeUtil::follow(this, [this] { update(); });
        _rebuild();
        ErrorZone::spawn(_loadCloudSensitiveList());
    }

private:
    // A check row that flips one preference, then refreshes.
    MouseHover* _switchRow(const QString& label, bool (EditorConfigLogic::*get)() const,
                           void (EditorConfigLogic::*set)(bool), QWidget* parent) {
        return edsCheckRow(
            label, [this, get] { return _config && (_config.data()->*get)(); },
            [this, get, set] {
                if (_config) {
                    (_config.data()->*set)(!(_config.data()->*get)());
                    _notifySensitiveHighlightChanged();
                }
            },
            parent);
    }

    QWidget* _header() {
        auto* header = new QWidget(this);
        header->setFixedHeight(48);
        auto* row = new QHBoxLayout(header);
        row->setContentsMargins(20, 0, 10, 0);
        QLabel* title = DialogFrame::themedLabel(QStringLiteral("敏感词检测"), 16, header,
                                                 [] { return ThemeUtil::titleColor(); }, true);
        title->setObjectName(QStringLiteral("dialogTitle"));
        row->addWidget(title);
        row->addStretch(1);
        MouseHover* close = DialogFrame::closeButton([] { OverlayManager::instance().close(); }, header);
        close->setCursor(Qt::PointingHandCursor);
        row->addWidget(close);
        return header;
    }

    QWidget* _highlightRow(QWidget* parent) {
        auto* row = new QWidget(parent);
        row->setFixedHeight(44);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(8, 0, 4, 0);
        h->setSpacing(4);
        h->addWidget(DialogFrame::themedLabel(QStringLiteral("实时检测"), 14, row, [] { return ThemeUtil::titleColor(); }));
        h->addWidget(DialogFrame::themedLabel(QStringLiteral("(仅高亮显示)"), 12, row,
                                              [] { return ThemeUtil::mutedTextColor(); }));
        h->addStretch(1);
        _switch = new CustomSwitch(_config && _config->isSensitiveHighlight(), [this](bool on) {
            if (_config) {
                _config->setIsSensitiveHighlight(on);
                _notifySensitiveHighlightChanged();
            }
        }, row);
        _switch->setObjectName(QStringLiteral("highlightSwitch"));
        h->addWidget(_switch);
        return row;
    }

    // Decides by the token whether the cloud list is requested at all. Whether the cloud row and
    // panel are shown is decided in _rebuild by isLogin().
    static bool _isSignedIn() { return !AccountSessionState::instance().token().isEmpty(); }

    // Brings every widget in line with the config and can be called at any time and repeatedly.
    // Without a config it returns at once and leaves the widgets as they were built.
    void _rebuild() {
        if (!_config) {
            return;
        }
        _switch->setValue(_config->isSensitiveHighlight());
        const bool signedIn = AccountSessionState::instance().isLogin();
        _cloudRow->setVisible(signedIn);
        _cloud->setVisible(signedIn);
        const QStringList own = _config->diySensitiveList();
        QList<EdsWordPanel::Chip> ownChips;
        for (int i = 0; i < own.size(); ++i) {
            // The own list has no ids, so a chip deletes by its position. The position fits the
            // list as read in this pass; after a change the next _rebuild hands the panel new
            // callbacks, and _deleteDiyWord checks the range again.
            ownChips.append({own.at(i), [this, i] { _deleteDiyWord(i); }});
        }
        _own->showWords(QStringLiteral("本地自定义词库 %1").arg(own.size()), ownChips);
        const QList<EditorSensitiveWordItemEntity> items = _config->cloudSensitiveList();
        QList<EdsWordPanel::Chip> cloudChips;
        for (const EditorSensitiveWordItemEntity& item : items) {
            // Items with an empty word get no chip but still count in the title. With 3 items, one
            // of them empty, the title says 3 and two chips appear. Deletion goes by id, so the
            // skipped item does not shift the others.
            if (!item.word.isEmpty()) {
                const qint64 id = item.id;
                cloudChips.append({item.word, [this, id] { ErrorZone::spawn(_deleteCloudSensitiveWord(id)); }});
            }
        }
        _cloud->showWords(QStringLiteral("云端自定义词库 %1/%2").arg(items.size()).arg(_config->cloudSensitiveLimit()),
                     cloudChips);
        // The search goes through all descendants, so it also reaches the row inside
        // EditorNovelPlatformSensitiveOption, which this class holds no pointer to.
        for (QWidget* w : findChildren<MouseHover*>(QStringLiteral("checkRow"))) {
            w->update();
        }
        update();
    }

    void _notifySensitiveHighlightChanged() {
        if (_refresh) {
            _refresh();
        }
    }

    // ---- own list ----

    void _addSingleDiyWord(const QString& text) {
        const QStringList old = _config->diySensitiveList();
        // The current list is passed along so that parse can tell new words from those already
        // there. If nothing new is left, the method returns before clearing the field, and the
        // user can correct the text. Otherwise all parsed words are appended after the old ones,
        // keeping their order.
        const SensitiveWordInputResult parsed = SensitiveWordInputUtil::parse(text, old);
        if (parsed.words.isEmpty()) {
            edsToast(QStringLiteral("没有可添加的新词"));
            return;
        }
        _config->setDiySensitiveList(old + parsed.words);
        _notifySensitiveHighlightChanged();
        _own->field()->clear();
    }

    void _deleteDiyWord(int index) {
        QStringList list = _config->diySensitiveList();
        if (index < 0 || index >= list.size()) {
            return;
        }
        list.removeAt(index);
        _config->setDiySensitiveList(list);
        _notifySensitiveHighlightChanged();
    }

    void _showImportDiyWordDialog() {
        QPointer<EdsContent> self(this);
        _SensitiveWordImportDialog dialog;
        dialog.title = QStringLiteral("导入本地自定义词库");
        // Runs after the import dialog has closed, so both the card and the config are checked
        // again and the list is read at that moment, not when the dialog was opened. The body has
        // no co_await and finishes within the call; it is a coroutine only because onImport must
        // return a task.
        dialog.onImport = [self](QString text) -> QCoro::Task<void> {
            if (!self || !self->_config) {
                co_return;
            }
            const QStringList old = self->_config->diySensitiveList();
            const SensitiveWordInputResult parsed = SensitiveWordInputUtil::parse(text, old);
            if (parsed.words.isEmpty()) {
                edsToast(QStringLiteral("没有可导入的新词"));
                co_return;
            }
            self->_config->setDiySensitiveList(old + parsed.words);
            self->_notifySensitiveHighlightChanged();
            edsToast(edsCounts(parsed.words.size(), parsed.duplicateCount, parsed.invalidCount));
        };
        dialog.show();
    }

    void _confirmClearDiySensitiveWord() {
        if (_config->diySensitiveList().isEmpty()) {
            edsToast(QStringLiteral("本地自定义词库暂无敏感词"));
            return;
        }
        // The confirmation is answered later, when this card may already be gone. The weak pointer
        // turns a late confirm into a no-op.
        QPointer<EdsContent> self(this);
        edsConfirmClear(QStringLiteral("清空本地自定义词库"),
                        QStringLiteral("清空后，本地自定义词库内的敏感词将全部删除，是否确认清空？"), [self] {
                            if (self) {
                                self->_clearDiySensitiveWord();
                            }
                        });
    }

    void _clearDiySensitiveWord() {
        // Checked a second time because the list can change or the config can vanish between
        // opening the confirmation and pressing its button.
        if (!_config || _config->diySensitiveList().isEmpty()) {
            edsToast(QStringLiteral("本地自定义词库暂无敏感词"));
            return;
        }
        _config->setDiySensitiveList({});
        _notifySensitiveHighlightChanged();
        edsToast(QStringLiteral("本地自定义词库已清空"));
    }

    // ---- cloud list ----

    // The reply belongs to the session that asked: after a sign-in, sign-out or new token
    // it is dropped.
    static bool _sameSession(int generation) { return AccountSessionState::instance().generation() == generation; }

    // Asks for the account's list and stores it in the config. Each failure is silent: no token, a
    // status other than 200, a body that is not an object or one that cannot be parsed all leave
    // the list in the config as it was.
    QCoro::Task<void> _loadCloudSensitiveList() {
        if (!_isSignedIn()) {
            co_return;
        }
        // After the co_await the card may have been deleted, and then this is no longer valid.
        // From there on members are reached only through self. The generation is also read before
        // the request, so that it names the session that asked.
        QPointer<EdsContent> self(this);
        const int generation = AccountSessionState::instance().generation();
        const API api = API::getEditorSensitiveWordList();
        QCoro::Task<ResponseEntity> requesting = Http::request(api, HttpRequestArgs{});
        const ResponseEntity reply = co_await std::move(requesting);
        if (!self || !self->_config || !_sameSession(generation) || reply.status != 200 || !reply.data.is_object()) {
            co_return;
        }
        std::optional<EditorSensitiveWordListEntity> list;
        try {
            list = EditorSensitiveWordListEntity::fromJson(reply.data);
        } catch (const std::exception&) {
            list.reset();
        }
        if (list) {
            self->_config->updateCloudSensitiveWordList(*list);
        }
    }

    QCoro::Task<void> _addSingleCloudWord(QString text) {
        QPointer<EdsContent> self(this);
        const SensitiveWordInputResult parsed = SensitiveWordInputUtil::parse(text, _config->cloudSensitiveWords());
        if (parsed.words.isEmpty()) {
            edsToast(QStringLiteral("没有可添加的新词"));
            co_return;
        }
        // Only the first parsed word is sent, even if the text splits into several, unlike the own
        // list, which takes them all. Words already in the cloud list are sorted out before any
        // request is made.
        const QString first = parsed.words.front();
        QCoro::Task<void> importing = _importCloudWordContent(first);
        co_await std::move(importing);
        if (self) {
            self->_cloud->field()->clear();
        }
    }

    QCoro::Task<void> _deleteCloudSensitiveWord(qint64 id) {
        // Ids of zero or below are not sent to the server; the tap then has no effect.
        if (id <= 0) {
            co_return;
        }
        QPointer<EdsContent> self(this);
        const int generation = AccountSessionState::instance().generation();
        HttpRequestArgs args;
        args.data = Json{{"id", id}};
        const API api = API::deleteEditorSensitiveWord();
        QCoro::Task<ResponseEntity> requesting = Http::request(api, std::move(args));
        const ResponseEntity reply = co_await std::move(requesting);
        // Tested before the status, so that after a change of session not even the error message
        // of the old request is shown.
        if (!_sameSession(generation)) {
            co_return;
        }
        if (reply.status != 200) {
            edsToast(reply.message);
            co_return;
        }
        // The config is looked up again instead of going through self. The server has already
        // deleted the word, so the shared list must lose it even if the dialog was closed in the
        // meantime. Only the refresh callback depends on the card, because the card owns it.
        if (auto* config = ServiceLocator::instance().find<EditorConfigLogic>()) {
            config->removeCloudSensitiveWord(id);
        }
        if (self) {
            self->_notifySensitiveHighlightChanged();
        }
    }

    void _showImportCloudWordDialog() {
        QPointer<EdsContent> self(this);
        _SensitiveWordImportDialog dialog;
        dialog.title = QStringLiteral("导入云端自定义词库");
        // The captured pointer lives in the lambda object and not in the coroutine frame, so it is
        // read only before the first co_await. After that point the lambda may have been
        // destroyed; _importCloudWordContent keeps a weak pointer of its own in its frame.
        dialog.onImport = [self](QString text) -> QCoro::Task<void> {
            if (!self) {
                co_return;
            }
            QCoro::Task<void> importing = self->_importCloudWordContent(text);
            co_await std::move(importing);
        };
        dialog.show();
    }

    // Serves both the single-word field and the bulk dialog. The text is taken by value, so it
    // lives in the coroutine frame. It is sent as entered, without local parsing, and the counts
    // in the final message come from the reply.
    QCoro::Task<void> _importCloudWordContent(QString text) {
        QPointer<EdsContent> self(this);
        const int generation = AccountSessionState::instance().generation();
        HttpRequestArgs args;
        args.data = Json{{"content", text.toStdString()}};
        const API api = API::importEditorSensitiveWord();
        QCoro::Task<ResponseEntity> requesting = Http::request(api, std::move(args));
        const ResponseEntity reply = co_await std::move(requesting);
        if (!_sameSession(generation)) {
            co_return;
        }
        // Stays empty for a bad status, for a body that is not an object and for one that fails to
        // parse. All three end in the same branch, which shows the reply's message and leaves the
        // config untouched.
        std::optional<EditorSensitiveWordImportResultEntity> result;
        if (reply.status == 200 && reply.data.is_object()) {
            try {
                result = EditorSensitiveWordImportResultEntity::fromJson(reply.data);
            } catch (const std::exception&) {
                result.reset();
            }
        }
        if (!result) {
            edsToast(reply.message);
            co_return;
        }
        if (auto* config = ServiceLocator::instance().find<EditorConfigLogic>()) {
            // The items of the reply become the whole cloud list, so nothing is merged locally. As
            // with deletion, this is done even when the dialog has been closed.
            config->replaceCloudSensitiveWordList(result->items);
        }
        if (self) {
            self->_notifySensitiveHighlightChanged();
        }
        edsToast(edsCounts(result->insertedCount, result->duplicateCount, result->invalidLines) +
                 QStringLiteral("，超限%1个").arg(result->overflowCount));
    }

    void _confirmClearCloudSensitiveWord() {
        if (_config->cloudSensitiveList().isEmpty()) {
            edsToast(QStringLiteral("云端自定义词库暂无敏感词"));
            return;
        }
        QPointer<EdsContent> self(this);
        edsConfirmClear(QStringLiteral("清空云端自定义词库"),
                        QStringLiteral("清空后，云端自定义词库内的敏感词将全部删除，并同步影响其他设备，是否确认清空？"),
                        [self] {
                            if (self) {
                                ErrorZone::spawn(self->_clearCloudSensitiveWord());
                            }
                        });
    }

    // Repeats the empty check made before the confirmation, then follows the same steps as a
    // deletion: the local list is emptied only after the server has answered 200 in the same
    // session, so a failed request leaves the words on screen.
    QCoro::Task<void> _clearCloudSensitiveWord() {
        if (!_config || _config->cloudSensitiveList().isEmpty()) {
            edsToast(QStringLiteral("云端自定义词库暂无敏感词"));
            co_return;
        }
        QPointer<EdsContent> self(this);
        const int generation = AccountSessionState::instance().generation();
        const API api = API::clearEditorSensitiveWord();
        QCoro::Task<ResponseEntity> requesting = Http::request(api, HttpRequestArgs{});
        const ResponseEntity reply = co_await std::move(requesting);
        if (!_sameSession(generation)) {
            co_return;
        }
        if (reply.status != 200) {
            edsToast(reply.message);
            co_return;
        }
        if (auto* config = ServiceLocator::instance().find<EditorConfigLogic>()) {
            config->clearCloudSensitiveWordList();
        }
        if (self) {
            self->_notifySensitiveHighlightChanged();
        }
        edsToast(QStringLiteral("云端自定义词库已清空"));
    }

    std::function<void()> _refresh;
    QPointer<EditorConfigLogic> _config;
    CustomSwitch* _switch = nullptr;
    MouseHover* _cloudRow = nullptr;
    EdsWordPanel* _own = nullptr;
    EdsWordPanel* _cloud = nullptr;
};

// ---- bulk import ----

class EdsImportContent : public EdsCard {
public:
    // Collects text, typed or loaded from a file, and passes it on unparsed. What is done with the
    // words is decided entirely by onImport, so the same dialog serves both lists.
    EdsImportContent(QString title, std::function<QCoro::Task<void>(QString)> onImport)
        : _onImport(std::move(onImport)) {
        setObjectName(QStringLiteral("sensitiveWordImportDialog"));
        setFixedWidth(430);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(24, 20, 24, 20);
        column->setSpacing(12);
        QLabel* heading = DialogFrame::themedLabel(title, 16, this, [] { return ThemeUtil::titleColor(); }, true);
        heading->setObjectName(QStringLiteral("dialogTitle"));
        heading->setAlignment(Qt::AlignCenter);
        column->addWidget(heading);
        auto* pick = new MouseHover(this);
        pick->setObjectName(QStringLiteral("pickFileButton"));
        pick->setAccessibleName(QStringLiteral("选择txt文件"));
        pick->setCursor(Qt::PointingHandCursor);
        pick->setFixedHeight(34);
        pick->setPainter([](QPainter& p, const QRect& r, bool hovering) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setOpacity(hovering ? 1.0 : 0.8);
            p.setPen(Qt::NoPen);
            p.setBrush(ThemeUtil::pageBgColor());
            p.drawRoundedRect(QRectF(r), 6, 6);
            QFont f = p.font();
            f.setPixelSize(13);
            p.setFont(f);
            p.setPen(ThemeUtil::accentColor());
            p.drawText(r, Qt::AlignCenter, QStringLiteral("选择txt文件"));
        });
        pick->setOnTap([this](QWidget*, QPoint) { ErrorZone::spawn(_pickTextFile()); });
        column->addWidget(pick);
        _field = new QPlainTextEdit(this);
        _field->setObjectName(QStringLiteral("importField"));
        _field->setFixedHeight(150);
        _field->setPlaceholderText(QStringLiteral("每行一个词，也支持逗号、顿号、分号分隔"));
        column->addWidget(_field);
        QLabel* note = DialogFrame::themedLabel(QStringLiteral("空行、# 开头、// 开头会被忽略，单个词最多128个字符。"), 12,
                                                this, [] { return ThemeUtil::mutedTextColor(); });
        note->setWordWrap(true);
        column->addWidget(note);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch(1);
        auto* cancel = new DesktopDialogActionButton(
            QStringLiteral("取消"), [] { OverlayManager::instance().close(); }, DesktopDialogActionStyle::secondary, this);
        cancel->setObjectName(QStringLiteral("cancelButton"));
        auto* confirm = new DesktopDialogActionButton(QStringLiteral("导入"), [this] { _submit(); },
                                                      DesktopDialogActionStyle::primary, this);
        confirm->setObjectName(QStringLiteral("confirmButton"));
        buttons->addWidget(cancel);
        buttons->addWidget(confirm);
        column->addLayout(buttons);
    }

private:
    // Loads a file into the field and imports nothing yet; the user can still edit the text before
    // confirming. No text from the picker changes nothing, and a blank file shows a message and
    // keeps what the field already holds.
    QCoro::Task<void> _pickTextFile() {
        QPointer<EdsImportContent> self(this);
        QCoro::Task<std::optional<QString>> picking = SensitiveWordFileImportUtil::pickTextContent();
        const std::optional<QString> text = co_await std::move(picking);
        // self is tested because the dialog can be closed while the file picker is open, and
        // _field would be gone with it.
        if (!self || !text) {
            co_return;
        }
        if (SensitiveWordInputUtil::trimWord(*text).isEmpty()) {
            edsToast(QStringLiteral("txt文件内容为空"));
            co_return;
        }
        self->_field->setPlainText(*text);
        self->_field->moveCursor(QTextCursor::End);
    }

    // Blank input keeps the dialog open with a message. Otherwise the raw text goes to onImport,
    // including ignored lines and separators.
    void _submit() {
        const QString text = _field->toPlainText();
        if (SensitiveWordInputUtil::trimWord(text).isEmpty()) {
            edsToast(QStringLiteral("请输入要导入的敏感词"));
            return;
        }
        // Closed first; the import runs after.
        std::function<QCoro::Task<void>(QString)> onImport = _onImport;
        // The callback captures copies of the function and the text and not this, because closing
        // the overlay can destroy the widget before the callback runs. Reading _onImport or _field
        // inside it would then touch freed memory.
        OverlayManager::instance().close({}, [onImport, text] {
            if (onImport) {
                ErrorZone::spawn(onImport(text));
            }
        });
    }

    std::function<QCoro::Task<void>(QString)> _onImport;
    QPlainTextEdit* _field = nullptr;
};

}  // namespace

// ---- the novel-platform row ----

EditorNovelPlatformSensitiveOption::EditorNovelPlatformSensitiveOption(std::function<void()> onChanged,
                                                                       QWidget* parent)
    : QWidget(parent), _onChanged(std::move(onChanged)) {
    setObjectName(QStringLiteral("novelPlatformOption"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(edsCheckRow(QStringLiteral("网络小说平台违禁词"),
                               [] {
                                   // This widget is given no config, so it looks one up at every
                                   // paint and every tap. Without one the row draws as off.
                                   auto* config = ServiceLocator::instance().find<EditorConfigLogic>();
                                   return config && config->isUseNovelPlatformSensitive();
                               },
                               [this] {
                                   if (auto* config = ServiceLocator::instance().find<EditorConfigLogic>()) {
                                       config->setIsUseNovelPlatformSensitive(!config->isUseNovelPlatformSensitive());
                                   }
                                   // Told after the preference has been written, so a listener
                                   // that reads the config sees the new value.
                                   if (_onChanged) {
                                       _onChanged();
                                   }
                               },
                               this),
                   1);
    auto* help = new MouseHover(this);
    help->setObjectName(QStringLiteral("novelPlatformHelp"));
    help->setAccessibleName(QStringLiteral("网络小说平台违禁词说明"));
    help->setCursor(Qt::PointingHandCursor);
    help->setFixedSize(28, 36);
    help->setPainter([](QPainter& p, const QRect& r, bool hovering) {
        const QImage icon = edsIcon(QStringLiteral("assets/svgs/question_mark.svg"), 14,
                                    hovering ? ThemeUtil::accentColor() : ThemeUtil::subtitleColor(), p);
        const QSizeF s = icon.deviceIndependentSize();
        p.drawImage(QPointF((r.width() - s.width()) / 2, (r.height() - s.height()) / 2), icon);
    });
    help->setOnTap([](QWidget*, QPoint) { _showHelp(); });
    row->addWidget(help);
}

void EditorNovelPlatformSensitiveOption::_showHelp() {
    // Our list is the project's own: the alert promises no platform's dedicated check.
    CustomAlertDialog alert;
    alert.tag = QString::fromUtf8(EditorDetectSensitiveDialog::helpTag);
    alert.title = QStringLiteral("网络小说平台违禁词");
    alert.content = QStringLiteral(
        "词库较大，实时检测可能导致低端设备卡顿。建议仅在需要检查时开启，检查完成后关闭，避免在码字过程中长期开启。");
    alert.confirmText = QStringLiteral("知道了");
    alert.singleButton = true;
    alert.dismissible = true;
    alert.show();
}

// ---- the dialogs ----

QSize EditorDetectSensitiveDialog::sizeFor(QSize window) {
    // Leaves 80 px at each side and 90 above and below, within fixed bounds. A 1280 by 800 window
    // gives 980 by 620, since 1120 is cut to 980. An 800 by 600 window gives 760 by 560, since 640
    // and 420 are raised to the minimum.
    return {std::clamp(window.width() - 160, 760, 980), std::clamp(window.height() - 180, 560, 720)};
}

void EditorDetectSensitiveDialog::show() const {
    OverlayOptions o;
    // Black at alpha 64 of 255, about a quarter opaque, so the editor stays visible behind the
    // card.
    o.maskColor = QColor(0, 0, 0, 0x40);
    std::function<void()> refresh = this->refresh;
    // The factory captures a copy of the callback and not this, so it does not depend on how long
    // the EditorDetectSensitiveDialog object lives; such an object may be a local of the caller.
    OverlayManager::instance().show([refresh] { return new EdsContent(refresh); }, std::move(o));
}

// Both callers in EdsContent build this object on the stack and drop it right after show(), so the
// title and the callback are copied into the factory and do not refer back to the object.
void _SensitiveWordImportDialog::show() const {
    OverlayOptions o;
    o.maskColor = QColor(0, 0, 0, 0x40);
    const QString t = title;
    auto import = onImport;
    OverlayManager::instance().show([t, import] { return new EdsImportContent(t, import); }, std::move(o));
}
