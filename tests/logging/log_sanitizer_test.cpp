/*
 * Checks that secrets, personal data and local paths are masked in text, JSON values and console
 * lines while harmless text stays readable. Most cases are rows of input and expected output, run
 * through one helper that also sanitises every result a second time. Other tests cover a matcher
 * stopped early, an authorisation address judged against the loaded deployment settings, and the
 * short descriptions used for payloads, routes and error fingerprints. The match limit and the
 * deployment settings are shared by the whole process, so the order of the calls that set them
 * matters.
 */
#include "utils/log/log_sanitizer.h"

#include "config/deployment_config.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The name only labels a failure. It is a bare pointer, so it has to refer to text that outlives
// the row, such as a literal.
struct Row {
    const char* name;
    QString input;
    QString expected;
};

void expectRows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        // All rows share the same two checks; without the trace a failure would not tell which row
        // it belongs to.
        SCOPED_TRACE(row.name);
        const QString once = LogSanitizer::sanitizeText(row.input);
        // Compared as std::string so that a mismatch is printed as readable text.
        EXPECT_EQ(once.toStdString(), row.expected.toStdString());
        // The console sanitises log lines again: a second pass must not change them.
        EXPECT_EQ(LogSanitizer::sanitizeText(once).toStdString(), once.toStdString());
    }
}

}  // namespace

// The rows differ mainly in where a value ends. A header value runs to the end of its line, a
// plain secret to a comma or blank, and a quoted one to its closing quote. So "token=abc&x=1"
// loses everything after the first equals sign, while a query string keeps its keys and has each
// value masked on its own.
TEST(LogSanitizer, TextRules) {
    // Blanks outside ASCII must separate a key from its value just as a plain one does, or the
    // secret behind them would stay in the log. After "Bearer" they are replaced by a plain blank;
    // around an equals sign they are kept.
    const QString ideographicSpace = QString(QChar(0x3000));
    const QString noBreakSpace = QString(QChar(0x00A0));
    // A phone number keeps its first three and last four digits, so 13800138000 becomes
    // 138****8000. It needs exactly eleven digits: a run of twelve is left alone, while Chinese
    // text right beside the number does not hide it.
    expectRows({
        {"bearer token", "call Bearer abc.def-1~+/= done", "call Bearer [REDACTED] done"},
        {"bearer after an ideographic space", "Bearer" + ideographicSpace + "abc", "Bearer [REDACTED]"},
        {"bearer after a no-break space", "bearer" + noBreakSpace + "abc", "Bearer [REDACTED]"},
        {"authorization header with bearer", "Authorization: Bearer abc.def", "Authorization: [REDACTED]"},
        {"basic credential runs to the end of the line", "Authorization: Basic dXNlcjpwYXNz more\nnext line",
         "Authorization: [REDACTED]\nnext line"},
        {"cookie header", "Cookie: a=1; b=2", "Cookie: [REDACTED]"},
        {"set-cookie header", "Set-Cookie: sid=9 ; Path=/", "Set-Cookie: [REDACTED]"},
        {"signature header", "X-Signature: abc 123\r\nHost: x", "X-Signature: [REDACTED]\r\nHost: x"},
        {"jwt", "id eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig_A-1 end", "id [REDACTED_TOKEN] end"},
        {"secret runs to comma or blank, & and = included", "token=abc&x=1", "token=[REDACTED]"},
        {"secret stops at comma", "pwd=abc, user=bob", "pwd=[REDACTED], user=bob"},
        {"quoted secret with a blank", "password: \"my pass\" ok", "password: \"[REDACTED]\" ok"},
        {"json secret keeps its quotes", "{\"password\":\"abc\",\"x\":1}", "{\"password\":\"[REDACTED]\",\"x\":1}"},
        {"secret around ideographic spaces", "secret" + ideographicSpace + "=" + ideographicSpace + "abc",
         "secret" + ideographicSpace + "=" + ideographicSpace + "[REDACTED]"},
        {"keyword inside a word is not a key", "tokenizer=abc", "tokenizer=abc"},
        {"query values", "GET /list?page=2&size=20", "GET /list?page=[REDACTED]&size=[REDACTED]"},
        {"content assignment", "content=abc, next", "content=[CONTENT REDACTED], next"},
        {"quoted content loses its quotes", "content: \"a, b\" tail", "content: [CONTENT REDACTED] tail"},
        {"content next to chinese", "保存text=第一章内容,完成", "保存text=[CONTENT REDACTED],完成"},
        {"argument list", "arguments: [1, 2] done", "arguments: [REDACTED] done"},
        {"mobile number between words", "call 13800138000 now", "call 138****8000 now"},
        {"mobile number next to chinese", "手机13800138000已绑定", "手机138****8000已绑定"},
        {"twelve digits are no phone", "order 138001380001", "order 138001380001"},
        {"e-mail", "mail alice@example.com sent", "mail a***@example.com sent"},
        {"path assignment", "path=/Users/a/x.db", "path=[LOCAL_PATH]/*.db"},
        {"quoted path assignment", "file: '/tmp/a b.txt'", "file: [LOCAL_PATH]/*.txt"},
        {"stack frame in the project", "at /Users/a/app/lib/main.ext:10:2", "at [PROJECT]/lib/main.ext:10:2"},
        {"home path with an extension", "open /home/bob/书/第一章.txt failed", "open [LOCAL_PATH]/*.txt failed"},
        {"home folder", "dir /home/bob/notes, next", "dir [LOCAL_PATH], next"},
        {"windows path", "C:\\Users\\a\\x.log", "[LOCAL_PATH]/*.log"},
        {"plain text stays", "保存成功：第3章，共2000字", "保存成功：第3章，共2000字"},
    });
}

