/*
 * Lays out a settings panel once and refills its body on demand. The constructor builds the
 * header, the close button and the scroll area, then rebuild() empties the body column and hands
 * it to the caller's builder; the config's changed signal runs the same rebuild again. open()
 * shows the frame as an overlay, and the close button closes that overlay by the tag given to
 * both.
 */
#include "pages/book/dialogs/editor_setting_dialog_frame.h"

#include "pages/book/logics/editor_config_logic.h"
#include "pages/book/widgets/editor_setting_items.h"
#include "platform/overlay/overlay_manager.h"
#include "utils/theme_util.h"
#include "widget/dialog_frame.h"
#include "widget/mouse_hover.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
// Room for the shadow on each side of the card. The widget size, the layout margins and the card
// rectangle in paintEvent() all use it and have to agree.
constexpr int edsetDialogShadow = 12;
}

EditorSettingDialogFrame::EditorSettingDialogFrame(const QString& title, const QString& closeLabel, const QString& tag,
                                                   QSize panelSize, EditorConfigLogic* config, BodyBuilder builder)
    : _config(config), _builder(std::move(builder)) {
    // panelSize is the visible card: a panel of 400 x 300 gives a widget of 424 x 324.
    setFixedSize(panelSize + QSize(2 * edsetDialogShadow, 2 * edsetDialogShadow));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(edsetDialogShadow, edsetDialogShadow, edsetDialogShadow, edsetDialogShadow);
    outer->setSpacing(0);
    auto* header = new QWidget(this);
    header->setFixedHeight(52);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(20, 0, 10, 0);
    auto* label = DialogFrame::themedLabel(title, 16, header, [] { return ThemeUtil::titleColor(); }, true);
    label->setObjectName(QStringLiteral("editorSettingDialogTitle"));
    headerRow->addWidget(label);
    headerRow->addStretch(1);
    _close = DialogFrame::closeButton([tag] { OverlayManager::instance().close(tag); }, header);
    _close->setAccessibleName(closeLabel);
    headerRow->addWidget(_close);
    outer->addWidget(header);
    _body = new QWidget();
    _body->setObjectName(QStringLiteral("editorSettingDialogBody"));
    _column = new QVBoxLayout(_body);
    _column->setContentsMargins(20, 0, 20, 16);
    _column->setSpacing(0);
    QScrollArea* scroll = DialogFrame::transparentScroll(_body, this);
    scroll->setWidgetResizable(true);
    outer->addWidget(scroll, 1);
    if (_config) {
        connect(_config, &EditorConfigLogic::changed, this, &EditorSettingDialogFrame::rebuild);
    }
    rebuild();
}

void EditorSettingDialogFrame::open(const QString& title, const QString& closeLabel, const QString& tag,
                                    QSize panelSize, EditorConfigLogic* config, BodyBuilder builder,
                                    const QString& objectName) {
    // A guarded pointer, so a config destroyed before the factory runs arrives as null. The
    // constructor accepts that and leaves out the connection.
    QPointer<EditorConfigLogic> c = config;
    OverlayOptions options;
    options.tag = tag;
    options.maskClickCloses = true;
    OverlayManager::instance().show(
        [=]() -> QWidget* {
            auto* frame = new EditorSettingDialogFrame(title, closeLabel, tag, panelSize, c, builder);
            frame->setObjectName(objectName);
            return frame;
        },
        options);
}

QWidget* EditorSettingDialogFrame::sectionTitle(const QString& text, int px, EditorConfigLogic* config,
                                                QWidget* parent) {
    QPointer<EditorConfigLogic> c = config;
    auto* l = DialogFrame::themedLabel(text, px, parent, [c] {
        return c ? c->chromeSecondaryTextColor() : ThemeUtil::subtitleColor();
    });
    l->setContentsMargins(0, 10, 0, 6);
    return l;
}

void EditorSettingDialogFrame::rebuild() {
    // takeAt() passes the item to this loop, hence the delete, but the widget stays a child of the
    // body. It is hidden at once so it does not show beside its replacement, and deleted later
    // because the change may come from a handler of that very widget.
    while (QLayoutItem* item = _column->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    if (_builder) {
        _builder(_column, _body);
    }
}

void EditorSettingDialogFrame::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(rect()).adjusted(edsetDialogShadow, edsetDialogShadow, -edsetDialogShadow,
                                                -edsetDialogShadow);
    paintCardShadow(p, card, 10, ThemeUtil::containerShadowColor(), 10, 0);
    p.setPen(Qt::NoPen);
    p.setBrush(ThemeUtil::containerColor());
    p.drawRoundedRect(card, 10, 10);
}
