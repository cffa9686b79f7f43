"""Reference answers for the result list's sort, filter and overview, computed in Python
from the records of one keyword in a database file.

Reads a JSON request on stdin: {"db": path, "tid": n, "sorts": [[position, desc], ...],
"filters": [{"text": str, "tmall": bool, "min": n, "sort": [position, desc]}, ...], "overview": bool} and prints the
answers as JSON: the titles of each sort (all records), of each filter (newest first unless sorted) and
the overview's figures.
"""
import json
import re
import sqlite3
import string
import sys

# Export positions 1..28 and their columns.
COLUMNS = ["title", "nick", "provcity", "totalsold", "procnt", "goodratePercent", "shopUrl",
           "mainAuction", "userRateUrl", "isTmall", "shopRank", "shopxb", "shopjp", "mas",
           "sas", "cas", "weekok", "weeknormal", "weekbad", "monthok", "monthnormal",
           "monthbad", "byearok", "byearnormal", "byearbad", "yearok", "yearnormal", "yearbad"]
NUMBER_TEXT = {"goodratePercent", "mas", "sas", "cas"}
LEADING_NUMBER = re.compile(rb"\s*[+-]?(\d+(\.\d*)?|\.\d+)")
COUNTS = COLUMNS[16:]
FOLD = str.maketrans(string.ascii_uppercase, string.ascii_lowercase)


def number(raw):
    m = LEADING_NUMBER.match(raw or b"")
    return float(m.group(0)) if m else 0.0


def key_of(column):
    if column in NUMBER_TEXT:
        return lambda r: number(r[column])
    # Text sorts by its stored (GB18030) bytes, integers as integers.
    return lambda r: r[column] if r[column] is not None else b""


def text(raw):
    return raw.decode("gb18030") if isinstance(raw, bytes) else ("" if raw is None else str(raw))


def main():
    req = json.load(sys.stdin)
    con = sqlite3.connect(req["db"])
    con.text_factory = bytes
    con.row_factory = sqlite3.Row
    rows = [dict(r) for r in con.execute(
        "select * from tbl_infos where TID=? order by ID", (req["tid"],))]
    out = {"sorts": [], "filters": []}

    for position, desc in req.get("sorts", []):
        ordered = sorted(rows, key=key_of(COLUMNS[position - 1]), reverse=bool(desc))
        out["sorts"].append([text(r["title"]) for r in ordered])

    for f in req.get("filters", []):
        needle = f.get("text", "").translate(FOLD)
        kept = []
        for r in rows:
            if needle and not any(needle in text(r[c]).translate(FOLD)
                                  for c in ("title", "nick", "provcity", "mainAuction")):
                continue
            if f.get("tmall") and r["isTmall"] != 1:
                continue
            if f.get("min", 0) > 0 and r["totalsold"] < f["min"]:
                continue
            kept.append(r)
        if "sort" in f:  # in that order, ties oldest first
            position, desc = f["sort"]
            kept = sorted(kept, key=key_of(COLUMNS[position - 1]), reverse=bool(desc))
        else:  # newest first
            kept.reverse()
        out["filters"].append([text(r["title"]) for r in kept])

    if req.get("overview"):
        provinces, ranks, sales = {}, {}, [0] * 7
        for r in rows:
            p = text(r["provcity"]).strip().split(" ")[0]
            provinces[p] = provinces.get(p, 0) + 1
            rank = text(r["shopRank"])
            tier = re.fullmatch("[1-5](心|钻|皇冠|金冠)", rank)
            rank = tier.group(1) if tier else rank
            ranks[rank] = ranks.get(rank, 0) + 1
            n = r["totalsold"]
            sales[0 if n < 1 else min(len(str(n)), 6)] += 1
        top = sorted(provinces.items(), key=lambda kv: (-kv[1], kv[0].encode("utf-16-be")))
        out["overview"] = {
            "total": len(rows),
            "tmall": sum(1 for r in rows if r["isTmall"] == 1),
            "regions": top[:10],
            "sales": sales,
            "ranks": ranks,
            "reviewsRead": sum(1 for r in rows if sum(r[c] for c in COUNTS) > 0),
        }
    json.dump(out, sys.stdout, ensure_ascii=False)


main()
