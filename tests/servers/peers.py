#!/usr/bin/python3
"""Scripted mail and DNS peers for the probe tests: the behaviour a real MTA
will not show on demand. All listen on loopback addresses of one block.

usage: peers.py NET READY_FILE     (NET is the block's first two octets, 127.N)

The scripted peers write what they saw into the READY_FILE's directory:
waits-<address> gets one line per session, the number of times the peer
had to wait for the client's next command; the counting peer (Crowd) writes
crowd-<EHLO name>.
"""
import asyncio
import collections
import itertools
import os
import random
import re
import ssl
import sys
import time

from aiosmtpd.smtp import SMTP

NET = sys.argv[1]
READY_FILE = sys.argv[2]
KNOWN_USERS = {"alice", "bob"}
STATE_DIR = os.path.dirname(os.path.abspath(READY_FILE))


def local_part(address):
    return address.rsplit("@", 1)[0].lower()


class Trap:
    """Accepts every mailbox: reaching it means a probe went where it must not."""

    async def handle_RCPT(self, server, session, envelope, address, options):
        envelope.rcpt_tos.append(address)
        return "250 2.1.5 OK, anything goes"


class Greylist:
    """The first RCPT of a (client, sender, recipient) triplet is deferred."""

    def __init__(self, wait_s=300):
        self.first_seen = {}
        self.wait_s = wait_s

    async def handle_RCPT(self, server, session, envelope, address, options):
        key = (session.peer[0], envelope.mail_from, address)
        first = self.first_seen.setdefault(key, time.monotonic())
        if time.monotonic() - first < self.wait_s:
            return "451 4.7.1 <%s>: Recipient address rejected: Greylisted, try again later." % address
        envelope.rcpt_tos.append(address)
        return "250 2.1.5 OK"


class KnownUsers:
    """Accepts alice and bob, refuses the rest as unknown."""

    async def handle_RCPT(self, server, session, envelope, address, options):
        if local_part(address) in KNOWN_USERS:
            envelope.rcpt_tos.append(address)
            return "250 2.1.5 OK"
        return "550 5.1.1 <%s>: Recipient address rejected: User unknown" % address


class DropAtRcpt:
    async def handle_RCPT(self, server, session, envelope, address, options):
        server.transport.close()
        await asyncio.sleep(3600)


class StallAtRcpt:
    async def handle_RCPT(self, server, session, envelope, address, options):
        await asyncio.sleep(3600)


class Unsure:
    """Accepts the first RCPT of a session, defers every later one, so a
    catch-all test cannot be completed."""

    async def handle_RCPT(self, server, session, envelope, address, options):
        if envelope.rcpt_tos:
            return "452 4.5.3 Too many recipients in this session"
        envelope.rcpt_tos.append(address)
        return "250 2.1.5 OK"


def aiosmtpd_peer(handler, name, utf8=True):
    # hostname is given so that aiosmtpd never asks a resolver for the FQDN.
    return lambda: SMTP(handler, hostname=name, enable_SMTPUTF8=utf8)


async def simple_dialogue(reader, writer, ehlo=True):
    """A minimal line-by-line SMTP server for the peers whose greeting is odd."""
    while True:
        line = await reader.readline()
        if not line:
            break
        verb = line[:4].upper()
        if verb == b"EHLO" and not ehlo:
            writer.write(b"502 5.5.2 Error: command not recognized\r\n")
        elif verb == b"EHLO":
            # A last line with the bare code is valid and must not trip a client.
            writer.write(b"250-slow.test\r\n250-8BITMIME\r\n250\r\n")
        elif verb == b"HELO":
            writer.write(b"250 slow.test\r\n")
        elif verb == b"MAIL":
            writer.write(b"250 2.1.0 OK\r\n")
        elif verb == b"RCPT":
            lp = line.decode("utf-8", "replace").split("<", 1)[-1].split("@", 1)[0].lower()
            writer.write(b"250 2.1.5 OK\r\n" if lp in KNOWN_USERS
                         else b"550 5.1.1 User unknown\r\n")
        elif verb == b"QUIT":
            writer.write(b"221 2.0.0 Bye\r\n")
            break
        else:
            writer.write(b"502 5.5.2 Command not recognised\r\n")
        await writer.drain()
    writer.close()


async def no_banner(reader, writer):
    await reader.read()  # until the client gives up
    writer.close()


async def slow_banner(reader, writer):
    await asyncio.sleep(1.5)
    writer.write(b"220 slow.test ESMTP at last\r\n")
    await writer.drain()
    await simple_dialogue(reader, writer)


async def helo_only(reader, writer):
    writer.write(b"220 old.test SMTP\r\n")
    await writer.drain()
    await simple_dialogue(reader, writer, ehlo=False)


