#include "speech_engine_fixture.h"
#include "support/coro.h"
#include "tvlo_onnxruntime/src/audio/speech_audio.h"
#include "tvlo_onnxruntime/src/text/kokoro_frontend.h"
#include "tvlo_onnxruntime/src/worker/kokoro_worker.h"

#include <QCryptographicHash>
#include <QtEndian>
#include <cmath>
#include <vector>

namespace {

using namespace speechengine;
using Request = KokoroWorkerProtocol::Request;

// 150 one-id words (generated lexicon entries), a comma and 30 more: long enough that every
// budget cuts it differently.
QString longSentence() {
    QString text;
    // These are U+4E00 to U+4E95; the second run starts at offset 200, so no character appears
    // twice.
    for (int k = 0; k < 150; ++k) {
        text += QChar(char16_t(0x4E00 + k));
    }
    text += QStringLiteral("，");
    for (int k = 0; k < 30; ++k) {
        text += QChar(char16_t(0x4E00 + 200 + k));
    }
    return text + QStringLiteral("。");
}

Request request(int id, const QString& directory, std::optional<QString> text, int voice = 0,
                double speed = 1.0, bool trim = false) {
    // A request without text only loads the folder; trimming is off by default so that samples can
    // be compared one by one.
    return Request{id, directory, std::move(text), voice, speed, trim};
}

// The 16-bit samples of a clip the worker wrote, after checking its format.
std::vector<qint16> clipSamples(const QByteArray& wav) {
    // Offsets in the plain 44-byte WAV header: 22 channels, 24 sample rate, 34 bits per sample, 40
    // size of the sample data.
    EXPECT_GE(wav.size(), 44);
    EXPECT_EQ(wav.left(4), "RIFF");
    EXPECT_EQ(qFromLittleEndian<quint16>(wav.constData() + 22), 1) << "mono";
    EXPECT_EQ(qFromLittleEndian<quint32>(wav.constData() + 24), 24000u);
    EXPECT_EQ(qFromLittleEndian<quint16>(wav.constData() + 34), 16);
    EXPECT_EQ(qFromLittleEndian<quint32>(wav.constData() + 40), quint32(wav.size() - 44));
    std::vector<qint16> samples;
    for (qsizetype at = 44; at + 1 < wav.size(); at += 2) {
        samples.push_back(qFromLittleEndian<qint16>(wav.constData() + at));
    }
    return samples;
}

// What the stand-in model gives for the chunks, untrimmed, as 16-bit samples: per chunk 0, the
// ids times the speed, 0, then the voice's row for the chunk's length (negated by the variant).
std::vector<qint16> expectedSamples(const QList<QList<int>>& chunks, int voice, double speed,
                                    float styleSign = 1.0f) {
    std::vector<qint16> out;
    const auto put = [&](float x) {
        // Mirrors the conversion to 16 bits. An id of 1 at speed 0.74 gives 0.74 * 32767 =
        // 24247.58, so 24248; an id of 2 gives 1.48 and is clamped to 32767.
        out.push_back(qint16(std::round(std::clamp(x, -1.0f, 1.0f) * 32767.0f)));
    };
    for (const QList<int>& chunk : chunks) {
        put(0);
        for (const int id : chunk) {
            put(float(id) * float(speed));
        }
        put(0);
        // The row is picked by the number of ids without the two zeros, and its first value is
        // that number over 1024. For 47 ids this gives 1503.95, so a sample of 1504 shows that row
        // 47 was read.
        for (const float value : markedRow(voice, int(chunk.size()))) {
            put(styleSign * value);
        }
    }
    return out;
}

QByteArray readLexicon(const ModelFolder& folder) {
    QFile file(folder.path() + QStringLiteral("/lexicon-zh.txt"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

using KokoroWorkerEngineTest = RuntimeTest;

TEST_F(KokoroWorkerEngineTest, ReadsTheRowOfEachChunkLengthAndJoinsTheChunks) {
    const ModelFolder folder;
    folder.markVoice(4);
    // 102 is the highest voice number the engine accepts, so its rows are the last in voices.bin.
    folder.markVoice(102);
    const KokoroFrontend frontend(folder.path());
    const QString text = longSentence();
    // 64 × 0.74 = 47.36: a budget of 47, which cuts the sentence otherwise than 48 does.
    const QList<QList<int>> chunks = frontend.encode(text, 47);
    // The two guards make sure the text can tell a budget of 47 from 48 and yields several chunks
    // to join.
    ASSERT_NE(chunks, frontend.encode(text, 48));
    ASSERT_GT(chunks.size(), 2);

    KokoroWorkerEngine engine(std::nullopt);
    const auto warm = engine.handle(request(1, folder.path(), std::nullopt));
    EXPECT_EQ(warm.id, 1);
    EXPECT_FALSE(warm.error);
    EXPECT_TRUE(warm.data.isEmpty());
    for (const int voice : {4, 102}) {
        const auto reply = engine.handle(request(2, folder.path(), text, voice, 0.74));
        ASSERT_FALSE(reply.error) << reply.error->toStdString();
        EXPECT_EQ(reply.id, 2);
        EXPECT_EQ(clipSamples(reply.data), expectedSamples(chunks, voice, 0.74)) << voice;
    }
}

TEST(KokoroWorkerBudget, FollowsTheSpeed) {
    // The budget is 64 times the speed, rounded down and capped at 96: 0.74 gives 47.36 and so 47,
    // while 2.0 would give 128 and is held at 96.
    const std::pair<double, int> cases[] = {{0.5, 32}, {0.74, 47}, {1.0, 64}, {1.25, 80}, {1.5, 96}, {2.0, 96}};
    for (const auto& [speed, budget] : cases) {
        EXPECT_EQ(KokoroWorkerProtocol::tokenBudget(speed), budget) << speed;
    }
}

TEST_F(KokoroWorkerEngineTest, AnswersEveryBadRequestWithItsTextAndKeepsServing) {
    const ModelFolder folder;
    KokoroWorkerEngine engine(std::nullopt);
    const QString text = QStringLiteral("中华人民。");
    // Checks for every failure that the reply keeps the request's id and carries no audio. A
    // request that succeeds yields an empty text here, which then fails the comparison.
    const auto failure = [&](const Request& r) {
        const auto reply = engine.handle(r);
        EXPECT_EQ(reply.id, r.id);
        EXPECT_TRUE(reply.data.isEmpty());
        return reply.error.value_or(QString());
    };
    EXPECT_EQ(failure(request(1, folder.path(), text, 103)), QStringLiteral("FormatException: 音色编号错误"));
    EXPECT_EQ(failure(request(2, folder.path(), text, -1)), QStringLiteral("FormatException: 音色编号错误"));
    EXPECT_EQ(failure(request(3, folder.path(), text, 0, 2.01)),
              QStringLiteral("Invalid argument(s): 朗读语速不正确"));
    EXPECT_EQ(failure(request(4, folder.path(), text, 0, std::nan(""))),
              QStringLiteral("Invalid argument(s): 朗读语速不正确"));
    EXPECT_EQ(failure(request(5, folder.path(), QStringLiteral("坏"))),
              QStringLiteral("FormatException: 本地词典暂未收录“坏”，可手动改用系统音色"));
    EXPECT_FALSE(engine.handle(request(6, folder.path(), text, 0, 2.0)).error);
}

TEST_F(KokoroWorkerEngineTest, RefusesAChunkWithoutAStyleRowBeforeReadingIt) {
    // One word of 520 ids cannot be cut between words, so it stays a single chunk beyond every
    // budget.
    QByteArray word = "长";
    for (int i = 0; i < 520; ++i) {
        word += " p1";
    }
    const ModelFolder folder;
    folder.write("lexicon-zh.txt", readLexicon(folder) + word + "\n");
    // Row offsets run on from voice to voice, so with voice 0 a row 520 would still fall inside
    // the file; the last voice is the one where the read would leave it.
    KokoroWorkerEngine engine(std::nullopt);
    // Voice 102's row 520 would lie past the end of voices.bin.
    EXPECT_EQ(engine.handle(request(1, folder.path(), QStringLiteral("长"), 102)).error.value_or(QString()),
              QStringLiteral("Invalid argument(s): 朗读参数不正确"));
}

TEST_F(KokoroWorkerEngineTest, LoadsADirectoryOnceAndOnlyOne) {
    const ModelFolder first;
    const ModelFolder second;
    KokoroWorkerEngine engine(std::nullopt);
    const QString text = QStringLiteral("中华。");
    ASSERT_FALSE(engine.handle(request(1, first.path(), std::nullopt)).error);
    EXPECT_EQ(engine.loadedDirectory(), first.path());
    // Loaded: a damaged model file on disk no longer matters.
    first.useModel(QStringLiteral("garbage.onnx"));
    EXPECT_FALSE(engine.handle(request(2, first.path(), text)).error);
    EXPECT_FALSE(engine.handle(request(3, second.path(), text)).error);
    EXPECT_EQ(engine.loadedDirectory(), second.path());
    // The first model was let go: going back loads it again, from the damaged file.
    const auto again = engine.handle(request(4, first.path(), text));
    ASSERT_TRUE(again.error);
    EXPECT_TRUE(again.error->startsWith(QStringLiteral("Bad state: 本机模型运行失败："))) << again.error->toStdString();
    // The failed load leaves the engine empty; the second folder is not kept as a fallback.
    EXPECT_TRUE(engine.loadedDirectory().isEmpty());
}

TEST_F(KokoroWorkerEngineTest, AFailedLoadLeavesNothingLoadedAndIsRetried) {
    const ModelFolder folder;
    const QByteArray lexicon = readLexicon(folder);
    // A single entry is too few for a complete dictionary, so loading fails at the lexicon.
    folder.write("lexicon-zh.txt", "中 p27\n");
    KokoroWorkerEngine engine(std::nullopt);
    EXPECT_EQ(engine.handle(request(1, folder.path(), std::nullopt)).error.value_or(QString()),
              QStringLiteral("FormatException: 读音词典不完整"));
    EXPECT_TRUE(engine.loadedDirectory().isEmpty());
    folder.write("lexicon-zh.txt", lexicon);
    EXPECT_FALSE(engine.handle(request(2, folder.path(), std::nullopt)).error);
    EXPECT_EQ(engine.loadedDirectory(), folder.path());

    // One style row is 256 floats of 4 bytes, so this file is short by exactly one row, and that
    // is already refused.
    const ModelFolder shortVoices(QStringLiteral("stub.onnx"), KokoroWorkerProtocol::voicesBytes - 1024);
    EXPECT_EQ(engine.handle(request(3, shortVoices.path(), std::nullopt)).error.value_or(QString()),
              QStringLiteral("FormatException: 音色文件长度错误"));
    EXPECT_TRUE(engine.loadedDirectory().isEmpty());
}

TEST_F(KokoroWorkerEngineTest, TrimmingKeepsASilentChunkWhole) {
    const ModelFolder folder(QStringLiteral("silent.onnx"));
    const KokoroFrontend frontend(folder.path());
    const qsizetype chunks = frontend.encode(longSentence(), 64).size();
    ASSERT_GT(chunks, 1);
    KokoroWorkerEngine engine(std::nullopt);
    // The last argument turns trimming on. At speed 1.0 the budget is 64, so the count above is
    // the number of chunks the engine makes.
    const auto reply = engine.handle(request(1, folder.path(), longSentence(), 0, 1.0, true));
    ASSERT_FALSE(reply.error) << reply.error->toStdString();
    // Each chunk is 300 samples of silence; none is dropped.
    EXPECT_GE(qsizetype(clipSamples(reply.data).size()), chunks);
}

TEST_F(KokoroWorkerEngineTest, LoadsTheProcessorVariantWhenThePatchApplies) {
    const auto read = [](const QString& name) {
        QFile file(stubModel(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const auto digest = [](const QByteArray& bytes) {
        return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    };
    const QByteArray shipped = read(QStringLiteral("stub.onnx"));
    const QByteArray variant = read(QStringLiteral("variant.onnx"));
    const KokoroModelPatch patch{QString::fromLatin1(read(QStringLiteral("variant.patch"))), shipped.size(),
                                 digest(shipped), variant.size(), digest(variant)};
    const ModelFolder folder;
    // Unmarked voices are all zeros, whose negation looks the same; marked rows let the test tell
    // the variant from the shipped model.
    folder.markVoice(0);
    KokoroWorkerEngine engine(patch);
    const QString text = QStringLiteral("中华人民。");
    const auto reply = engine.handle(request(1, folder.path(), text));
    ASSERT_FALSE(reply.error) << reply.error->toStdString();
    const KokoroFrontend frontend(folder.path());
    // The variant answers the style negated.
    EXPECT_EQ(clipSamples(reply.data), expectedSamples(frontend.encode(text, 64), 0, 1.0, -1.0f));
    EXPECT_TRUE(QFileInfo::exists(folder.path() + QStringLiteral("/.kokoro-cpu-") + patch.variantDigest +
                                  QStringLiteral(".onnx")));
}

// The failure text of a finished future, or "" when it succeeded.
template <typename T>
QString failureOf(const QFuture<T>& future) {
    EXPECT_TRUE(tvlo::test::waitUntil([&] { return future.isFinished(); }));
    try {
        // Works on a copy because waitForFinished is not const; copies share the same state. It
        // rethrows an exception stored in the future, and only SpeechStateError is turned into
        // text.
        QFuture<T>(future).waitForFinished();
        // QFuture<void> has no result to fetch.
        if constexpr (!std::is_void_v<T>) {
            (void)QFuture<T>(future).result();
        }
    } catch (const SpeechStateError& error) {
        return error.message();
    }
    return QString();
}

using KokoroWorkerTest = RuntimeTest;

TEST_F(KokoroWorkerTest, ServesRequestsInOrderOnItsThread) {
    const ModelFolder folder;
    folder.markVoice(1);
    KokoroWorker worker(std::nullopt);
    QStringList answered;
    QFuture<void> warm = worker.warmUp(folder.path()).then([&] { answered << QStringLiteral("warm"); });
    QFuture<QByteArray> first = worker.synthesize(folder.path(), longSentence(), 1, 1.0);
    QFuture<QByteArray> second = worker.synthesize(folder.path(), QStringLiteral("你好。"), 1, 1.0);
    QFuture<QByteArray> bad = worker.synthesize(folder.path(), QStringLiteral("你好。"), 103, 1.0);
    first.then([&](const QByteArray&) { answered << QStringLiteral("first"); });
    second.then([&](const QByteArray&) { answered << QStringLiteral("second"); });
    // This request was sent last, so once it has failed the three before it must have been
    // answered.
    EXPECT_EQ(failureOf(bad), QStringLiteral("FormatException: 音色编号错误"));
    EXPECT_EQ(answered, (QStringList{QStringLiteral("warm"), QStringLiteral("first"), QStringLiteral("second")}));
    // Trimmed and normalised, still a clip of the format.
    const std::vector<qint16> samples = clipSamples(first.result());
    EXPECT_FALSE(samples.empty());
    EXPECT_TRUE(SpeechAudio::duration(second.result()).has_value());
    EXPECT_EQ(failureOf(worker.close()), QString());
}

TEST_F(KokoroWorkerTest, WarmUpFailsWithTheLoadingFailure) {
    const ModelFolder folder(QStringLiteral("stub.onnx"), 1024);
    KokoroWorker worker(std::nullopt);
    // The engine's failure reaches the caller with its text unchanged, and the worker can still be
    // closed.
    EXPECT_EQ(failureOf(worker.warmUp(folder.path())), QStringLiteral("FormatException: 音色文件长度错误"));
    EXPECT_EQ(failureOf(worker.close()), QString());
}

TEST_F(KokoroWorkerTest, CloseAnswersWhatWasSentAndRefusesTheRest) {
    const ModelFolder folder;
    KokoroWorker worker(std::nullopt);
    // Order matters here: this request is sent before close and must still be answered, while the
    // later ones are refused.
    QFuture<QByteArray> running = worker.synthesize(folder.path(), longSentence(), 0, 1.0);
    QFuture<void> closing = worker.close();
    QFuture<void> again = worker.close();
    QFuture<QByteArray> late = worker.synthesize(folder.path(), longSentence(), 0, 1.0);
    // Refused at once, without reaching the worker.
    ASSERT_TRUE(late.isFinished());
    EXPECT_EQ(failureOf(late), QStringLiteral("朗读已关闭"));
    EXPECT_EQ(failureOf(worker.warmUp(folder.path())), QStringLiteral("朗读已关闭"));
    // Waits for the close. That the first request is then already finished, with no wait of its
    // own, shows that close ends only after the requests sent before it.
    EXPECT_EQ(failureOf(closing), QString());
    EXPECT_TRUE(running.isFinished());
    EXPECT_EQ(failureOf(running), QString());
    EXPECT_FALSE(running.result().isEmpty());
    EXPECT_TRUE(again.isFinished());

    KokoroWorker unused(std::nullopt);
    // With no request sent there is nothing to wait for, so the future is finished on return.
    EXPECT_TRUE(unused.close().isFinished());
}

} // namespace
