/*
 * Builds the community's confirmation and report dialogs and shows them through OverlayManager
 * under a tag, which their buttons later use to close them. A report dialog is driven by a
 * ReportDialogConfig that supplies its texts, reasons, endpoint and request body. Its handlers
 * change the chosen reason, the evidence and the picking and submitting flags, then call refresh,
 * which brings the widgets in line with them. Submitting uploads the evidence image first, if
 * there is one, and then sends the report. The dialog can vanish during any of these waits, so the
 * tasks check a QPointer before touching it again.
 */
#include "pages/circle/widgets/circle_action_dialogs.h"

#include "data/http/http.h"
#include "pages/circle/widgets/circle_small_views.h"
#include "pages/circle/widgets/circle_style.h"
#include "pages/book/characters/widgets/character_wrap_row.h"
#include "pages/learning/widgets/learning_style.h"
#include "platform/overlay/overlay_manager.h"
#include "services/community/report_evidence_upload_util.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/mouse_hover.h"
#include "widget/small_views.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace {

// The surface of the community's small dialogs.
ContainerPanel* circleDialogSurface(int width) {
    auto* surface = new ContainerPanel(10);
    surface->setFixedWidth(width);
    return surface;
}

OverlayOptions circleDialogOptions(const QString& tag) {
    OverlayOptions o;
    o.tag = tag;
    // An opacity of 0.18 gives 255 * 0.18 = 45.9, rounded to an alpha of 46.
    o.maskColor = QColor(0, 0, 0, qRound(255 * 0.18));
    // A click on the mask does not ask the content first, so a report dialog can go away while its
    // request is running.
    o.maskClickCloses = true;
    return o;
}

// Counts code points rather than UTF-16 units, so a surrogate pair counts once and is not split.
// With a letter, an emoji of two units and another letter and a max of 2, the emoji's second unit
// is skipped, the last letter brings the count to 3 at index 3, and the first three units are
// returned.
QString cutToCodePoints(const QString& text, int max) {
    int count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isLowSurrogate() && i > 0 && text.at(i - 1).isHighSurrogate()) {
            continue;
        }
        if (++count > max) {
            return text.left(i);
        }
    }
    return text;
}

} // namespace

// ---- Confirmation

void CircleConfirmDialog::show(const QString& tag, const QString& title, const QString& message,
                               const QString& confirmLabel, bool danger, std::function<void()> action, int width) {
    // The builder and the button handlers hold copies of the arguments, since the buttons are used
    // long after this call has returned.
    OverlayManager::instance().show(
        [tag, title, message, confirmLabel, danger, action, width] {
            auto* surface = circleDialogSurface(width);
            surface->setObjectName(QStringLiteral("circleConfirmDialog"));
            auto* column = new QVBoxLayout(surface);
            column->setContentsMargins(22, 20, 22, 18);
            column->setSpacing(10);
            QLabel* titleLabel = circleLabel(title, 16, ThemeUtil::titleColor(), QFont::DemiBold, surface);
            titleLabel->setObjectName(QStringLiteral("confirmTitle"));
            column->addWidget(titleLabel);
            QLabel* messageLabel = circleLabel(message, 13.5, CircleStyle::secondaryTextColor(), QFont::Normal, surface);
            messageLabel->setObjectName(QStringLiteral("confirmMessage"));
            messageLabel->setWordWrap(true);
            column->addWidget(messageLabel);
            column->addSpacing(6);
            auto* buttons = new QHBoxLayout();
            buttons->setSpacing(10);
            buttons->addStretch(1);
            auto* cancel = new CircleDialogButton(QStringLiteral("取消"), false,
                                                  [tag] { OverlayManager::instance().close(tag); }, surface);
            cancel->setObjectName(QStringLiteral("cancelButton"));
            buttons->addWidget(cancel);
            auto* confirm = new CircleDialogButton(
                confirmLabel, true,
                [tag, action] {
                    // The dialog is told to close before the action starts, so the action must not
                    // count on it being open. With an empty action the button only dismisses the
                    // dialog.
                    OverlayManager::instance().close(tag);
                    if (action) {
                        action();
                    }
                },
                surface);
            confirm->setObjectName(QStringLiteral("confirmButton"));
            // Changes only the fill of the confirm button; the texts and the cancel button stay
            // the same.
            if (danger) {
                confirm->setFillColor([] { return CircleStyle::redAccent(); });
            }
            buttons->addWidget(confirm);
            column->addLayout(buttons);
            return surface;
        },
        circleDialogOptions(tag));
}

