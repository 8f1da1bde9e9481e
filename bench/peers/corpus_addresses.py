# Writes every address of the corpora (*.tsv in the directory given), one a
# line, as hex of its UTF-8 bytes, so that every benchmark reads exactly the
# same bytes whatever its language. A lone surrogate becomes its three-byte
# form, as the corpus runner makes it.
import glob
import json
import sys

count = 0
for path in sorted(glob.glob(sys.argv[1] + "/*.tsv")):
    with open(path, encoding="utf-8", newline="\n") as f:
        column = f.readline().rstrip("\n").split("\t").index("address")
        for line in f:
            line = line.rstrip("\n")
            if line:
                print(json.loads(line.split("\t")[column]).encode("utf-8", "surrogatepass").hex())
                count += 1
if count == 0:
    sys.exit("corpus_addresses.py: no corpus rows in " + sys.argv[1])
