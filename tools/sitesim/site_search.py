"""Shop-search result pages: GET /search?...&q=<keyword>&...&s=<offset>.

Twenty shops per page; the page at offset s shows shops s .. s+19. An offset past the last
page answers the last page again (so a collector sees only known shops and stops). Shops are
derived from the keyword and their position alone, so every run sees the same pages.

Keywords (tests and the demo rely on them):
  女装        53 shops, three pages (20, 20, 13)
  demo shop   45 shops, three pages; a keyword with a blank
  无结果      no result: every page lists an empty array
  验证页      the slider verification page at every offset (see site_walls.py)
  异常页      20 shops on page 1; from page 2 on an error page (neither results nor a wall)
  异常标题    as 异常页, the error page's <title> being the text last set with
              GET /sim/strange-title?t=TEXT, written as it is (control characters, markup)
  脚本列表    25 shops, but the raw page has no list: a script inserts it into the
              document while it loads (a browser sees it, a plain GET does not)
  类型错误    60 shops; on the second page the fourth shop has "totalsold" as the
              string "12" (a value of the wrong type)
  慢页面      30 shops; every page answers after a 2-second delay
  空白页      an empty page (status 200, no body)
  评分错误    30 shops; the third shop's rating page (/rate/0.htm) answers status 500
  少量店铺    5 shops, one page: the first a Tmall shop, four others
  小店铺      3 shops, one page: the first a Tmall shop, two others
  外站评分    5 shops, one page, the first a Tmall shop; rating addresses that lead away:
              the second names the host set by /sim/rate-away?host=HOST:PORT, the third
              is redirected there, the fourth is redirected on this host (site_rating.py)
  anything else: 21 to 80 shops, the number derived from the keyword
A keyword's list drifts (shops leave and come, sales change, neighbours swap) once it is
moved to a later generation: see site_drift.py.

Each shop carries every member the program reads: title, nick, provcity, totalsold
(sometimes a fraction such as 12.9), procnt, goodratePercent, shopUrl and userRateUrl
(scheme-relative, pointing at this simulator's /rate/<id>.htm, see site_rating.py; some shops have an empty
shopUrl), mainAuction (with quotes, "+&;%", an emoji, sometimes "0000"), isTmall,
shopIcon.iconClass (seller-rank-N or tianmao; some shops lack it), icons (the two badge
texts, a longer text that only begins with a badge, others; some shops lack it),
dsrInfo.dsrStr (JSON text of the six scores; some shops lack it). Titles hold Chinese
text, double quotes, an apostrophe and an emoji.
"""
import base64
import hashlib
import json

import site_walls
from sitesim import Response

PAGE_SIZE = 20
SLOW_DELAY = 2.0

FIXED = {
    "女装": 53,
    "demo shop": 45,
    "无结果": 0,
    "脚本列表": 25,
    "类型错误": 60,
    "慢页面": 30,
    "评分错误": 30,
    "少量店铺": 5,
    "小店铺": 3,
    "外站评分": 5,
    "异常页": 60,
    "异常标题": 60,
}
RATE_AWAY_KEYWORD = "外站评分"
RATE_ERROR_KEYWORD = "评分错误"
RATE_ERROR_INDEX = 2
WRONG_TYPE_KEYWORD = "类型错误"
WRONG_TYPE_INDEX = 23  # second page, fourth shop

REGIONS = ["浙江 杭州", "广东 广州", "上海", "江苏 苏州", "福建 泉州", "北京"]
BUSINESS = [
    "女装 连衣裙 半身裙",
    "Tom's 小店+配件&饰品;100%正品",
    "童装0000批发",
    "0000开头的主营",
    "\u201c双引号\u201d \"直引号\" 🌸 鲜花",
    "数码 配件",
]


def _num(keyword, index, salt):
    h = hashlib.sha1(("%s|%d|%s" % (keyword, index, salt)).encode("utf-8")).digest()
    return int.from_bytes(h[:4], "big")


