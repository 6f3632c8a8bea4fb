#!/usr/bin/env python3
"""Straightforward Python version of one drain, for side-by-side comparison.

Reads chat.db in 400-row batches after a cursor, builds the same JSON events
as the desktop agent (sorted keys, compact, UTF-8), and POSTs each batch to
the events endpoint. Prints its own CPU time and peak resident size.

  sync_baseline.py --db PATH --api-base URL --token TOKEN [--limit 400] [--cap 20000]
"""
import argparse
import datetime
import json
import resource
import sqlite3
import time
import urllib.request

BATCH_SQL = (
    "SELECT m.ROWID, m.guid, m.text, m.attributedBody, m.date, m.is_from_me, m.service, "
    "h.id AS handle, cmj.chat_id AS chat_id FROM message m "
    "LEFT JOIN handle h ON m.handle_id = h.ROWID "
    "LEFT JOIN chat_message_join cmj ON cmj.message_id = m.ROWID "
    "WHERE m.ROWID > ?1 ORDER BY m.ROWID ASC LIMIT ?2")
APPLE_EPOCH = 978307200


def occurred_at(date):
    if not date:
        return None
    seconds = date // 1_000_000_000 if date > 1_000_000_000_000 else date
    try:
        t = datetime.datetime.fromtimestamp(seconds + APPLE_EPOCH, datetime.timezone.utc)
    except (OverflowError, OSError, ValueError):
        return None
    return t.strftime("%Y-%m-%dT%H:%M:%S+00:00")


def body_from_attributed(blob):
    """Text of an archived attributed body: between the 01 2B and 86 84 markers,
    minus the length prefix."""
    start = blob.find(b"\x01\x2b")
    if start < 0:
        return None
    buf = blob[start + 2:]
    end = buf.find(b"\x86\x84", 1)
    if end < 0 or end > len(buf) - 3:
        return None
    buf = buf[:end]
    try:
        text, drop = buf.decode("utf-8"), 1
    except UnicodeDecodeError:
        text, drop = buf.decode("utf-8", "replace"), 3
    if len(text) < drop + 1:
        return None
    text = text[drop:].strip()
    return text or None


def as_text(value):
    return value if isinstance(value, str) else None


def event(row, token):
    rowid, guid, text, body, date, from_me, service, handle, chat_id = row
    guid, text, service, handle = as_text(guid), as_text(text), as_text(service), as_text(handle)
    chat_id = chat_id if isinstance(chat_id, int) else None
    outbound = bool(from_me)
    body_text = text.strip() if text and text.strip() else None
    if body_text is None and isinstance(body, bytes):
        body_text = body_from_attributed(body)
    e = {
        "source": "sms" if service == "SMS" else "imessage",
        "sourceAccountId": token,
        "sourceMessageId": guid if guid is not None else "rowid:%d" % rowid,
        "sourceThreadId": str(chat_id) if chat_id is not None else None,
        "direction": "outbound" if outbound else "inbound",
        "occurredAt": occurred_at(date if isinstance(date, int) else 0),
        "bodyText": body_text,
        "raw": {"db": {"messageId": rowid, "chatId": chat_id, "service": service}},
    }
    if handle is not None:
        h = {"rawHandle": handle, ("email" if "@" in handle else "phone"): handle}
        e["participants"] = [h]
        if outbound:
            e["recipients"] = [h]
        else:
            e["sender"] = h
    return e


def post(url, token, payload):
    data = json.dumps(payload, separators=(",", ":"), sort_keys=True, ensure_ascii=False).encode()
    req = urllib.request.Request(url, data=data, method="POST", headers={
        "Authorization": "Bearer " + token, "Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=45) as resp:
        return json.loads(resp.read()).get("accepted", 0)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--db", required=True)
    ap.add_argument("--api-base", required=True)
    ap.add_argument("--token", required=True)
    ap.add_argument("--limit", type=int, default=400)
    ap.add_argument("--cap", type=int, default=20000)
    args = ap.parse_args()
    url = args.api_base.rstrip("/") + "/api/ingestion/conversation-events/batch"

    r0 = resource.getrusage(resource.RUSAGE_SELF)
    w0 = time.monotonic()
    cursor, total = 0, 0
    while True:
        con = sqlite3.connect("file:%s?mode=ro" % args.db, uri=True, timeout=5)
        rows = con.execute(BATCH_SQL, (cursor, args.limit)).fetchall()
        con.close()
        if not rows:
            break
        post(url, args.token, {"source": "imessage", "deviceId": args.token,
                               "events": [event(r, args.token) for r in rows]})
        cursor = max(cursor, max(r[0] for r in rows))
        total += len(rows)
        if len(rows) < args.limit or total >= args.cap:
            break
    w1 = time.monotonic()
    r1 = resource.getrusage(resource.RUSAGE_SELF)
    cpu_us = int(((r1.ru_utime + r1.ru_stime) - (r0.ru_utime + r0.ru_stime)) * 1e6)
    print("events=%d cpu_us=%d wall_us=%d maxrss_kb=%d" % (
        total, cpu_us, int((w1 - w0) * 1e6), r1.ru_maxrss))


if __name__ == "__main__":
    main()
