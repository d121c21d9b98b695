#!/usr/bin/env python3
"""Writes the random-name table assets/other/random_name.csv (stdlib only).

Run from the repository root: python3 assets/tools/make_random_names.py
Every list below is written for this project. Surnames are the common Chinese single and
compound surnames; given names, Japanese and western names (in their usual Chinese
renderings) and the parts of places, powers, techniques, equipment and things are composed
here from small lists of characters and words. The output is the same on every run.

Columns: type, location, category, condition, content (no quoting, so no comma in a field).
type 1: person-name parts; location 1 surname, 2 given name; category 1 China, 2 Japan,
3 western; condition (given names) 1 male, 2 female.
"""
import itertools
import os

CN_SURNAMES = (
    "王李张刘陈杨黄赵吴周徐孙马朱胡郭何高林罗郑梁谢宋唐许韩冯邓曹彭曾肖田董袁潘于蒋蔡余杜叶程苏魏吕丁任沈"
    "姚卢姜崔钟谭陆汪范金石廖贾夏韦付方白邹孟熊秦邱江尹薛闫段雷侯龙史陶黎贺顾毛郝龚邵万钱严覃武戴莫孔向汤"
    "常温康施文牛樊葛邢安齐易乔伍庞颜倪庄聂章鲁岳翟殷詹申欧耿关兰焦俞左柳甘祝包宁尚符舒阮柯纪梅童凌毕单季"
    "裴霍涂成苗谷盛曲翁冉骆蓝路游辛靳管柴蒙鲍华喻祁蒲房滕屈饶解牟艾尤阳时穆农司卓古吉缪简车项连芦麦褚娄窦"
    "戚岑景党宫费卜冷晏席卫米柏宗瞿桂全佟应臧闵苟邬边卞姬师和仇栾隋商刁沙荣巫寇桑郎甄丛仲虞敖巩明佘池查麻"
    "苑迟邝官封谈匡鞠惠荆乐冀郁胥南班储原栗燕楚鄢劳谌奚皮粟冼蔺楼盘满闻位厉伊仝区郜海阚花权强帅屠豆朴盖练"
    "廉禹井祖漆巴丰支卿国狄平计索宣晋相初门云容敬来扈晁芮都普阙浦戈伏鹿薄邸雍辜羊阿乌母裘亓修邰赫杭况那宿"
    "鲜印逯隆茹诸战慕危玉银亢嵇公哈湛宾戎勾茅利於呼居揭干但尉冶斯元束檀衣信展阴昝智幸奉植衡富尧闭由"
)
CN_COMPOUND = (
    "欧阳 司马 上官 诸葛 东方 皇甫 尉迟 公孙 慕容 长孙 宇文 司徒 夏侯 轩辕 令狐 钟离 端木 独孤 南宫 西门 "
    "百里 呼延 万俟 闻人 澹台 公冶 太史 申屠 赫连 拓跋 濮阳 宗政 东郭 南门 第五 公羊 梁丘 左丘 司空 羊舌"
).split()

CN_MALE_CHARS = "伟强磊军勇杰涛斌超明刚平辉鹏华飞鑫波宇浩凯健俊帆帅旭宁龙林峰晨阳昊然睿博文轩泽逸航毅哲远"
CN_FEMALE_CHARS = "芳娜敏静丽艳娟霞秀玲燕萍红琳雪慧颖琴婷倩欣怡悦薇瑶晶妍蕾洁莹梦菲璐涵诗雅婉清月岚"
# Given names of two characters: picked pairs that read as names, not every pairing.
CN_MALE_FIRST = "子浩俊宇明志文建晓天嘉一永博"
CN_MALE_SECOND = "轩然辰阳宇杰豪涛远航鸣峰"
CN_FEMALE_FIRST = "雨思梦欣晓诗佳婉若紫嘉语慧"
CN_FEMALE_SECOND = "涵彤琪萱怡琳瑶妍婷菲然悦"