// ---- Report dialog

const QList<CircleReportReason>& CircleReportDialogContent::reasons() {
    // The value is what the request carries and the label is what the viewer reads. The value
    // "other" is compared by name in refresh, reportBody and submit, so renaming it here alone
    // would hide the text field for good. The list is built once, and the reference stays valid
    // until the program ends.
    static const QList<CircleReportReason> list = {
        {QStringLiteral("ad"), QStringLiteral("发布相关广告")},
        {QStringLiteral("violation"), QStringLiteral("违规内容，违法相关法律、法规")},
        {QStringLiteral("attack"), QStringLiteral("发布具有人身攻击的内容")},
        {QStringLiteral("infringement"), QStringLiteral("发布涉及侵权内容")},
        {QStringLiteral("other"), QStringLiteral("其他")},
    };
    return list;
}

namespace {

ReportDialogConfig circleReportConfig(qint64 targetId, const QString& targetType, const QString& title) {
    ReportDialogConfig c;
    c.title = title;
    c.reasonsCaption = QStringLiteral("投诉原因");
    c.reasons = CircleReportDialogContent::reasons();
    // Has to be one of the values in reasons, or the dialog opens with no chip selected.
    c.initialReason = QStringLiteral("ad");
    c.submitLabel = QStringLiteral("提交投诉");
    c.emptyReasonToast = QStringLiteral("请填写投诉原因");
    c.successToast = QStringLiteral("投诉已提交");
    c.resourceType = QString::fromLatin1(ReportEvidenceUploadUtil::circleResourceType);
    c.api = [] { return API::submitCircleReport(); };
    // The target is kept inside this closure, so the dialog content never handles it and only
    // supplies the reason. A config for another kind of report can build a different body without
    // changes to the dialog.
    c.body = [targetId, targetType](const QString& reasonType, const QString& reason) {
        Json body = Json::object();
        body["targetType"] = JsonUtil::s(targetType);
        body["targetId"] = targetId;
        body["reasonType"] = JsonUtil::s(reasonType);
        body["reason"] = JsonUtil::s(reason);
        return body;
    };
    return c;
}

} // namespace

// Wraps the target in the community's config and delegates, so both constructors run the same
// setup.
CircleReportDialogContent::CircleReportDialogContent(QString tag, qint64 targetId, QString targetType, QString title)
    : CircleReportDialogContent(std::move(tag), circleReportConfig(targetId, targetType, title)) {}

