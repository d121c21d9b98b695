#pragma once
// Proves that a picture decodes completely: every frame is decoded once and released, at a
// 1 × 1 output where the decoder can scale while decoding. Runs on a worker.
#include <QByteArray>
#include <QString>
#include <qcoro/qcorotask.h>
#include <stdexcept>

class QIODevice;

class ImageValidationException : public std::runtime_error {
public:
    ImageValidationException() : std::runtime_error("图片文件不完整或已损坏，请重新选择") {}
};

struct ImageValidationResult {
    int frameCount = 0;
    int height = 0;
    int width = 0;
};

class ImageValidationUtil {
public:
    static QCoro::Task<ImageValidationResult> validateFile(QString path);
    static QCoro::Task<ImageValidationResult> validateBytes(QByteArray bytes);
    // Synchronous forms for code already on a worker; throw ImageValidationException.
    static ImageValidationResult validateFileBlocking(const QString& path);
    static ImageValidationResult validateBytesBlocking(const QByteArray& bytes);

    // Raises the decoders' allocation limit once so that pictures up to the upload limit of
    // 30000 px on a side can be decoded at all (Qt refuses more than 128 MiB by default).
    static void ensureDecoderAllocationLimit();
};
