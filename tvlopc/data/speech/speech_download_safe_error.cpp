#include "speech_download.h"

#include "speech_download_errors.h"
#include "tvlo_onnxruntime/src/speech_errors.h"

#include <QRegularExpression>

QString SpeechDownload::safeError(std::exception_ptr failure) {
    try {
        if (failure) {
            std::rethrow_exception(failure);
        }
    } catch (const SpeechDownloadCancelledError&) {
        return QStringLiteral("下载已暂停，可在同一任务内继续");
    } catch (const SpeechDownloadTransportError&) {
        return QStringLiteral("下载连接失败，请检查网络后继续当前任务");
    } catch (const SpeechFileSystemError&) {
        return QStringLiteral("文件读写失败，请检查可用空间和目录权限");
    } catch (const std::exception& error) {
        // The worker carries failures across as their text form, so a message may arrive with
        // its kind's label once or twice in front; the writer sees the message alone.
        static const QRegularExpression labels(
            QStringLiteral("^(?:(?:Bad state|FormatException|Exception):\\s*)+"));
        QString text = QString::fromUtf8(error.what());
        text.remove(labels);
        return text;
    } catch (...) {
    }
    return QStringLiteral("朗读出错了，请稍后重试");
}