// A masked path keeps at most its file extension, since folder and file names can identify the
// user. Slashes alone do not make a path: one segment, as in "GET /list", is left, and so are
// fractions, web addresses and API routes, even when they contain a folder name such as /home/ or
// /media/ further in.
TEST(LogSanitizer, EveryAbsolutePathIsMaskedButUrlsAndRoutesStay) {
    // A blank does not always end a path. In "My Passport/备份" a slash follows later, so both words
    // belong to it, whereas in "草稿.docx failed" the extension closes the path and the last word
    // stays.
    expectRows({
        {"backup folder on a removable drive", "执行书籍备份失败: 无法创建备份目录 /media/bob/U盘/小说备份",
         "执行书籍备份失败: 无法创建备份目录 [LOCAL_PATH]"},
        {"a drive name with a blank", "无法创建备份目录 /media/bob/My Passport/备份", "无法创建备份目录 [LOCAL_PATH]"},
        {"run/media", "dir /run/media/bob/U盘/书/第一章.txt, next", "dir [LOCAL_PATH]/*.txt, next"},
        {"mnt", "open /mnt/d/写作/草稿.docx failed", "open [LOCAL_PATH]/*.docx failed"},
        {"root's home", "backup /root/备份/a.zip", "backup [LOCAL_PATH]/*.zip"},
        {"srv", "at /srv/share/bob", "at [LOCAL_PATH]"},
        {"opt", "font /opt/fonts/霞鹜.ttf", "font [LOCAL_PATH]/*.ttf"},
        {"mac volume", "copy /Volumes/U盘/书.zip", "copy [LOCAL_PATH]/*.zip"},
        {"known root right after chinese", "备份目录/media/bob/书", "备份目录[LOCAL_PATH]"},
        {"any other root", "目录: /backup/书/第一章.txt", "目录: [LOCAL_PATH]/*.txt"},
        {"other root after an equals sign", "dir=/data2/bob/书", "dir=[LOCAL_PATH]"},
        {"file url", "open file:///media/bob/a.txt, next", "open file:[LOCAL_PATH]/*.txt, next"},
        {"windows path with slashes", "at C:/Users/a/x.log", "at [LOCAL_PATH]/*.log"},
        {"web address keeps its path", "load https://cdn.example.test/home/banner/a.png done",
         "load https://cdn.example.test/home/banner/a.png done"},
        {"sync url", "同步分页未前进 url=https://api.example.test/app/memo/pull, afterUsn=3",
         "同步分页未前进 url=https://api.example.test/app/memo/pull, afterUsn=3"},
        {"api route", "HTTP响应成功 route=/app/media/list, httpStatus=200",
         "HTTP响应成功 route=/app/media/list, httpStatus=200"},
        {"fractions and words with slashes", "第1/2/3章 A/B/C 和/或 3/4", "第1/2/3章 A/B/C 和/或 3/4"},
        {"one segment is no path", "GET /list done", "GET /list done"},
    });
    // A log line stays one JSON object with the path masked inside its message.
    EXPECT_EQ(LogSanitizer::sanitizeConsoleLine(
                  QStringLiteral(R"({"level":"error","message":"无法创建备份目录 /media/bob/U盘/备份"})")),
              QStringLiteral(R"({"level":"error","message":"无法创建备份目录 [LOCAL_PATH]"})"));
}