// _reason is read from the _config member, not from the parameter, which has been moved from by
// then. Members are initialised in the order of their declaration, so _config has to stay declared
// before _reason.
CircleReportDialogContent::CircleReportDialogContent(QString tag, ReportDialogConfig config)
    : _tag(std::move(tag)), _config(std::move(config)), _reason(_config.initialReason) {
    setObjectName(QStringLiteral("circleReportDialog"));
    setFixedWidth(_config.width);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 18, 18, 18);
    column->setSpacing(12);

    auto* head = new QHBoxLayout();
    QLabel* titleLabel = circleLabel(_config.title, 16, ThemeUtil::titleColor(), QFont::DemiBold, this);
    titleLabel->setObjectName(QStringLiteral("reportTitle"));
    head->addWidget(titleLabel, 1);
    auto* close = new MouseHover(this);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setAccessibleName(QStringLiteral("关闭"));
    close->setFixedContentSize(QSize(30, 30));
    close->setCursor(Qt::PointingHandCursor);
    close->setIcon(QStringLiteral("assets/svgs/close.svg"), QSizeF(16, 16), [] { return ThemeUtil::titleColor(); });
    close->setPainter(circleHoverPainter(6));
    const QString closeTag = _tag;
    // Unlike the cancel button, this one is not held back while a report is being sent; submit
    // copes with the dialog closing under it.
    close->setOnTap([closeTag](QWidget*, QPoint) { OverlayManager::instance().close(closeTag); });
    head->addWidget(close);
    column->addLayout(head);

    column->addWidget(circleLabel(_config.reasonsCaption, 13, CircleStyle::secondaryTextColor(), QFont::Normal, this));
    auto* chips = new CharacterWrapRow(8, this);
    for (const CircleReportReason& reason : _config.reasons) {
        const QString value = reason.value;
        auto* chip = new CircleDialogButton(reason.label, false, [this, value] { choose(value); }, chips);
        chip->setObjectName(QStringLiteral("reasonChip"));
        // Lets refresh find the chip that belongs to the chosen reason without a second list of
        // values.
        chip->setProperty("reasonValue", value);
        chip->setBordered(true);
        chip->setHeight(32);
        chips->addWidget(chip);
        _chips.append(chip);
    }
    column->addWidget(chips);

    _text = new QPlainTextEdit(this);
    _text->setObjectName(QStringLiteral("reasonText"));
    _text->setPlaceholderText(QStringLiteral("请填写具体原因"));
    _text->setFixedHeight(88);
    _text->setFrameShape(QFrame::NoFrame);
    {
        QPalette pal = _text->palette();
        pal.setColor(QPalette::Base, ThemeUtil::pageBgColor());
        pal.setColor(QPalette::Text, ThemeUtil::titleColor());
        pal.setColor(QPalette::PlaceholderText, ThemeUtil::placeholderColor());
        _text->setPalette(pal);
    }
    // setPlainText emits textChanged again, so this handler runs once more inside itself. That
    // second run finds the text already within the limit, changes nothing and ends the chain. The
    // cursor is moved to the end because replacing the text puts it back at the start.
    connect(_text, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = _text->toPlainText();
        const QString cut = cutToCodePoints(text, maxReasonLength);
        if (cut != text) {
            _text->setPlainText(cut);
            _text->moveCursor(QTextCursor::End);
        }
    });
    column->addWidget(_text);

    auto* evidence = new QHBoxLayout();
    evidence->setSpacing(8);
    evidence->addWidget(new CircleSvgIcon(QStringLiteral("assets/svgs/circle_image.svg"), 18,
                                          CircleStyle::secondaryTextColor(), this));
    // Created empty; the refresh at the end of the constructor sets its text, as it depends on
    // whether an image is chosen.
    _evidenceLabel = circleLabel(QString(), 13, CircleStyle::secondaryTextColor(), QFont::Normal, this);
    _evidenceLabel->setObjectName(QStringLiteral("evidenceLabel"));
    evidence->addWidget(_evidenceLabel, 1);
    _pickButton = new CircleDialogButton(QStringLiteral("选择"), false, [this] {
        // Keeps a second tap from opening another picker, and keeps the image from changing once
        // the report is on its way.
        if (!_picking && !_submitting) {
            ErrorZone::spawn(pickEvidence());
        }
    }, this);
    _pickButton->setObjectName(QStringLiteral("pickEvidenceButton"));
    _pickButton->setBordered(true);
    _pickButton->setHeight(30);
    evidence->addWidget(_pickButton);
    // Only forgets the chosen file. Nothing is uploaded before submit, so there is nothing to take
    // back on the server.
    _removeButton = new CircleDialogButton(QStringLiteral("移除"), false, [this] {
        if (!_submitting) {
            _evidence.reset();
            refresh();
        }
    }, this);
    _removeButton->setObjectName(QStringLiteral("removeEvidenceButton"));
    _removeButton->setBordered(true);
    _removeButton->setHeight(30);
    evidence->addWidget(_removeButton);
    column->addLayout(evidence);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(10);
    buttons->addStretch(1);
    _cancelButton = new CircleDialogButton(QStringLiteral("取消"), false, [this] {
        if (!_submitting) {
            OverlayManager::instance().close(_tag);
        }
    }, this);
    _cancelButton->setObjectName(QStringLiteral("cancelButton"));
    buttons->addWidget(_cancelButton);
    _submitButton = new CircleDialogButton(_config.submitLabel, true, [this] {
        // One report at a time: the flag is set in submit before its first request and cleared
        // again only when the upload or the request fails.
        if (!_submitting) {
            ErrorZone::spawn(submit());
        }
    }, this);
    _submitButton->setObjectName(QStringLiteral("submitButton"));
    buttons->addWidget(_submitButton);
    column->addLayout(buttons);
    // Has to come last, because refresh uses the chips, the text field and all the buttons created
    // above.
    refresh();
}

