/*
 * Builds the smart-correction panel and keeps it in step with the correction logic and its
 * session. Their change signals queue a single refresh(), which reads the current state and hands
 * values and callbacks to the header, summary, buttons and status through setInputs(). Those parts
 * are made once and updated in place, while suggestion rows are replaced when the edits or the
 * selection differ from what is shown. User actions return to the logic or session through
 * callbacks guarded by QPointer. For refreshing, starting and cancelling, an empty callback means
 * the action is not available.
 */
#include "pages/book/widgets/text_smart_correction_widget.h"

#include "data/correction/correction_session.h"
#include "pages/book/logics/editor_config_logic.h"
#include "pages/book/logics/text_smart_correction_logic.h"
#include "pages/book/utils/correction_tier_format.h"
#include "pages/book/widgets/correction_quote_dialog.h"
#include "pages/book/widgets/correction_tier_selector.h"
#include "platform/router/service_locator.h"
#include "utils/error_zone.h"
#include "utils/theme_util.h"
#include "widget/dialog_frame.h"
#include "widget/mouse_hover.h"
#include "widget/svg_asset_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {
constexpr QRgb kPanelAccent = 0xFF0099FF;

// Starts from the widget's own font, so the family is inherited and just the pixel size and weight
// change.
QFont panelFont(const QWidget* w, int px, int weight = QFont::Normal) {
    QFont f = w->font();
    f.setPixelSize(px);
    f.setWeight(QFont::Weight(weight));
    return f;
}

// Writes the palette only when the colour differs. It is called on each refresh, and setting an
// equal palette again would be needless work for the label.
void colourLabel(QLabel* label, const QColor& colour) {
    QPalette pal = label->palette();
    if (pal.color(QPalette::WindowText) != colour) {
        pal.setColor(QPalette::WindowText, colour);
        label->setPalette(pal);
    }
}

// A 24 x 24 icon button; without an action it shows the plain cursor and ignores clicks.
MouseHover* panelIconButton(QWidget* parent, const QString& name) {
    auto* b = new MouseHover(parent);
    b->setObjectName(name);
    b->setFixedSize(24, 24);
    return b;
}

void paintIcon(QPainter& p, const QRect& r, const char* asset, const QColor& colour) {
    const QSizeF size(16, 16);
    const QImage icon = SvgAssetWidget::render(QString::fromUtf8(asset), size, colour, 2);
    // For a 24 x 24 button QRect::center() is 11,11, because the right and bottom edges count as
    // 23. The 16 pixel icon therefore starts at 3.5.
    p.drawImage(QRectF(r.center().x() - 7.5, r.center().y() - 7.5, 16, 16), icon);
}

// Gives the #rrggbb form that style attributes accept and drops the alpha: the accent 0xFF0099FF
// becomes "#0099ff".
QString htmlColour(const QColor& c) {
    return c.name(QColor::HexRgb);
}

} // namespace

// ---- header -----------------------------------------------------------------------------------

