#!/usr/bin/python3
"""HTTP(S) server of the download cases: byte ranges, error answers, stalls.

usage: http_server.py PORT FILE [--status CODE] [--stall OFFSET]... [--no-length] [--chunked]
                      [--redirect PATH URL]... [--tls CERT KEY] [--log PATH]

Serves FILE for every path but those given with --redirect, which get a 302 to their URL.
--no-length ends the body with the connection, --chunked sends it in chunks of 8192 bytes. The n-th --stall makes the n-th request go quiet once the file
offset OFFSET is reached (until the client gives up); later requests are served in full.
A Range request "bytes=N-" gets 206 with the rest of the file. Every request is logged as
"GET <path> <range start or -1> <bytes sent>" to the log file. Prints "ready" once listening.
"""
import argparse
import http.server
import re
import socket
import ssl
import sys
import threading


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("port", type=int)
    ap.add_argument("file")
    ap.add_argument("--status", type=int, default=200)
    ap.add_argument("--stall", type=int, action="append", default=[])
    ap.add_argument("--no-length", action="store_true")
    ap.add_argument("--chunked", action="store_true")
    ap.add_argument("--redirect", nargs=2, action="append", default=[], metavar=("PATH", "URL"))
    ap.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    ap.add_argument("--log", default="/dev/null")
    args = ap.parse_args()
    with open(args.file, "rb") as f:
        data = f.read()
    count = [0]
    lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def do_GET(self):
            with lock:
                index = count[0]
                count[0] += 1
            start = -1
            redirects = dict(args.redirect)
            if self.path in redirects:
                self.send_response(302)
                self.send_header("Location", redirects[self.path])
                self.send_header("Content-Length", "0")
                self.send_header("Connection", "close")
                self.end_headers()
                with open(args.log, "a") as log:
                    log.write(f"GET {self.path} -1 0\n")
                self.close_connection = True
                return
            m = re.match(r"bytes=(\d+)-", self.headers.get("Range", ""))
            if m:
                start = int(m.group(1))
            status = args.status
            body = data
            headers = []
            if start >= 0 and status == 200:
                status = 206
                body = data[start:]
                headers.append(("Content-Range", f"bytes {start}-{len(data) - 1}/{len(data)}"))
            end = len(body)
            if index < len(args.stall):
                end = max(0, min(end, args.stall[index] - max(start, 0)))
            self.send_response(status)
            for k, v in headers:
                self.send_header(k, v)
            if args.chunked:
                self.send_header("Transfer-Encoding", "chunked")
            elif not args.no_length:
                self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            self.end_headers()
            sent = 0
            try:
                while sent < end:
                    piece = body[sent:min(end, sent + (8192 if args.chunked else 65536))]
                    if args.chunked:
                        self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                        sent += len(piece)
                    else:
                        sent += self.wfile.write(piece)
                if args.chunked and end == len(body):
                    self.wfile.write(b"0\r\n\r\n")
                self.wfile.flush()
                if end < len(body):
                    # quiet until the client leaves
                    self.connection.settimeout(None)
                    while self.connection.recv(4096):
                        pass
            except OSError:
                pass
            with open(args.log, "a") as log:
                log.write(f"GET {self.path} {start} {sent}\n")
            self.close_connection = True

    class Server(http.server.ThreadingHTTPServer):
        address_family = socket.AF_INET
        daemon_threads = True

    server = Server(("127.0.0.1", args.port), Handler)
    if args.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(*args.tls)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("ready", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
