#!/usr/bin/env python3
"""Writes the comment emoji: 32 basic faces as SVG, 48 stickers as WebP, and the oppose icon.

Run from the repository root: python3 assets/tools/make_comment_emojis.py
The stickers are drawn as SVG first and turned into WebP with rsvg-convert and cwebp
(Debian: librsvg2-bin, webp). The output is deterministic.
"""
import os
import subprocess
import sys
import tempfile

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
OUT = os.path.join(ROOT, "comment-emojis")

BASIC = ["smile", "laugh", "wink", "love", "cool", "think", "surprise", "cry", "angry", "shy", "sleep",
         "cheer", "sad", "tongue", "sweat", "thanks", "thumbs_up", "clap", "question", "speechless",
         "facepalm", "hug", "melon", "sigh", "chuckle", "expect", "ok", "wave", "update", "stuck", "idea",
         "writing"]

WRITER_DOG = [("royalty_pending", "稿费还没发"), ("fake_writer", "假写手"), ("monthly_update", "一月一更"),
              ("happy_writing", "码字快乐"), ("offer_pen", "给大佬递笔"), ("dear_editor", "编辑大大"),
              ("fearless_writer", "扑街无所畏惧"), ("no_writing", "不想码字"), ("please_vote", "求月票"),
              ("please_tip", "求打赏"), ("book_flopped", "书扑街了"), ("cry_if_rushed", "催稿就哭"),
              ("please_subscribe", "求订阅"), ("book_launched", "上架啦"), ("please_recommend", "求推荐位"),
              ("writers_block", "卡文了"), ("buyout", "买断"), ("revenue_share", "分成"),
              ("need_guidance", "求指点"), ("abandoned_story", "太监了"), ("done_writing", "更新完出门浪"),
              ("what_outline", "大纲是什么"), ("cannot_write", "写不出来"), ("deadline_again", "又来催稿")]

EDITOR_CAT = [("update_now", "快更新"), ("recommendation_offer", "想要推荐位吗"), ("royalty_paid", "发稿费咯"),
              ("distribution_live", "上渠道咯"), ("reviewing", "审稿勿扰"), ("well_written", "写得好"),
              ("money_no_problem", "钱不是问题"), ("revise_opening", "改改开头"), ("sign_revenue_share", "签分成"),
              ("sign_buyout", "签买断"), ("check_paragraphs", "注意分行分段"), ("fix_punctuation", "修改标点"),
              ("need_outline", "大纲呢"), ("deserved_flop", "活该你扑街"), ("deadline_ultimatum", "交稿最后通牒"),
              ("submissions_open", "征稿啦"), ("not_immersive", "没有代入感"), ("needs_revision", "需要修改"),
              ("featured", "上推荐咯"), ("finish_story", "完本吧"), ("drop_story", "割了吧"),
              ("dear_authors", "作者宝贝们"), ("outline_and_sample", "大纲加一万字正文"),
              ("keep_writing", "大大们加油")]

# Eyes and mouths picked per face by index, so each of the 32 looks different.
EYES = [
    '<circle cx="11" cy="13" r="1.6" fill="#3a2a10"/><circle cx="21" cy="13" r="1.6" fill="#3a2a10"/>',
    '<path d="M9 13.5q2-2.5 4 0M19 13.5q2-2.5 4 0" stroke="#3a2a10" stroke-width="1.6" fill="none" stroke-linecap="round"/>',
    '<circle cx="11" cy="13" r="1.6" fill="#3a2a10"/><path d="M19 13h4" stroke="#3a2a10" stroke-width="1.6" stroke-linecap="round"/>',
    '<path d="M11 15l-2.4-2.4a1.5 1.5 0 0 1 2.4-1.8 1.5 1.5 0 0 1 2.4 1.8zM21 15l-2.4-2.4a1.5 1.5 0 0 1 2.4-1.8 1.5 1.5 0 0 1 2.4 1.8z" fill="#e5484d"/>',
]
MOUTHS = [
    '<path d="M10 19q6 5 12 0" stroke="#3a2a10" stroke-width="1.8" fill="none" stroke-linecap="round"/>',
    '<path d="M10 19h12q-1 6-6 6t-6-6z" fill="#3a2a10"/>',
    '<path d="M11 22q5-4 10 0" stroke="#3a2a10" stroke-width="1.8" fill="none" stroke-linecap="round"/>',
    '<circle cx="16" cy="21" r="2.4" fill="#3a2a10"/>',
    '<path d="M11 21h10" stroke="#3a2a10" stroke-width="1.8" stroke-linecap="round"/>',
    '<path d="M11 19q5 4 10 0" stroke="#3a2a10" stroke-width="1.8" fill="none" stroke-linecap="round"/><path d="M15 21h3v3a1.5 1.5 0 0 1-3 0z" fill="#e5484d"/>',
    '<path d="M10 20q3-2 6 0t6 0" stroke="#3a2a10" stroke-width="1.8" fill="none" stroke-linecap="round"/>',
    '<path d="M12 20q4 3 8 0" stroke="#3a2a10" stroke-width="1.6" fill="none" stroke-linecap="round"/>',
]
FACES = ["#FFD54A", "#FFC83D", "#FFDF6E", "#FFCF57"]


