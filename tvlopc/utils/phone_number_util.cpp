/*
 * Holds the calling-code table and the rules that turn a typed number into request fields. isValid
 * and params both pass the number through digitsOf, so spaces and dashes neither affect the check
 * nor reach the body. findByCode leads from a bare code back to an entry and can return one
 * outside the table, so the other methods take any code string and do not look it up. The table,
 * built once, is the only state.
 */
#include "utils/phone_number_util.h"

#include <algorithm>

// The list is built on the first call and shared by reference afterwards. Its order matters beyond
// display: defaultOption takes the front entry and findByCode stops at the first match, so moving
// an entry can change both results. Codes are not unique: 美国 and 加拿大 share 1, 俄罗斯 and 哈萨克斯坦 share
// 7, so a code alone does not identify an entry.
const QList<CountryCodeOption>& PhoneNumberUtil::countryCodeOptions() {
    static const QList<CountryCodeOption> options = {
        {QStringLiteral("中国"), QStringLiteral("86"), QStringLiteral("zhongguo china cn")},
        {QStringLiteral("中国香港"), QStringLiteral("852"), QStringLiteral("xianggang hongkong hk")},
        {QStringLiteral("中国澳门"), QStringLiteral("853"), QStringLiteral("aomen macau mo")},
        {QStringLiteral("中国台湾"), QStringLiteral("886"), QStringLiteral("taiwan tw")},
        {QStringLiteral("美国"), QStringLiteral("1"), QStringLiteral("meiguo usa us")},
        {QStringLiteral("加拿大"), QStringLiteral("1"), QStringLiteral("jianada canada ca")},
        {QStringLiteral("英国"), QStringLiteral("44"), QStringLiteral("yingguo uk gb")},
        {QStringLiteral("澳大利亚"), QStringLiteral("61"), QStringLiteral("aodaliya australia au")},
        {QStringLiteral("新西兰"), QStringLiteral("64"), QStringLiteral("xinxilan newzealand nz")},
        {QStringLiteral("新加坡"), QStringLiteral("65"), QStringLiteral("xinjiapo singapore sg")},
        {QStringLiteral("马来西亚"), QStringLiteral("60"), QStringLiteral("malaixiya malaysia my")},
        {QStringLiteral("日本"), QStringLiteral("81"), QStringLiteral("riben japan jp")},
        {QStringLiteral("韩国"), QStringLiteral("82"), QStringLiteral("hanguo korea kr")},
        {QStringLiteral("泰国"), QStringLiteral("66"), QStringLiteral("taiguo thailand th")},
        {QStringLiteral("越南"), QStringLiteral("84"), QStringLiteral("yuenan vietnam vn")},
        {QStringLiteral("菲律宾"), QStringLiteral("63"), QStringLiteral("feilvbin philippines ph")},
        {QStringLiteral("印度尼西亚"), QStringLiteral("62"), QStringLiteral("yindunixiya indonesia id")},
        {QStringLiteral("印度"), QStringLiteral("91"), QStringLiteral("yindu india in")},
        {QStringLiteral("阿联酋"), QStringLiteral("971"), QStringLiteral("alianqiu uae ae")},
        {QStringLiteral("沙特阿拉伯"), QStringLiteral("966"), QStringLiteral("shate saudi sa")},
        {QStringLiteral("德国"), QStringLiteral("49"), QStringLiteral("deguo germany de")},
        {QStringLiteral("法国"), QStringLiteral("33"), QStringLiteral("faguo france fr")},
        {QStringLiteral("意大利"), QStringLiteral("39"), QStringLiteral("yidali italy it")},
        {QStringLiteral("西班牙"), QStringLiteral("34"), QStringLiteral("xibanya spain es")},
        {QStringLiteral("荷兰"), QStringLiteral("31"), QStringLiteral("helan netherlands nl")},
        {QStringLiteral("瑞士"), QStringLiteral("41"), QStringLiteral("ruishi switzerland ch")},
        {QStringLiteral("瑞典"), QStringLiteral("46"), QStringLiteral("ruidian sweden se")},
        {QStringLiteral("挪威"), QStringLiteral("47"), QStringLiteral("nuowei norway no")},
        {QStringLiteral("丹麦"), QStringLiteral("45"), QStringLiteral("danmai denmark dk")},
        {QStringLiteral("芬兰"), QStringLiteral("358"), QStringLiteral("fenlan finland fi")},
        {QStringLiteral("俄罗斯"), QStringLiteral("7"), QStringLiteral("eluosi russia ru")},
        {QStringLiteral("土耳其"), QStringLiteral("90"), QStringLiteral("tuerqi turkey tr")},
        {QStringLiteral("巴西"), QStringLiteral("55"), QStringLiteral("baxi brazil br")},
        {QStringLiteral("墨西哥"), QStringLiteral("52"), QStringLiteral("moxige mexico mx")},
        {QStringLiteral("阿根廷"), QStringLiteral("54"), QStringLiteral("agenting argentina ar")},
        {QStringLiteral("智利"), QStringLiteral("56"), QStringLiteral("zhili chile cl")},
        {QStringLiteral("哥伦比亚"), QStringLiteral("57"), QStringLiteral("gelunbiya colombia co")},
        {QStringLiteral("秘鲁"), QStringLiteral("51"), QStringLiteral("bilu peru pe")},
        {QStringLiteral("南非"), QStringLiteral("27"), QStringLiteral("nanfei southafrica za")},
        {QStringLiteral("埃及"), QStringLiteral("20"), QStringLiteral("aiji egypt eg")},
        {QStringLiteral("尼日利亚"), QStringLiteral("234"), QStringLiteral("niriliya nigeria ng")},
        {QStringLiteral("肯尼亚"), QStringLiteral("254"), QStringLiteral("kenniya kenya ke")},
        {QStringLiteral("摩洛哥"), QStringLiteral("212"), QStringLiteral("moluoge morocco ma")},
        {QStringLiteral("以色列"), QStringLiteral("972"), QStringLiteral("yiselie israel il")},
        {QStringLiteral("巴基斯坦"), QStringLiteral("92"), QStringLiteral("bajisitan pakistan pk")},
        {QStringLiteral("孟加拉国"), QStringLiteral("880"), QStringLiteral("mengjiala bangladesh bd")},
        {QStringLiteral("斯里兰卡"), QStringLiteral("94"), QStringLiteral("sililanka sri lanka lk")},
        {QStringLiteral("尼泊尔"), QStringLiteral("977"), QStringLiteral("niboer nepal np")},
        {QStringLiteral("缅甸"), QStringLiteral("95"), QStringLiteral("miandian myanmar mm")},
        {QStringLiteral("柬埔寨"), QStringLiteral("855"), QStringLiteral("jianpuzhai cambodia kh")},
        {QStringLiteral("老挝"), QStringLiteral("856"), QStringLiteral("laowo laos la")},
        {QStringLiteral("蒙古"), QStringLiteral("976"), QStringLiteral("menggu mongolia mn")},
        {QStringLiteral("哈萨克斯坦"), QStringLiteral("7"), QStringLiteral("hasake kazakhstan kz")},
        {QStringLiteral("乌兹别克斯坦"), QStringLiteral("998"), QStringLiteral("wuzibieke uzbekistan uz")},
        {QStringLiteral("阿富汗"), QStringLiteral("93"), QStringLiteral("afuhan afghanistan af")},
        {QStringLiteral("阿尔巴尼亚"), QStringLiteral("355"), QStringLiteral("aerbaniya albania al")},
        {QStringLiteral("阿尔及利亚"), QStringLiteral("213"), QStringLiteral("aerjiliya algeria dz")},
        {QStringLiteral("安道尔"), QStringLiteral("376"), QStringLiteral("andaoer andorra ad")},
        {QStringLiteral("安哥拉"), QStringLiteral("244"), QStringLiteral("angela angola ao")},
        {QStringLiteral("亚美尼亚"), QStringLiteral("374"), QStringLiteral("yameiniya armenia am")},
        {QStringLiteral("奥地利"), QStringLiteral("43"), QStringLiteral("aodili austria at")},
        {QStringLiteral("阿塞拜疆"), QStringLiteral("994"), QStringLiteral("asaibaijiang azerbaijan az")},
        {QStringLiteral("巴林"), QStringLiteral("973"), QStringLiteral("balin bahrain bh")},
        {QStringLiteral("白俄罗斯"), QStringLiteral("375"), QStringLiteral("baieluosi belarus by")},
        {QStringLiteral("比利时"), QStringLiteral("32"), QStringLiteral("bilishi belgium be")},
        {QStringLiteral("玻利维亚"), QStringLiteral("591"), QStringLiteral("boliweiya bolivia bo")},
        {QStringLiteral("保加利亚"), QStringLiteral("359"), QStringLiteral("baojialiya bulgaria bg")},
        {QStringLiteral("克罗地亚"), QStringLiteral("385"), QStringLiteral("keluodiya croatia hr")},
        {QStringLiteral("塞浦路斯"), QStringLiteral("357"), QStringLiteral("saipulusi cyprus cy")},
        {QStringLiteral("捷克"), QStringLiteral("420"), QStringLiteral("jieke czech cz")},
        {QStringLiteral("爱沙尼亚"), QStringLiteral("372"), QStringLiteral("aishaniya estonia ee")},
        {QStringLiteral("希腊"), QStringLiteral("30"), QStringLiteral("xila greece gr")},
        {QStringLiteral("匈牙利"), QStringLiteral("36"), QStringLiteral("xiongyali hungary hu")},
        {QStringLiteral("冰岛"), QStringLiteral("354"), QStringLiteral("bingdao iceland is")},
        {QStringLiteral("爱尔兰"), QStringLiteral("353"), QStringLiteral("aierlan ireland ie")},
        {QStringLiteral("拉脱维亚"), QStringLiteral("371"), QStringLiteral("latuoweiya latvia lv")},
        {QStringLiteral("立陶宛"), QStringLiteral("370"), QStringLiteral("litaowan lithuania lt")},
        {QStringLiteral("卢森堡"), QStringLiteral("352"), QStringLiteral("lusenbao luxembourg lu")},
        {QStringLiteral("马耳他"), QStringLiteral("356"), QStringLiteral("maerta malta mt")},
        {QStringLiteral("摩尔多瓦"), QStringLiteral("373"), QStringLiteral("moerduowa moldova md")},
        {QStringLiteral("摩纳哥"), QStringLiteral("377"), QStringLiteral("monage monaco mc")},
        {QStringLiteral("葡萄牙"), QStringLiteral("351"), QStringLiteral("putaoya portugal pt")},
        {QStringLiteral("罗马尼亚"), QStringLiteral("40"), QStringLiteral("luomaniya romania ro")},
        {QStringLiteral("塞尔维亚"), QStringLiteral("381"), QStringLiteral("saierweiya serbia rs")},
        {QStringLiteral("斯洛伐克"), QStringLiteral("421"), QStringLiteral("siluofake slovakia sk")},
        {QStringLiteral("斯洛文尼亚"), QStringLiteral("386"), QStringLiteral("siluowenniya slovenia si")},
        {QStringLiteral("乌克兰"), QStringLiteral("380"), QStringLiteral("wukelan ukraine ua")},
    };
    return options;
}

