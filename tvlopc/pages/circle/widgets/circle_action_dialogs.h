#pragma once
// The dialogs of a post's more menu: the confirmation of an action that cannot be taken back
// lightly, and the report dialog with its reasons, written reason and evidence picture.
#include "data/http/api.h"
#include "extension/json_util.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class CircleDialogButton;
class QLabel;
class QPlainTextEdit;

class CircleConfirmDialog {
public:
    // Centred, 390 wide unless told, black mask at 18 % that closes it; the confirm button
    // closes the dialog first and then runs the action.
    static void show(const QString& tag, const QString& title, const QString& message, const QString& confirmLabel,
                     bool danger, std::function<void()> action, int width = 390);
};

struct CircleReportReason {
    QString value;
    QString label;
};

// What one kind of report dialog asks and sends; the community's reports and the writing
// rooms' share the dialog.
struct ReportDialogConfig {
    QString title;
    QString reasonsCaption;
    QList<CircleReportReason> reasons;
    QString initialReason;
    QString submitLabel;
    QString emptyReasonToast;
    QString successToast;
    QString resourceType; // of the evidence picture
    std::function<API()> api;
    // The body for the chosen reason code and the reason text sent with it.
    std::function<Json(const QString& reasonType, const QString& reason)> body;
    int width = 440;
};

class CircleReportDialogContent : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxReasonLength = 120;
    static const QList<CircleReportReason>& reasons();

    CircleReportDialogContent(QString tag, qint64 targetId, QString targetType, QString title);
    CircleReportDialogContent(QString tag, ReportDialogConfig config);

    QString reasonValue() const { return _reason; }
    bool isSubmitting() const { return _submitting; }
    bool isPicking() const { return _picking; }
    std::optional<QString> evidenceFile() const { return _evidence; }
    // The report body of the chosen reason, without evidence.
    Json reportBody(const QString& writtenReason) const;

private:
    void choose(const QString& value);
    void refresh();
    QCoro::Task<void> pickEvidence();
    QCoro::Task<void> submit();

    QString _tag;
    ReportDialogConfig _config;
    QString _reason;
    bool _submitting = false;
    bool _picking = false;
    std::optional<QString> _evidence;
    QList<CircleDialogButton*> _chips;
    QPlainTextEdit* _text = nullptr;
    QLabel* _evidenceLabel = nullptr;
    CircleDialogButton* _pickButton = nullptr;
    CircleDialogButton* _removeButton = nullptr;
    CircleDialogButton* _cancelButton = nullptr;
    CircleDialogButton* _submitButton = nullptr;
};

class CircleReportDialog {
public:
    static void show(const QString& tag, qint64 targetId, const QString& targetType, const QString& title);
    // Any report dialog: centred, black mask at 18 % that closes it.
    static void show(const QString& tag, const ReportDialogConfig& config);
};