CorrectionPanelHeader::CorrectionPanelHeader(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("correctionPanelHeader"));
    setFixedHeight(50);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 12, 0);
    row->setSpacing(6);
    _title = new QLabel(QStringLiteral("智能纠错"), this);
    _title->setObjectName(QStringLiteral("correctionPanelTitle"));
    _title->setFont(panelFont(this, 15, QFont::DemiBold));
    _title->setMinimumWidth(0);
    // Maximum with a zero minimum lets the title shrink in a narrow panel but not grow past its
    // text, so the refresh button stays right beside it.
    _title->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    row->addWidget(_title, 0);
    _refresh = panelIconButton(this, QStringLiteral("correctionRefreshButton"));
    _refresh->setAccessibleName(QStringLiteral("刷新纠错信息"));
    _refresh->setPainter([this](QPainter& p, const QRect& r, bool) {
        if (_loading) {
            QPen pen(ThemeUtil::mutedTextColor(), 2);
            pen.setCapStyle(Qt::RoundCap);
            p.setPen(pen);
            // drawArc() counts in sixteenths of a degree, with positive angles running
            // counter-clockwise. Each step of _spin turns the start by 30 degrees and the minus
            // sign makes it go clockwise: _spin 3 gives -1440, which is -90 degrees. The arc
            // covers 270 degrees, leaving the gap that makes the turning visible.
            p.drawArc(QRectF(r.center().x() - 6, r.center().y() - 6, 12, 12), -_spin * 16 * 30, 270 * 16);
        } else {
            paintIcon(p, r, "assets/svgs/arrow_circle_double.svg", ThemeUtil::mutedTextColor());
        }
    });
    _refresh->setOnTap([this](QWidget*, QPoint) {
        if (!_loading && _onRefresh) {
            _onRefresh();
        }
    });
    row->addWidget(_refresh);
    row->addStretch(1);
    _close = panelIconButton(this, QStringLiteral("correctionCloseButton"));
    _close->setAccessibleName(QStringLiteral("收起纠错"));
    _close->setPainter([](QPainter& p, const QRect& r, bool) {
        paintIcon(p, r, "assets/svgs/close.svg", ThemeUtil::titleColor());
    });
    _close->setOnTap([this](QWidget*, QPoint) {
        if (_onClose) {
            _onClose();
        }
    });
    row->addWidget(_close);
    // The spinner turns while something loads.
    _spinner = new QTimer(this);
    _spinner->setInterval(80);
    connect(_spinner, &QTimer::timeout, this, [this] {
        // Twelve steps of 30 degrees make a full circle, so the wrap to 0 does not jump. At 80 ms
        // a step, one turn takes 960 ms.
        _spin = (_spin + 1) % 12;
        _refresh->update();
    });
}

// Can be called as often as the state changes: cursor, enabled state, description and timer are
// touched only where they differ or need to. The refresh callback is dropped while loading, which
// is what disables the button.
void CorrectionPanelHeader::setInputs(bool loading, std::function<void()> refresh, std::function<void()> close) {
    _onRefresh = loading ? std::function<void()>() : std::move(refresh);
    _onClose = std::move(close);
    colourLabel(_title, ThemeUtil::titleColor());
    const Qt::CursorShape refreshCursor = _onRefresh ? Qt::PointingHandCursor : Qt::ArrowCursor;
    if (_refresh->cursor().shape() != refreshCursor) {
        _refresh->setCursor(refreshCursor);
    }
    // Without an action the button is disabled, for the pointer and for assistive technology.
    if (_refresh->isEnabled() != bool(_onRefresh)) {
        _refresh->setEnabled(bool(_onRefresh));
    }
    const QString busy = loading ? QStringLiteral("正在刷新") : QString();
    if (_refresh->accessibleDescription() != busy) {
        _refresh->setAccessibleDescription(busy);
    }
    // Starting a running QTimer begins its interval again, so without the isActive() test a burst
    // of refreshes could hold the spinner still.
    if (loading && !_spinner->isActive()) {
        _spinner->start();
    } else if (!loading) {
        _spinner->stop();
    }
    // The painter chooses between arc and icon by _loading, so a change of it needs a repaint even
    // when the timer has just stopped.
    if (loading != _loading) {
        _loading = loading;
        _refresh->update();
    }
}

// ---- summary ----------------------------------------------------------------------------------