QString PhoneNumberUtil::digitsOf(const QString& mobile) {
    QString digits;
    digits.reserve(mobile.size());
    for (const QChar c : mobile) {
        // Only ASCII 0 to 9 pass; full-width and other Unicode digits, which QChar::isDigit would
        // accept, are dropped. "138-0000" gives "1380000", and text without digits gives an empty
        // string. A calling code typed in front stays part of the number: "+86" before eleven
        // digits leaves thirteen.
        if (c >= u'0' && c <= u'9') {
            digits.append(c);
        }
    }
    return digits;
}

// Expects the code without "+", as the table stores it. The code is not checked against the table,
// so an unlisted one gets the general rule. An empty number fails under both rules.
bool PhoneNumberUtil::isValid(const QString& countryCode, const QString& mobile) {
    const QString digits = digitsOf(mobile);
    // The length is exact here: ten or twelve digits fail, as do eleven that begin with anything
    // but 1.
    if (countryCode == QStringLiteral("86")) {
        return digits.size() == 11 && digits.startsWith(u'1');
    }
    // The room for the number shrinks as the code grows: "852" leaves 12 digits and "1" leaves 14.
    // With "852", 8 digits pass because 8 + 3 is 11, while 13 fail because the sum is 16.
    return digits.size() >= 4 && digits.size() + countryCode.size() <= 15;
}