def basic_svg(index):
    eyes = EYES[index % len(EYES)]
    mouth = MOUTHS[(index // len(EYES) + index) % len(MOUTHS)]
    face = FACES[index % len(FACES)]
    return ('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 32 32">'
            f'<circle cx="16" cy="16" r="14.5" fill="{face}" stroke="#E0A800" stroke-width="1"/>'
            f'{eyes}{mouth}</svg>\n')


def sticker_svg(kind, index, name):
    hue = (index * 37 + (0 if kind == "dog" else 180)) % 360
    body = "#C98B4F" if kind == "dog" else "#9AA3AE"
    ears = ('<path d="M62 52l-14 34 28-14zM178 52l14 34-28-14z" fill="#8A5A2B"/>' if kind == "dog" else
            '<path d="M66 40l4 44 30-24zM174 40l-4 44-30-24z" fill="#7A838F"/>')
    size = 30 if len(name) <= 5 else max(18, 150 // len(name))
    return ('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 240 240">'
            f'<rect x="6" y="6" width="228" height="228" rx="36" fill="hsl({hue},70%,92%)"/>'
            f'{ears}<ellipse cx="120" cy="110" rx="62" ry="56" fill="{body}"/>'
            '<circle cx="98" cy="102" r="8" fill="#222"/><circle cx="142" cy="102" r="8" fill="#222"/>'
            '<ellipse cx="120" cy="124" rx="10" ry="7" fill="#333"/>'
            '<path d="M104 136q16 12 32 0" stroke="#333" stroke-width="4" fill="none" stroke-linecap="round"/>'
            f'<text x="120" y="206" font-family="Noto Sans CJK SC" font-size="{size}" font-weight="700" '
            f'text-anchor="middle" fill="hsl({hue},60%,30%)">{name}</text></svg>\n')


DISLIKE = ('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" stroke-width="2" '
           'stroke-linecap="round" stroke-linejoin="round"><path d="M17 14V4h3v10zM17 14l-4 7c-1.5 0-2.5-1-2.5-2.5V15'
           'H5a2 2 0 0 1-2-2.3l1.3-7A2 2 0 0 1 6.3 4H17"/></svg>\n')


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    for i, emoji in enumerate(BASIC):
        write(os.path.join(OUT, "basic", emoji + ".svg"), basic_svg(i))
    write(os.path.join(ROOT, "svgs", "circle_dislike.svg"), DISLIKE)
    with tempfile.TemporaryDirectory() as tmp:
        for pack, kind, names in (("writer_dog", "dog", WRITER_DOG), ("editor_cat", "cat", EDITOR_CAT)):
            os.makedirs(os.path.join(OUT, pack), exist_ok=True)
            for i, (emoji, name) in enumerate(names):
                svg = os.path.join(tmp, emoji + ".svg")
                png = os.path.join(tmp, emoji + ".png")
                write(svg, sticker_svg(kind, i, name))
                subprocess.run(["rsvg-convert", "-w", "240", "-h", "240", "-o", png, svg], check=True)
                subprocess.run(["cwebp", "-quiet", "-q", "80", "-metadata", "none", png, "-o",
                                os.path.join(OUT, pack, emoji + ".webp")], check=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