CorrectionCheckSummary::CorrectionCheckSummary(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("correctionCheckSummary"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    // The rows are made once, empty and in display order. setInputs() later fills them and hides
    // those that do not apply, so their order never has to be worked out again.
    const auto row = [&](const char* name) {
        auto* r = new CorrectionDetailRow(QString(), QString(), std::nullopt, 12, false, this);
        r->setObjectName(QString::fromUtf8(name));
        column->addWidget(r);
        return r;
    };
    _chars = row("summaryChars");
    _price = row("summaryPrice");
    _balance = row("summaryBalance");
    _free = row("summaryFree");
}

// The tier may be null, which hides the price and the free allowance. The pointer is read during
// this call and not kept.
void CorrectionCheckSummary::setInputs(qint64 characters, const CorrectionTierEntity* tier,
                                       std::optional<qint64> balance, bool balanceLoading) {
    _chars->setContent(QStringLiteral("检查字符"), correctionNumber(characters) + QStringLiteral(" 字符"),
                       std::nullopt, false);
    _price->setHidden(tier == nullptr);
    if (tier) {
        _price->setContent(QStringLiteral("计费单价"), correctionTierPrice(*tier), std::nullopt, false);
    }
    // Loading takes precedence over a known balance, so an old figure is not shown while a new one
    // is on its way. The last argument below is true for both placeholder texts and false for a
    // real number.
    const QString balanceText = balanceLoading ? QStringLiteral("更新中")
                                : !balance     ? QStringLiteral("暂未获取")
                                               : correctionNumber(*balance);
    _balance->setContent(QStringLiteral("积分余额"), balanceText, std::nullopt, balanceLoading || !balance);
    // The test is on the total, not on what remains, so an allowance that is used up still shows
    // as 0 out of its total. A tier without any allowance hides the row.
    const bool free = tier && tier->totalFreeChars > 0;
    _free->setHidden(!free);
    if (free) {
        _free->setContent(QStringLiteral("今日免费"),
                          QStringLiteral("%1/%2 字符")
                              .arg(correctionNumber(tier->remainingFreeChars), correctionNumber(tier->totalFreeChars)),
                          QStringLiteral("今日免费额度剩余 %1，共 %2 字符")
                              .arg(tier->remainingFreeChars)
                              .arg(tier->totalFreeChars),
                          false);
    }
}

QList<CorrectionDetailRow*> CorrectionCheckSummary::shownRows() const {
    QList<CorrectionDetailRow*> out;
    for (CorrectionDetailRow* r : {_chars, _price, _balance, _free}) {
        // isHidden() reports the row's own flag, so the answer is right even while the panel
        // itself is not on screen, where isVisible() would be false for all rows.
        if (!r->isHidden()) {
            out << r;
        }
    }
    return out;
}

// ---- buttons ----------------------------------------------------------------------------------

CorrectionPanelButton::CorrectionPanelButton(bool primary, QWidget* parent) : MouseHover(parent), _primary(primary) {
    setFixedHeight(32);
    setOnTap([this](QWidget*, QPoint) {
        if (_action) {
            // The action may lead back to setInputs(), which replaces _action. Running a copy
            // keeps the closure alive until it returns.
            const std::function<void()> action = _action;
            action();
        }
    });
}

void CorrectionPanelButton::setInputs(const QString& label, std::function<void()> action) {
    // Two std::function objects cannot be compared, so only whether there is an action counts as a
    // change. The new callback is stored before the early return below, so an unchanged look still
    // gets the latest action.
    const bool changed = label != _label || bool(action) != bool(_action);
    _label = label;
    _action = std::move(action);
    if (!changed) {
        return;
    }
    setAccessibleName(label);
    setEnabled(bool(_action));
    setCursor(_action ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // The minimum follows the label, so a layout short of space cannot squeeze the text.
    setMinimumWidth(sizeHint().width());
    updateGeometry();
    update();
}

// The text gets 18 pixels on either side, with a floor of 96: a label 50 wide gives 86 and is
// raised to 96, while one 80 wide gives 116.
QSize CorrectionPanelButton::sizeHint() const {
    const QFontMetrics fm(panelFont(this, 13, QFont::Medium));
    return {std::max(96, fm.horizontalAdvance(_label) + 36), 32};
}

void CorrectionPanelButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half pixel inset centres the 1 pixel outline on whole pixels and keeps it inside the
    // widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor text;
    if (_primary) {
        p.setPen(Qt::NoPen);
        // A primary button without an action is greyed in both fill and text. The secondary style
        // has no such form, as the cancel button that uses it is hidden when it has no action.
        p.setBrush(_action ? ThemeUtil::titleColor() : ThemeUtil::containerSeparatorColor());
        text = _action ? ThemeUtil::containerColor() : ThemeUtil::disabledTextColor();
    } else {
        QColor outline = ThemeUtil::titleColor();
        outline.setAlphaF(0.3f);
        p.setPen(QPen(outline, 1));
        p.setBrush(Qt::NoBrush);
        text = ThemeUtil::titleColor();
    }
    // A radius of 16 is half the fixed height of 32, which gives fully round ends.
    p.drawRoundedRect(box, 16, 16);
    p.setPen(text);
    p.setFont(panelFont(this, 13, QFont::Medium));
    p.drawText(rect(), Qt::AlignCenter, _label);
}

CorrectionPanelActions::CorrectionPanelActions(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("correctionPanelActions"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    // With a stretch here and another at the end, the buttons stay centred, whether both are shown
    // or just the primary one.
    row->addStretch(1);
    _primary = new CorrectionPanelButton(true, this);
    _primary->setObjectName(QStringLiteral("correctionPrimaryButton"));
    row->addWidget(_primary);
    _cancel = new CorrectionPanelButton(false, this);
    _cancel->setObjectName(QStringLiteral("correctionCancelQueueButton"));
    row->addWidget(_cancel);
    row->addStretch(1);
}

void CorrectionPanelActions::setInputs(const QString& label, std::function<void()> primary,
                                       std::function<void()> cancel) {
    _primary->setInputs(label, std::move(primary));
    // This has to come before the next line, which moves cancel away and leaves it in an
    // unspecified state.
    _cancel->setHidden(!cancel);
    _cancel->setInputs(QStringLiteral("取消排队"), std::move(cancel));
}

// ---- status -----------------------------------------------------------------------------------

CorrectionStatusMessage::CorrectionStatusMessage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("correctionStatusMessage"));
    auto* column = new QVBoxLayout(this);
    // Its gap above goes with it: an empty status leaves no empty line.
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(4);
    _text = new QLabel(this);
    _text->setObjectName(QStringLiteral("correctionStatusText"));
    _text->setWordWrap(true);
    _text->setFont(panelFont(this, 13));
    _detail = new QLabel(this);
    _detail->setObjectName(QStringLiteral("correctionStatusDetail"));
    _detail->setWordWrap(true);
    _detail->setFont(panelFont(this, 12));
    column->addWidget(_text);
    column->addWidget(_detail);
}

