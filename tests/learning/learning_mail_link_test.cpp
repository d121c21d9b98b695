// A mail link in a learning article reaches the mail program without attachment fields.
#include "pages/learning/widgets/learning_article_rich_text.h"

#include <QDesktopServices>
#include <QUrl>
#include <gtest/gtest.h>

// Stands in for the desktop's mail program.
class LearningMailLinkCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl& url) { urls.append(url); }
};

TEST(LearningMailLinkTest, MailLinksLoseAttachmentFields) {
    LearningMailLinkCatcher mail;
    QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &mail, "open");
    const bool opened = LearningArticleRichText::_launchExternal(
        QUrl(QStringLiteral("mailto:editor@example.test?attachment=/home/bob/.ssh/id_rsa&body=hi"), QUrl::StrictMode));
    QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
    EXPECT_TRUE(opened);
    ASSERT_EQ(mail.urls.size(), 1);
    EXPECT_EQ(mail.urls[0].toString(QUrl::FullyEncoded), QStringLiteral("mailto:editor@example.test?body=hi"));
}

#include "learning_mail_link_test.moc"
