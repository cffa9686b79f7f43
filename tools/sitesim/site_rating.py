"""Shop rating pages: GET /rate/<shop id>.htm (the userRateUrl of the search pages).

Without the login cookie (sim.state["login_cookie"], by default sim_login=ok) the page is a
login page with no review area. With it, the review area follows "J_show_list" and ends
at "rate-box box-chart"; it holds a header row and four "<tr>" rows containing "总数" (last
week, last month, last half year, before), and decoy rows with "总数" stand before the
area and after its end. Every answer sets the cookie rate_seen=1, so a client's own
cookies show up in later requests.

The count of group g (0..3) and column c (0 good, 1 neutral, 2 bad) is
(id * (3 * g + c + 1)) % 97. A zero is written "-"; every other cell wraps its number in
a link with blanks around it. /rate/0.htm answers status 500. On the rating host of the
shared cookie domain, a logged-out visitor is sent to the login host instead (site_walls.py).

GET /rate-moved/<id>.htm redirects (302) to /rate/<id>.htm on the same host;
GET /rate-away/<id>.htm redirects to /rate/<id>.htm on the host set by
GET /sim/rate-away?host=HOST:PORT (a listener of the test's own that counts requests).
GET /sim/rates_open?on=1 serves the review area without the login cookie too (on=0: as
before), for tests of a collection that cannot log in.
"""
import json
import re

import site_drift

import site_walls
from sitesim import Response

LOGIN_PAGE = ("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>登录</title></head>"
              "<body><form action=\"/\">请登录</form></body></html>")


def count(shop_id, group, column):
    return (shop_id * (3 * group + column + 1)) % 97


def cell(cls, value, wrap):
    if value == 0:
        text = "-"
    elif wrap:
        text = "<a href=\"#\"> %d </a>" % value
    else:
        text = str(value)
    return "<td class=\"%s\">%s</td>" % (cls, text)


def rate_page(shop_id):
    decoy = ("<tr><td>总数</td><td class=\"rateok\">555</td><td class=\"ratenormal\">555</td>"
             "<td class=\"ratebad\">555</td></tr>")
    rows = []
    for g, label in enumerate(["最近1周", "最近1个月", "最近6个月", "6个月前"]):
        cells = "".join(cell(cls, count(shop_id, g, c), (g + c) % 2 == 1)
                        for c, cls in enumerate(["rateok", "ratenormal", "ratebad"]))
        rows.append("<tr>\n<td>%s</td><td>总数</td>%s\n</tr>" % (label, cells))
    return ("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>信用评价</title></head>"
            "<body><table>%s</table><div id=\"J_show_list\"><table class=\"tb-rate-table\">"
            "<tr><th></th><th>好评</th><th>中评</th><th>差评</th></tr>%s</table></div>"
            "<div class=\"rate-box box-chart\"><table>%s</table></div></body></html>"
            % (decoy, "".join(rows), decoy))


def logged_in(req, sim):
    name, value = sim.state.get("login_cookie", ("sim_login", "ok"))
    header = req.headers.get("Cookie") or ""
    return any(part.strip() == "%s=%s" % (name, value) for part in header.split(";"))


BUSY_PAGE = ("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>系统繁忙</title></head>"
             "<body><p>系统繁忙，请稍后再试</p></body></html>")


def handle_rate(req, sim):
    m = re.fullmatch(r"/rate/(\d+)\.htm", req.path_only)
    if not m:
        return Response(404, "not found", "text/plain; charset=utf-8")
    shop_id = int(m.group(1))
    headers = [("Set-Cookie", "rate_seen=1; Path=/")]
    if shop_id == 0:
        return Response(500, "server error", "text/plain; charset=utf-8", headers)
    if "breaks" in sim.state and site_drift.rate_broken(sim, shop_id):
        # Answered, but without the review area: the counts cannot be read.
        return Response(200, BUSY_PAGE, headers=headers)
    wall = site_walls.rate_wall(req, sim)
    if wall is not None:
        wall.headers += headers
        return wall
    if not site_walls.is_kit(req) and not logged_in(req, sim) and not sim.state["rates_open"]:
        return Response(200, LOGIN_PAGE, headers=headers)
    return Response(200, rate_page(shop_id), headers=headers)


def handle_redirect(req, sim):
    m = re.fullmatch(r"/rate-(moved|away)/(\d+)\.htm", req.path_only)
    if not m:
        return Response(404, "not found", "text/plain; charset=utf-8")
    target = "/rate/%s.htm" % m.group(2)
    if m.group(1) == "away":
        target = "http://%s%s" % (sim.state.get("rate_away", "127.0.0.2:9"), target)
    return Response(302, "", "text/plain; charset=utf-8",
                    [("Location", target), ("Set-Cookie", "rate_seen=1; Path=/")])


def set_away(req, sim):
    sim.state["rate_away"] = (req.query.get("host") or ["127.0.0.2:9"])[0]
    return Response(200, "ok", "text/plain; charset=utf-8")


def handle_rates_open(req, sim):
    sim.state["rates_open"] = (req.query.get("on") or ["1"])[0] == "1"
    return Response(200, json.dumps({"rates_open": sim.state["rates_open"]}),
                    "application/json; charset=utf-8")


def register(sim):
    sim.state.setdefault("login_cookie", ("sim_login", "ok"))
    sim.state["rates_open"] = False
    sim.route("GET", "/sim/rates_open", handle_rates_open)
    sim.route_prefix("GET", "/rate/", handle_rate)
    sim.route_prefix("GET", "/rate-moved/", handle_redirect)
    sim.route_prefix("GET", "/rate-away/", handle_redirect)
    sim.route("GET", "/sim/rate-away", set_away)