void CorrectionStatusMessage::setInputs(const QString& text, const QString& detail) {
    // Unchanged text is not set again, so repeated refreshes do not make the word-wrapped labels
    // lay themselves out anew.
    if (_text->text() != text) {
        _text->setText(text);
    }
    if (_detail->text() != detail) {
        _detail->setText(detail);
    }
    colourLabel(_text, ThemeUtil::titleColor());
    colourLabel(_detail, ThemeUtil::mutedTextColor());
    // Each label hides by itself, so a status without a detail does not leave the 4 pixel gap
    // below it.
    _text->setHidden(text.isEmpty());
    _detail->setHidden(detail.isEmpty());
    setHidden(text.isEmpty() && detail.isEmpty());
}

// ---- suggestion row ---------------------------------------------------------------------------

QString CorrectionEditRow::editPlain(const CorrectionEditEntity& edit) {
    // Gives the plain form that is used as the accessible name. An empty side is replaced by a
    // word: inserting "的" reads "插入 → 的" and deleting it reads "的 → 删除".
    return (edit.original.isEmpty() ? QStringLiteral("插入") : edit.original) + QStringLiteral(" → ") +
           (edit.replacement.isEmpty() ? QStringLiteral("删除") : edit.replacement);
}

// Builds the same text as editPlain() with colours and weight. The label shows rich text, so the
// original and the replacement are escaped: a "<" in the user's text would otherwise be read as
// markup. The colours are written into the string, so a theme change needs a new row.
QString CorrectionEditRow::editHtml(const CorrectionEditEntity& edit) {
    const QString error = htmlColour(ThemeUtil::errorColor());
    QString html = QStringLiteral("<span style=\"color:%1\">").arg(htmlColour(ThemeUtil::titleColor()));
    if (edit.original.isEmpty()) {
        html += QStringLiteral("插入");
    } else if (_isDeletion(edit)) {
        html += QStringLiteral("<span style=\"color:%1; text-decoration:line-through\">%2</span>")
                    .arg(error, edit.original.toHtmlEscaped());
    } else {
        html += edit.original.toHtmlEscaped();
    }
    html += QStringLiteral("<span style=\"color:%1\"> → </span>").arg(htmlColour(ThemeUtil::subtitleColor()));
    const QString replacement = edit.replacement.isEmpty() ? QStringLiteral("删除") : edit.replacement.toHtmlEscaped();
    // Inserted text is bold in the accent colour; other replacements are bold and inherit the
    // title colour of the outer span.
    if (isInsertion(edit)) {
        html += QStringLiteral("<span style=\"font-weight:600; color:%1\">%2</span>")
                    .arg(htmlColour(QColor::fromRgba(kPanelAccent)), replacement);
    } else {
        html += QStringLiteral("<span style=\"font-weight:600\">%1</span>").arg(replacement);
    }
    return html + QStringLiteral("</span>");
}