async def busy(reader, writer):
    writer.write(b"421 4.3.2 busy.test Service not available, closing channel\r\n")
    await writer.drain()
    writer.close()


async def send_until_closed(reader, writer, chunks, pause=0):
    """Writes chunks (an endless iterator), pause seconds apart, until the
    client goes away."""
    async def until_eof():
        try:
            await reader.read()
        except (ConnectionError, OSError):
            pass
    gone = asyncio.ensure_future(until_eof())
    try:
        for chunk in chunks:
            if gone.done():
                break
            writer.write(chunk)
            await writer.drain()
            if pause:
                await asyncio.sleep(pause)
    except (ConnectionError, OSError):
        pass
    gone.cancel()
    writer.close()


def forever(*chunks):
    while True:
        yield from chunks


async def long_line(reader, writer):
    # A greeting that never ends: no line end, ever.
    await send_until_closed(reader, writer, itertools.chain([b"220 "], forever(b"x" * 4096)))


async def flood(reader, writer):
    # A fair greeting, then an EHLO reply of endless continuation lines.
    writer.write(b"220 flood.test ESMTP\r\n")
    await writer.drain()
    await reader.readline()
    await send_until_closed(reader, writer,
                            itertools.chain([b"250-flood.test\r\n"], forever(b"250-" + b"y" * 996 + b"\r\n")))


async def trickle(reader, writer):
    # One byte a second, the greeting over and over.
    greeting = [bytes([b]) for b in b"220 trickle.test ESMTP\r\n"]
    await send_until_closed(reader, writer, forever(*greeting), pause=1)


async def garbage(reader, writer):
    # Random bytes, the same each time (fixed seed), with no end.
    noise = random.Random(25)
    await send_until_closed(reader, writer, (noise.randbytes(4096) for _ in itertools.count()))


class Scripted:
    """A line-based SMTP server with its own input buffer, so that it can
    count how often it had to wait for the client (a pipelined flight is one
    wait). rcpt(local_part, sender, rcpt_count) gives the RCPT reply."""

    def __init__(self, name, rcpt, pipelining=True, offer_tls=False, need_tls=(), broken_tls=False,
                 old_tls=False, drop_flight=False):
        """need_tls: the verbs ("MAIL", "RCPT") refused with 530 before
        STARTTLS; drop_flight: each read keeps its first line and drops the
        rest, as a server that offers PIPELINING without doing it."""
        self.name = name
        self.old_tls = old_tls
        self.rcpt = rcpt
        self.pipelining = pipelining
        self.offer_tls = offer_tls
        self.need_tls = need_tls
        self.broken_tls = broken_tls
        self.drop_flight = drop_flight

    async def __call__(self, reader, writer):
        address = writer.get_extra_info("sockname")[0]
        buffer = b""
        waits = 0
        tls = False
        sender = None
        rcpts = 0

        async def next_line():
            nonlocal buffer, waits
            while b"\n" not in buffer:
                await writer.drain()
                waits += 1
                chunk = await reader.read(4096)
                if not chunk:
                    return None
                buffer += chunk
            line, buffer = buffer.split(b"\n", 1)
            if self.drop_flight:
                buffer = b""
            return line.rstrip(b"\r").decode("utf-8", "replace")

        writer.write(b"220 %s ESMTP scripted\r\n" % self.name.encode())
        try:
            while True:
                line = await next_line()
                if line is None:
                    break
                verb = line[:4].upper()
                if verb in ("EHLO", "HELO"):
                    ext = []
                    if self.pipelining:
                        ext.append("PIPELINING")
                    if self.offer_tls and not tls:
                        ext.append("STARTTLS")
                    lines = [self.name] + ext
                    text = "".join("250%s%s\r\n" % ("-" if i + 1 < len(lines) else " ", l)
                                   for i, l in enumerate(lines))
                    writer.write(text.encode())
                elif verb == "STAR" and not tls and sender is not None:
                    # STARTTLS resets the session, which an open transaction forbids.
                    writer.write(b"503 5.5.1 Error: MAIL transaction in progress\r\n")
                elif verb == "STAR" and not tls:
                    writer.write(b"220 2.0.0 Ready to start TLS\r\n")
                    await writer.drain()
                    if self.broken_tls:
                        # Plain text where the answer to the client's hello
                        # should be, then wait for the client to give up.
                        await reader.read(1)
                        writer.write(b"this is not TLS\r\n" * 4)
                        await writer.drain()
                        await reader.read()
                        break
                    buffer = b""
                    await writer.start_tls(server_tls_context(self.old_tls))
                    tls = True
                elif not tls and verb in self.need_tls:
                    writer.write(b"530 5.7.0 Must issue a STARTTLS command first\r\n")
                elif verb == "MAIL":
                    sender = line.split("<", 1)[-1].split(">", 1)[0]
                    rcpts = 0
                    writer.write(b"250 2.1.0 Ok\r\n")
                elif verb == "RCPT":
                    if sender is None:
                        writer.write(b"503 5.5.1 Error: need MAIL command\r\n")
                    else:
                        rcpt = line.split("<", 1)[-1].split(">", 1)[0]
                        rcpts += 1
                        writer.write((self.rcpt(rcpt, sender, rcpts) + "\r\n").encode())
                elif verb == "RSET":
                    sender = None
                    writer.write(b"250 2.0.0 Ok\r\n")
                elif verb == "QUIT":
                    writer.write(b"221 2.0.0 Bye\r\n")
                    await writer.drain()
                    break
                else:
                    writer.write(b"502 5.5.2 Error: command not recognized\r\n")
        except (ConnectionError, OSError, ssl.SSLError):
            pass
        with open(os.path.join(STATE_DIR, "waits-" + address), "a") as f:
            f.write("%d\n" % waits)
        writer.close()


