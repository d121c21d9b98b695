#include "data/speech/speech_download.h"
#include "data/speech/speech_download_errors.h"
#include "tvlo_onnxruntime/src/speech_errors.h"

#include <gtest/gtest.h>

namespace {

TEST(SpeechSafeError, OneTextPerFailure) {
    const std::pair<std::exception_ptr, QString> cases[] = {
        {std::make_exception_ptr(SpeechStateError(QStringLiteral("正文为空"))),
         QStringLiteral("正文为空")},
        {std::make_exception_ptr(SpeechFormatError(QStringLiteral("资源清单不完整"))),
         QStringLiteral("资源清单不完整")},
        // The worker's text form carried across once more as a state error.
        {std::make_exception_ptr(SpeechStateError(QStringLiteral("FormatException: 资源清单不完整"))),
         QStringLiteral("资源清单不完整")},
        {std::make_exception_ptr(std::runtime_error("Exception:\t 出错了")),
         QStringLiteral("出错了")},
        {std::make_exception_ptr(SpeechArgumentError(QStringLiteral("maxTokens 过小：31"))),
         QStringLiteral("Invalid argument(s): maxTokens 过小：31")},
        {std::make_exception_ptr(SpeechStateError(QStringLiteral("模型 Bad state: 损坏"))),
         QStringLiteral("模型 Bad state: 损坏")},
        {std::make_exception_ptr(SpeechDownloadCancelledError()),
         QStringLiteral("下载已暂停，可在同一任务内继续")},
        {std::make_exception_ptr(SpeechDownloadTransportError(QStringLiteral("status 503"))),
         QStringLiteral("下载连接失败，请检查网络后继续当前任务")},
        {std::make_exception_ptr(
             SpeechFileSystemError(QStringLiteral("无法写入"), QStringLiteral("/tmp/x"))),
         QStringLiteral("文件读写失败，请检查可用空间和目录权限")},
    };
    for (const auto& [failure, text] : cases) {
        EXPECT_EQ(SpeechDownload::safeError(failure), text) << text.toStdString();
    }
    EXPECT_EQ(QString::fromUtf8(SpeechStateError(QStringLiteral("正文为空")).what()),
              QStringLiteral("Bad state: 正文为空"));
    EXPECT_FALSE(SpeechDownload::safeError(std::make_exception_ptr(42)).isEmpty());
}

} // namespace