// Takes its edit, selected state and callbacks once. To show something different the panel makes a
// new row instead of updating this one.
CorrectionEditRow::CorrectionEditRow(const CorrectionEditEntity& edit, bool selected, std::function<void()> tap,
                                     std::function<void()> ignore, std::function<void()> accept, QWidget* parent)
    : MouseHover(parent), _edit(edit), _selected(selected), _tap(std::move(tap)) {
    setObjectName(QStringLiteral("correctionEditRow"));
    // A click on the edit text (anywhere but the buttons) selects the suggestion.
    setOnTap([this](QWidget*, QPoint) {
        if (_tap) {
            // As with the panel buttons, a copy is run so that the closure outlives any change the
            // call sets off.
            const std::function<void()> tap = _tap;
            tap();
        }
    });
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 8, 6, 8);
    row->setSpacing(4);
    auto* textColumn = new QVBoxLayout();
    textColumn->setSpacing(2);
    _text = new QLabel(this);
    _text->setObjectName(QStringLiteral("correctionEditText"));
    _text->setTextFormat(Qt::RichText);
    _text->setWordWrap(true);
    _text->setFont(panelFont(this, 13));
    _text->setText(editHtml(edit));
    _text->setAccessibleName(editPlain(edit));
    _text->setCursor(Qt::PointingHandCursor);
    // Shows about three lines of text plus 2 spare pixels, so one long suggestion cannot push the
    // others far down.
    _text->setMaximumHeight(QFontMetrics(_text->font()).lineSpacing() * 3 + 2);
    // Ignored makes the layout disregard the text's preferred width. A long edit then wraps in the
    // space left by the buttons instead of widening the row.
    _text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    textColumn->addWidget(_text);
    // The hint is created with the row, so it appears when the selection changes and the panel
    // builds the rows again.
    if (selected && isInsertion(edit)) {
        _hint = new QLabel(QString::fromUtf8(insertionHint), this);
        _hint->setObjectName(QStringLiteral("correctionInsertionHint"));
        _hint->setFont(panelFont(this, 11));
        colourLabel(_hint, ThemeUtil::mutedTextColor());
        textColumn->addWidget(_hint);
    }
    row->addLayout(textColumn, 1);
    const auto textButton = [this](const QString& label, const QColor& colour, std::function<void()> action,
                                   const char* name) {
        auto* b = new MouseHover(this);
        b->setObjectName(QString::fromUtf8(name));
        b->setAccessibleName(label);
        const QFont f = panelFont(this, 12);
        b->setFixedSize(QFontMetrics(f).horizontalAdvance(label) + 12, 24);
        // The label, colour and font are captured by value, because the painter runs long after
        // this constructor has returned. The colour is thus frozen until the row is rebuilt.
        b->setPainter([label, colour, f](QPainter& p, const QRect& r, bool) {
            p.setFont(f);
            p.setPen(colour);
            p.drawText(r, Qt::AlignCenter, label);
        });
        b->setOnTap([action](QWidget*, QPoint) {
            if (action) {
                action();
            }
        });
        return b;
    };
    _ignore = textButton(QStringLiteral("忽略"), ThemeUtil::subtitleColor(), std::move(ignore), "correctionIgnoreButton");
    _accept = textButton(QStringLiteral("采纳"), QColor::fromRgba(kPanelAccent), std::move(accept),
                         "correctionAcceptButton");
    row->addWidget(_ignore, 0, Qt::AlignTop);
    row->addWidget(_accept, 0, Qt::AlignTop);
    // The labels cover most of the row and would otherwise receive the mouse themselves. Passing
    // events through lets the row see the click and select the suggestion, while the two buttons
    // keep handling their own.
    _text->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (_hint) {
        _hint->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
}