// Ignored during submission, so the selected chip keeps matching the report being sent. Text
// already written for "other" is kept when another reason is chosen and is there again on
// switching back.
void CircleReportDialogContent::choose(const QString& value) {
    if (_submitting) {
        return;
    }
    _reason = value;
    refresh();
}

// The one place where state becomes visible: it reads the reason, the evidence and the two flags
// and sets every widget that depends on them. Code that changes one of these has to call it
// afterwards. It can be repeated freely, as it changes none of them.
void CircleReportDialogContent::refresh() {
    for (CircleDialogButton* chip : _chips) {
        chip->setSelected(chip->property("reasonValue").toString() == _reason);
        chip->setActive(!_submitting);
    }
    _text->setVisible(_reason == QLatin1String("other"));
    _text->setReadOnly(_submitting);
    _evidenceLabel->setText(_evidence ? QStringLiteral("已选择证据图") : QStringLiteral("可选上传1张证据图"));
    QPalette pal = _evidenceLabel->palette();
    pal.setColor(QPalette::WindowText, _evidence ? ThemeUtil::titleColor() : CircleStyle::secondaryTextColor());
    _evidenceLabel->setPalette(pal);
    // Picking takes precedence over an image already chosen: while a replacement is being picked
    // the label shows the picking text, and afterwards it goes back to the one for replacing.
    _pickButton->setLabel(_picking ? QStringLiteral("选择中") : _evidence ? QStringLiteral("更换") : QStringLiteral("选择"));
    _pickButton->setActive(!_picking && !_submitting);
    _removeButton->setVisible(_evidence.has_value());
    _removeButton->setActive(!_submitting);
    _cancelButton->setActive(!_submitting);
    _submitButton->setLabel(_submitting ? QStringLiteral("提交中") : _config.submitLabel);
    _submitButton->setActive(!_submitting);
}

// For a preset reason the chip's label is sent as the text and anything written is ignored: "ad"
// goes out with 发布相关广告. For "other" the written text is sent. A value found in no config entry
// also falls back to the written text.
Json CircleReportDialogContent::reportBody(const QString& writtenReason) const {
    QString reason = writtenReason;
    if (_reason != QLatin1String("other")) {
        for (const CircleReportReason& r : _config.reasons) {
            if (r.value == _reason) {
                reason = r.label;
            }
        }
    }
    return _config.body(_reason, reason);
}

