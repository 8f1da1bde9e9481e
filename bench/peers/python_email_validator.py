# Benchmark 3 peer: Debian's python3-email-validator, syntax only
# (check_deliverability=False). Measured as bench_syntax_throughput measures
# ours: thread CPU time, a warm-up pass, then the median of five passes of
# at least 0.3 s over every address.
# usage: /usr/bin/python3 email_validator.py ADDRESSES
#        prints "NAME RATE ACCEPTED TOTAL"
import statistics
import sys
import time

from email_validator import EmailNotValidError, validate_email

with open(sys.argv[1]) as f:
    inputs = [bytes.fromhex(line.rstrip("\n")).decode("utf-8", "surrogatepass") for line in f]

accepted = 0


def verdict(address):
    try:
        validate_email(address, check_deliverability=False)
        return True
    except EmailNotValidError:
        return False


def one_pass():
    global accepted
    done = 0
    start = time.thread_time()
    while True:
        accepted = sum(1 for a in inputs if verdict(a))
        done += len(inputs)
        elapsed = time.thread_time() - start
        if elapsed >= 0.3:
            return done / elapsed


one_pass()
rates = [one_pass() for _ in range(5)]
print("email_validator %.0f %d %d" % (statistics.median(rates), accepted, len(inputs)))
