// The icons the code names and the application font, as every view draws them.
#include "support/png_capture.h"
#include "utils/theme_util.h"
#include "view_fixture.h"
#include "widget/svg_asset_widget.h"

#include <QApplication>
#include <QFile>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

namespace {
// The file of the application library this test runs against.
QString appLibraryPath() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const int at = line.indexOf('/');
        if (at >= 0 && line.contains("libtvlo_app.so"))
            return QString::fromUtf8(line.mid(at));
    }
    return {};
}

// Every "name.svg" written in the library's code, as Latin-1 or UTF-16 string data.
QSet<QString> svgNamesInLibrary() {
    QFile lib(appLibraryPath());
    if (!lib.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = lib.readAll();
    QSet<QString> names;
    // A whole name: "CircleCommentEmojiFormat.svg" (a type's text) holds none.
    static const QRegularExpression latin(QStringLiteral("(?<![A-Za-z0-9_])[a-z0-9_]+\\.svg"));
    QString narrow = QString::fromLatin1(bytes);
    for (auto m = latin.globalMatch(narrow); m.hasNext();)
        names.insert(m.next().captured(0));
    // Every other byte of a UTF-16 (little-endian) literal is zero.
    QString wide;
    wide.reserve(bytes.size() / 2);
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
        wide.append(bytes[i + 1] == 0 ? QChar(uchar(bytes[i])) : QChar(u' '));
    }
    for (auto m = latin.globalMatch(wide); m.hasNext();)
        names.insert(m.next().captured(0));
    return names;
}

QStringList captured;
void capture(QtMsgType, const QMessageLogContext&, const QString& message) {
    captured << message;
}
} // namespace

TEST(SvgAssets, EveryIconTheCodeNamesLoads) {
    const QSet<QString> names = svgNamesInLibrary();
    ASSERT_GT(names.size(), 20) << appLibraryPath().toStdString();
    for (const QString& name : names) {
        EXPECT_TRUE(SvgAssetWidget::canLoad(QStringLiteral("assets/svgs/") + name)) << name.toStdString();
    }
}

TEST(SvgAssets, AMissingIconIsLoggedOncePerName) {
    captured.clear();
    const QtMessageHandler previous = qInstallMessageHandler(capture);
    for (int i = 0; i < 5; ++i) {
        SvgAssetWidget::render(QStringLiteral("assets/svgs/no_such_icon.svg"), QSizeF(16, 16), Qt::black);
        SvgAssetWidget::heightFor(QStringLiteral("assets/svgs/no_such_icon.svg"), 16);
    }
    SvgAssetWidget::render(QStringLiteral("assets/svgs/another_missing.svg"), QSizeF(16, 16), Qt::black);
    qInstallMessageHandler(previous);
    EXPECT_EQ(captured.size(), 2) << captured.join('\n').toStdString();
}

class ApplicationFontTest : public ViewKitTest {
protected:
    QFont saved;
    void SetUp() override {
        ViewKitTest::SetUp();
        saved = QApplication::font();
        ThemeUtil::applyApplicationFont();
    }
    void TearDown() override {
        QApplication::setFont(saved);
        ViewKitTest::TearDown();
    }
};

TEST_F(ApplicationFontTest, FullWidthMarksComeFromTheChineseFamily) {
    // A chosen font comes first; the Chinese family always before the system's Latin one.
    EXPECT_EQ(ThemeUtil::fontFamilies(QStringLiteral("LXGWWenKai")).mid(0, 2),
              (QStringList{"LXGW WenKai", ThemeUtil::cjkFamily}));
    EXPECT_EQ(ThemeUtil::fontFamilies(QString()).first(), ThemeUtil::cjkFamily);
    EXPECT_EQ(QApplication::font().families().first(), ThemeUtil::cjkFamily);
    {
        QFont font = QApplication::font();
        font.setFamilies(ThemeUtil::fontFamilies(QString()));
        font.setPixelSize(19);
        const QFontMetricsF fm(font);
        for (const QString& mark : {QStringLiteral("“"), QStringLiteral("”"), QStringLiteral("‘"),
                                    QStringLiteral("《"), QStringLiteral("，")}) {
            EXPECT_DOUBLE_EQ(fm.horizontalAdvance(mark), fm.horizontalAdvance(QStringLiteral("中")))
                << mark.toStdString();
        }
        // Latin letters stay proportional.
        EXPECT_LT(fm.horizontalAdvance(QStringLiteral("i")), fm.horizontalAdvance(QStringLiteral("中")) / 2);
    }
}

namespace {
// The first and last rows holding ink that differs clearly from the field's background.
std::pair<int, int> inkRowsOf(const QImage& img) {
    const QRgb bg = img.pixel(img.width() - 3, img.height() / 2);
    int top = -1, bottom = -1;
    for (int y = 3; y < img.height() - 3; ++y) {
        for (int x = 3; x < img.width() / 2; ++x) {
            if (std::abs(qGray(img.pixel(x, y)) - qGray(bg)) > 40) {
                top = top < 0 ? y : top;
                bottom = y;
                break;
            }
        }
    }
    return {top, bottom};
}
} // namespace

TEST_F(ApplicationFontTest, TypedChineseSitsWhereItsHintSits) {
    // With a Latin family first the line's height comes from the Chinese fallback and the
    // typed text sits 3 px above the hint, which is drawn in the first family's metrics.
    QLineEdit field;
    field.resize(240, 30);
    field.setPlaceholderText(QStringLiteral("请输入书籍名称"));
    field.show();
    const auto hint = inkRowsOf(field.grab().toImage());
    field.setText(QStringLiteral("请输入书籍名称"));
    field.setCursorPosition(0);
    field.clearFocus();
    const auto typed = inkRowsOf(field.grab().toImage());
    ASSERT_GE(hint.first, 0);
    EXPECT_NEAR(typed.first, hint.first, 1);
    EXPECT_NEAR(typed.second, hint.second, 1);
}
