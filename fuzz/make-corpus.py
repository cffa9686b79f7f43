#!/usr/bin/env python3
"""Writes the fuzz targets' seeds in fuzz/corpus/ from the site simulator's own pages and
replies (tools/sitesim), kept small. Run again when the simulator's pages change."""
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools", "sitesim"))

import site_rating  # noqa: E402
import site_search  # noqa: E402
import site_update  # noqa: E402
import site_login  # noqa: E402
import site_walls  # noqa: E402

HOST = "127.0.0.1:8080"
OUT = os.path.join(HERE, "corpus")


def put(target, name, data):
    folder = os.path.join(OUT, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data.encode("utf-8") if isinstance(data, str) else data)


def shop_pages():
    put("shopparser", "three-shops.html", site_search.result_page("小店铺", 0, HOST))
    put("shopparser", "five-shops.html", site_search.result_page("少量店铺", 0, HOST))
    put("shopparser", "verify.html", site_walls.slider_page("http://%s/search" % HOST))
    put("shopparser", "scripted.html", site_search.scripted_page("小店铺", 0, HOST))
    put("shopparser", "no-result.html", site_search.result_page("无结果", 0, HOST))
    # The simulator's wrong-type shop, on a page of its own.
    shop = site_search.make_shop(site_search.WRONG_TYPE_KEYWORD, site_search.WRONG_TYPE_INDEX,
                                 HOST)
    body = json.dumps({"shopItems": [shop], "apiUrl": "//x"}, ensure_ascii=False,
                      separators=(",", ":"))
    put("shopparser", "wrong-type.html", site_search.page_html("类型错误", "<script>%s</script>" % body))


def rate_pages():
    put("ratepage", "rate.html", site_rating.rate_page(123457))
    put("ratepage", "rate-zeros.html", site_rating.rate_page(97))
    put("ratepage", "login.html", site_rating.LOGIN_PAGE)


def replies():
    key = site_update.DEFAULT_KEY
    framed = lambda body: bytes([len(key)]) + key.encode("latin-1") + body.encode("latin-1")
    offer = {"code": 1, "data": "http://%s/u/a/prog=good/pkg/prog.zip" % HOST, "crc": "123"}
    put("des", "offer", framed(site_update.des_encrypt_hex(json.dumps(offer), key)))
    put("des", "none", framed(site_update.des_encrypt_hex(json.dumps({"code": 0}), key)))
    put("des", "not-hex", framed("this is not hex"))
    put("des", "not-json", framed(site_update.des_encrypt_hex("hello", key).lower()))
    put("des", "request", framed(site_update.des_encrypt_hex("3|1.1", key)))


def archives():
    reg, link = site_update._REG, site_update._LINK
    ok = ("ok.txt", b"ok\n", reg)
    put("upzip", "good.zip", site_update._zip([("updater/readme.txt", b"updater\n", reg), ok]))
    put("upzip", "dotdot.zip", site_update._zip([ok, ("../escape.txt", b"x\n", reg)]))
    put("upzip", "abs.zip", site_update._zip([ok, ("/qarvelo-abs-escape.txt", b"x\n", reg)]))
    put("upzip", "link.zip", site_update._zip([ok, ("evil-link", b"../escape-link", link)]))
    put("upzip", "backslash.zip", site_update._zip([ok, ("a\\..\\..\\x.txt", b"x\n", reg)]))


def data_sets():
    # A title line and record lines as the export writes them; lines end at U+001E.
    shops = site_search.page_shops("小店铺", 0, HOST)
    fields = ["title", "nick", "provcity", "totalsold", "mainAuction", "shopUrl"]
    lines = ["\t".join(["店铺名称", "卖家", "地区", "销量", "主营", "地址"])]
    lines += ["\t".join(str(s[f]) for f in fields) for s in shops]
    put("excelfile", "records", "\x01" + "\x1e".join(lines))
    put("excelfile", "no-title", "\x00" + "\x1e".join(lines))
    # Cells at the length limit: ASCII, a two-byte character, a tab run (column limit).
    put("excelfile", "long-ascii", "\x01t\x1ea\x01\x80")
    put("excelfile", "long-chinese", "\x01t\x1e店\x01\x7f\tx")
    put("excelfile", "many-columns", "\x01t\x1ea\t\x01\xff")


def page_kinds():
    # The first byte picks the login host, the first line is the final address.
    s = "http://s.kit.localhost"
    put("pagekind", "result", "\x01%s/search?q=x\n%s" % (s, site_search.result_page("小店铺", 0, HOST)))
    put("pagekind", "slider", "\x01%s/_____tmd_____/punish?x5secdata=1\n%s" % (s, site_walls.slider_page(s + "/search")))
    put("pagekind", "login", "\x01http://login.kit.localhost/?redirectURL=x\n%s" % site_login.login_form())
    put("pagekind", "rate", "\x00http://rate.kit.localhost/rate.htm\n%s" % site_rating.rate_page(97))
    put("pagekind", "strange", "\x00%s/search\n%s" % (s, site_walls.STRANGE_PAGE))


def csv_cells():
    # The first byte: 1 for a cell of a numeric field.
    for name, cell in [("text", "\x00女装旗舰店"), ("formula", "\x00=HYPERLINK(\"x\")"),
                       ("quoted", "\x00a,\"b\"\r\nc"), ("number", "\x01123456"),
                       ("negative", "\x01-0"), ("emoji", "\x00@店👗")]:
        put("csvcell", name, cell)


if __name__ == "__main__":
    shop_pages()
    rate_pages()
    replies()
    archives()
    data_sets()
    page_kinds()
    csv_cells()
