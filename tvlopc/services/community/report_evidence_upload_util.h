#pragma once
// The evidence picture of a report: picked from the file panel, re-encoded as a JPEG within
// 1600 × 1600 into the temporary folder, then stored through the resource protocol (token,
// put, confirm; the stored object is deleted again when the confirmation is refused). Both
// steps show their own toasts and answer none on failure.
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

struct ReportEvidenceUploadResult {
    QString evidenceResourceId;
    QString evidenceImageKey;
};

class ReportEvidenceUploadUtil {
public:
    static constexpr const char* folder = "report_evidence";
    static constexpr const char* circleResourceType = "circle_report_evidence";
    static constexpr const char* uploadFailedText = "证据图上传失败，请稍后重试";
    static constexpr int maxSide = 1600;

    // The prepared file's absolute path; none when cancelled or on failure (toasted).
    static QCoro::Task<std::optional<QString>> pickImage();
    // The prepared bytes of a picked file under <temporary>/report_evidence; throws with the
    // writer's text.
    static QCoro::Task<QString> prepareFile(QString path);
    static QCoro::Task<std::optional<ReportEvidenceUploadResult>> upload(QString file, QString resourceType);
};
