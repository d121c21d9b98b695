// Mail links from outside reach the mail program with their addresses and the plain message
// fields only: a field such as attach would have the program attach a local file.
#include "mindmap_engine/src/utils/url_opener.h"

#include <gtest/gtest.h>

namespace mindmap::test {
namespace {

// Feeds links through mailtoWithSafeFields and compares the encoded text that comes out, then
// checks that openExternalUrl sends its links through the same filter. The table pairs each link
// with the exact text expected, so order of fields, letter case and escaping are all fixed by it.
TEST(MailtoFieldsTest, KeepsAddressesAndMessageFieldsOnly) {
    struct Case {
        const char* name;
        const char* link;
        const char* handedOver;
    };
    const Case cases[] = {
        {"attachment of a key file", "mailto:a@b.test?attach=/home/bob/.ssh/id_rsa", "mailto:a@b.test"},
        {"every allowed field kept, others dropped",
         "mailto:a@b.test?subject=Hi&attachment=/etc/passwd&body=one%0D%0Atwo&cc=c@d.test&bcc=e@f.test&to=g@h.test&x-file=y",
         "mailto:a@b.test?subject=Hi&body=one%0D%0Atwo&cc=c%40d.test&bcc=e%40f.test&to=g%40h.test"},
        {"field names in capitals", "mailto:a@b.test?SUBJECT=x&ATTACH=y&Body=z", "mailto:a@b.test?subject=x&body=z"},
        {"fields hidden in an encoded address", "mailto:a@b.test%3Fattach=/etc/passwd", "mailto:a@b.test"},
        {"a value cannot open a new field", "mailto:a@b.test?subject=a%26attach%3D/etc/passwd",
         "mailto:a@b.test?subject=a%26attach%3D%2Fetc%2Fpasswd"},
        {"chinese subject", "mailto:a@b.test?subject=%E4%BD%A0%E5%A5%BD", "mailto:a@b.test?subject=%E4%BD%A0%E5%A5%BD"},
        {"two addresses, fragment dropped", "mailto:a@b.test,c@d.test#part", "mailto:a@b.test,c@d.test"},
        {"only a dropped field", "mailto:a@b.test?attach=x&attach=y", "mailto:a@b.test"},
        {"web links untouched", "https://example.test/a?attach=1", "https://example.test/a?attach=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Strict parsing does not repair a malformed link, so a typing error in the table fails at
        // the next check.
        const QUrl in(QString::fromUtf8(c.link), QUrl::StrictMode);
        ASSERT_TRUE(in.isValid());
        // The fully encoded form keeps a separator inside a value apart from a real one: %26 in a
        // subject has to stay %26, as a bare & would begin another field.
        EXPECT_EQ(mailtoWithSafeFields(in).toString(QUrl::FullyEncoded).toStdString(), c.handedOver);
    }
    // An invalid link stays invalid and does not turn into an empty mail link.
    EXPECT_FALSE(mailtoWithSafeFields(QUrl()).isValid());
}

TEST(MailtoFieldsTest, NodeLinksHandOverTheFilteredAddress) {
    QStringList opened;
    // Takes the place of the desktop's handler, so no mail program starts. Returning true reports
    // the link as handed over.
    setExternalUrlOpener([&opened](const QUrl& url) {
        opened << url.toString(QUrl::FullyEncoded);
        return true;
    });
    EXPECT_TRUE(openExternalUrl(QStringLiteral("mailto:a@b.test?subject=hi&attach=/home/bob/.ssh/id_rsa")));
    // Removes the hook before opened goes out of scope, since the lambda refers to that local
    // list.
    setExternalUrlOpener({});
    // Comparing the whole list also shows that the link was handed over exactly once.
    EXPECT_EQ(opened, QStringList{QStringLiteral("mailto:a@b.test?subject=hi")});
}

} // namespace
} // namespace mindmap::test
