#!/usr/bin/env python3
"""A scripted stand-in for the account service, for tests only.

It binds 127.0.0.1 on an ephemeral port, prints that port on one line of
standard output, answers POSTs from a script file and records every request.
It ends by itself after --lifetime seconds, or as soon as its parent is gone.

Script (re-read on every request, so a test can change it between steps by
replacing the file): a JSON object from path to a list of answers. The n-th
request to a path gets the n-th answer; past the end the last one repeats.
Replacing the script with different content starts every list again. An
answer is an object:
  "status":      HTTP status (default 200)
  "json":        a JSON value, sent compactly as the body
  "body":        the body as text (UTF-8), when "json" is absent
  "body_hex":    the body as raw bytes in hexadecimal
  "filler_bytes": a body of that many "a" bytes
  "headers":     extra reply headers, an object of name to value
  "hang":        true: read the request and never answer (until the end)
  "hold_until":  a path: answer only once that file exists (bounded)
  "trickle_secs": send the headers at once, then the body one byte at a
                 time with that many seconds between bytes
Unscripted paths get 404 with {"error": "not_found"}.

Log: one JSON object per line, written when the request has been read (before
it is answered): "method", "path", "headers" (list of [name, value]) and
"body_hex" (the raw request body).
"""
import argparse
import json
import os
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HOLD_LIMIT_SECS = 60


class State:
    def __init__(self, script_path, log_path):
        self.script_path = script_path
        self.log_path = log_path
        self.lock = threading.Lock()
        self.script_text = None
        self.counts = {}

    def next_answer(self, path):
        with self.lock:
            try:
                with open(self.script_path, "r", encoding="utf-8") as f:
                    text = f.read()
            except OSError:
                text = "{}"
            if text != self.script_text:
                self.script_text = text
                self.counts = {}
            try:
                script = json.loads(text)
            except ValueError:
                script = {}
            answers = script.get(path) if isinstance(script, dict) else None
            if not answers:
                return {"status": 404, "json": {"error": "not_found"}}
            n = self.counts.get(path, 0)
            self.counts[path] = n + 1
            return answers[min(n, len(answers) - 1)]

    def record(self, method, path, headers, body):
        entry = {
            "method": method,
            "path": path,
            "headers": [[k, v] for k, v in headers.items()],
            "body_hex": body.hex(),
        }
        with self.lock:
            with open(self.log_path, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")
                f.flush()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):  # keep the test output quiet
        pass

    def _read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def _handle(self):
        state = self.server.state
        body = self._read_body()
        state.record(self.command, self.path, self.headers, body)
        answer = state.next_answer(self.path)
        if answer.get("hang"):
            time.sleep(self.server.lifetime)
            return
        hold = answer.get("hold_until")
        if hold:
            deadline = time.monotonic() + HOLD_LIMIT_SECS
            while not os.path.exists(hold) and time.monotonic() < deadline:
                time.sleep(0.02)
        if "json" in answer:
            payload = json.dumps(answer["json"], separators=(",", ":")).encode("utf-8")
        elif "filler_bytes" in answer:
            payload = b"a" * int(answer["filler_bytes"])
        elif "body_hex" in answer:
            payload = bytes.fromhex(answer["body_hex"])
        else:
            payload = answer.get("body", "").encode("utf-8")
        self.send_response(int(answer.get("status", 200)))
        self.send_header("Content-Type", answer.get("content_type", "application/json"))
        self.send_header("Content-Length", str(len(payload)))
        for name, value in answer.get("headers", {}).items():
            self.send_header(name, value)
        self.send_header("Connection", "close")
        self.end_headers()
        trickle = answer.get("trickle_secs")
        if trickle is None:
            self.wfile.write(payload)
            self.wfile.flush()
        else:
            self.wfile.flush()
            for i in range(len(payload)):
                time.sleep(float(trickle))
                self.wfile.write(payload[i:i + 1])
                self.wfile.flush()
        self.close_connection = True

    do_POST = _handle
    do_GET = _handle
    do_PUT = _handle


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A client that rejects the certificate or hangs up is part of what
        # the tests do; it is not worth a traceback.
        pass


def watch_parent(parent):
    while True:
        if os.getppid() != parent:
            os._exit(0)
        time.sleep(0.5)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--script", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--lifetime", type=float, default=120.0)
    args = ap.parse_args()

    threading.Thread(target=watch_parent, args=(os.getppid(),), daemon=True).start()
    timer = threading.Timer(args.lifetime, os._exit, args=(0,))
    timer.daemon = True
    timer.start()

    server = Server(("127.0.0.1", 0), Handler)
    server.state = State(args.script, args.log)
    server.lifetime = args.lifetime
    if args.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
        # The handshake runs in the handler's thread, so a stalled client
        # cannot hold up the accept loop.
        server.socket = ctx.wrap_socket(server.socket, server_side=True,
                                        do_handshake_on_connect=False)
    sys.stdout.write("%d\n" % server.server_address[1])
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