void CorrectionEditRow::paintEvent(QPaintEvent*) {
    // Plain rows paint nothing and let the panel's background show. Selection takes precedence
    // over hover, with a tint of 10 percent against 5.
    if (!_selected && !isHovering()) {
        return;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor c = QColor::fromRgba(kPanelAccent);
    c.setAlphaF(_selected ? 0.10f : 0.05f);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(rect()).adjusted(0, 1, 0, -1), 5, 5);
}

// ---- panel ------------------------------------------------------------------------------------

TextSmartCorrectionWidget::TextSmartCorrectionWidget(TextSmartCorrectionLogic* logic, EditorConfigLogic* config,
                                                     QWidget* parent)
    : QWidget(parent), _logic(logic ? logic : ServiceLocator::instance().find<TextSmartCorrectionLogic>()),
      _config(config ? config : ServiceLocator::instance().find<EditorConfigLogic>()) {
    // A null logic or config argument falls back to the service locator. Either may still be null
    // after that, so later uses test for it.
    setObjectName(QStringLiteral("TextSmartCorrectionWidget"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _header = new CorrectionPanelHeader(this);
    column->addWidget(_header);

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("correctionPanelContent"));
    auto* body = new QVBoxLayout(content);
    body->setContentsMargins(16, 4, 16, 16);
    body->setSpacing(0);
    // The selector is given the session directly, or null without logic. refresh() passes it
    // nothing.
    _selector = new CorrectionTierSelector(_logic ? &_logic->session() : nullptr, content);
    body->addWidget(_selector);
    body->addSpacing(12);
    _summary = new CorrectionCheckSummary(content);
    body->addWidget(_summary);
    body->addSpacing(12);
    _actions = new CorrectionPanelActions(content);
    body->addWidget(_actions);
    _status = new CorrectionStatusMessage(content);
    body->addWidget(_status);
    _acceptAll = new MouseHover(content);
    _acceptAll->setObjectName(QStringLiteral("correctionAcceptAllButton"));
    _acceptAll->setAccessibleName(QStringLiteral("采纳全部"));
    _acceptAll->setFixedSize(72, 26);
    _acceptAll->setPainter([this](QPainter& p, const QRect& r, bool hovering) {
        QFont f = panelFont(this, 12, QFont::Medium);
        p.setFont(f);
        QColor c = QColor::fromRgba(kPanelAccent);
        if (hovering) {
            QColor bg = c;
            bg.setAlphaF(0.1f);
            p.setPen(Qt::NoPen);
            p.setBrush(bg);
            p.drawRoundedRect(QRectF(r), 13, 13);
        }
        p.setPen(c);
        p.drawText(r, Qt::AlignCenter, QStringLiteral("采纳全部"));
    });
    _acceptAll->setOnTap([this](QWidget*, QPoint) {
        // The tap goes straight to the logic member, since the button is a descendant of this
        // panel. Whether it can be reached is decided in refresh(), which hides it when there is
        // nothing to accept.
        if (_logic) {
            _logic->replaceAll();
        }
    });
    body->addSpacing(6);
    body->addWidget(_acceptAll, 0, Qt::AlignRight);
    // Holds the suggestion rows and nothing else as widgets. rows() looks through its direct
    // children, so the rows must be created with this box as parent.
    _rowsBox = new QWidget(content);
    _rowsBox->setObjectName(QStringLiteral("correctionRows"));
    _rowsLayout = new QVBoxLayout(_rowsBox);
    _rowsLayout->setContentsMargins(0, 6, 0, 0);
    _rowsLayout->setSpacing(2);
    body->addWidget(_rowsBox);
    body->addStretch(1);

    _scroll = DialogFrame::transparentScroll(content, this);
    _scroll->setObjectName(QStringLiteral("correctionPanelScroll"));
    _scroll->setWidgetResizable(true);
    column->addWidget(_scroll, 1);

    if (_logic) {
        // Logic and session report separately, and one user action may change both. Going through
        // _scheduleRefresh() merges the two into a single update.
        connect(_logic, &TextSmartCorrectionLogic::changed, this, [this] { _scheduleRefresh(); });
        connect(&_logic->session(), &CorrectionSession::changed, this, [this] { _scheduleRefresh(); });
    }
    if (_config) {
        connect(_config, &EditorConfigLogic::changed, this, [this] {
            // The rows carry colours fixed when they were built, and equal edits would normally
            // leave them in place. Setting the shown index to -2, which is meant to match no
            // selection, makes _rebuildRows() replace them.
            _shownSelected = -2;
            _scheduleRefresh();
        });
    }
    ThemeUtil::follow(this, [this] {
        // A theme change needs the same forced rebuild, because the edit text and its buttons hold
        // the old theme's colours.
        _shownSelected = -2;
        _scheduleRefresh();
    });
    // The first fill is direct and not queued, so the panel has its content by the time the
    // constructor returns.
    refresh();
}

// Reads the rows from the widget tree, so no separate list has to be kept in step. A replaced row
// stays among them, hidden, until its deferred deletion has run.
QList<CorrectionEditRow*> TextSmartCorrectionWidget::rows() const {
    return _rowsBox->findChildren<CorrectionEditRow*>(QString(), Qt::FindDirectChildrenOnly);
}

// Merges a burst of changes into one refresh: three signals within one event set the flag once and
// post one call, which then reads the final state. Passing this as the context drops the posted
// call if the panel is destroyed first.
void TextSmartCorrectionWidget::_scheduleRefresh() {
    if (_refreshQueued) {
        return;
    }
    _refreshQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // A direct refresh() in the meantime clears the flag and has already shown the state,
            // so the posted call then does nothing.
            if (_refreshQueued) {
                refresh();
            }
        },
        Qt::QueuedConnection);
}

