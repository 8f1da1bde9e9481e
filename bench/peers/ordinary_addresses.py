# Writes N ordinary ASCII addresses (first.last@company-domain.example and
# its usual variants), one a line, as hex of their bytes, as
# corpus_addresses.py does: the common case every syntax benchmark must be
# fast on. The same seed gives the same list.
#   usage: python3 ordinary_addresses.py [N]    (default 100000)
import random
import sys

count = int(sys.argv[1]) if len(sys.argv) > 1 else 100000
rng = random.Random(13)
first = ["anna", "ben", "carla", "david", "eva", "felix", "grace", "henry", "ines", "jonas", "karin",
         "lukas", "maria", "noah", "olga", "paul", "quinn", "rosa", "sven", "tanja", "ulrich", "vera"]
last = ["smith", "mueller", "garcia", "nowak", "rossi", "jansen", "dubois", "larsen", "silva",
        "kowalski", "novak", "weber", "moreau", "fischer", "bauer", "keller", "schmidt", "meyer"]
words = ["acme", "globex", "initech", "umbrella", "stark", "wayne", "tyrell", "cyberdyne",
         "soylent", "hooli", "vandelay", "wonka", "oscorp", "aperture", "gringotts", "monarch"]
suffixes = ["example", "example.com", "example.org", "example.net", "co.example", "example.de"]
for _ in range(count):
    f, l = rng.choice(first), rng.choice(last)
    local = rng.choice([f + "." + l, f + "_" + l, f[0] + l, f + "." + l + str(rng.randint(1, 99)),
                        f + "+news", f + "-" + l])
    company = rng.choice(words) + rng.choice(["", "-" + rng.choice(words), "-group", "-labs"])
    print((local + "@" + company + "." + rng.choice(suffixes)).encode("ascii").hex())
