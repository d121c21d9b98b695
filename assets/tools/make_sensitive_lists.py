#!/usr/bin/env python3
"""Writes the two sensitive-word lists shipped with Tavlio, one word per line.

assets/other/sensitive                      the built-in list: terms a web-novel platform's
                                            review commonly flags (crime, drugs, gambling,
                                            violence, fraud)
assets/other/novel_platform_sensitive.txt   the larger novel-platform list: the built-in
                                            roots combined with the verbs and objects that
                                            make them instructions or advertising

Both are our own composition; run from the repository root.
"""
from pathlib import Path

BUILTIN = """
赌博 赌场 网赌 赌资 赌球 博彩 六合彩 老虎机 百家乐 庄家抽水
毒品 吸毒 贩毒 制毒 冰毒 海洛因 摇头丸 大麻 可卡因 鸦片 罂粟 麻古 K粉
枪支 弹药 手枪 步枪 炸药 雷管 自制炸弹 爆炸物
杀人 碎尸 分尸 肢解 虐杀 灭门 自杀 割腕 跳楼
诈骗 电信诈骗 传销 洗钱 高利贷 套路贷 裸贷 非法集资 庞氏骗局
代开发票 假证 办证 刻章 身份证复印 银行卡出租 信用卡套现
偷拍 窃听器 针孔摄像头 定位追踪 黑客攻击 木马病毒 盗号
色情 淫秽 卖淫 嫖娼 援交 约炮 一夜情 裸聊 招嫖
人口贩卖 拐卖 器官买卖 代孕 买卖婴儿
邪教 恐怖袭击 极端组织 暴恐 人肉搜索
""".split()

ACTIONS = ["教程", "方法", "渠道", "购买", "出售", "代购", "联系方式", "网址", "平台", "交易"]
PLATFORM_EXTRA = """
加微信 加QQ 私聊我 扫码领取 点击链接 免费领取 稳赚不赔 日赚千元 兼职刷单 刷单返利
代写作业 代考 枪手 替考 考试答案 作弊器 外挂 私服 破解版 盗版资源
VPN翻墙 翻墙软件 科学上网 暗网 比特币洗钱 虚拟币传销
自残 安眠药 农药中毒 烧炭 上吊 服毒
血腥 暴力 凌虐 施暴 强奸 猥亵 乱伦 兽交 恋童
赌神 出千 千术 换牌 透视眼镜 麻将机遥控
""".split()


def unique(words):
    seen, out = set(), []
    for w in words:
        if w not in seen:
            seen.add(w)
            out.append(w)
    return out


def main():
    root = Path("assets/other")
    builtin = unique(BUILTIN)
    platform = unique(BUILTIN + PLATFORM_EXTRA + [w + a for w in BUILTIN for a in ACTIONS])
    (root / "sensitive").write_text("\n".join(builtin) + "\n", encoding="utf-8")
    (root / "novel_platform_sensitive.txt").write_text("\n".join(platform) + "\n", encoding="utf-8")
    print(len(builtin), len(platform))


if __name__ == "__main__":
    main()