void TextSmartCorrectionWidget::refresh() {
    // Cleared before any state is read, so a change that arrives during the refresh can queue
    // another one instead of being lost.
    _refreshQueued = false;
    if (!_logic) {
        return;
    }
    // The callbacks below are stored in child widgets and may be tapped after the logic is gone,
    // so they capture this guarded pointer rather than a plain one.
    QPointer<TextSmartCorrectionLogic> logic = _logic;
    CorrectionSession& session = _logic->session();
    // Any one of the three loads turns the spinner and blocks a second refresh until all of them
    // are done.
    const bool loading = _logic->isRefreshing() || session.catalogLoading() || session.balanceLoading();
    _header->setInputs(
        loading,
        [logic] {
            if (logic) {
                ErrorZone::spawn(logic->refreshCorrection());
            }
        },
        [logic] {
            if (logic) {
                logic->closeTextSmartCorrectionPanel();
            }
        });
    _summary->setInputs(session.actualChars(), session.selectedTier(), session.balance(), session.balanceLoading());
    // Left empty when the session cannot start, which disables the button. Its label still comes
    // from startButtonText(), so it can go on showing text while it cannot be pressed.
    std::function<void()> primary;
    if (session.canStart()) {
        primary = [logic] {
            if (logic) {
                logic->onClickCheckBtn();
            }
        };
    }
    std::function<void()> cancel;
    if (session.canCancel()) {
        // The cancel callback talks to the session itself, so it guards the session and not the
        // logic. Left empty, it hides the cancel button.
        QPointer<CorrectionSession> s(&session);
        cancel = [s] {
            if (s) {
                ErrorZone::spawn(s->cancel(true));
            }
        };
    }
    _actions->setInputs(session.startButtonText(), primary, cancel);
    _status->setInputs(session.statusText(), session.statusDetail());
    // Both conditions are needed: edits of a result that is no longer valid must not be accepted
    // in bulk, and a valid result without edits offers nothing to accept.
    _acceptAll->setHidden(!(session.resultValid() && !session.edits().isEmpty()));
    _rebuildRows();
}