int PhoneNumberUtil::maxInputLength(const QString& countryCode) {
    // Listed codes have one to three digits, which gives 14 down to 12, so the floor of 4 takes
    // effect only for codes of 12 or more characters, which findByCode can pass through. For "86"
    // the limit is 13, more than the eleven digits isValid demands, so keeping to the limit does
    // not make a number valid.
    return std::max(4, 15 - static_cast<int>(countryCode.size()));
}

// Builds the fields without validating, so a number that isValid rejects still goes in, reduced to
// its digits. Both values are strings, which keeps a number's leading zeros. The option's name is
// left out, so 美国 and 加拿大 produce the same fields.
Json PhoneNumberUtil::params(const CountryCodeOption& option, const QString& mobile) {
    Json body = Json::object();
    body["countryCode"] = option.code.toStdString();
    body["mobile"] = digitsOf(mobile).toStdString();
    return body;
}

// Returns by value, because the last case builds an option that is in no table. Where entries
// share a code the earlier one wins: "1" gives 美国 even if 加拿大 was the choice the code came from.
CountryCodeOption PhoneNumberUtil::findByCode(const QString& countryCode) {
    if (countryCode.isEmpty()) {
        return defaultOption();
    }
    for (const CountryCodeOption& option : countryCodeOptions()) {
        if (option.code == countryCode) {
            return option;
        }
    }
    // An unlisted code is kept rather than replaced by the default, so params still sends it
    // unchanged: "999" becomes the name "+999" with code and keywords "999".
    return CountryCodeOption{QStringLiteral("+") + countryCode, countryCode, countryCode};
}