def known_users(rcpt, sender, count):
    if local_part(rcpt) in KNOWN_USERS:
        return "250 2.1.5 Ok"
    return "550 5.1.1 <%s>: Recipient address rejected: User unknown" % rcpt


# Replies users met, by local part; alice is accepted, a made-up one unknown.
REPLIES = {
    "sender18": "550 5.1.8 <{sender}>: Sender address rejected: Domain not found",
    "sender17": "553 5.1.7 <{sender}>: Sender address rejected: not owned by user",
    "unknown554": "554 5.1.1 <{rcpt}>: Recipient address rejected: User unknown",
    "disabled": "550 5.2.1 The email account that you tried to reach is disabled",
    "badform": "553 5.1.3 Bad recipient address syntax",
    "directory": "550 5.4.1 Recipient address rejected: Access denied. AS(201806281)",
    "dd": "554 delivery error: dd This user doesn't have a replies.test account ({rcpt}) [0]",
    "stock": "550 Requested action not taken: mailbox unavailable",
}


def replies(rcpt, sender, count):
    text = REPLIES.get(local_part(rcpt))
    if text:
        return text.format(sender=sender, rcpt=rcpt)
    return known_users(rcpt, sender, count)


def one_recipient(rcpt, sender, count):
    """Takes one recipient per message with a null sender (a policy, not an
    answer about the second mailbox)."""
    if count > 1 and sender == "":
        return "550 5.7.1 Only one recipient is allowed for messages with a null reverse-path"
    return "250 2.1.5 Ok"


_tls_contexts = {}


def server_tls_context(old=False):
    """The certificate start.sh made; old: TLS 1.0 only, as an old MTA."""
    if old not in _tls_contexts:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        if old:
            context.set_ciphers("DEFAULT:@SECLEVEL=0")
            context.minimum_version = ssl.TLSVersion.TLSv1
            context.maximum_version = ssl.TLSVersion.TLSv1
        context.load_cert_chain(os.path.join(STATE_DIR, "tls", "cert.pem"),
                                os.path.join(STATE_DIR, "tls", "key.pem"))
        _tls_contexts[old] = context
    return _tls_contexts[old]


