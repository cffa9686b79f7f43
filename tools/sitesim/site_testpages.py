"""Plain pages for the hidden page loader's tests, under /tp/.

/tp/echo      the page shows its own address and sets a cookie named after its query
/tp/script    the page body is written by scripts (one inline at DOMContentLoaded, one
              from an external script that arrives late but before the load event)
/tp/slow      answers after ?ms= milliseconds (default 1500)
/tp/stall     sends the start of a document, then never finishes it
/tp/never     never answers
/tp/answer    GET or POST: answers ?status= (200) with ?bytes= bytes of "x" (0), a Location
              header from ?location= ("self": this same address), a cookie named by ?cookie=;
              ?length=0 leaves out Content-Length and ends the body by closing the connection
"""
import html
import time

from sitesim import Response


def _addr(req):
    return req.path_only + ("?" + req.raw_query if req.raw_query else "")


def _ms(req, default):
    try:
        return int(req.query.get("ms", [str(default)])[0])
    except ValueError:
        return default


def echo(req, sim):
    addr = html.escape(_addr(req))
    tag = "".join(c for c in req.raw_query if c.isalnum())[:40] or "none"
    body = "<html><head><title>echo</title></head><body><div id=\"addr\">%s</div></body></html>" % addr
    return Response(200, body, headers=[("Set-Cookie", "tp_%s=1; Path=/" % tag),
                                        ("Set-Cookie", "tp_secret=1; Path=/; HttpOnly")])


def script(req, sim):
    addr = html.escape(_addr(req))
    body = """<html><head><title>script</title>
<script async src="/tp/late.js?ms=300"></script>
<script>
document.addEventListener('DOMContentLoaded', function () {
  var d = document.createElement('div');
  d.id = 'written';
  d.textContent = 'WRITTEN ' + location.pathname + location.search;
  document.body.appendChild(d);
});
</script></head><body><noscript>%s</noscript></body></html>""" % addr
    return Response(200, body)


def late_js(req, sim):
    js = ("var e = document.createElement('div'); e.id = 'late'; e.textContent = 'LATE';"
          "document.body.appendChild(e);")
    return Response(200, js, "application/javascript", delay=_ms(req, 300) / 1000.0)


def slow(req, sim):
    addr = html.escape(_addr(req))
    body = "<html><body><div id=\"addr\">%s</div></body></html>" % addr
    return Response(200, body, delay=_ms(req, 1500) / 1000.0)


def stall(req, sim):
    try:
        req.send_response(200)
        req.send_header("Content-Type", "text/html; charset=utf-8")
        req.end_headers()
        req.wfile.write(b"<html><body><div id=\"partial\">PARTIAL</div>")
        req.wfile.flush()
        time.sleep(60)
    except (BrokenPipeError, ConnectionResetError):
        pass
    return None


def never(req, sim):
    time.sleep(60)
    return None


def answer(req, sim):
    def arg(name, default):
        return req.query.get(name, [default])[0]
    status = int(arg("status", "200"))
    body = b"x" * int(arg("bytes", "0"))
    headers = []
    location = arg("location", "")
    if location:
        headers.append(("Location", _addr(req) if location == "self" else location))
    if arg("cookie", ""):
        headers.append(("Set-Cookie", "%s=1; Path=/" % arg("cookie", "")))
    if arg("length", "1") != "0":
        return Response(status, body, "text/plain", headers)
    try:
        req.send_response(status)
        req.send_header("Content-Type", "text/plain")
        req.send_header("Connection", "close")
        for name, value in headers:
            req.send_header(name, value)
        req.end_headers()
        req.wfile.write(body)
        req.wfile.flush()
    except (BrokenPipeError, ConnectionResetError):
        pass
    return None


def register(sim):
    sim.route("GET", "/tp/echo", echo)
    sim.route("GET", "/tp/script", script)
    sim.route("GET", "/tp/late.js", late_js)
    sim.route("GET", "/tp/slow", slow)
    sim.route("GET", "/tp/stall", stall)
    sim.route("GET", "/tp/never", never)
    sim.route("GET", "/tp/answer", answer)
    sim.route("POST", "/tp/answer", answer)