// The long inputs must be matched to their end: a rule that gave up would leave an [UNSANITIZED]
// mark instead of the expected mask. The other rows put two rules on the same text, where the mark
// left by one must not be broken or half replaced by the next.
TEST(LogSanitizer, LongRepeatsLoneSurrogatesAndDesktopPathsAreMaskedWhole) {
    QString longPath = "open /home/me/My";
    QString escapes;
    // Builds a path of 22,000 further short words, each with its own slash, so that it never
    // reaches a point where it could end early.
    for (int i = 0; i < 22'000; ++i) {
        longPath += " b/";
        // Each round adds an escaped quote, which must not close the secret; only the bare quote
        // before " next" does.
        escapes += "\\\"";
    }
    // Half of a surrogate pair is not valid Unicode. It comes out as the replacement character,
    // and the rest of the line must still be masked.
    const QString lone = QString(QChar(0xD800));
    const QString replacement = QString(QChar(QChar::ReplacementCharacter));
    // A token mark after "token=" stays as it is, yet "[REDACTED]abc" loses its tail: text stuck
    // to a mark still belongs to the secret. An argument list that holds only a masked path keeps
    // that mark, while one with brackets of its own is masked as a whole.
    std::vector<Row> rows = {
        {"quoted secret of 22k characters", "token=\"" + QString(22'000, 'a'), "token=\"[REDACTED]"},
        {"quoted secret of 22k escapes", "token=\"" + escapes + "\" next", "token=\"[REDACTED]\" next"},
        {"path continued over 22k words", longPath, "open [LOCAL_PATH]"},
        {"lone surrogate beside a path, a token and a phone number",
         lone + " open /home/a/书/a.txt token=abc 13800138000 " + QString(QChar(0xDC00)),
         replacement + " open [LOCAL_PATH]/*.txt token=[REDACTED] 138****8000 " + replacement},
        {"library then home", "load /usr/lib/libx.so /home/alice/日记/a.txt",
         "load [PROJECT]/lib/libx.so [LOCAL_PATH]/*.txt"},
        {"library path assignment followed by a path", "file=/usr/lib/libx.so /home/alice/日记",
         "file=[PROJECT]/lib/libx.so [LOCAL_PATH]"},
        {"gvfs smb share", "打开 /run/user/1000/gvfs/smb-share:server=nas.local,share=alice/Tavlio备份",
         "打开 [LOCAL_PATH]"},
        {"gvfs sftp", "打开 /run/user/1000/gvfs/sftp:host=nas.local,user=alice/home/alice/书稿/第一章.txt, 完成",
         "打开 [LOCAL_PATH]/*.txt, 完成"},
        {"gvfs share as a path value", "file=/run/user/1000/gvfs/sftp:host=nas.local,user=alice/home/alice/书稿",
         "file=[LOCAL_PATH]"},
        {"query value of a path with a blank", "GET /x?dir=/media/a/长夜 书稿", "GET /x?dir=[REDACTED]"},
        {"blank in the last name", "执行书籍备份失败: 无法创建备份目录 /home/alice/长夜 书稿",
         "执行书籍备份失败: 无法创建备份目录 [LOCAL_PATH]"},
        {"blank in a file name", "打开 /home/alice/my book.txt 成功", "打开 [LOCAL_PATH]/*.txt 成功"},
        {"quoted file name", "打开 \"/home/alice/a.txt\" 成功", "打开 \"[LOCAL_PATH]/*.txt 成功"},
        {"quoted name with a blank", "打开 '/home/alice/长夜 书稿' 成功", "打开 '[LOCAL_PATH] 成功"},
        {"unknown root after chinese", "导出到/backup/alice/书.docx", "导出到[LOCAL_PATH]/*.docx"},
        {"path value ends before the next key's mark", "path=/home/a/x.txt token=abc123 手机 13800138000",
         "path=[LOCAL_PATH]/*.txt token=[REDACTED] 手机 138****8000"},
        {"argument list keeps a masked path", "params=/home/a/b.txt", "params=[LOCAL_PATH]/*.txt"},
        {"argument list holding a secret", "arguments: [1, token=x] done", "arguments: [REDACTED] done"},
        {"secret holding a token mark", "token=eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig",
         "token=[REDACTED_TOKEN]"},
        {"secret after a mark", "token=[REDACTED]abc", "token=[REDACTED]"},
        {"content holding a mark", "content=abc token=x, next", "content=[CONTENT REDACTED], next"},
    };
    // Each of these roots is recognised even with no blank between it and the Chinese text before
    // it. The root doubles as the row's name.
    for (const char* root : {"Users", "home", "var", "tmp", "private", "data", "storage", "media", "run", "mnt",
                             "root", "srv", "opt", "Volumes"}) {
        rows.push_back({root, QStringLiteral("备份目录/%1/d/书").arg(root), "备份目录[LOCAL_PATH]"});
    }
    expectRows(rows);
}

TEST(LogSanitizer, AScanThatCannotFinishMasksWhatItDidNotRead) {
    // The matcher stopped by its match limit: nothing of the line after the stop is written as it
    // stands, and the mark's length is that of the line, however many rules stopped on it.
    struct LiftLimit {
        // The destructor lifts the limit on every way out of the test, an exception included,
        // because the tests after this one use the same setting.
        ~LiftLimit() { LogSanitizer::setMatchLimitForTests(0); }
    } lift;
    // Holds a secret, a phone number and a path, so that more than one rule has something to stop
    // on.
    const QString line = QStringLiteral("同步失败 password=hunter2 手机 13800138000 /home/bob/书/第一章.txt");
    // The length counts code points of the input, 56 here, and says how much was withheld without
    // showing any of it.
    const QString mark = QStringLiteral("[UNSANITIZED length=%1]").arg(line.toUcs4().size());
    // A limit of 1 stops the matcher almost at once; 0 brings back the normal limit.
    LogSanitizer::setMatchLimitForTests(1);
    const QString stopped = LogSanitizer::sanitizeText(line);
    EXPECT_EQ(stopped.toStdString(), mark.toStdString());
    // The limit is still on for this pass. Were the mark treated as fresh text, it would be
    // wrapped again and report its own 23 characters instead of 56.
    EXPECT_EQ(LogSanitizer::sanitizeText(stopped).toStdString(), mark.toStdString());
    LogSanitizer::setMatchLimitForTests(0);
    // Read again without the limit, the mark is a mark like any other.
    EXPECT_EQ(LogSanitizer::sanitizeText(stopped).toStdString(), mark.toStdString());
    // Normal rules work beside the mark: the secret ends at the blank, and the mark behind it is
    // untouched.
    EXPECT_EQ(LogSanitizer::sanitizeText("token=abc " + stopped).toStdString(),
              ("token=[REDACTED] " + mark).toStdString());
}

// The address stays readable only if its host, port, keys and values all pass. One misfit masks
// every value, not just the wrong one: adding x=1 also hides a client_id that was kept before. The
// path and the key names remain.
TEST(LogSanitizer, QqAuthorisationUrlIsKeptOnlyWhenPublic) {
    QTemporaryDir dir;
    const QString path = dir.filePath("deployment.json");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"apiBaseUrl":"http://127.0.0.1:1","webSiteUrl":"https://www.tavlio.invalid",)"
            R"("qqAuthHost":"https://graph.qq.invalid"})");
    // Closed before loading, since bytes still in the buffer would not be in the file yet.
    f.close();
    // Has to come before the rows: the allowed host and the site for the redirect are taken from
    // these settings.
    DeploymentConfig::loadFrom(path);

    const QString base = "https://graph.qq.invalid/oauth2.0/authorize?";
    // Percent-encoded, so the host can be compared only after decoding. The foreign redirect below
    // differs from this one in nothing but its host.
    const QString redirect = "redirect_uri=https%3A%2F%2Fwww.tavlio.invalid%2Foauth%2Fconnect.php%3Fmod%3Dlogin";
    // The state here has 20 characters and is kept; the five characters of "short" are masked.
    const QString safe =
        base + "response_type=code&client_id=101234&" + redirect + "&state=abcdefghijklmnop1234&scope=get_user_info";
    expectRows({
        {"public url kept", "open " + safe + " now", "open " + safe + " now"},
        {"extra key", base + "client_id=101234&x=1",
         "https://graph.qq.invalid/oauth2.0/authorize?client_id=[REDACTED]&x=[REDACTED]"},
        {"port", "https://graph.qq.invalid:444/oauth2.0/authorize?client_id=101234",
         "https://graph.qq.invalid:444/oauth2.0/authorize?client_id=[REDACTED]"},
        {"short state", base + "state=short", "https://graph.qq.invalid/oauth2.0/authorize?state=[REDACTED]"},
        {"foreign redirect", base + "redirect_uri=https%3A%2F%2Fevil.invalid%2Foauth%2Fconnect.php%3Fmod%3Dlogin",
         "https://graph.qq.invalid/oauth2.0/authorize?redirect_uri=[REDACTED]"},
    });
}

// In a map the key decides how its value is masked, whatever the value's type. A null password is
// still replaced, so the log does not reveal that it was missing. Content gives way to its size:
// "abc" to length=3 and a two-element array to items=2. The phone number is reduced to digits
// first, so with its country code it starts with 861.
TEST(LogSanitizer, ValuesMapsAndConsoleLines) {
    const Json map = Json::parse(R"({"password":null,"mobile":"+86 138 0013 8000","chapterContent":"abc",)"
                                 R"("nested":{"apiKey":1},"X-Signature":"s","x_signature":"s","items":["token=1"],)"
                                 R"("body":[1,2],"text":null,"phone":null,"count":3})");
    const Json expected = Json::parse(
        R"({"password":"[REDACTED]","mobile":"861****8000","chapterContent":"[CONTENT length=3]",)"
        R"("nested":{"apiKey":"[REDACTED]"},"X-Signature":"[REDACTED]","x_signature":"[REDACTED]",)"
        R"("items":["token=[REDACTED]"],"body":"[CONTENT items=2]","text":"[CONTENT none]",)"
        R"("phone":"[PHONE REDACTED]","count":3})");
    // Comparing the dumped text also checks that the keys keep their order and that count is still
    // a number.
    EXPECT_EQ(LogSanitizer::sanitizeMap(map).dump(), expected.dump());

    EXPECT_EQ(LogSanitizer::sanitizeConsoleLine(QString("plain token=abc")), "plain token=[REDACTED]");
    // Valid JSON that is not an object passes through as plain text.
    EXPECT_EQ(LogSanitizer::sanitizeConsoleLine(QString("42")), "42");
    EXPECT_EQ(LogSanitizer::sanitizeConsoleLine(std::nullopt), "null");
    EXPECT_EQ(LogSanitizer::sanitizeConsoleLine(QString(R"({"message":"pwd=1","level":"info"})")),
              R"({"message":"pwd=[REDACTED]","level":"info"})");
}

TEST(LogSanitizer, PayloadsRoutesAndFingerprints) {
    Json many = Json::object();
    // One key more than the description lists: the count says 13 while the names stop at k11.
    for (int i = 0; i < 13; ++i) {
        many["k" + std::to_string(i)] = i;
    }
    EXPECT_EQ(LogSanitizer::describePayload(Json()), "none");
    EXPECT_EQ(LogSanitizer::describePayload(many),
              "map(count=13, keys=[k0, k1, k2, k3, k4, k5, k6, k7, k8, k9, k10, k11])");
    // An array of small integers is described as bytes; a string among the elements makes it a
    // list.
    EXPECT_EQ(LogSanitizer::describePayload(Json::parse("[1,2,3]")), "bytes(length=3)");
    EXPECT_EQ(LogSanitizer::describePayload(Json::parse(R"(["a",1])")), "list(count=2)");
    // For a string only the type is given, neither its text nor its length.
    EXPECT_EQ(LogSanitizer::describePayload(Json("secret text")), "String");
    EXPECT_EQ(LogSanitizer::describePayload(QByteArray("abcd")), "bytes(length=4)");

    // Scheme, host, query and fragment are dropped. An address without a path gives "/", and one
    // that cannot be parsed gives a fixed mark instead of its text.
    EXPECT_EQ(LogSanitizer::safeRoute("https://api.x.invalid/app/user/info?token=1#f"), "/app/user/info");
    EXPECT_EQ(LogSanitizer::safeRoute("https://api.x.invalid"), "/");
    EXPECT_EQ(LogSanitizer::safeRoute("http://[::1"), "[INVALID_ROUTE]");

    // Values that change from one occurrence to the next become placeholders, so that equal errors
    // share a fingerprint. The phone number ends as two numbers around asterisks because it is
    // masked first and its digits are replaced afterwards.
    EXPECT_EQ(LogSanitizer::normalizeForFingerprint(
                  "user 550e8400-e29b-41d4-a716-446655440000 hash d41d8cd98f00b204e9800998ecf8427e code 404 "
                  "at https://x.invalid/a?b=1 for 13800138000"),
              "user <id> hash <hash> code <number> at <url> for <number>****<number>");
}