def shop_count(keyword):
    if keyword in FIXED:
        return FIXED[keyword]
    return 21 + _num(keyword, 0, "count") % 60


def shop_id(keyword, index):
    return 100000 + _num(keyword, index, "id") % 900000


def make_shop(keyword, index, host, away=""):
    n = index + 1
    title = "%s旗舰店%d号" % (keyword, n)
    if index % 7 == 3:
        title = "\"精品\"" + title
    if index % 11 == 5:
        title += " 🌸"
    if index % 13 == 2:
        title = "Tom's " + title
    sid = shop_id(keyword, index)
    tmall = index % 6 == 0
    shop = {
        "title": title,
        "nick": "卖家_%s_%d" % (keyword, n),
        "provcity": REGIONS[index % len(REGIONS)],
        "totalsold": (_num(keyword, index, "sold") % 5000) + (0.9 if index % 5 == 4 else 0),
        "procnt": _num(keyword, index, "items") % 900,
        "goodratePercent": "%d.%d%%" % (95 + index % 5, index % 10),
        "shopUrl": "" if index % 17 == 16 else "//%s/shop/%d.htm" % (host, sid),
        "mainAuction": BUSINESS[index % len(BUSINESS)],
        "userRateUrl": "//%s/rate/%d.htm" % (host, sid),
        "isTmall": tmall,
        "uid": sid,
    }
    if index == 4:
        shop["totalsold"] = 12.9
    if index % 9 != 8:
        if tmall:
            shop["shopIcon"] = {"iconClass": "icon-service-tianmao", "title": "天猫"}
        else:
            rank = 1 + _num(keyword, index, "rank") % 20
            shop["shopIcon"] = {"iconClass": "icon-supple-level seller-rank-%d" % rank}
    kind = index % 4
    if kind == 0:
        shop["icons"] = [{"text": "消费者保障", "title": "x"}, {"text": "金牌卖家"}]
    elif kind == 1:
        shop["icons"] = [{"text": "消费者保障计划"}]
    elif kind == 2:
        shop["icons"] = [{"text": "金牌卖家"}, {"text": "7天退换"}]
    if index % 10 != 9:
        scores = {
            "mas": "4.%d" % (index % 10), "mg": "%d.%02d" % (index % 30, index % 100),
            "sas": "4.%d" % ((index + 3) % 10), "sg": "-%d.%02d" % (index % 7, index % 50),
            "cas": "4.%d" % ((index + 6) % 10), "cg": "%d.00" % (index % 9),
        }
        shop["dsrInfo"] = {"dsrStr": json.dumps(scores, separators=(",", ":")), "other": 1}
    if keyword == RATE_ERROR_KEYWORD and index == RATE_ERROR_INDEX:
        shop["userRateUrl"] = "//%s/rate/0.htm" % host
    if keyword == RATE_AWAY_KEYWORD and index in (1, 2, 3):
        target = ["//%s/rate/%d.htm" % (away, sid), "//%s/rate-away/%d.htm" % (host, sid),
                  "//%s/rate-moved/%d.htm" % (host, sid)][index - 1]
        shop["userRateUrl"] = target
    if keyword == WRONG_TYPE_KEYWORD and index == WRONG_TYPE_INDEX:
        shop["totalsold"] = "12"
    return shop


