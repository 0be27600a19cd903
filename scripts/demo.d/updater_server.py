#!/usr/bin/env python3
"""The sample home's update services on 127.0.0.1: store lookups, update
feeds, release-notes pages, screenshots and Tarnwick's own feed, all canned.
Runs until the process named by --watch (the demo's run) has ended."""
import argparse, http.server, json, os, ssl, struct, sys, threading, time, zlib
from urllib.parse import urlsplit, parse_qs

ap = argparse.ArgumentParser()
ap.add_argument("--port", type=int, required=True)
ap.add_argument("--cert", required=True)
ap.add_argument("--key", required=True)
ap.add_argument("--watch", type=int, required=True)
args = ap.parse_args()
base = "https://127.0.0.1:%d" % args.port
PREFIX = 'xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle"'


def png(w, h, top, bottom):
    rows = b""
    for y in range(h):
        t = y / max(h - 1, 1)
        c = bytes(round(a + (b - a) * t) for a, b in zip(top, bottom))
        rows += b"\0" + c * w
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def store(track, name, version, notes, size, date, shots):
    return json.dumps({"resultCount": 1, "results": [{
        "trackId": track, "trackName": name, "version": version, "releaseNotes": notes,
        "fileSizeBytes": str(size), "currentVersionReleaseDate": date,
        "trackViewUrl": base + "/app/id%d" % track,
        "screenshotUrls": [base + s for s in shots]}]}).encode()


def feed(items):
    return ('<?xml version="1.0" encoding="utf-8"?>\n<rss version="2.0" %s><channel><title>Updates</title>%s'
            '</channel></rss>' % (PREFIX, items)).encode()


ROUTES = {
    "/lookup?bundleId=com.pixelforge.PixelForge": store(
        1496833156, "Pixel Forge", "2.5",
        "Pixel Forge 2.5\n\n• Layers can be grouped and locked.\n• Exports to WebP and AVIF.\n\n\n\n"
        "• Fixes a crash when closing a document with unsaved brushes.", 84_213_760, "2026-11-28T09:00:00Z",
        ["/shots/pixel-1.png", "/shots/pixel-2.png"]),
    "/lookup?bundleId=com.oldtimer.Clock": store(
        640199958, "Old Timer", "4.9", "An older build than yours.", 9_000_000, "2025-01-10T08:00:00Z", []),
    "/feeds/notely.xml": feed(
        '<item><title>Notely 1.6</title><pubDate>Tue, 01 Dec 2026 10:30:00 +0000</pubDate>'
        '<description><![CDATA[<h2>Notely 1.6</h2><p>Tags can be renamed from the sidebar.<br>Search finds text in '
        'attachments.</p><p>Fixes: &amp; in titles, slow start with many notebooks.</p>]]></description>'
        '<description xml:lang="de"><![CDATA[<p>Schlagwörter lassen sich umbenennen.</p>]]></description>'
        '<enclosure url="https://127.0.0.1:%d/dl/Notely-1.6.zip" length="12582912" sparkle:version="160" '
        'sparkle:shortVersionString="1.6"/></item>'
        '<item><title>Notely 1.5</title><enclosure url="x" sparkle:shortVersionString="1.5"/></item>' % args.port),
    "/feeds/waveline.xml": feed(
        '<item><title>Waveline 3.0</title><enclosure url="https://127.0.0.1/dl/w.zip" length="1" '
        'sparkle:shortVersionString="3.0"/></item>'),
    "/feeds/sketchbook.xml": feed(
        '<item><title>Sketchbook 1.0</title><pubDate>2026-12-10T16:00:00Z</pubDate>'
        '<sparkle:releaseNotesLink>%s/notes/sketchbook.html</sparkle:releaseNotesLink>'
        '<enclosure url="%s/dl/Sketchbook-1.0.dmg" length="30408704" sparkle:shortVersionString="1.0"/></item>'
        % (base, base)),
    "/notes/sketchbook.html": b"<html><head><style>h1{color:red}</style></head><body><h1>Sketchbook 1.0</h1>"
                              b"<p>The first full release.</p><ul><li>Pressure curves</li><li>Infinite canvas</li>"
                              b"</ul></body></html>",
    "/shots/pixel-1.png": png(480, 300, (40, 90, 200), (120, 200, 250)),
    "/shots/pixel-2.png": png(480, 300, (200, 80, 60), (250, 190, 90)),
    "/updates/tarnwick/appcast.xml": feed(
        '<item><title>Tarnwick 99.0</title><sparkle:releaseNotesLink>https://quelvo.com/tarnwick/99.0'
        '</sparkle:releaseNotesLink><enclosure url="https://quelvo.com/dl/Tarnwick-99.0.zip" length="1" '
        'sparkle:shortVersionString="99.0"/></item>'),
}


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        parts = urlsplit(self.path)
        key = parts.path
        if parts.path == "/lookup":
            key += "?bundleId=" + parse_qs(parts.query).get("bundleId", [""])[0]
        body = ROUTES.get(key)
        if body is None and parts.path in ("/lookup", "/search"):
            body = b'{"resultCount":0,"results":[]}'
        status = 200 if body is not None else 404
        body = body if body is not None else b"<html><body>Not found</body></html>"
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, fmt, *a):
        sys.stderr.write("[demo-updates] " + (fmt % a) + "\n")
        sys.stderr.flush()


context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(args.cert, args.key)


class TLSServer(http.server.ThreadingHTTPServer):
    # The handshake runs on the connection's own thread, so one slow client
    # never holds the others, and a failed one is logged.
    def finish_request(self, request, client_address):
        try:
            request = context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as e:
            sys.stderr.write("[demo-updates] handshake failed: %s\n" % e)
            sys.stderr.flush()
            return
        self.RequestHandlerClass(request, client_address, self)


server = TLSServer(("127.0.0.1", args.port), Handler)


def watch():
    # Ends with the demo's run (run.sh keeps the pid of demo.sh).
    while True:
        try:
            os.kill(args.watch, 0)
        except ProcessLookupError:
            os._exit(0)
        except PermissionError:
            pass
        time.sleep(1)


threading.Thread(target=watch, daemon=True).start()
server.serve_forever()