JP_SURNAMES = (
    "佐藤 铃木 高桥 田中 伊藤 渡边 山本 中村 小林 加藤 吉田 山田 佐佐木 山口 松本 井上 木村 林 斋藤 清水 "
    "山崎 森 池田 桥本 阿部 石川 山下 中岛 石井 小川 前田 冈田 长谷川 藤田 后藤 近藤 村上 远藤 青木 坂本 "
    "福田 太田 西村 藤井 金子 冈本 藤原 三浦 中野 原田 松田 竹内 小野 田村 中山 和田 石田 森田 上田 柴田"
).split()
JP_MALE = (
    "翔太 大辅 拓也 健太 直树 和也 达也 翔 大树 浩二 雄一 诚 隆 悠斗 莲 阳翔 悠真 湊 大和 健一 "
    "修 亮 智也 俊介 秀树 正人 康介 贵之 英二 一郎 太郎 勇气 光 刚 龙之介 晴人 航 圭介 博之 信也"
).split()
JP_FEMALE = (
    "美咲 阳菜 结衣 葵 樱 凛 美优 优奈 彩 爱子 由美 惠子 洋子 真由美 明美 直美 裕子 和子 久美子 "
    "千寻 绫乃 奈奈 沙织 麻衣 遥 琴音 美月 花音 芽衣 莉子 心春 结菜 里奈 茜 香织 舞 步美 纱希 友美 早苗"
).split()

WEST_SURNAMES = (
    "史密斯 约翰逊 威廉姆斯 布朗 琼斯 米勒 戴维斯 加西亚 罗德里格斯 威尔逊 马丁内斯 安德森 泰勒 托马斯 "
    "摩尔 杰克逊 马丁 李 汤普森 怀特 哈里斯 克拉克 刘易斯 罗宾逊 沃克 杨 艾伦 金 赖特 斯科特 希尔 格林 "
    "亚当斯 贝克 纳尔逊 卡特 米切尔 罗伯茨 特纳 菲利普斯 坎贝尔 帕克 埃文斯 爱德华兹 柯林斯 斯图尔特 "
    "莫里斯 库克 摩根 贝尔 墨菲 贝利 库珀 理查森 考克斯 霍华德 沃德 布鲁克斯 格雷 詹姆斯 本内特 "
    "杜邦 勒梅尔 贝尔纳 穆勒 施密特 施耐德 费舍尔 韦伯 瓦格纳 贝克尔 霍夫曼 罗西 鲁索 费拉里"
).split()
WEST_MALE = (
    "约翰 詹姆斯 罗伯特 迈克尔 威廉 大卫 理查德 约瑟夫 托马斯 查尔斯 丹尼尔 马修 安东尼 马克 史蒂文 "
    "保罗 安德鲁 乔治 爱德华 彼得 亨利 杰克 哈里 奥利弗 塞缪尔 本杰明 亚历山大 路易斯 卢卡斯 雨果 "
    "让·保罗 让·皮埃尔 让·吕克 卡尔 弗里茨 汉斯 马可 乔瓦尼 阿尔贝托 维克多 西蒙 雷蒙德 弗兰克 艾伦"
).split()
WEST_FEMALE = (
    "玛丽 帕特里夏 詹妮弗 琳达 伊丽莎白 芭芭拉 苏珊 杰西卡 莎拉 凯伦 南希 丽莎 艾米丽 艾玛 奥利维亚 "
    "索菲亚 伊莎贝拉 夏洛特 艾米莉亚 汉娜 露西 格蕾丝 克洛伊 安娜 玛格丽特 凯瑟琳 海伦 爱丽丝 朱莉娅 "
    "安妮·玛丽 玛丽·安 苏菲 克莱尔 玛蒂尔德 艾琳 卡罗琳 维多利亚 罗莎 贝拉 黛安娜 薇薇安 伊芙 莉莉"
).split()


def product(firsts, seconds):
    return [a + b for a, b in itertools.product(firsts, seconds)]


TECH_WUXIA = product(
    "流云 断水 惊鸿 归元 碎玉 寒江 听雨 青锋 摧山 落英 飞絮 追风 凌霄 伏虎 游龙 铁骨".split(),
    "剑法 刀法 掌 拳 指 腿法 心法 身法 枪法 棍法".split())
TECH_XIUXIAN = product(
    "太清 紫霄 玄元 九转 青冥 玉虚 上清 混元 归墟 星河 赤霞 琉璃 无量 太乙 长生 碧落".split(),
    "诀 真经 心经 宝典 道经 炼气术 剑诀 神通 法咒 秘录".split())
TECH_XUANHUAN = product(
    "焚天 噬魂 裂空 破灭 吞星 万古 混沌 龙皇 血煞 雷霆 幽冥 天罡 星辰 烈阳 冰魄 苍穹".split(),
    "诀 神功 战典 魔功 圣典 斗技 秘术 天书 武技 神拳".split())