class Crowd:
    """The mail server of crowd.test, for many checks at once: accepts the
    mailboxes userN and refuses others as unknown, holds each RCPT HOLD_S so
    that sessions overlap, and holds the mailbox "stall" until the client
    goes. Counts per EHLO name (a test gives its own), from EHLO to the
    session's end, into STATE_DIR/crowd-NAME: "sessions N", "rcpts N",
    "most_at_once N", "last_began EPOCH" and "per_minute N N ..." (the
    sessions begun in each wall-clock minute that had any)."""

    HOLD_S = 0.075

    def __init__(self):
        self.counts = {}

    def note(self, name, **change):
        c = self.counts.setdefault(name, {"sessions": 0, "rcpts": 0, "at_once": 0, "most_at_once": 0,
                                          "last_began": 0.0, "minutes": collections.Counter()})
        for key, delta in change.items():
            c[key] += delta
        c["most_at_once"] = max(c["most_at_once"], c["at_once"])
        if change.get("sessions"):
            c["last_began"] = time.time()
            c["minutes"][int(c["last_began"] // 60)] += 1
        path = os.path.join(STATE_DIR, "crowd-" + name)
        with open(path + ".new", "w") as f:
            f.write("sessions %d\nrcpts %d\nmost_at_once %d\nlast_began %.3f\nper_minute %s\n" % (
                c["sessions"], c["rcpts"], c["most_at_once"], c["last_began"],
                " ".join(str(n) for _, n in sorted(c["minutes"].items()))))
        os.replace(path + ".new", path)  # a reader never sees half a file

    async def __call__(self, reader, writer):
        name = None
        writer.write(b"220 crowd.test ESMTP counting\r\n")
        try:
            while True:
                raw = await reader.readline()
                if not raw:
                    break
                line = raw.decode("utf-8", "replace").rstrip("\r\n")
                verb = line[:4].upper()
                if verb == "QUIT":
                    writer.write(b"221 2.0.0 Bye\r\n")
                    break
                if verb in ("EHLO", "HELO") and name is None:
                    name = re.sub(r"[^a-z0-9.-]", "_", line[5:].strip().lower())[:64] or "_"
                    self.note(name, sessions=1, at_once=1)
                if verb in ("EHLO", "HELO"):
                    writer.write(b"250 crowd.test\r\n")
                elif verb in ("MAIL", "RSET"):
                    writer.write(b"250 2.1.0 Ok\r\n")
                elif verb == "RCPT" and name is not None:
                    self.note(name, rcpts=1)
                    lp = local_part(line.split("<", 1)[-1].split(">", 1)[0])
                    if lp == "stall":
                        await reader.read()
                        break
                    await asyncio.sleep(self.HOLD_S)
                    writer.write(b"250 2.1.5 Ok\r\n" if re.fullmatch(r"user[0-9]+", lp)
                                 else b"550 5.1.1 User unknown\r\n")
                else:
                    writer.write(b"503 5.5.1 Error: bad sequence of commands\r\n")
                await writer.drain()
        except (ConnectionError, OSError):
            pass
        finally:
            if name is not None:
                self.note(name, at_once=-1)
            writer.close()


class Silent(asyncio.DatagramProtocol):
    """A DNS address that reads queries and never answers."""

    def datagram_received(self, data, addr):
        pass


async def main():
    loop = asyncio.get_running_loop()
    host = lambda n: "%s.25.%d" % (NET, n)
    servers = [
        await loop.create_server(aiosmtpd_peer(Trap(), "trap.test"), host(10), 25),
        await loop.create_server(aiosmtpd_peer(Greylist(), "greylist.test"), host(11), 25),
        await loop.create_server(aiosmtpd_peer(DropAtRcpt(), "drop.test"), host(12), 25),
        await loop.create_server(aiosmtpd_peer(StallAtRcpt(), "stall.test"), host(13), 25),
        await asyncio.start_server(no_banner, host(14), 25),
        await asyncio.start_server(slow_banner, host(15), 25),
        await asyncio.start_server(busy, host(16), 25),
        await asyncio.start_server(long_line, host(17), 25),
        await asyncio.start_server(flood, host(18), 25),
        await loop.create_server(aiosmtpd_peer(KnownUsers(), "noutf8.test", utf8=False), host(19), 25),
        await loop.create_server(aiosmtpd_peer(Unsure(), "unsure.test"), host(22), 25),
        await asyncio.start_server(helo_only, host(23), 25),
        await asyncio.start_server(trickle, host(24), 25),
        await asyncio.start_server(garbage, host(25), 25),
        await asyncio.start_server(Scripted("tls-first.test", known_users, offer_tls=True,
                                            need_tls=("MAIL", "RCPT")), host(26), 25),
        await asyncio.start_server(Scripted("tls-demand.test", known_users, need_tls=("MAIL", "RCPT")),
                                   host(27), 25),
        await asyncio.start_server(Scripted("pipelining.test", known_users), host(28), 25),
        await asyncio.start_server(Scripted("sequential.test", known_users, pipelining=False), host(29), 25),
        await asyncio.start_server(Scripted("replies.test", replies), host(30), 25),
        await asyncio.start_server(Scripted("one-rcpt.test", one_recipient), host(31), 25),
        await asyncio.start_server(Scripted("broken-tls.test", known_users, offer_tls=True, broken_tls=True),
                                   host(32), 25),
        await asyncio.start_server(Scripted("old-tls.test", known_users, offer_tls=True, old_tls=True),
                                   host(33), 25),
        # Takes MAIL, then wants TLS at RCPT: STARTTLS needs an RSET first.
        await asyncio.start_server(Scripted("tls-at-rcpt.test", known_users, need_tls=("RCPT",)), host(34), 25),
        await asyncio.start_server(Scripted("drops-flight.test", known_users, drop_flight=True), host(35), 25),
        await asyncio.start_server(Crowd(), host(36), 25),
        # A SOCKS5 proxy that takes connections and never says a word.
        await asyncio.start_server(no_banner, "%s.10.84" % NET, 1080),
    ]
    await loop.create_datagram_endpoint(Silent, local_addr=("%s.53.54" % NET, 53))
    with open(READY_FILE, "w") as f:
        f.write("ready\n")
    await asyncio.gather(*(s.serve_forever() for s in servers))


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
