/*
 * Gathers the wording, reason list, endpoint and body builder for a room report and passes them to
 * CircleReportDialog, which runs the dialog; this class keeps no state of its own.
 */
#include "pages/spelling/spelling_room_report_dialog.h"

#include "pages/circle/widgets/circle_action_dialogs.h"

void SpellingRoomReportDialog::show(qint64 roomId) {
    ReportDialogConfig c;
    c.title = QStringLiteral("举报房间");
    c.reasonsCaption = QStringLiteral("举报原因");
    c.reasons = {
        {QStringLiteral("name_remark"), QStringLiteral("房间名或备注不当")},
        {QStringLiteral("ad"), QStringLiteral("广告引流")},
        {QStringLiteral("abuse"), QStringLiteral("辱骂攻击")},
        {QStringLiteral("cheat"), QStringLiteral("作弊刷字")},
        {QStringLiteral("other"), QStringLiteral("其他")},
    };
    // Has to stay one of the keys in the list above.
    c.initialReason = QStringLiteral("name_remark");
    c.submitLabel = QStringLiteral("提交举报");
    c.emptyReasonToast = QStringLiteral("请填写举报原因");
    c.successToast = QStringLiteral("举报已提交");
    c.resourceType = QString::fromLatin1(evidenceResourceType);
    c.api = [] { return API::submitRoomReport(); };
    // The room id is captured by value because the callback outlives the call to show.
    c.body = [roomId](const QString& reasonType, const QString& reason) {
        return Json{{"roomId", roomId}, {"reasonType", JsonUtil::s(reasonType)}, {"reason", JsonUtil::s(reason)}};
    };
    c.width = 430;
    CircleReportDialog::show(QString::fromLatin1(tag), c);
}
