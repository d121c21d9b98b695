#include "speech_engine_fixture.h"
#include "tvlo_onnxruntime/src/model/kokoro_session.h"

#include <QFileInfo>
#include <cmath>
#include <limits>
#include <vector>

namespace {

using namespace speechengine;

const std::vector<float> zeroStyle(256, 0.0f);

// Ids run from 1 to 170 and start again, so 0 never occurs and stays recognisable as the frame.
QList<int> tokenRun(int count) {
    QList<int> tokens;
    for (int i = 0; i < count; ++i) {
        tokens.append(1 + i % 170);
    }
    return tokens;
}

using KokoroSessionLoading = RuntimeTest;

TEST_F(KokoroSessionLoading, OpensTheRuntimeFromTheVariableOrBesideTheProgram) {
    const QString stub = stubModel(QStringLiteral("stub.onnx"));
    EXPECT_EQ(KokoroSession(stub).runtimeVersion(), QStringLiteral("1.30.0"));
    {
        // Empty means unset: lib/ beside the program's bin/ folder.
        const ScopedEnv empty("TVLO_ONNX_LIBRARY", QByteArray());
        EXPECT_EQ(QFileInfo(OnnxRuntimeBindings::libraryPath()).canonicalFilePath(),
                  QFileInfo(fetchedRuntime()).canonicalFilePath());
        if (QFileInfo::exists(fetchedRuntime())) {
            // Braces are needed: KokoroSession(stub); would declare a new variable named stub
            // instead of opening a session.
            EXPECT_NO_THROW(KokoroSession{stub});
        }
    }
    {
        // A runtime has already been opened above, so this fails as expected only if the path is
        // looked up again for each session.
        const ScopedEnv missing("TVLO_ONNX_LIBRARY", "/nonexistent/libonnxruntime.so.1");
        try {
            KokoroSession session(stub);
            ADD_FAILURE() << "opened a missing library";
        } catch (const OnnxRuntimeLoadError& error) {
            // The loader's own text.
            EXPECT_STREQ(error.what(), "/nonexistent/libonnxruntime.so.1: cannot open shared "
                                       "object file: No such file or directory");
        }
    }
    {
        const ScopedEnv tooOld("TVLO_ONNX_LIBRARY",
                               (QCoreApplication::applicationDirPath() +
                                QStringLiteral("/libtvlo_test_onnx_no_api.so"))
                                   .toUtf8());
        // The library opens, but its GetApi returns no table, so the failure comes one step later
        // than for a missing file.
        EXPECT_EQ(thrownText([&] { KokoroSession{stub}; }),
                  QStringLiteral("Bad state: ONNX运行库不支持API 14"));
    }
}

TEST_F(KokoroSessionLoading, AModelTheRuntimeCannotLoadFailsWithItsText) {
    const QString garbage = thrownText([] { KokoroSession{stubModel(QStringLiteral("garbage.onnx"))}; });
    // Only the prefix is this program's text; what follows comes from the runtime, so it is
    // searched for a phrase instead of compared whole.
    EXPECT_TRUE(garbage.startsWith(QStringLiteral("Bad state: 本机模型运行失败："))) << garbage.toStdString();
    EXPECT_TRUE(garbage.contains(QStringLiteral("Protobuf parsing failed"))) << garbage.toStdString();
    const QString missing = thrownText([] { KokoroSession{stubModel(QStringLiteral("none.onnx"))}; });
    EXPECT_TRUE(missing.startsWith(QStringLiteral("Bad state: 本机模型运行失败："))) << missing.toStdString();
    EXPECT_TRUE(missing.contains(QStringLiteral("File doesn't exist"))) << missing.toStdString();
}

using KokoroSessionGenerate = RuntimeTest;

TEST_F(KokoroSessionGenerate, FramesTheTokensWithZerosAndPassesStyleAndSpeed) {
    KokoroSession session(stubModel(QStringLiteral("stub.onnx")));
    std::vector<float> style(256);
    for (int i = 0; i < 256; ++i) {
        // Multiples of 1/256 are exact in a float, so the echoed style can be compared for
        // equality.
        style[size_t(i)] = float(i) / 256.0f;
    }
    // The stand-in answers the tokens times the speed, then the style.
    const std::vector<float> one = session.generate({57}, style, 1.0);
    ASSERT_EQ(one.size(), 3u + 256u);
    EXPECT_EQ((std::vector<float>(one.begin(), one.begin() + 3)), (std::vector<float>{0, 57, 0}));
    EXPECT_EQ(std::vector<float>(one.begin() + 3, one.end()), style);

    const std::vector<float> longest = session.generate(tokenRun(509), zeroStyle, 1.0);
    ASSERT_EQ(longest.size(), 511u + 256u);
    // The leading zero shifts token i to index i + 1: index 509 holds token 508, which is 1 + 508
    // % 170 = 169, and index 510 is the closing zero.
    EXPECT_EQ(longest[509], float(1 + 508 % 170));
    EXPECT_EQ(longest[510], 0.0f);

    for (const double speed : {0.5, 2.0}) {
        EXPECT_EQ(session.generate({10}, zeroStyle, speed)[1], float(10 * speed));
    }
}

TEST_F(KokoroSessionGenerate, RefusesBadArgumentsAndStaysUsable) {
    KokoroSession session(stubModel(QStringLiteral("stub.onnx")));
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        QList<int> tokens;
        size_t styleSize;
        double speed;
    };
    // The values lie just outside the limits: 1 to 509 tokens, 256 style values, speed 0.5 to 2.0.
    // NaN needs its own case because it compares false with both ends of the range.
    const Case cases[] = {
        {"no tokens", {}, 256, 1.0},
        {"510 tokens", tokenRun(510), 256, 1.0},
        {"255 style values", {1}, 255, 1.0},
        {"257 style values", {1}, 257, 1.0},
        {"speed 0.49", {1}, 256, 0.49},
        {"speed 2.01", {1}, 256, 2.01},
        {"speed +inf", {1}, 256, inf},
        {"speed -inf", {1}, 256, -inf},
        {"speed NaN", {1}, 256, std::nan("")},
    };
    for (const Case& c : cases) {
        const std::vector<float> style(c.styleSize, 0.0f);
        EXPECT_EQ(thrownText([&] { session.generate(c.tokens, style, c.speed); }),
                  QStringLiteral("Invalid argument(s): 朗读参数不正确"))
            << c.what;
    }
    EXPECT_EQ(session.generate({3}, zeroStyle, 1.0).size(), 259u);
}