def page_shops(keyword, offset, host, gen=0, away="", brk=None):
    """brk: a break of site_drift.py, or None."""
    listed = None
    if gen > 0 or brk is not None:  # the drifted market, broken or not (site_drift.py)
        import site_drift
        listed = site_drift.break_shops(site_drift.shops(keyword, gen, host), brk)
        count = len(listed)
    else:
        count = shop_count(keyword)
    last_page = max(0, (count - 1) // PAGE_SIZE)
    page = min(max(0, offset) // PAGE_SIZE, last_page)
    first = page * PAGE_SIZE
    if listed is not None:
        return listed[first:first + PAGE_SIZE]
    return [make_shop(keyword, i, host, away)
            for i in range(first, min(first + PAGE_SIZE, count))]


def list_json(keyword, offset, host, gen=0, away="", brk=None):
    data = {"shopItems": page_shops(keyword, offset, host, gen, away, brk),
            "apiUrl": "//%s/api/shopsearch?q=x" % host}
    # Compact, as the site writes it: "shopItems":[...],"apiUrl":...
    return json.dumps(data, ensure_ascii=False, separators=(",", ":"))


def page_html(keyword, body):
    title = keyword.replace("&", "&amp;").replace("<", "&lt;")
    return ("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%s - 店铺搜索</title>"
            "</head><body><div id=\"list-container\">店铺列表</div>%s</body></html>" % (title, body))


def result_page(keyword, offset, host, gen=0, away="", brk=None):
    text = list_json(keyword, offset, host, gen, away, brk).replace("</", "<\\/")
    script = ("<script>g_page_config = {\"pageName\":\"spushop\",\"mods\":{\"shoplist\":"
              "{\"status\":\"show\",\"data\":%s}}};</script>" % text)
    return page_html(keyword, script)


def scripted_page(keyword, offset, host):
    encoded = base64.b64encode(list_json(keyword, offset, host).encode("utf-8")).decode("ascii")
    script = ("<script>document.addEventListener('DOMContentLoaded', function () {"
              "var b = atob('%s');"
              "var bytes = Uint8Array.from(b, function (c) { return c.charCodeAt(0); });"
              "var s = document.createElement('script'); s.type = 'application/json';"
              "s.id = 'shop-data'; s.text = new TextDecoder('utf-8').decode(bytes);"
              "document.body.appendChild(s);});</script>" % encoded)
    return page_html(keyword, script)




def handle_search(req, sim):
    keyword = (req.query.get("q") or [""])[0]
    try:
        offset = int((req.query.get("s") or ["0"])[0])
    except ValueError:
        offset = 0
    host = req.headers.get("Host") or "127.0.0.1:%d" % sim.port
    if site_walls.is_kit(req):
        host = "rate%s:%d" % (site_walls.KIT, sim.port)
    if keyword == "验证页":
        return Response(200, site_walls.slider_page(site_walls.full_url(req, sim)))
    wall = site_walls.search_wall(req, sim, max(0, offset) // PAGE_SIZE + 1)
    if wall is not None:
        return wall
    if keyword == "异常页" and offset >= PAGE_SIZE:
        return Response(200, site_walls.STRANGE_PAGE)
    if keyword == "异常标题" and offset >= PAGE_SIZE:
        title = sim.state.get("strange_title", "")
        return Response(200, "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%s</title>"
                        "</head><body><h1>error</h1></body></html>" % title)
    if keyword == "空白页":
        return Response(200, b"")
    if keyword == "脚本列表":
        return Response(200, scripted_page(keyword, offset, host))
    delay = SLOW_DELAY if keyword == "慢页面" else 0.0
    gen = sim.state["drift"].get(keyword, sim.state["drift_start"]) if "drift" in sim.state else 0
    away = sim.state.get("rate_away", "127.0.0.2:9")
    brk = None
    if "breaks" in sim.state:
        import site_drift
        if site_drift.wall_page(sim, keyword, gen, max(0, offset) // PAGE_SIZE + 1):
            return Response(200, site_walls.slider_page(site_walls.full_url(req, sim)))
        brk = site_drift.active_break(sim, keyword, gen)
    return Response(200, result_page(keyword, offset, host, gen, away, brk), delay=delay)


def handle_strange_title(req, sim):
    sim.state["strange_title"] = (req.query.get("t") or [""])[0]
    return Response(200, json.dumps({"title": sim.state["strange_title"]}),
                    "application/json; charset=utf-8")


def register(sim):
    sim.route("GET", "/search", handle_search)
    sim.route("GET", "/sim/strange-title", handle_strange_title)
