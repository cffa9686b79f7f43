"""A drifting market: the shop list of a keyword changes from one generation to the next.

Generation 0 is the list site_search.py has always served. Each later generation starts
from the one before and, deterministically (derived from the keyword and the generation
alone):
  - some shops leave (about one in eight, at least one),
  - new shops come in at scattered places (about one in ten, at least one),
  - some shops' sales (totalsold) and item counts (procnt) rise, a few good rates and
    seller ranks change,
  - some neighbours swap places.
So a test knows the exact changes between two generations (changes() below) and can
compare them field by field with what the program finds.

Switches:
  --drift N                    start every keyword at generation N (default 0)
  GET /sim/drift?q=K[&gen=N]   keyword K moves to generation N (default: the next one);
                               answers {"keyword": K, "gen": N}
  GET /sim/changes?q=K&from=A&to=B
                               the changes between generations A and B, as qarvelo-cli's
                               "changes --json" gives them (without the run numbers)
  GET /sim/market?q=K[&gen=N]  what a collector reads of each shop at a generation (default:
                               the keyword's current one), in listed order
  GET /sim/break?q=K&mode=M[&field=F][&from=N][&to=N][&page=P][&keep=PCT]
                               from generation N (default 0) to N (default: for good), the
                               keyword's pages break the way a changed or failing site does;
                               the market itself (changes, market above) stays as it was:
                                 rename  every shop's member F is renamed (F_v2)
                                 empty   every shop's member F is empty ("" or 0, an object
                                         removed)
                                 short   the list ends early: its first PCT % (default 40)
                                 rates   the rating pages of the keyword's shops answer a
                                         page without the review area
                                 wall    result page P (default 2) answers the slider
                                         verification page, whatever the visitor's cookies
                                 none    no break
                               answers {"keyword": K, "mode": M}
  GET /sim/plant?q=K&index=I&title=T&sid=N
                               entry I of keyword K shows as the shop T with shop id N (its
                               address //HOST/shop/N.htm and nick follow): the same T and N
                               under two keywords is one shop seen by both
  GET /sim/move?q=K&title=T&gen=N[&place=P][&sold=S][&goodrate=G][&rank=R][&gone=1|0]
                               from generation N on, the planted shop T of keyword K is at
                               place P (1 = first), sells S, has good rate G ("98.5%") and
                               seller-rank level R (1 to 20), or is gone (gone=1) or back
                               (gone=0); what is not named keeps drifting as before
"""
import hashlib
import json

from sitesim import Response, flag

NEW_BASE = 100000  # index of a generation's first new shop: NEW_BASE * generation


def _h(keyword, *parts):
    text = "|".join([keyword] + [str(p) for p in parts])
    return int.from_bytes(hashlib.sha1(text.encode("utf-8")).digest()[:4], "big")


class Entry:
    """One shop of a generation's list: its index in site_search's make_shop and what the
    generations changed of it."""

    def __init__(self, index):
        self.index = index
        self.sold = 0      # added to totalsold
        self.items = 0     # added to procnt
        self.goodrate = None
        self.rank = None   # seller-rank level