TEST_F(KokoroSessionGenerate, ChecksTheAudioOutput) {
    {
        KokoroSession longest(stubModel(QStringLiteral("longest.onnx")));
        const std::vector<float> samples = longest.generate({1}, zeroStyle, 0.75);
        // At the 24000 Hz of the worker's clips this is 180 seconds.
        EXPECT_EQ(samples.size(), 4'320'000u);
        EXPECT_EQ(samples.back(), 0.75f);
    }
    // These models load without error, so the session is made outside thrownText and only the run
    // may fail.
    for (const char* model : {"too_long.onnx", "empty.onnx", "double.onnx"}) {
        KokoroSession session(stubModel(QString::fromLatin1(model)));
        EXPECT_EQ(thrownText([&] { session.generate({1}, zeroStyle, 1.0); }),
                  QStringLiteral("Bad state: 模型音频输出不正确"))
            << model;
    }
    KokoroSession session(stubModel(QStringLiteral("stub.onnx")));
    std::vector<float> style(256, 0.0f);
    style[7] = std::nanf("");
    // Every failing run releases its tensors and output (checked by the leak-checked run).
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(thrownText([&] { session.generate({1, 2}, style, 1.0); }),
                  QStringLiteral("Bad state: 模型生成了无效音频"));
    }
    style[7] = std::numeric_limits<float>::infinity();
    EXPECT_EQ(thrownText([&] { session.generate({1, 2}, style, 1.0); }),
              QStringLiteral("Bad state: 模型生成了无效音频"));
    EXPECT_EQ(session.generate({1, 2}, zeroStyle, 1.0).size(), 260u);
}

TEST_F(KokoroSessionGenerate, CloseReleasesOnceAndEndsTheSession) {
    KokoroSession session(stubModel(QStringLiteral("stub.onnx")));
    session.close();
    session.close();
    EXPECT_EQ(thrownText([&] { session.generate({1}, zeroStyle, 1.0); }),
              QStringLiteral("Bad state: 朗读模型已关闭"));
}

} // namespace