APPAREL_LEAD = "青云 流光 玄铁 紫金 冰蚕 火云 天蚕 星纹 龙鳞 凤羽 寒玉 赤焰 幽影 月华 金丝 雷纹".split()
APPAREL_SUFFIX = "袍 甲 靴 冠 护腕 腰带 披风 战衣 头盔 手套 玉佩 项链".split()
WEAPON_LEAD = "青霜 赤霄 破军 斩月 裂风 镇岳 惊雷 寒光 残阳 追魂 碧血 断魂 苍龙 流火 玄冥 天狼".split()
WEAPON_SUFFIX = "剑 刀 枪 戟 弓 锤 鞭 扇 斧 匕 棍 环".split()

ELIXIRS = product(
    "九转 回春 凝气 筑基 洗髓 培元 聚灵 养神 破障 固本 玉露 紫灵 还魂 清心 定颜 龙血".split(),
    "丹 丸 散 灵液".split())
ANIMALS = product(
    "赤焰 雪 金翅 玄 碧眼 银鬃 幽冥 雷 九尾 铁背 血瞳 青鳞 噬月 风 吞天 火".split(),
    "狼 虎 鹰 蛇 狐 豹 熊 蟒 雕 麒麟 鹤 犀".split())
PLANTS = product(
    "七叶 血 紫纹 月光 冰心 九品 龙须 千年 幽兰 火灵 玉髓 星辰 还魂 凝霜 金线 碧落".split(),
    "草 花 莲 果 藤 参 芝 兰".split())

POWER_LEAD = "天剑 青云 玄冥 紫霄 烈火 寒冰 雷霆 万剑 落日 飞鹰 铁血 星月 灵霄 苍山 血刀 神农 碧水 凌云".split()
POWER_SUFFIX = "宗 门 派 阁 殿 帮 教 盟 谷 山庄 楼 府 宫 堂 会".split()

PLACE_EAST = product(
    "青石 落霞 白鹭 临江 栖凤 卧龙 清河 望月 苍梧 云梦 桃源 寒山 碧波 长风 沧澜 金陵".split(),
    "镇 城 村 关 岭 谷 渡 州 山 湖".split())
PLACE_WEST = product(
    "艾尔 布兰 卡斯 德兰 埃文 洛林 米斯 诺斯 塞伦 维兰 奥斯 菲尔 格林 瑞文 索恩 泰伦".split(),
    "堡 港 镇 城 森林 王国 山脉 平原 湾 高地".split())


def rows():
    out = []
    for s in CN_SURNAMES:
        out.append(("1", "1", "1", "", s))
    for s in CN_COMPOUND:
        out.append(("1", "1", "1", "", s))
    for gender, singles, firsts, seconds in (
            ("1", CN_MALE_CHARS, CN_MALE_FIRST, CN_MALE_SECOND),
            ("2", CN_FEMALE_CHARS, CN_FEMALE_FIRST, CN_FEMALE_SECOND)):
        names = list(singles)
        names += [a + b for a in singles for b in singles if a != b]
        names += [a + b for a in firsts for b in seconds if a != b]
        for n in names:
            out.append(("1", "2", "1", gender, n))
    for category, surnames, male, female in (
            ("2", JP_SURNAMES, JP_MALE, JP_FEMALE),
            ("3", WEST_SURNAMES, WEST_MALE, WEST_FEMALE)):
        for s in surnames:
            out.append(("1", "1", category, "", s))
        for n in male:
            out.append(("1", "2", category, "1", n))
        for n in female:
            out.append(("1", "2", category, "2", n))
    for type_, names in (("2", TECH_WUXIA), ("3", TECH_XIUXIAN), ("4", TECH_XUANHUAN),
                         ("7", ELIXIRS), ("8", ANIMALS), ("9", PLANTS),
                         ("11", PLACE_EAST), ("12", PLACE_WEST)):
        for n in names:
            out.append((type_, "", "", "", n))
    for type_, leads, suffixes in (("5", APPAREL_LEAD, APPAREL_SUFFIX),
                                   ("6", WEAPON_LEAD, WEAPON_SUFFIX),
                                   ("10", POWER_LEAD, POWER_SUFFIX)):
        for n in leads:
            out.append((type_, "1", "", "", n))
        for n in suffixes:
            out.append((type_, "2", "", "", n))
    seen = set()
    unique = []
    for r in out:
        assert all("," not in f and f == f.strip() for f in r), r
        if r not in seen:
            seen.add(r)
            unique.append(r)
    return unique


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    path = os.path.join(root, "other", "random_name.csv")
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write("type,location,category,condition,content\n")
        for r in rows():
            f.write(",".join(r) + "\n")


if __name__ == "__main__":
    main()
