// The host's channel registry and its handlers for the device id and the font list.
#include "data/http/device_util.h"
#include "main/host_context.h"
#include "platform/desktop_font_list/desktop_font_list.h"
#include "platform/desktop_font_list/desktop_font_list_channel.h"
#include "platform/host_channels/host_channel_registry.h"
#include "platform/tvlo_platform_device_id/platform_device_id_channel.h"
#include "support/coro.h"

#include <QFile>
#include <QFontDatabase>
#include <QTemporaryDir>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {
// The channel tests build a local HostChannelRegistry, register a handler on it and check the
// HostAnswer that callNow or invoke delivers, so handlers are not shared between tests. The
// remaining tests call tvlo_app_main_hosted and normalizeFontDisplayName directly. Output that is
// part of the expected behaviour is caught by redirecting the process's own descriptor.
// Process-wide state is touched in two places: the device id's test value, and the current
// registry with the font list cache, which the last test sets up and then clears again.
const QString kDeviceChannel = QString::fromLatin1(PlatformDeviceIdReader::kChannel);
const QString kFontChannel = QString::fromLatin1(DesktopFontListChannel::kChannel);

// What the code writes to a standard stream while fn runs.
template <class F> QByteArray capturedStream(int fd, F fn) {
    // Empties stdio's buffers before the switch; text printed earlier would otherwise land in the
    // file and count as fn's output.
    std::fflush(nullptr);
    QTemporaryDir dir;
    const QByteArray path = (dir.path() + "/out").toLocal8Bit();
    const int file = ::open(path.constData(), O_CREAT | O_RDWR, 0600);
    // Keeps the original stream open under a second number, because dup2 below closes fd before
    // pointing it at the file.
    const int saved = ::dup(fd);
    ::dup2(file, fd);
    fn();
    // Must run while fd still points at the file: what fn left in a stdio buffer would otherwise
    // go to the restored stream and be missing from the result.
    std::fflush(nullptr);
    ::dup2(saved, fd);
    ::close(saved);
    ::close(file);
    // Opening the file anew by path reads from its start, whatever offset the writes left. A file
    // that can't be opened gives the same empty result as no output.
    QFile f(QString::fromLocal8Bit(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // A failed ASSERT returns from this function only, which is why it must return void; the
    // calling test goes on with the failure recorded.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}
}  // namespace

TEST(HostChannels, UnknownChannelsAndMethodsAreNotImplementedAndASecondAnswerIsRefused) {
    HostChannelRegistry registry;
    PlatformDeviceIdReader::registerChannel(registry);
    EXPECT_EQ(registry.callNow("no/such/channel", "getDeviceId").kind, HostAnswer::NotImplemented);
    // Differs from getDeviceId only in case, so method names have to match exactly.
    EXPECT_EQ(registry.callNow(kDeviceChannel, "getdeviceid").kind, HostAnswer::NotImplemented);
    EXPECT_EQ(registry.callNow(kDeviceChannel, "getPlatformVersion").value.toString().left(6), "Linux ");

    // Replies three times on purpose: the first reply is taken and returns true, the later two
    // return false and never reach the caller.
    registry.registerChannel("twice", [](const QString&, const QVariant&, HostReply reply) {
        EXPECT_TRUE(reply.error("bad", "first"));
        EXPECT_FALSE(reply.value(2));
        EXPECT_FALSE(reply.notImplemented());
    });
    int answers = 0;
    HostAnswer got;
    // The locals can be captured by reference and checked straight after, because this handler
    // replies before invoke returns.
    registry.invoke("twice", "m", {}, [&](const HostAnswer& a) {
        ++answers;
        got = a;
    });
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(got.kind, HostAnswer::Error);
    EXPECT_EQ(got.code, "bad");
    EXPECT_EQ(got.message, "first");
    // Only the refused replies count, here value(2) and notImplemented().
    EXPECT_EQ(registry.repeatedAnswers(), 2);
}

TEST(HostChannels, AContextOfAnotherAbiIsRefusedNamingBothNumbers) {
    TvloHostContext other;
    // An offset from the constant keeps this a mismatch even when the constant changes.
    other.abi = kTvloHostAbi + 41;
    char name[] = "tavlio";
    char* argv[] = {name, nullptr};
    int code = 0;
    // The exit code leaves through the captured variable, since capturedStream returns only the
    // bytes written.
    const QByteArray err = capturedStream(STDERR_FILENO, [&] { code = tvlo_app_main_hosted(1, argv, &other); });
    EXPECT_EQ(code, 1);
    const QString line = QString::fromUtf8(err);
    EXPECT_TRUE(line.contains(QString::number(kTvloHostAbi + 41)) && line.contains(QString::number(kTvloHostAbi)))
        << line.toStdString();
}

TEST(HostChannels, DeviceIdReadsTheMachineIdAsTheRequestIdentifierDoes) {
    QTemporaryDir dir;
    const QString first = dir.filePath("machine-id");
    const QString second = dir.filePath("dbus-machine-id");
    struct Row {
        QByteArray firstFile;   // empty: missing
        QByteArray secondFile;  // empty: missing
        QString expected;
    };
    // In order: 32 hex digits are trimmed and grouped 8-4-4-4-12; with the first file missing the
    // second is read, and its capitals are kept; a first file that is not hex is only trimmed, yet
    // still wins over a well-formed second one; 31 digits are one short of the grouped form and
    // come back unchanged.
    const Row rows[] = {
        {"0123456789abcdef0123456789abcdef\n", "", "01234567-89ab-cdef-0123-456789abcdef"},
        {"", "FEDCBA9876543210FEDCBA9876543210", "FEDCBA98-7654-3210-FEDC-BA9876543210"},
        {"  not-hex id \n", "0123456789abcdef0123456789abcdef", "not-hex id"},
        {"0123456789abcdef0123456789abcde", "", "0123456789abcdef0123456789abcde"},
    };
    for (const Row& row : rows) {
        // Row two needs the first file to be missing, but row one wrote it, so both are removed
        // before each row.
        QFile::remove(first);
        QFile::remove(second);
        if (!row.firstFile.isEmpty()) {
            writeFile(first, row.firstFile);
        }
        if (!row.secondFile.isEmpty()) {
            writeFile(second, row.secondFile);
        }
        HostChannelRegistry registry;
        PlatformDeviceIdReader::registerChannel(registry, {first, second});
        const HostAnswer a = registry.callNow(kDeviceChannel, "getDeviceId");
        EXPECT_EQ(a.kind, HostAnswer::Value);
        EXPECT_EQ(a.value.toString(), row.expected) << row.firstFile.constData();
    }

    // Nothing readable: "" with one diagnostic line, never an error.
    QFile::remove(first);
    QFile::remove(second);
    HostChannelRegistry registry;
    PlatformDeviceIdReader::registerChannel(registry, {first, second});
    HostAnswer missing;
    const QByteArray out = capturedStream(STDOUT_FILENO, [&] { missing = registry.callNow(kDeviceChannel, "getDeviceId"); });
    EXPECT_EQ(missing.kind, HostAnswer::Value);
    EXPECT_EQ(missing.value.toString(), "");
    EXPECT_EQ(out.count('\n'), 1) << out.constData();

    // On this machine: the channel's answer is the reading the App's identifier is made from.
    HostChannelRegistry real;
    PlatformDeviceIdReader::registerChannel(real);
    // Drops any fixed test value, so that the App's side makes its own reading for the comparison.
    PlatformDeviceId::setValueForTesting(std::nullopt);
    EXPECT_EQ(real.callNow(kDeviceChannel, "getDeviceId").value.toString(),
              tvlo::test::runSync(PlatformDeviceId::getDeviceId()));
}

TEST(FontNames, StyleWordsAreRemovedLiterallyWhereverTheyStand) {
    // Removal ignores word boundaries but not case: "X Boldface" loses " Bold" and becomes
    // "Xface", while "X bold" stays. Several style words can go from one name, and outer spaces
    // are not trimmed, as " X " shows.
    const std::pair<const char*, const char*> rows[] = {
        {"X W3", "X"},           {"X-W4", "X"},       {"X Plain:1.0", "X"},  {"X Plain", "X"},
        {"X Bold Italic", "X"},  {"X Boldface", "Xface"}, {"X Regular Y", "X Y"}, {"X bold", "X bold"},
        {"苹方 粗体", "苹方"},    {"X Medium Extrabold Inline", "X"}, {" X ", " X "}, {"", ""},
    };
    for (const auto& [in, out] : rows) {
        EXPECT_EQ(DesktopFontListChannel::normalizeFontDisplayName(QString::fromUtf8(in)), QString::fromUtf8(out))
            << in;
    }
}

TEST(FontNames, TheChannelListsEveryFamilyWithSixKeysAndTheFacadeReadsIt) {
    HostChannelRegistry registry;
    DesktopFontListChannel::registerChannel(registry);
    EXPECT_EQ(registry.callNow(kFontChannel, "other").kind, HostAnswer::NotImplemented);
    const QVariantList entries = registry.callNow(kFontChannel, "getFontEntries").value.toList();
    QStringList families;
    // The expected list keeps Qt's order, because the loop below compares entries by index.
    for (const QString& f : QFontDatabase::families()) {
        if (!QFontDatabase::isPrivateFamily(f)) {
            families << f;
        }
    }
    // Has to stop the test on a mismatch: the loop runs to entries.size() and indexes families
    // with the same number.
    ASSERT_EQ(entries.size(), families.size());
    for (int i = 0; i < entries.size(); ++i) {
        const QVariantMap m = entries[i].toMap();
        // The six keys are the ones looked up below, so the exact size also rules out extra ones.
        EXPECT_EQ(m.size(), 6);
        EXPECT_EQ(m.value("fontFamily").toString(), families[i]);
        EXPECT_EQ(m.value("familyName").toString(), families[i]);
        // Normalizing a second time must change nothing, which shows that the channel sent a name
        // already stripped of style words.
        EXPECT_EQ(m.value("fontName").toString(),
                  DesktopFontListChannel::normalizeFontDisplayName(m.value("fontName").toString()));
        EXPECT_TRUE(m.contains("postScriptName"));
        EXPECT_EQ(m.value("platform").toString(), "linux");
        EXPECT_EQ(m.value("source").toString(), "system");
    }

    // The App's facade under a host answers from the channel.
    HostChannelRegistry::setCurrent(&registry);
    // A list cached earlier would be returned without asking this registry.
    DesktopFontList::clearCacheForTesting();
    DesktopFontList::setPlatform(std::make_unique<DesktopFontListPlatform>());
    const QList<DesktopFontEntry> seen = tvlo::test::runSync(DesktopFontList::getFontEntries());
    // Undone before the ASSERTs below, since a failing one returns at once and would leave the
    // current pointer on a registry that dies with this test.
    HostChannelRegistry::setCurrent(nullptr);
    DesktopFontList::clearCacheForTesting();
    // first() may not be called on an empty list, so both lists are checked before the comparison.
    ASSERT_FALSE(entries.isEmpty());
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.first().fontName, entries.first().toMap().value("fontName").toString());
}
