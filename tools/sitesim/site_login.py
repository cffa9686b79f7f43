"""Login flow and home page.

The login page and the home page share this server's port but not its host name: a
request whose Host names the home host (sim.state["home_host"], "localhost" unless
--home-host says otherwise) gets the home site, every other host the login site. Tests
point the login base at 127.0.0.1 and the home base at localhost, so the login page's
address never contains the home page's origin.

GET  /                 login host: the login form (fields "user" and "password")
POST /                 login host: a non-empty user logs in: sets the login cookie
                       (sim.state["login_cookie"], readable by scripts, the one the rating
                       pages ask for) and the HttpOnly cookie sim_session, then redirects
                       (302) to the home host's /my_taobao.htm. An empty user gets the form
                       again with "请输入账户名", and no cookie.
GET  /                 home host: the home page
                       With --auto-login USER, GET / on the login host logs USER in at
                       once, as a site that remembers its user does (for programs whose
                       login window a test cannot type into).
GET  /my_taobao.htm    either host: the member page; sets the cookie sim_home=1
GET  /login/framed     either host: a page whose only way to my_taobao.htm is an iframe
                       (its own address names neither the home page nor my_taobao.htm);
                       with ?cross=1 the frame is on the home host

The cookies are host-only: set by the login host, they reach the search pages and the
rating pages, which are served under the same host name.
"""
import html
import urllib.parse

import site_walls
from sitesim import Response, flag

SESSION_COOKIE = "sim_session"


def _host(req):
    host = req.headers.get("Host") or ""
    if host.startswith("["):
        return host[1:host.find("]")] if "]" in host else host
    return host.rsplit(":", 1)[0] if ":" in host else host


def _is_home(req, sim):
    host = _host(req).lower()
    return host == sim.state["home_host"].lower() or host == "www" + site_walls.KIT


def _page(title, body):
    return ("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%s</title></head>"
            "<body>%s</body></html>" % (title, body))


def login_form(error=""):
    note = "<p id=\"error\">%s</p>" % html.escape(error) if error else ""
    return _page("登录", note +
                 "<form id=\"login\" method=\"post\" action=\"/\">"
                 "<input id=\"user\" name=\"user\"><input id=\"password\" name=\"password\" "
                 "type=\"password\"><button id=\"go\" type=\"submit\">登录</button></form>")


def get_root(req, sim):
    if _is_home(req, sim):
        return Response(200, _page("首页", "<h1 id=\"home\">首页</h1>"))
    if sim.state.get("auto_login"):
        return _log_in(sim, sim.state["auto_login"], req)
    return Response(200, login_form())


def post_root(req, sim):
    if _is_home(req, sim):
        return Response(405, "method not allowed", "text/plain; charset=utf-8")
    form = urllib.parse.parse_qs(req.body.decode("utf-8", "replace"), keep_blank_values=True)
    user = form.get("user", [""])[0].strip()
    if not user:
        return Response(200, login_form("请输入账户名"))
    return _log_in(sim, user, req)


def _log_in(sim, user, req):
    name, value = sim.state["login_cookie"]
    location = "http://%s:%d/my_taobao.htm" % (sim.state["home_host"], sim.port)
    if site_walls.is_kit(req):
        location = site_walls.kit_origin(sim, "www") + "/my_taobao.htm"
    attrs = site_walls.cookie_attrs(req)
    sim.state["walls"].logged_in_now()
    headers = [
        ("Set-Cookie", "%s=%s%s" % (name, value, attrs)),
        ("Set-Cookie", "%s=%s%s; HttpOnly" % (SESSION_COOKIE, urllib.parse.quote(user), attrs)),
        ("Location", location),
    ]
    return Response(302, _page("登录", "<a href=\"%s\">继续</a>" % location), headers=headers)


def my_taobao(req, sim):
    return Response(200, _page("我的淘宝", "<h1 id=\"mytaobao\">我的淘宝</h1>"),
                    headers=[("Set-Cookie", "sim_home=1; Path=/")])


def framed(req, sim):
    src = "/my_taobao.htm?in=frame"
    if req.query.get("cross"):  # the frame on the home host: another origin, another process
        src = "http://%s:%d%s" % (sim.state["home_host"], sim.port, src)
    return Response(200, _page("框架", "<p>框架页</p><iframe id=\"member\" src=\"%s\"></iframe>"
                                     % src))


def register(sim):
    sim.state.setdefault("login_cookie", ("sim_login", "ok"))
    sim.state["home_host"] = flag("--home-host", "localhost")
    sim.state["auto_login"] = flag("--auto-login", "")
    sim.route("GET", "/", get_root)
    sim.route("POST", "/", post_root)
    sim.route("GET", "/my_taobao.htm", my_taobao)
    sim.route("GET", "/login/framed", framed)