def market(keyword, gen):
    """The shop entries of the keyword's result list at a generation, in listed order."""
    import site_search
    entries = [Entry(i) for i in range(site_search.shop_count(keyword))]
    for g in range(1, gen + 1):
        if not entries:
            break
        # Leave: at least one, never all.
        stay = [e for e in entries if _h(keyword, g, e.index, "leave") % 8 != 0]
        if len(stay) == len(entries):
            stay = entries[1:] if len(entries) > 1 else entries
        if not stay:
            stay = entries[:1]
        entries = stay
        for e in entries:
            h = _h(keyword, g, e.index, "change")
            if h % 4 == 0:
                e.sold += 1 + h % 500
            if h % 6 == 1:
                e.items += 1 + h % 40
            if h % 15 == 2:
                e.goodrate = "%d.%d%%" % (90 + h % 10, h % 10)
            if h % 17 == 3 and not _is_tmall(e.index) and e.index % 9 != 8:
                e.rank = 1 + (h // 17) % 20
        # Neighbours swap: walk the list, a pair at a time.
        i = 0
        while i + 1 < len(entries):
            if _h(keyword, g, entries[i].index, "swap") % 7 == 0:
                entries[i], entries[i + 1] = entries[i + 1], entries[i]
                i += 2
            else:
                i += 1
        # New shops at scattered places.
        for j in range(max(1, len(entries) // 10)):
            where = _h(keyword, g, j, "place") % (len(entries) + 1)
            entries.insert(where, Entry(NEW_BASE * g + j))
    return entries


def _is_tmall(index):
    return index % 6 == 0


def shop(keyword, entry, host):
    import site_search
    s = site_search.make_shop(keyword, entry.index, host)
    if entry.sold:
        s["totalsold"] = int(s["totalsold"]) + entry.sold
    if entry.items:
        s["procnt"] = s["procnt"] + entry.items
    if entry.goodrate is not None:
        s["goodratePercent"] = entry.goodrate
    if entry.rank is not None and "shopIcon" in s:
        s["shopIcon"] = {"iconClass": "icon-supple-level seller-rank-%d" % entry.rank}
    return s


_plants = {}  # keyword -> [{"index", "title", "sid", "moves": {gen: {...}}}]


def _planted(keyword, plant, gen, host, listed):
    """listed with the planted shop put where its moves up to gen say."""
    import site_search
    base = site_search.make_shop(keyword, plant["index"], host)["title"]
    at = next((i for i, s in enumerate(listed) if s["title"] == base), None)
    if at is not None:
        s = listed.pop(at)
    else:  # the market let it go: the plant keeps it
        s = shop(keyword, Entry(plant["index"]), host)
        at = min(plant["index"], len(listed))
    s = dict(s)
    sid = plant["sid"]
    s.update({"title": plant["title"], "nick": "卖家_" + plant["title"], "uid": sid,
              "shopUrl": "//%s/shop/%d.htm" % (host, sid),
              "userRateUrl": "//%s/rate/%d.htm" % (host, sid)})
    move = {}
    for g in sorted(plant["moves"]):
        if g <= gen:
            move.update(plant["moves"][g])
    if move.get("gone"):
        return listed
    if "sold" in move:
        s["totalsold"] = move["sold"]
    if "goodrate" in move:
        s["goodratePercent"] = move["goodrate"]
    if "rank" in move:
        s["isTmall"] = False
        s["shopIcon"] = {"iconClass": "icon-supple-level seller-rank-%d" % move["rank"]}
    if move.get("place"):
        at = min(move["place"] - 1, len(listed))
    listed.insert(at, s)
    return listed


def shops(keyword, gen, host):
    listed = [shop(keyword, e, host) for e in market(keyword, gen)]
    for plant in _plants.get(keyword, []):
        listed = _planted(keyword, plant, gen, host, listed)
    return listed


RANK_LABELS = {20: "5金冠", 19: "4金冠", 18: "3金冠", 17: "2金冠", 16: "1金冠",
               15: "5皇冠", 14: "4皇冠", 13: "3皇冠", 12: "2皇冠", 11: "1皇冠",
               10: "5钻", 9: "4钻", 8: "3钻", 7: "2钻", 6: "1钻",
               5: "5心", 4: "4心", 3: "3心", 2: "2心", 1: "1心"}


def _rank_label(s):
    icon = s.get("shopIcon")
    if not icon:
        return ""
    cls = icon["iconClass"]
    for level in range(20, 0, -1):
        if "seller-rank-%d" % level in cls:
            return RANK_LABELS[level]
    return "天猫" if "tianmao" in cls else ""


FIELDS = ("position", "totalsold", "procnt", "goodratePercent", "shopRank")


def observed(keyword, gen):
    """What a collector reads of each shop, by title, with its place (1 = first)."""
    out = {}
    for place, s in enumerate(shops(keyword, gen, "h"), start=1):
        out[s["title"]] = {"title": s["title"], "position": place,
                           "totalsold": int(s["totalsold"]), "procnt": int(s["procnt"]),
                           "goodratePercent": s["goodratePercent"], "shopRank": _rank_label(s)}
    return out


def changes(keyword, a, b):
    before, after = observed(keyword, a), observed(keyword, b)
    new = sorted((after[t] for t in after if t not in before), key=lambda o: o["position"])
    gone = sorted((before[t] for t in before if t not in after), key=lambda o: o["position"])
    changed = []
    for t in sorted((t for t in after if t in before), key=lambda t: after[t]["position"]):
        entry = {"title": t}
        for f in FIELDS:
            if before[t][f] != after[t][f]:
                entry[f] = [before[t][f], after[t][f]]
        if len(entry) > 1:
            changed.append(entry)
    return {"keyword": keyword, "new": new, "gone": gone, "changed": changed}


def active_break(sim, keyword, gen):
    """The keyword's break at a generation, or None."""
    b = sim.state["breaks"].get(keyword)
    if b is None or not b["from"] <= gen <= b["to"]:
        return None
    return b


def break_shops(listed, brk):
    """The shops of a page list as a broken site shows them."""
    if brk is None:
        return listed
    mode, field = brk["mode"], brk["field"]
    if mode == "short":
        return listed[:max(1, len(listed) * brk["keep"] // 100)]
    if mode not in ("rename", "empty"):
        return listed
    out = []
    for s in listed:
        s = dict(s)
        if field in s:
            value = s.pop(field)
            if mode == "rename":
                s[field + "_v2"] = value
            elif isinstance(value, bool):
                s[field] = False
            elif isinstance(value, (int, float)):
                s[field] = 0
            elif isinstance(value, str):
                s[field] = ""
        out.append(s)
    return out


def wall_page(sim, keyword, gen, page):
    """True when the keyword's result page (1 = first) answers a verification page."""
    b = active_break(sim, keyword, gen)
    return b is not None and b["mode"] == "wall" and b["page"] == page


def rate_broken(sim, shop_id):
    """True when a rating page belongs to a shop of a keyword whose rating pages fail."""
    import site_search
    for keyword, b in sim.state["breaks"].items():
        gen = generation(sim, keyword)
        if b["mode"] != "rates" or active_break(sim, keyword, gen) is None:
            continue
        if any(site_search.shop_id(keyword, e.index) == shop_id for e in market(keyword, gen)):
            return True
    return False


def handle_break(req, sim):
    q = lambda name, default: (req.query.get(name) or [default])[0]
    keyword = q("q", "")
    mode = q("mode", "none")
    if mode not in ("rename", "empty", "short", "rates", "wall", "none"):
        return Response(400, "unknown mode", "text/plain; charset=utf-8")
    try:
        brk = {"mode": mode, "field": q("field", "totalsold"), "from": int(q("from", "0")),
               "to": int(q("to", "1000000")), "page": int(q("page", "2")),
               "keep": int(q("keep", "40"))}
    except ValueError:
        return Response(400, "from, to, page and keep must be numbers", "text/plain; charset=utf-8")
    if mode == "none":
        sim.state["breaks"].pop(keyword, None)
    else:
        sim.state["breaks"][keyword] = brk
    return Response(200, json.dumps({"keyword": keyword, "mode": mode}, ensure_ascii=False),
                    "application/json; charset=utf-8")


def generation(sim, keyword):
    return sim.state["drift"].get(keyword, sim.state["drift_start"])


def handle_drift(req, sim):
    keyword = (req.query.get("q") or [""])[0]
    gen = (req.query.get("gen") or [""])[0]
    try:
        n = int(gen) if gen else generation(sim, keyword) + 1
    except ValueError:
        return Response(400, "gen must be a number", "text/plain; charset=utf-8")
    if n < 0:
        return Response(400, "gen must not be negative", "text/plain; charset=utf-8")
    sim.state["drift"][keyword] = n
    return Response(200, json.dumps({"keyword": keyword, "gen": n}, ensure_ascii=False),
                    "application/json; charset=utf-8")


def handle_changes(req, sim):
    keyword = (req.query.get("q") or [""])[0]
    try:
        a = int((req.query.get("from") or ["0"])[0])
        b = int((req.query.get("to") or [str(generation(sim, keyword))])[0])
    except ValueError:
        return Response(400, "from and to must be numbers", "text/plain; charset=utf-8")
    return Response(200, json.dumps(changes(keyword, a, b), ensure_ascii=False),
                    "application/json; charset=utf-8")


def handle_market(req, sim):
    keyword = (req.query.get("q") or [""])[0]
    try:
        gen = int((req.query.get("gen") or [str(generation(sim, keyword))])[0])
    except ValueError:
        return Response(400, "gen must be a number", "text/plain; charset=utf-8")
    shops = sorted(observed(keyword, gen).values(), key=lambda o: o["position"])
    return Response(200, json.dumps(shops, ensure_ascii=False), "application/json; charset=utf-8")


def handle_plant(req, sim):
    q = lambda name, default: (req.query.get(name) or [default])[0]
    try:
        plant = {"index": int(q("index", "0")), "title": q("title", ""), "sid": int(q("sid", "0")),
                 "moves": {}}
    except ValueError:
        return Response(400, "index and sid must be numbers", "text/plain; charset=utf-8")
    if not plant["title"] or plant["sid"] <= 0:
        return Response(400, "title and sid are needed", "text/plain; charset=utf-8")
    keyword = q("q", "")
    kept = [p for p in _plants.get(keyword, []) if p["title"] != plant["title"]]
    _plants[keyword] = kept + [plant]
    return Response(200, json.dumps({"keyword": keyword, "title": plant["title"]},
                                    ensure_ascii=False), "application/json; charset=utf-8")


def handle_move(req, sim):
    q = lambda name, default: (req.query.get(name) or [default])[0]
    keyword, title = q("q", ""), q("title", "")
    plant = next((p for p in _plants.get(keyword, []) if p["title"] == title), None)
    if plant is None:
        return Response(404, "no such planted shop", "text/plain; charset=utf-8")
    move = {}
    try:
        gen = int(q("gen", "0"))
        for name in ("place", "sold", "rank"):
            if name in req.query:
                move[name] = int(q(name, "0"))
        if "gone" in req.query:
            move["gone"] = q("gone", "0") == "1"
    except ValueError:
        return Response(400, "gen, place, sold and rank must be numbers",
                        "text/plain; charset=utf-8")
    if "goodrate" in req.query:
        move["goodrate"] = q("goodrate", "")
    plant["moves"].setdefault(gen, {}).update(move)
    return Response(200, json.dumps({"keyword": keyword, "title": title, "gen": gen},
                                    ensure_ascii=False), "application/json; charset=utf-8")


def register(sim):
    # sitesim loads this file under a name of its own, while site_search imports it as
    # site_drift: both copies must share one table of plants.
    global _plants
    import site_drift
    _plants = site_drift._plants
    _plants.clear()
    sim.route("GET", "/sim/plant", handle_plant)
    sim.route("GET", "/sim/move", handle_move)
    sim.state["drift"] = {}
    sim.state["breaks"] = {}
    sim.state["drift_start"] = int(flag("--drift", "0"))
    sim.route("GET", "/sim/drift", handle_drift)
    sim.route("GET", "/sim/changes", handle_changes)
    sim.route("GET", "/sim/market", handle_market)
    sim.route("GET", "/sim/break", handle_break)
