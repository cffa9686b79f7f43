"""The site's walls: its slider verification, its login wall, an expiring login.

Hosts. Served under names of one cookie domain, as the real site does, each reaching this
server through loopback (names under *.localhost):
  s.kit.localhost      search pages            login.kit.localhost  login page
  rate.kit.localhost   rating pages            www.kit.localhost    home page
On those names the login and the verification set their cookies with Domain=kit.localhost,
so every one of them sees them; a rating page of a logged-out visitor sends it to the login
host (elsewhere it answers a login page without the review area, as before).

Switches (command line):
  --slider-from N        from result page N on (any keyword), a visitor without the pass
                         cookie is sent to the verification page
                         /_____tmd_____/punish?x5secdata=...&url=<page asked for>; its button
                         #nc_1_n1z (standing for the slider) goes to /_____tmd_____/slide,
                         which sets the pass cookie x5sec and returns to the page asked for
  --verify-once N        the first request for result page N (any keyword) answers a
                         verification page at its own address; later ones the result page
  --search-login         result pages send a logged-out visitor to the login host, with the
                         address to return to in redirectURL
  --login-expires-after N  after N rating pages read logged in, the login has expired: rating
                         pages (and result pages with --search-login) send the visitor to the
                         login host until it logs in again; the next login lasts
Keyword 异常页: page 1 is a result page; from page 2 on an error page that is neither a result
page nor a wall.
"""
import sys
import threading
import urllib.parse

from sitesim import Response, flag

KIT = ".kit.localhost"
PASS_COOKIE = "x5sec"
PASS_VALUE = "passed"


def host_name(req):
    host = req.headers.get("Host") or ""
    return host.rsplit(":", 1)[0].lower() if ":" in host else host.lower()


def is_kit(req):
    return host_name(req).endswith(KIT)


def kit_origin(sim, name):
    return "http://%s%s:%d" % (name, KIT, sim.port)


def cookie_attrs(req):
    return "; Path=/; Domain=kit.localhost" if is_kit(req) else "; Path=/"


def cookies(req):
    out = {}
    for part in (req.headers.get("Cookie") or "").split(";"):
        if "=" in part:
            k, v = part.split("=", 1)
            out[k.strip()] = v.strip()
    return out


def full_url(req, sim):
    host = req.headers.get("Host") or "127.0.0.1:%d" % sim.port
    return "http://%s%s" % (host, req.path)


class Walls:
    def __init__(self):
        self.lock = threading.Lock()
        self.slider_from = int(flag("--slider-from", "0"))
        self.verify_once = int(flag("--verify-once", "0"))
        self.verify_once_done = False
        self.search_login = "--search-login" in sys.argv
        self.expires_after = int(flag("--login-expires-after", "0"))
        self.rate_reads = 0      # rating pages read since the last login
        self.expired = False
        self.expiries = 0        # a login expires once: the next one lasts

    def logged_in(self, req, sim):
        name, value = sim.state["login_cookie"]
        return cookies(req).get(name) == value and not self.expired

    def logged_in_now(self):
        with self.lock:
            self.rate_reads = 0
            self.expired = False

    def count_rate_read(self):
        with self.lock:
            self.rate_reads += 1
            if self.expires_after and not self.expiries and self.rate_reads >= self.expires_after:
                self.expired = True
                self.expiries += 1


def login_redirect(req, sim):
    origin = kit_origin(sim, "login") if is_kit(req) else "http://127.0.0.1:%d" % sim.port
    target = "%s/?redirectURL=%s" % (origin, urllib.parse.quote(full_url(req, sim), safe=""))
    return Response(302, "", headers=[("Location", target)])


def slider_page(back):
    back_q = urllib.parse.quote(back, safe="")
    return ("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>验证码拦截</title></head>"
            "<body><div id=\"nc_1_wrapper\" class=\"nc-container\"><p>请拖动滑块完成验证</p>"
            "<button id=\"nc_1_n1z\" class=\"nc_iconfont btn_slide\" onclick=\"location.href="
            "'/_____tmd_____/slide?url=%s'\">&gt;&gt;</button></div></body></html>" % back_q)


def search_wall(req, sim, page):
    """The wall a result page request meets, or None."""
    w = sim.state["walls"]
    if w.search_login and not w.logged_in(req, sim):
        return login_redirect(req, sim)
    if w.slider_from and page >= w.slider_from and cookies(req).get(PASS_COOKIE) != PASS_VALUE:
        back = urllib.parse.quote(full_url(req, sim), safe="")
        return Response(302, "", headers=[(
            "Location", "/_____tmd_____/punish?x5secdata=sim%d&x5step=1&url=" % page + back)])
    if w.verify_once and page == w.verify_once:
        with w.lock:
            first = not w.verify_once_done
            w.verify_once_done = True
        if first:
            return Response(200, slider_page(full_url(req, sim)))
    return None


def rate_wall(req, sim):
    """The wall a rating request meets (None: serve as before, the login state aside)."""
    w = sim.state["walls"]
    if not is_kit(req):
        return None
    if not w.logged_in(req, sim):
        return login_redirect(req, sim)
    w.count_rate_read()
    return None


def punish(req, sim):
    back = (req.query.get("url") or ["/"])[0]
    return Response(200, slider_page(back))


def slide(req, sim):
    back = (req.query.get("url") or ["/"])[0]
    return Response(302, "", headers=[
        ("Set-Cookie", "%s=%s%s" % (PASS_COOKIE, PASS_VALUE, cookie_attrs(req))),
        ("Location", back)])


STRANGE_PAGE = ("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>系统繁忙</title>"
                "</head><body><h1>亲，小二正忙，请稍后再试</h1></body></html>")


def register(sim):
    sim.state["walls"] = Walls()
    sim.route("GET", "/_____tmd_____/punish", punish)
    sim.route("GET", "/_____tmd_____/slide", slide)