// Replaces the suggestion rows when the edits or the selected index differ from those last shown.
// It uses _logic without a test, so it must be called after the check in refresh().
void TextSmartCorrectionWidget::_rebuildRows() {
    const QList<CorrectionEditEntity> edits = _logic->correctedFragmentList();
    const int selected = _logic->selectedIndex();
    const auto same = [](const QList<CorrectionEditEntity>& a, const QList<CorrectionEditEntity>& b) {
        if (a.size() != b.size()) {
            return false;
        }
        for (qsizetype i = 0; i < a.size(); ++i) {
            // Compares identity, position and both texts. A field of the edit that is not listed
            // here can change without the rows being rebuilt, so any new field that a row displays
            // has to be added.
            if (a[i].id != b[i].id || a[i].start != b[i].start || a[i].end != b[i].end ||
                a[i].original != b[i].original || a[i].replacement != b[i].replacement) {
                return false;
            }
        }
        return true;
    };
    // Many refreshes concern just the balance or the status. Keeping the widgets then preserves
    // hover and a press in progress, and avoids flicker.
    if (selected == _shownSelected && same(edits, _shownEdits)) {
        return;
    }
    _shownEdits = edits;
    _shownSelected = selected;
    for (CorrectionEditRow* r : rows()) {
        // Hiding takes the old row out of the layout at once, so old and new rows are not shown
        // together. deleteLater() waits for the event loop, which matters if a handler of that
        // very row is still running.
        r->hide();
        r->deleteLater();
    }
    QPointer<TextSmartCorrectionLogic> logic = _logic;
    for (int i = 0; i < edits.size(); ++i) {
        // Each callback holds its own copy of the edit and passes that, not an index, so it still
        // names the right suggestion after the list has changed.
        const CorrectionEditEntity edit = edits[i];
        auto* row = new CorrectionEditRow(
            edit, i == selected,
            [logic, edit] {
                if (logic) {
                    logic->scroll(edit);
                }
            },
            [logic, edit] {
                if (logic) {
                    logic->ignore(edit);
                }
            },
            [logic, edit] {
                if (logic) {
                    logic->_apply(edit);
                }
            },
            _rowsBox);
        _rowsLayout->addWidget(row);
    }
}

// Fills the background that the transparent scroll area lets through. The editor's own surface
// colour is used when there is a config, otherwise the theme's container colour.
void TextSmartCorrectionWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), _config ? _config->chromeSurfaceColor() : ThemeUtil::containerColor());
}