QCoro::Task<void> CircleReportDialogContent::pickEvidence() {
    // The dialog may be closed while the picker is open. After the wait only this pointer tells
    // whether the members still exist, so it is tested before the first of them is touched.
    QPointer<CircleReportDialogContent> self(this);
    _picking = true;
    refresh();
    QCoro::Task<std::optional<QString>> picking = ReportEvidenceUploadUtil::pickImage();
    const std::optional<QString> file = co_await picking;
    if (!self) {
        co_return;
    }
    _picking = false;
    // A cancelled picker returns none and leaves an earlier image in place.
    if (file) {
        _evidence = file;
    }
    refresh();
}

QCoro::Task<void> CircleReportDialogContent::submit() {
    QPointer<CircleReportDialogContent> self(this);
    // Copied because closing the dialog after the reply needs the tag, and by then this object may
    // be gone.
    const QString tag = _tag;
    const QString written = _text->toPlainText().trimmed();
    // The text is trimmed, so blanks alone count as empty. This returns before _submitting is set,
    // which leaves the dialog open and usable for another try.
    if (_reason == QLatin1String("other") && written.isEmpty()) {
        QCoro::Task<void> toasting = HUDUtil::showToast(_config.emptyReasonToast);
        co_await toasting;
        co_return;
    }
    _submitting = true;
    refresh();
    // A closed dialog drops the state changes, not the report: it is sent all the same.
    Json body = reportBody(written);
    // The evidence, the toast text and the endpoint are copied before the first wait of the
    // sending path. From there on the task works with locals and reaches the dialog only through
    // self.
    const std::optional<QString> evidence = _evidence;
    const QString successToast = _config.successToast;
    const API api = _config.api();
    if (evidence) {
        QCoro::Task<std::optional<ReportEvidenceUploadResult>> uploading =
            ReportEvidenceUploadUtil::upload(*evidence, _config.resourceType);
        const std::optional<ReportEvidenceUploadResult> uploaded = co_await uploading;
        // A failed upload ends the attempt: the report is not sent without the image the viewer
        // chose. If the dialog is still there, it is unlocked for another try.
        if (!uploaded) {
            if (self) {
                self->_submitting = false;
                self->refresh();
            }
            co_return;
        }
        // The two evidence keys exist only when an image was uploaded; without one the body goes
        // out just as the config built it.
        body["evidenceResourceId"] = JsonUtil::s(uploaded->evidenceResourceId);
        body["evidenceImageKey"] = JsonUtil::s(uploaded->evidenceImageKey);
    }
    HttpRequestArgs args;
    args.data = body;
    QCoro::Task<ResponseEntity> sending = Http::request(api, std::move(args));
    const ResponseEntity reply = co_await sending;
    if (reply.isSuccess()) {
        OverlayManager::instance().close(tag);
        QCoro::Task<void> toasting = HUDUtil::showToast(successToast);
        co_await toasting;
        co_return;
    }
    // After a refusal the dialog stays open with its reason, text and image, so the viewer can
    // submit again. A retry goes through the whole of submit and uploads the image anew. The
    // server's message is shown even if the dialog has been closed.
    if (self) {
        self->_submitting = false;
        self->refresh();
    }
    QCoro::Task<void> toasting = HUDUtil::showToast(reply.message);
    co_await toasting;
}

void CircleReportDialog::show(const QString& tag, qint64 targetId, const QString& targetType, const QString& title) {
    show(tag, circleReportConfig(targetId, targetType, title));
}

// The surface and the content both take their width from the config, and the layout between them
// has no margins because the content brings its own.
void CircleReportDialog::show(const QString& tag, const ReportDialogConfig& config) {
    OverlayManager::instance().show(
        [tag, config] {
            auto* surface = circleDialogSurface(config.width);
            surface->setObjectName(QStringLiteral("circleReportDialogSurface"));
            auto* layout = new QVBoxLayout(surface);
            layout->setContentsMargins(0, 0, 0, 0);
            // Created without a parent; adding it to the layout makes the surface its owner, so it
            // is destroyed together with the surface.
            layout->addWidget(new CircleReportDialogContent(tag, config));
            return surface;
        },
        circleDialogOptions(tag));
}
