// A mail link in the portal's detail text reaches the mail program without attachment fields.
#include "pages/youth_home/widgets/youth_rich_text.h"

#include <QDesktopServices>
#include <QUrl>
#include <gtest/gtest.h>

// Stands in for the desktop's mail program.
class YouthMailLinkCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    void handle(const QUrl& url) { urls.append(url); }
};

TEST(YouthMailLinkTest, MailLinksLoseAttachmentFields) {
    YouthMailLinkCatcher mail;
    QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &mail, "handle");
    YouthRichText::_launchSafeUrl(QStringLiteral("mailto:team@example.test?subject=报名&attach=/home/bob/.ssh/id_rsa"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
    ASSERT_EQ(mail.urls.size(), 1);
    EXPECT_EQ(mail.urls[0].toString(QUrl::FullyEncoded),
              QStringLiteral("mailto:team@example.test?subject=%E6%8A%A5%E5%90%8D"));
}

#include "youth_mail_link_test.moc"
